// Whole instances playing streams in headless windows on the system's kernel: the pictures that
// arrive, pausing by click, a stop while the player waits in a paint, and streams that are not
// movies.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "movie/movie_decoder.h"
#include "platform/kernel.h"
#include "platform/wave/recording.h"
#include "plugin/display.h"
#include "plugin/entry_points.h"
#include "plugin/post_processing.h"
#include "plugin/start_picture.h"
#include "samples/synthetic_movie.h"
#include "tests/movie_builder.h"
#include "tests/plugin/test_browser.h"
#include "tests/shown_frames.h"

namespace vyx::plugin {
namespace {

using platform::Window;
using test::Bytes;
using test::eventLog;
using test::RecordingOutputs;
using test::TestBrowser;
using test::TestInstance;

// Movies of 64 x 32 pixels, shown enlarged to 128 x 64.
constexpr int W = 64, H = 32, SHOWN_W = 2 * W, SHOWN_H = 2 * H;

size_t moviePaints(Window window) { return test::picturePaints(window, SHOWN_W, SHOWN_H).size(); }

// Virtual time for a test's plug-in, installed before the instance starts its player: the test
// thread drives it as a host's loop does, so that "nothing more happens" is a fact of the movie,
// not of the machine's speed.
class VirtualTime {
public:
    VirtualTime() { platform::setProcessKernel(&kernel_); }
    // Moves the time on from one wake-up of the player to the next, handling the window's
    // messages, until `done` holds or `ms` virtual milliseconds have passed; whether it held.
    bool runUntil(const std::function<bool()>& done, uint32_t ms = 10000) {
        const uint32_t end = kernel_.tickCount() + ms;
        for (;;) {
            platform::settle(kernel_, [] { return platform::pumpMessages(); });
            if (done()) return true;
            const auto next = kernel_.nextWakeTime();
            if (!next || *next >= end) break;
            kernel_.advanceTo(*next);
        }
        kernel_.advanceTo(end);
        platform::settle(kernel_, [] { return platform::pumpMessages(); });
        return done();
    }
    // From now on the player's sleeps end by themselves, so that the instance can stop it.
    struct ReleaseAtEnd {
        platform::VirtualKernel& kernel;
        ~ReleaseAtEnd() { kernel.release(); }
    };
    ReleaseAtEnd releaseAtEnd() { return {kernel_}; }

private:
    platform::VirtualKernel kernel_;
};

TEST(Playback, AMovieWrittenBeforeTheWindowExistsPlaysInItsWindow) {
    VirtualTime time;
    TestBrowser browser;
    RecordingOutputs outputs;
    const Bytes movie = samples::syntheticMovie(W, H, 3);  // 6 frames, I frames among them
    const std::vector<Bytes> frames = vyx::test::shownFrames(movie, W, H);
    ASSERT_EQ(frames.size(), 6u);

    TestInstance instance(browser, {{"datarate", "0"}, {"fps", "100"}});
    const auto released = time.releaseAtEnd();
    ASSERT_EQ(instance.error, NPERR_NO_ERROR);
    instance.deliver(movie);
    Window window = instance.attachNewWindow(256, 128);
    ASSERT_TRUE(time.runUntil([&] { return moviePaints(window) >= 12; }, 10000));
    // The movie has no last frame: nothing more, however long it waits.
    EXPECT_FALSE(time.runUntil([] { return false; }, 2000));

    const auto paints = platform::recordedPaints(window);
    ASSERT_EQ(paints.size(), 13u);
    EXPECT_EQ(paints[0].pictureWidth, START_PICTURE_SIDE);
    EXPECT_EQ(paints[0].picture, Bytes(startPicture(), startPicture() + START_PICTURE_BYTES));
    for (size_t k = 0; k < frames.size(); ++k) {
        const auto& between = paints[1 + 2 * k];
        const auto& frame = paints[2 + 2 * k];
        EXPECT_EQ(between.pictureWidth, SHOWN_W);
        EXPECT_EQ(between.pictureHeight, SHOWN_H);
        EXPECT_EQ(frame.picture, frames[k]) << "frame " << k;
        EXPECT_NE(between.picture, frames[k]) << "in-between picture " << k;
    }
    EXPECT_EQ(eventLog().count("side 0"), 1);  // the player's start resets the sound
    EXPECT_EQ(eventLog().count("pause"), 0);
}

// An instance of the tests' browser with its own window (the movie's shown size), the movie of
// `sourceImages` images delivered to it, the stream left open.
struct PlayingMovie {
    PlayingMovie(const test::Parameters& parameters, int sourceImages)
        : instance(browser, parameters), window(instance.attachNewWindow(SHOWN_W, SHOWN_H)) {
        instance.deliver(samples::syntheticMovie(W, H, sourceImages), false);
    }
    TestBrowser browser;
    RecordingOutputs outputs;
    TestInstance instance;
    Window window;
};

TEST(Playback, AClickPausesWithThePlaySymbolAndAnotherResumes) {
    VirtualTime time;
    PlayingMovie movie({{"datarate", "0"}, {"fps", "50"}}, 20);
    const auto released = time.releaseAtEnd();
    const Window window = movie.window;
    ASSERT_TRUE(time.runUntil([&] { return moviePaints(window) >= 4; }));

    ASSERT_TRUE(platform::injectClick(window, 10, 10));
    ASSERT_TRUE(time.runUntil([&] { return eventLog().count("pause") == 1; }));
    // Paused: a repaint shows the picture with the play symbol, and the player paints nothing.
    platform::invalidate(window, false);
    platform::pumpMessages();
    const size_t atPause = moviePaints(window);
    const auto paused = test::picturePaints(window, SHOWN_W, SHOWN_H).back();
    EXPECT_TRUE(test::hasPlaySymbol(paused.picture, SHOWN_W, SHOWN_H));
    time.runUntil([] { return false; }, 1000);
    EXPECT_EQ(moviePaints(window), atPause);

    ASSERT_TRUE(platform::injectClick(window, 10, 10));
    ASSERT_TRUE(time.runUntil(
        [&] { return eventLog().count("resume") == 1 && moviePaints(window) >= atPause + 2; }));
    const auto playing = test::picturePaints(window, SHOWN_W, SHOWN_H).back();
    EXPECT_FALSE(test::hasPlaySymbol(playing.picture, SHOWN_W, SHOWN_H));
}

TEST(Playback, ShowFirstFramePausesAtTheFirstPicture) {
    VirtualTime time;
    PlayingMovie movie({{"fps", "50"}, {"showfirstframe", ""}}, 3);
    const auto released = time.releaseAtEnd();
    const Window window = movie.window;
    ASSERT_TRUE(time.runUntil([&] { return eventLog().count("pause") == 1; }));
    time.runUntil([] { return false; }, 1000);
    // The display step under way at the pause ends: its in-between picture and its frame, both
    // with the symbol.
    const auto paints = test::picturePaints(window, SHOWN_W, SHOWN_H);
    ASSERT_EQ(paints.size(), 2u);
    for (const auto& paint : paints)
        EXPECT_TRUE(test::hasPlaySymbol(paint.picture, SHOWN_W, SHOWN_H));
}

// Aborts the test program if it is not disarmed (destroyed) within the time given.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "Watchdog: still waiting after %lld s\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

TEST(Playback, DestroyWhileThePlayerWaitsInAPaint) {
    PlayingMovie movie({{"datarate", "0"}, {"fps", "100"}}, 20);
    const Window window = movie.window;
    TestInstance& instance = movie.instance;
    ASSERT_TRUE(test::pumpUntil([&] { return moviePaints(window) >= 2; }));
    // The window's thread stops pumping: the player's next paint request waits for it.
    while (platform::sentMessagesWaiting() == 0) std::this_thread::yield();
    {
        Watchdog watchdog(std::chrono::seconds(60));
        EXPECT_EQ(instance.destroy(), NPERR_NO_ERROR);
    }
    EXPECT_EQ(instance.npp.pdata, nullptr);
    EXPECT_EQ(platform::windowProc(window), &platform::defaultWindowProc);
    const auto events = eventLog().events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"reset", "closeWave", "closeMidi"}));
}

// Movies whose sound plays for minutes (damaged or hostile ones): NPP_Destroy ends the player
// at once wherever it is, before the sound has started, while the first blocks fill the wave
// queue, or while the player waits for a slot or for room in the MPEG input ring. The wave output
// is a recording that plays in real time, as a device does.
TEST(Playback, DestroyEndsAMovieWithLongSoundAtOnce) {
    const auto movieWith = [](const std::vector<std::pair<uint8_t, Bytes>>& chunks) {
        Bytes movie = vyx::test::currentMovie(W, H, 2);
        for (const auto& [tag, payload] : chunks) vyx::test::appendChunk(movie, tag, payload);
        vyx::test::appendSolidKFrame(movie, W, H, 10);
        vyx::test::appendSolidKFrame(movie, W, H, 20);
        return movie;
    };
    const auto with = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Bytes mp3 = [] {
        std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "data" /
                             "tone_44100_stereo.mp3",
                         std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_FALSE(mp3.empty());
    std::vector<std::pair<uint8_t, Bytes>> mpegChunks;
    for (int i = 0; i < 8; ++i) mpegChunks.push_back({0x08, mp3});
    struct Case {
        const char* name;
        Bytes movie;
    };
    const Case cases[] = {
        {"1-bit codes, factor 32767",
         movieWith({{0x05, with({0, 0, 0xFF, 0x7F}, Bytes(16, 0x55))}})},
        {"nibbles, factor 17220", movieWith({{0x03, with({0, 0, 0x44, 0x43}, Bytes(100, 0x12))}})},
        {"200,001 bytes of speech", movieWith({{0x06, Bytes(200001, 0x5A)}})},
        {"MPEG audio", movieWith(mpegChunks)},
    };
    enum class Moment { AtOnce, FirstBlock, QueueFull, InTheWait };
    platform::RecordingWaveOutput device;
    device.keepNothing();
    platform::setProcessWaveOutput(&device);
    for (const Case& c : cases) {
        for (const Moment moment :
             {Moment::AtOnce, Moment::FirstBlock, Moment::QueueFull, Moment::InTheWait}) {
            SCOPED_TRACE(std::string(c.name) + ", moment " + std::to_string(int(moment)));
            TestBrowser browser;
            TestInstance instance(browser, {{"datarate", "0"}, {"nomidi", ""}});
            instance.attachNewWindow(SHOWN_W, SHOWN_H);
            const uint64_t before = device.blockCount();
            instance.deliver(c.movie, false);
            const auto blocks = [&] { return device.blockCount() - before; };
            switch (moment) {
                case Moment::AtOnce:
                    break;
                case Moment::FirstBlock:
                    ASSERT_TRUE(test::pumpUntil([&] { return blocks() >= 1; }));
                    break;
                case Moment::QueueFull:
                    ASSERT_TRUE(test::pumpUntil([&] { return blocks() >= platform::WAVE_SLOTS; }));
                    break;
                case Moment::InTheWait:
                    ASSERT_TRUE(test::pumpUntil([&] { return blocks() >= platform::WAVE_SLOTS; }));
                    test::pumpFor(std::chrono::milliseconds(150));
                    break;
            }
            Watchdog watchdog(std::chrono::seconds(60));
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(instance.destroy(), NPERR_NO_ERROR);
            const auto took = std::chrono::steady_clock::now() - start;
            // The waits sleep 10 ms at a time; the bound leaves room for a loaded machine.
            EXPECT_LT(took, std::chrono::milliseconds(250))
                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            EXPECT_FALSE(device.isOpen());
        }
    }
    platform::setProcessWaveOutput(nullptr);
}

TEST(Playback, AStreamThatIsNotAMovieKeepsTheStartPictureAndSaysSo) {
    Bytes garbage(5000);
    std::mt19937 random(7);
    for (auto& b : garbage) b = uint8_t(random());
    garbage[0] = garbage[1] = 0xFF;  // the current layout, with whatever size follows
    Bytes oddSize = vyx::test::legacyMovie(1, 12, 12, 3);  // 12 is no multiple of 8
    vyx::test::appendChunk(oddSize, 0, Bytes(100, 1));
    const Bytes movie = samples::syntheticMovie(W, H, 1);
    const Bytes truncated(movie.begin(), movie.begin() + 20);
    const struct {
        const char* name;
        Bytes stream;
        bool ended;
        bool notAMovie;
    } cases[] = {
        {"garbage", garbage, false, true},
        {"refused size", oddSize, false, true},
        {"truncated header", truncated, true, true},
        {"empty stream", {}, true, true},
        {"header still arriving", truncated, false, false},
    };
    for (const auto& c : cases) {
        TestBrowser browser;
        TestInstance instance(browser, {});  // starts 100 ms after the window's first message
        Window window = instance.attachNewWindow(160, 120);
        instance.deliver(c.stream, c.ended);
        PluginInstance& record = instance.record();
        if (c.notAMovie) {
            ASSERT_TRUE(test::pumpUntil([&] {
                return record.thread->finished() && eventLog().count(test::STATUS_NOT_A_MOVIE);
            })) << c.name;
            EXPECT_EQ(record.core->finishReason(), FinishReason::NotAMovie) << c.name;
        }
        test::pumpFor(std::chrono::milliseconds(c.notAMovie ? 20 : 300));
        EXPECT_EQ(eventLog().count(test::STATUS_NOT_A_MOVIE), c.notAMovie ? 1 : 0) << c.name;
        EXPECT_EQ(record.thread->finished(), c.notAMovie) << c.name;
        platform::invalidate(window, false);
        platform::pumpMessages();
        const auto paints = platform::recordedPaints(window);
        EXPECT_EQ(test::picturePaints(window, START_PICTURE_SIDE, START_PICTURE_SIDE).size(),
                  paints.size())
            << c.name;
        EXPECT_GE(paints.size(), 2u) << c.name;
    }
}

// With "repeat" the stream is kept for the replay up to a cap; a stream that outgrows it plays
// once, and the status line says so once. Without "repeat" nothing is kept and nothing said.
TEST(Playback, ARepeatStreamLongerThanTheHistoryCapIsSaidToPlayOnce) {
    const Bytes movie = samples::syntheticMovie(W, H, 40);
    ASSERT_GT(movie.size(), 12000u);
    const std::string tooLong = std::string("status ") + TOO_LONG_TO_REPEAT_TEXT;
    setRepeatHistoryCap(6000);
    for (const bool repeat : {true, false}) {
        TestBrowser browser;
        TestInstance instance(browser, repeat
                                           ? test::Parameters{{"repeat", nullptr}, {"fps", "1000"}}
                                           : test::Parameters{{"fps", "1000"}});
        instance.attachNewWindow(160, 120);
        instance.deliver(movie);
        EXPECT_EQ(instance.record().parser.stream().historyDropped(), repeat);
        EXPECT_EQ(eventLog().count(tooLong), repeat ? 1 : 0);
    }
    setRepeatHistoryCap(REPEAT_HISTORY_CAP);
}

}  // namespace
}  // namespace vyx::plugin
