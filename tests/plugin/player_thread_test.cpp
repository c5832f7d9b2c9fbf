/*
 * Runs the player loop over a fake source and checks what its hooks report and how it ends. The
 * first test stays on one thread with a virtual clock, so paint, pause and resume times can be
 * compared exactly. The other two run the loop in a second thread on the system clock and steer it
 * through stop and click on the shared PlayerCore, so they check limits and order instead of exact
 * times. Results cross between the threads through atomics, or through a plain variable that is
 * read after the join.
 */
#include "plugin/player_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/plugin/fake_source.h"

namespace vyx::plugin {
namespace {

using test::FakeSource;

PlayerSettings quickStart(int32_t fps) {
    PlayerSettings settings;
    settings.controlWord = 0;
    settings.fps = fps;
    return settings;
}

TEST(PlayerThread, DriverCarriesOutEveryActionOnAVirtualClock) {
    // A click at the second paint pauses; the pause lasts 1 s of virtual time, then a click
    // resumes, and the pictures go on a slot after the resume.
    FakeSource source;
    source.items = {{EVENT_FRAME, 30}, {EVENT_FRAME, 60}, {EVENT_LAST_FRAME, 90}};
    PlayerSettings settings = quickStart(10);
    // With dither and filter off, the first byte of a painted picture is the plain value or
    // average from the source.
    settings.snr = 0;
    settings.lowPassFilter = 0;
    PlayerCore core(source, settings);
    platform::VirtualClock clock;
    std::vector<std::pair<uint32_t, int>> paints;
    std::vector<uint32_t> pauses, resumes;
    std::vector<int> tags;
    PlayerHooks hooks;
    hooks.paint = [&](uint8_t* picture, int, int) {
        paints.emplace_back(clock.tickCount(), picture[0]);
        if (paints.size() == 2) core.click();
    };
    hooks.sideChunk = [&](int tag, const uint8_t*, uint32_t) { tags.push_back(tag); };
    hooks.pauseSound = [&] {
        pauses.push_back(clock.tickCount());
        clock.advance(1000);
        // Everything runs on this one thread, so the hook itself must click again or nothing would
        // end the pause.
        core.click();
    };
    hooks.resumeSound = [&] { resumes.push_back(clock.tickCount()); };
    EXPECT_EQ(runPlayer(core, clock, hooks), FinishReason::LastFrame);
    // Slots are 100 ms apart, and a painted frame follows its average with the one before: (0 +
    // 30) / 2 = 15, then (30 + 60) / 2 = 45. The pause ends at 1200, so painting goes on at 1300.
    // The last frame, 90, is not painted.
    EXPECT_EQ(paints, (std::vector<std::pair<uint32_t, int>>{
                          {100, 15}, {200, 30}, {1300, 45}, {1400, 60}}));
    EXPECT_EQ(pauses, std::vector<uint32_t>{200});
    EXPECT_EQ(resumes, std::vector<uint32_t>{1200});
    EXPECT_EQ(tags, std::vector<int>{0});
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(PlayerThread, StopsPromptlyWhileWaitingForASlot) {
    FakeSource source;
    source.endless = true;
    PlayerCore core(source, quickStart(1));  // the first slot is a second away
    std::atomic<bool> done{false};
    FinishReason reason = FinishReason::None;
    std::thread player([&] {
        reason = runPlayer(core, platform::systemClock(), PlayerHooks{});
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto stopped = std::chrono::steady_clock::now();
    core.stop();
    // The limit is half a slot, so a player that waited the slot out would fail. EXPECT lets the
    // test go on to the join; returning with the thread still joinable would terminate the
    // process.
    EXPECT_TRUE(waitFor([&] { return done.load(); }, std::chrono::milliseconds(500)));
    player.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(500));
    EXPECT_EQ(reason, FinishReason::Stopped);
}

TEST(PlayerThread, ClicksFromAnotherThreadPauseAndResume) {
    FakeSource source;
    source.endless = true;
    PlayerCore core(source, quickStart(200));  // 5 ms slots
    std::atomic<int> paints{0}, symbols{0};
    std::atomic<bool> paused{false}, resumed{false};
    PlayerHooks hooks;
    hooks.paint = [&](uint8_t* picture, int width, int height) {
        ASSERT_EQ(core.shownPicture(), picture);
        ASSERT_EQ(width, 16);
        ASSERT_EQ(height, 16);
        if (core.onPicturePaint()) ++symbols;
        ++paints;
    };
    hooks.pauseSound = [&] { paused = true; };
    hooks.resumeSound = [&] { resumed = true; };
    FinishReason reason = FinishReason::None;
    std::thread player([&] { reason = runPlayer(core, platform::systemClock(), hooks); });

    EXPECT_TRUE(waitFor([&] { return paints >= 6; }));
    core.click();
    EXPECT_TRUE(waitFor([&] { return paused.load(); }));
    // Read after the pause hook has run, so a paint finished before the pause is already counted.
    const int atPause = paints;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(paints, atPause);  // nothing is painted while paused
    EXPECT_NE(core.shownPicture(), nullptr);
    core.click();
    EXPECT_TRUE(waitFor([&] { return resumed && paints >= atPause + 6; }));
    core.stop();
    player.join();
    EXPECT_EQ(reason, FinishReason::Stopped);
    EXPECT_LE(symbols, 2);  // only the paints that finished the display step under way
}

}  // namespace
}  // namespace vyx::plugin
