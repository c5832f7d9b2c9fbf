// vyxplay's HTTP source (StreamSource on an http:// URL, libcurl) against a server on the
// loopback interface that answers every request with the input as it is: status line, headers
// and body, then closes. Redirects to itself, bad lengths, chunked bodies, early ends and
// garbage all come up; the source must end (the stall limit is 1 s, at most 10 redirects),
// hand over no more bytes than the server sent, and give a reason when it fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/stream_source.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

class Server {
public:
    Server() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        check(listen(listener_, 64) == 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/m.vyx"; }
    void setReply(const uint8_t* data, size_t size) {
        std::lock_guard lock(mutex_);
        reply_.assign(data, data + size);
    }

private:
    void serve() {
        for (;;) {
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // The request, up to its blank line (or what comes within 200 ms).
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                pollfd wanted{client, POLLIN, 0};
                if (poll(&wanted, 1, 200) <= 0) break;
                const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, size_t(got));
            }
            std::vector<uint8_t> reply;
            {
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            for (size_t at = 0; at < reply.size();) {
                const ssize_t sent =
                    send(client, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
                if (sent <= 0) break;
                at += size_t(sent);
            }
            close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<uint8_t> reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server server;
    server.setReply(data, size);
    std::string error;
    const auto source = vyx::host::StreamSource::open(server.url(), error, 1);
    check(source != nullptr);
    std::vector<uint8_t> taken;
    // Everything arrives, or the transfer fails, within the stall limit and a few redirects.
    for (int rounds = 0; !source->ended() || source->buffered() > 0; ++rounds) {
        check(rounds < 200);  // 20 s
        source->waitFor(1 << 20, 100);
        source->take(taken, 1 << 20);
    }
    // No more than the server sent (a body is never longer than the reply that carries it).
    check(taken.size() <= size);
    return 0;
}
