// Helpers of the host's tests: the fixture plug-in and its log, and a tiny HTTP server.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vyx::test {

// Gives the host's tests their common tools: paths of the built binaries, whole-file reading and
// writing, parsers for the fixture's log and for paints.tsv, and a loopback HTTP server. The file
// readers return an empty result when a file can't be opened, so a missing record surfaces in the
// caller's own checks. The server runs on its own thread from constructor to destructor and
// answers one client at a time.
inline std::string binDir() { return VYX_BIN_DIR; }
inline std::string fixturePlugin() { return binDir() + "/npfixture.so"; }

// The lines of a text file (none when it is missing).
inline std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators copy the raw bytes; formatted reading would skip those that look
    // like white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream is closed at the end of this statement, so the file can be read as soon
    // as the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One line of a headless run's paints.tsv.
struct Paint {
    uint32_t time = 0;
    int width = 0, height = 0, windowWidth = 0, windowHeight = 0;
    uint64_t offset = 0;
    // Three bytes a pixel, so 640 x 480 gives 921,600. The factors are widened first, so the
    // product is not computed in int.
    size_t bytes() const { return size_t(width) * size_t(height) * 3; }
};

// The lines of DIR/paints.tsv; a line that does not parse is a test failure (and left out).
inline std::vector<Paint> readPaints(const std::filesystem::path& record) {
    std::vector<Paint> list;
    for (const auto& line : readLines(record / "paints.tsv")) {
        Paint p;
        // The %llu conversion needs exactly this type, while uint64_t may be a different one of
        // the same size.
        unsigned long long offset = 0;
        if (std::sscanf(line.c_str(), "%u\t%d\t%d\t%d\t%d\t%llu", &p.time, &p.width, &p.height,
                        &p.windowWidth, &p.windowHeight, &offset) != 6) {
            ADD_FAILURE() << "paints.tsv line does not parse: " << line;
            continue;
        }
        p.offset = offset;
        list.push_back(p);
    }
    return list;
}

// The fixture's hash of a stream's bytes (FNV-1a, 64 bits), as its log writes it.
inline std::string fixtureHash(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 1469598103934665603ull;
    // The multiplication wraps modulo 2 to the 64th, which is well defined for unsigned numbers.
    // An empty stream gives the starting value.
    for (const uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    // Sixteen digits and the terminating zero; leading zeros are kept, so texts compare equal only
    // if the hashes do.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The value of `key=` in a log line ("" when absent).
inline std::string field(const std::string& line, const std::string& key) {
    // The leading space stops a key from matching the tail of a longer one. It also means that a
    // key at the start of a line or after a tab is not found.
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    // Skips the space, the key and the equals sign. In "NPP_Write offset=300 len=700" the key len
    // is found at 20, and its value starts at 25.
    const size_t start = at + key.size() + 2;
    return line.substr(start, line.find_first_of(" \t", start) - start);
}

inline bool startsWith(const std::string& text, const std::string& start) {
    // Searching backwards from position 0 can match only there, so the rest of a long line is not
    // scanned.
    return text.rfind(start, 0) == 0;
}

// A TCP socket listening on 127.0.0.1 at a port the system picks (`port`), for the tests' HTTP
// servers.
inline int listenOnLoopback(int backlog, int& port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, backlog);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// The next client of `listener`, looking every 50 ms whether `stop` is set; -1 once it is.
inline int acceptUntilStopped(int listener, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd wanted{listener, POLLIN, 0};
        if (poll(&wanted, 1, 50) <= 0) continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0) return client;
    }
    return -1;
}

// Serves `body` to every request on 127.0.0.1, in pieces, with Content-Length; any path
// containing "missing" gets 404 Not Found.
class TinyHttpServer {
public:
    explicit TinyHttpServer(std::vector<uint8_t> body) : body_(std::move(body)) {
        listener_ = listenOnLoopback(8, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyHttpServer() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string url(const std::string& path = "/movie.vyx") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    void serve() {
        for (int client; (client = acceptUntilStopped(listener_, stop_)) >= 0;) {
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, size_t(got));
            }
            const std::string firstLine = request.substr(0, request.find('\r'));
            std::string reply;
            if (firstLine.find("missing") != std::string::npos) {
                reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                sendAll(client, reply.data(), reply.size());
            } else {
                reply = "HTTP/1.1 200 OK\r\nContent-Type: application/x-VYX\r\nContent-Length: " +
                        std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
                sendAll(client, reply.data(), reply.size());
                for (size_t at = 0; at < body_.size(); at += 1000) {
                    sendAll(client, body_.data() + at, std::min<size_t>(1000, body_.size() - at));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            close(client);
        }
    }
    static void sendAll(int socket, const void* data, size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes += sent;
            size -= size_t(sent);
        }
    }

    std::vector<uint8_t> body_;
    int listener_ = -1;
    int port_ = 0;
    // Written by the destructor's thread and read by the serving one, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vyx::test
