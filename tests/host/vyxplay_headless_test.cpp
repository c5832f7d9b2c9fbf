// vyxplay --headless --record with the fixture plug-in: the record's format, determinism, clicks,
// resizes, the byte rate and the stop rules, all on virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/host/host_support.h"
#include "tests/movie_builder.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

using test::field;
using test::run;
using test::RunResult;
using test::startsWith;

// The fixture's picture K at W x H (see fixture_plugin.cpp).
std::vector<uint8_t> fixturePicture(int k, int w, int h) {
    std::vector<uint8_t> bytes(size_t(w) * h * 3);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        bytes[i] = uint8_t(k);
        bytes[i + 1] = uint8_t(10 * k);
        bytes[i + 2] = uint8_t(255 - k);
    }
    for (int row = 0; row < h; ++row) bytes[size_t(row) * w * 3] = uint8_t(row);
    return bytes;
}

class VyxplayHeadlessTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        movie = test::currentMovie(96, 64, 3);  // a 192 x 128 window
        std::mt19937 rng(9);
        movie.resize(5000);
        for (size_t i = 800; i < movie.size(); ++i) movie[i] = uint8_t(rng());
        moviePath = (dir / "movie.vyx").string();
        test::writeBytes(moviePath, movie);
    }
    // vyxplay --headless --record DIR/<record> with the fixture plug-in.
    RunResult record(const std::string& record, const std::string& arguments) const {
        return run("VYX_FIXTURE_LOG='" + (dir / (record + ".log")).string() + "' " +
                   test::binDir() + "/vyxplay --plugin " + test::fixturePlugin() +
                   " --headless --record '" + (dir / record).string() + "' " + arguments);
    }
    std::vector<std::string> paints(const std::string& record) const {
        return test::readLines(dir / record / "paints.tsv");
    }
    std::vector<std::string> status(const std::string& record) const {
        return test::readLines(dir / record / "status.txt");
    }
    std::vector<std::string> calls(const std::string& record, const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : test::readLines(dir / (record + ".log")))
            if (startsWith(line, prefix)) found.push_back(line);
        return found;
    }

    std::vector<uint8_t> movie;
    std::string moviePath;
};

TEST_F(VyxplayHeadlessTest, RecordHoldsEveryPaintAndStatusText) {
    const RunResult r = record("r", moviePath + " frames=3 period=100 pic=4x2");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // The background paint of NPP_SetWindow, then the thread's pictures; it ends at 300.
    EXPECT_EQ(paints("r"),
              (std::vector<std::string>{"0\t0\t0\t192\t128\t0", "100\t4\t2\t192\t128\t0",
                                        "200\t4\t2\t192\t128\t24", "300\t4\t2\t192\t128\t48"}));
    std::vector<uint8_t> pictures;
    for (int k = 0; k < 3; ++k) {
        const auto picture = fixturePicture(k, 4, 2);
        pictures.insert(pictures.end(), picture.begin(), picture.end());
    }
    EXPECT_EQ(test::readBytes(dir / "r" / "paints.raw"), pictures);
    EXPECT_EQ(status("r"),
              (std::vector<std::string>{"0\tfixture: 3 parameters, agent vyxplay/1.0",
                                        "100\tframe 0", "200\tframe 1", "300\tframe 2"}));
    // The whole stream at time 0, the window size from the header, and a browser's goodbye.
    const auto ended = calls("r", "NPP_DestroyStream");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(field(ended[0], "reason"), "0");
    EXPECT_EQ(field(ended[0], "hash"), test::fixtureHash(movie));
    EXPECT_EQ(field(ended[0], "time"), "0");
    EXPECT_EQ(calls("r", "NPP_SetWindow width=192 height=128 window=yes time=0").size(), 1u);
    EXPECT_EQ(calls("r", "NPP_Destroy time=").size(), 1u);
    EXPECT_EQ(calls("r", "NP_Shutdown").size(), 1u);
}

TEST_F(VyxplayHeadlessTest, SameInputsGiveIdenticalRecords) {
    const std::string options =
        "--rate 3000 --click 150 --click 420 --resize 260:100x60 --until 900 ";
    const std::string parameters = " frames=8 period=70 pic=8x4 ready=700 take=300";
    ASSERT_EQ(record("a", options + moviePath + parameters).status, 0);
    ASSERT_EQ(record("b", options + moviePath + parameters).status, 0);
    ASSERT_EQ(record("c", options + "- < " + moviePath + parameters).status, 0);
    for (const char* file : {"paints.tsv", "paints.raw", "status.txt"}) {
        const auto a = test::readBytes(dir / "a" / file);
        EXPECT_FALSE(a.empty()) << file;
        EXPECT_EQ(a, test::readBytes(dir / "b" / file)) << file;
        EXPECT_EQ(a, test::readBytes(dir / "c" / file)) << file;
    }
}

TEST_F(VyxplayHeadlessTest, ClicksArriveInTheMiddleAtTheirTimes) {
    const RunResult r =
        record("r", "--click 150 --click 150 --click 30 " + moviePath + " frames=3 linger");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto texts = status("r");
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()),
              (std::vector<std::string>{"30\tclick 96,64", "100\tframe 0", "150\tclick 96,64",
                                        "150\tclick 96,64", "200\tframe 1", "300\tframe 2"}));
    EXPECT_EQ(calls("r", "click x=96 y=64 time=150").size(), 2u);
}

TEST_F(VyxplayHeadlessTest, ResizeSetsTheWindowAgain) {
    const RunResult r = record("r", "--resize 150:300x200 " + moviePath + " frames=3 pic=4x2");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(calls("r", "NPP_SetWindow width=300 height=200 window=yes time=150").size(), 1u);
    // At 150 the window repaints after the resize and again after NPP_SetWindow.
    EXPECT_EQ(paints("r"),
              (std::vector<std::string>{"0\t0\t0\t192\t128\t0", "100\t4\t2\t192\t128\t0",
                                        "150\t4\t2\t300\t200\t24", "150\t4\t2\t300\t200\t48",
                                        "200\t4\t2\t300\t200\t72", "300\t4\t2\t300\t200\t96"}));
}

TEST_F(VyxplayHeadlessTest, RateWriteReadyAndPartialWrites) {
    // 5,000 bytes at 2,000 bytes per second: the last ones are due at 2,500 ms.
    const RunResult r = record("r", "--rate 2000 " + moviePath + " nothread ready=700 take=300");
    ASSERT_EQ(r.status, 0) << r.output;
    uint64_t next = 0;
    int32_t ready = -1;
    for (const auto& line : calls("r", "NPP_Write")) {
        if (startsWith(line, "NPP_WriteReady")) {
            ready = std::stoi(line.substr(line.find("-> ") + 3));
            continue;
        }
        const uint64_t time = std::stoull(field(line, "time"));
        const uint64_t offset = std::stoull(field(line, "offset"));
        const int32_t length = std::stoi(field(line, "len"));
        EXPECT_EQ(offset, next) << line;
        EXPECT_LE(length, ready) << line;
        EXPECT_LE(offset + uint64_t(length), 2000 * time / 1000) << line;
        next += std::stoull(line.substr(line.find("-> ") + 3));
        ready = -1;
    }
    EXPECT_EQ(next, movie.size());
    const auto ended = calls("r", "NPP_DestroyStream");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(field(ended[0], "time"), "2500");
    EXPECT_EQ(field(ended[0], "hash"), test::fixtureHash(movie));
}

// Each run has clicks at the time it should stop at and 1 ms later: only the first is recorded.
TEST_F(VyxplayHeadlessTest, StopRules) {
    const struct {
        std::string arguments;
        uint32_t stop;
    } cases[] = {
        // The player thread ended with its last picture.
        {moviePath + " frames=2 period=100", 200},
        // The thread lingers: 2,000 ms after the last paint, the stream having ended at 0.
        {moviePath + " frames=2 period=100 linger", 2200},
        // No thread, no pictures: 2,000 ms after the stream's end.
        {"--rate 2000 " + moviePath + " nothread", 4500},
        // The stream ends after the last paint: 2,000 ms after the stream's end.
        {"--rate 1000 " + moviePath + " frames=2 period=100 linger", 7000},
        // --until comes first.
        {"--until 250 " + moviePath + " frames=5 period=100 linger", 250},
        // --until alone decides when given: the thread's end and a quiet time do not stop.
        {"--until 5000 " + moviePath + " frames=2 period=100", 5000},
    };
    for (const auto& c : cases) {
        const std::string at = std::to_string(c.stop), after = std::to_string(c.stop + 1);
        const RunResult r = record("r", "--click " + at + " --click " + after + " " + c.arguments);
        ASSERT_EQ(r.status, 0) << c.arguments << "\n" << r.output;
        const auto texts = status("r");
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), at + "\tclick 96,64") << c.arguments;
        for (const auto& line : paints("r"))
            EXPECT_LE(std::stoul(line), c.stop) << c.arguments << ": " << line;
    }
}

TEST_F(VyxplayHeadlessTest, WithoutRecordTheStatusGoesToStandardError) {
    const RunResult r = run("VYX_FIXTURE_LOG=/dev/null " + test::binDir() + "/vyxplay --plugin " +
                            test::fixturePlugin() + " --headless " + moviePath + " frames=1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "0\tfixture: 1 parameters, agent vyxplay/1.0\n100\tframe 0\n");
}

TEST_F(VyxplayHeadlessTest, StreamFailuresAreErrors) {
    const RunResult refused = record("r", moviePath + " refuse=stream frames=1");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("the plug-in refused the stream (error 1)"), std::string::npos)
        << refused.output;
    // The record up to the stop is still written.
    EXPECT_EQ(status("r").back(), "100\tframe 0");
}

// SIGINT and SIGTERM end a headless run with status 130 and the whole record up to the signal,
// also while it waits for the stream's next bytes (standard input stays open and silent).
TEST_F(VyxplayHeadlessTest, SignalsEndTheRunWithAWholeRecord) {
    for (const std::string signal : {"INT", "TERM"}) {
        const std::string name = "sig" + signal;
        // The shell itself holds the pipe open: the movie, then silence until the signal.
        const std::string fifo = (dir / (name + ".fifo")).string();
        const RunResult r =
            run("mkfifo '" + fifo + "' && { VYX_FIXTURE_LOG='" + (dir / (name + ".log")).string() +
                "' " + test::binDir() + "/vyxplay --plugin " + test::fixturePlugin() +
                " --headless --record '" + (dir / name).string() + "' - frames=1 <'" + fifo +
                "' & pid=$!; exec 3>'" + fifo + "'; cat '" + moviePath +
                "' >&3; sleep 0.5; kill -" + signal + " $pid; wait $pid; }");
        EXPECT_EQ(r.status, 130) << signal << "\n" << r.output;
        EXPECT_EQ(r.output, "") << signal;
        for (const char* file :
             {"paints.tsv", "paints.raw", "status.txt", "sound.wav", "sound.tsv", "midi.tsv"})
            EXPECT_TRUE(std::filesystem::exists(dir / name / file)) << signal << " " << file;
        EXPECT_EQ(test::readBytes(dir / name / "sound.wav").size(), 44u) << signal;
        ASSERT_FALSE(status(name).empty()) << signal;
        EXPECT_TRUE(startsWith(status(name)[0], "0\tfixture: ")) << status(name)[0];
        // The plug-in was left as a browser leaves a page.
        EXPECT_FALSE(calls(name, "NPP_Destroy").empty()) << signal;
    }
}

// A server that answers only as it is told: accepts and says nothing, sends the headers and
// some bytes and then nothing, or redirects every request to itself.
class MuteHttpServer {
public:
    enum class Mode { Silent, StallsAfterStart, RedirectsForEver };
    explicit MuteHttpServer(Mode mode) : mode_(mode) {
        listener_ = test::listenOnLoopback(16, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~MuteHttpServer() {
        stop_ = true;
        thread_.join();
        for (const int client : clients_) close(client);
        close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/m.vyx"; }
    int requests() const { return requests_.load(); }

private:
    void serve() {
        for (int client; (client = test::acceptUntilStopped(listener_, stop_)) >= 0;) {
            clients_.push_back(client);  // held open, answered or not, until the end
            ++requests_;
            std::string reply;
            switch (mode_) {
                case Mode::Silent:
                    continue;
                case Mode::StallsAfterStart:
                    reply =
                        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(500, 'x');
                    break;
                case Mode::RedirectsForEver:
                    reply =
                        "HTTP/1.1 302 Found\r\nLocation: /m.vyx\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n";
                    break;
            }
            char buffer[4096];
            recv(client, buffer, sizeof buffer, 0);
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }

    const Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
    std::atomic<int> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A network stream that brings nothing for the stall time fails (status 1), whether the server
// never answers or stops in the middle; a redirect loop ends after 10 redirects.
TEST_F(VyxplayHeadlessTest, NetworkStreamsStallAndRedirectLimits) {
    using Mode = MuteHttpServer::Mode;
    const struct {
        Mode mode;
        const char* message;
    } cases[] = {
        {Mode::Silent, "Stream stalled: no data for 1 s"},
        {Mode::StallsAfterStart, "Stream stalled: no data for 1 s"},
        {Mode::RedirectsForEver, "Maximum (10) redirects followed"},
    };
    for (const auto& c : cases) {
        MuteHttpServer server(c.mode);
        const RunResult r = run("VYX_FIXTURE_LOG=/dev/null " + test::binDir() +
                                "/vyxplay --plugin " + test::fixturePlugin() +
                                " --headless --stall-timeout 1 " + server.url() + " frames=1");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("vyxplay: cannot fetch " + server.url() + ": " + c.message),
                  std::string::npos)
            << r.output;
        if (c.mode == Mode::RedirectsForEver) {
            EXPECT_EQ(server.requests(), 11);
        }
    }
}

}  // namespace
}  // namespace vyx
