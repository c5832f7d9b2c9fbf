#include "plugin/player_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "platform/kernel.h"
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

// Moves the virtual time on one millisecond after another, each step waiting until the player
// has done all it does by then, until `done` holds or `ms` milliseconds have passed; whether it
// held.
bool advanceUntil(platform::VirtualKernel& kernel, const std::function<bool()>& done,
                  uint32_t ms = 10000) {
    kernel.waitUntilIdle();
    for (const uint32_t end = kernel.tickCount() + ms; !done();
         kernel.advanceTo(kernel.tickCount() + 1))
        if (kernel.tickCount() >= end) return false;
    return true;
}

TEST(PlayerThread, StopsPromptlyWhileWaitingForASlot) {
    FakeSource source;
    source.endless = true;
    PlayerCore core(source, quickStart(1));  // the first slot is a second away
    platform::VirtualKernel kernel;
    FinishReason reason = FinishReason::None;
    const auto player =
        kernel.startThread([&] { reason = runPlayer(core, kernel, PlayerHooks{}); });
    ASSERT_NE(player, nullptr);
    kernel.advanceTo(50);  // the player sleeps towards its slot
    ASSERT_FALSE(player->finished());
    const uint32_t stopped = kernel.tickCount();
    core.stop();
    // It notices within one piece of its sleep (10 ms), not at the slot.
    EXPECT_TRUE(advanceUntil(
        kernel, [&] { return player->finished(); }, 500));
    EXPECT_LE(kernel.tickCount() - stopped, PollTiming{}.longestSleepMs);
    kernel.release();  // should it still sleep, its sleeps end by themselves
    player->join();
    EXPECT_EQ(reason, FinishReason::Stopped);
}

TEST(PlayerThread, ClicksFromAnotherThreadPauseAndResume) {
    FakeSource source;
    source.endless = true;
    PlayerCore core(source, quickStart(200));  // 5 ms slots
    platform::VirtualKernel kernel;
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
    // The player runs on a thread of its own; the clicks come from this one.
    const auto player = kernel.startThread([&] { reason = runPlayer(core, kernel, hooks); });
    ASSERT_NE(player, nullptr);

    EXPECT_TRUE(advanceUntil(kernel, [&] { return paints >= 6; }));
    core.click();
    EXPECT_TRUE(advanceUntil(kernel, [&] { return paused.load(); }));
    const int atPause = paints;
    kernel.advanceTo(kernel.tickCount() + 50);  // ten slots' time
    EXPECT_EQ(paints, atPause);  // nothing is painted while paused
    EXPECT_NE(core.shownPicture(), nullptr);
    core.click();
    EXPECT_TRUE(advanceUntil(kernel, [&] { return resumed && paints >= atPause + 6; }));
    core.stop();
    EXPECT_TRUE(advanceUntil(kernel, [&] { return player->finished(); }));
    kernel.release();
    player->join();
    EXPECT_EQ(reason, FinishReason::Stopped);
    EXPECT_LE(symbols, 2);  // only the paints that finished the display step under way
}

}  // namespace
}  // namespace vyx::plugin
