/*
 * Checks 32-bit millisecond tick arithmetic across the counter's wrap, then a clock moved by hand,
 * by one thread and by several, and last the real clock, which can only be held to a lower bound.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vyx::platform {
namespace {

TEST(ClockTest, ElapsedTimeIsRightAcrossTheWrap) {
    const struct {
        uint32_t start, now, elapsed;
    } cases[] = {
        {0, 0, 0},
        {1000, 1250, 250},
        {0xFFFFFF00u, 0x00000010u, 0x110},  // the counter wrapped
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(elapsedSince(c.start, c.now), c.elapsed) << c.start;
}

TEST(ClockTest, VirtualClockMovesOnlyWhenToldOrSleptOn) {
    VirtualClock clock(0xFFFFFFF0u, 2);
    EXPECT_EQ(clock.tickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(clock.tickCount(), 0xFFFFFFF0u);  // reading does not move it
    clock.sleep(0);                             // a yield moves it by the yield step
    EXPECT_EQ(clock.tickCount(), 0xFFFFFFF2u);
    // 0xFFFFFFF2 + 100 is 0x100000056, which keeps its low 32 bits, 0x56.
    clock.sleep(100);  // across the wrap
    EXPECT_EQ(clock.tickCount(), 0x56u);
    clock.advance(4);
    // Sets the time outright, even backwards: the clock stood at 0x5A after the advance.
    clock.set(7);
    EXPECT_EQ(clock.tickCount(), 7u);
}

TEST(ClockTest, VirtualClockCountsEverySleepOfSeveralThreads) {
    VirtualClock clock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) clock.sleep(3);
        });
    for (auto& t : threads) t.join();
    // Read after the joins, so the sum is final: 12000 from a start of 0, and a lost update would
    // leave it short.
    EXPECT_EQ(clock.tickCount(), 4u * 1000u * 3u);
}

TEST(ClockTest, SystemClockSleepsAtLeastAsLongAsAsked) {
    Clock& clock = systemClock();
    const uint32_t before = clock.tickCount();
    clock.sleep(20);
    // No upper bound, as the scheduler may wake the thread late.
    EXPECT_GE(elapsedSince(before, clock.tickCount()), 20u);
}

}  // namespace
}  // namespace vyx::platform
