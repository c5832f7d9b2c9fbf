// The kernels' threads, and the virtual kernel's lockstep: a run gives the same times every time,
// participants blocked in sends to the driver's windows count as idle, and a run can be ended.
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "platform/window/headless.h"

namespace vyx::platform {
namespace {

// The driver loop of these tests: settles, then moves the time on one millisecond after another,
// settling after each, while `more` says so.
void drive(VirtualKernel& kernel, const std::function<bool()>& more) {
    settle(kernel, pumpMessages);
    while (more()) {
        kernel.advanceTo(kernel.tickCount() + 1);
        settle(kernel, pumpMessages);
    }
}

void driveToEnd(VirtualKernel& kernel) {
    drive(kernel, [&] { return kernel.threadsRunning() > 0; });
}

// Installs a kernel as the process's for a scope.
struct InstalledKernel {
    explicit InstalledKernel(Kernel& kernel) { setProcessKernel(&kernel); }
    ~InstalledKernel() { setProcessKernel(nullptr); }
};

TEST(KernelTest, AThreadRunsItsBodyAndEndsAndWaitTokensOutsideParticipantsAreNothing) {
    SystemKernel system;
    VirtualKernel virtualKernel;
    for (Kernel* kernel : {static_cast<Kernel*>(&system), static_cast<Kernel*>(&virtualKernel)}) {
        std::atomic<int> ran{0};
        auto thread = kernel->startThread([&] { ran = 1; });
        ASSERT_NE(thread, nullptr);
        thread->join();
        EXPECT_TRUE(thread->finished());
        EXPECT_EQ(ran.load(), 1);
        const WaitToken token = kernel->beginWait();
        EXPECT_EQ(token, 0u);
        kernel->endWaitOf(token);
        kernel->endWait(token);
    }
    EXPECT_EQ(virtualKernel.threadsStarted(), 1);
    EXPECT_EQ(virtualKernel.threadsRunning(), 0);
}

struct Event {
    uint32_t time;
    char thread;
    int step;
    bool operator==(const Event&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Event& event) {
        return out << event.time << ' ' << event.thread << ' ' << event.step;
    }
};

struct Sleeper {
    char name;
    std::vector<uint32_t> sleeps;
};

// Participants that sleep the lengths given, one after another, and note the time after each.
std::vector<Event> runSleepers(const std::vector<Sleeper>& sleepers) {
    VirtualKernel kernel;
    std::mutex mutex;
    std::vector<Event> log;
    std::vector<std::unique_ptr<KernelThread>> threads;
    for (const Sleeper& sleeper : sleepers)
        threads.push_back(kernel.startThread([&kernel, &mutex, &log, sleeper] {
            for (size_t i = 0; i < sleeper.sleeps.size(); ++i) {
                kernel.sleep(sleeper.sleeps[i]);
                std::lock_guard lock(mutex);
                log.push_back({kernel.tickCount(), sleeper.name, int(i) + 1});
            }
        }));
    driveToEnd(kernel);
    EXPECT_EQ(kernel.threadsStarted(), int(sleepers.size()));
    return log;
}

TEST(VirtualKernelTest, ParticipantsRunInLockstepTheSameWayEveryTime) {
    // Due at the same time, A runs first, as it was started first.
    const std::vector<Event> expected = {{2, 'B', 1},  {3, 'A', 1},  {4, 'A', 2},
                                         {4, 'B', 2},  {6, 'B', 3},  {9, 'A', 3},
                                         {10, 'B', 4}, {11, 'A', 4}, {11, 'B', 5}};
    for (int run = 0; run < 20; ++run)
        ASSERT_EQ(runSleepers({{'A', {3, 0, 5, 2}}, {'B', {2, 2, 2, 4, 1}}}), expected) << run;
}

TEST(VirtualKernelTest, ASleepLastsItsLengthAndAYieldOneMillisecond) {
    const struct {
        uint32_t start, ms;
        std::vector<uint32_t> wakes;
    } cases[] = {
        {0, 0, {1, 2, 3, 4, 5}},
        {7, 1, {8, 9}},
        {100, 10, {110}},
        {0xFFFFFFFEu, 5, {3}},  // across the wrap
        {0xFFFFFFF0u, 0x20, {0x10, 0x30}},
    };
    for (const auto& c : cases) {
        VirtualKernel kernel(c.start);
        std::vector<uint32_t> wakes;
        auto thread = kernel.startThread([&] {
            for (size_t i = 0; i < c.wakes.size(); ++i) {
                kernel.sleep(c.ms);
                wakes.push_back(kernel.tickCount());
            }
        });
        kernel.waitUntilIdle();
        EXPECT_EQ(kernel.nextWakeTime(), c.wakes[0]) << c.start;
        EXPECT_EQ(kernel.threadsRunning(), 1);
        driveToEnd(kernel);
        EXPECT_EQ(wakes, c.wakes) << c.start;
        EXPECT_EQ(kernel.nextWakeTime(), std::nullopt);
    }
}

TEST(VirtualKernelTest, AParticipantWaitingWithATokenIsIdleUntilItsWaitEnds) {
    VirtualKernel kernel;
    std::mutex mutex;
    std::condition_variable changed;
    WaitToken token = 0;
    bool go = false, after = false;
    auto thread = kernel.startThread([&] {
        std::unique_lock lock(mutex);
        token = kernel.beginWait();
        changed.wait(lock, [&] { return go; });
        // A woken thread may take a while to run: the driver waits for it all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kernel.endWait(token);  // nothing more: endWaitOf ended the wait
        after = true;
        lock.unlock();
        kernel.sleep(5);
    });
    kernel.waitUntilIdle();
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(token, 0u);
        EXPECT_EQ(kernel.nextWakeTime(), std::nullopt);
        go = true;
        kernel.endWaitOf(token);
        changed.notify_all();
    }
    kernel.waitUntilIdle();  // the waker marked it working: this waits for its sleep
    EXPECT_EQ(kernel.nextWakeTime(), 5u);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(after);
    }
    kernel.release();  // ends the sleep, so that the thread can be joined
}

// Paints a one-pixel picture of wParam for User messages, and answers 100 + wParam.
WindowResult paintingProc(Window window, Message message, WindowParam wParam, WindowParam lParam) {
    if (message != Message::User) return defaultWindowProc(window, message, wParam, lParam);
    const uint8_t pixel[3] = {uint8_t(wParam), 0, 0};
    paintPicture(window, pixel, 1, 1);
    return 100 + wParam;
}

// The player's case: a participant paces pictures and has the driver's window paint each with a
// synchronous message.
TEST(VirtualKernelTest, AParticipantBlockedInASendIsIdleAndItsPaintHasTheVirtualTime) {
    VirtualKernel kernel(1000);
    InstalledKernel installed(kernel);
    Window window =
        createHeadlessWindow({.width = 2, .height = 2, .proc = paintingProc, .clock = &kernel});
    std::vector<SendStatus> statuses;
    std::vector<WindowResult> results;
    auto player = kernel.startThread([&] {
        for (int picture = 1;; ++picture) {
            kernel.sleep(7);
            WindowResult result = 0;
            statuses.push_back(sendMessage(window, Message::User, picture, 0, &result));
            results.push_back(result);
            if (statuses.back() != SendStatus::Handled) return;
        }
    });

    kernel.advanceTo(1007);  // returns once the player waits for the window
    EXPECT_EQ(kernel.nextWakeTime(), std::nullopt);
    EXPECT_TRUE(recordedPaints(window).empty());
    EXPECT_EQ(pumpMessages(), 1);
    kernel.waitUntilIdle();  // the player has its answer and sleeps again
    EXPECT_EQ(statuses, std::vector<SendStatus>{SendStatus::Handled});
    EXPECT_EQ(kernel.nextWakeTime(), 1014u);

    drive(kernel, [&] { return kernel.tickCount() != 1021; });
    const auto paints = recordedPaints(window);
    ASSERT_EQ(paints.size(), 3u);
    for (size_t i = 0; i < paints.size(); ++i) {
        EXPECT_EQ(paints[i].time, 1007 + 7 * i);
        EXPECT_EQ(paints[i].picture[0], i + 1);
    }

    kernel.advanceTo(1028);  // the fourth picture's send waits, until the window goes
    ASSERT_TRUE(destroyWindow(window));
    kernel.waitUntilIdle();
    EXPECT_EQ(kernel.threadsRunning(), 0);
    EXPECT_EQ(statuses, (std::vector<SendStatus>{SendStatus::Handled, SendStatus::Handled,
                                                 SendStatus::Handled, SendStatus::NoWindow}));
    EXPECT_EQ(results, (std::vector<WindowResult>{101, 102, 103, 0}));
}

TEST(VirtualKernelTest, AMinuteOfTenMillisecondSleepsRunsThrough) {
    VirtualKernel kernel;
    int sleeps = 0;
    auto thread = kernel.startThread([&] {
        while (kernel.tickCount() < 60000) {
            kernel.sleep(10);
            ++sleeps;
        }
    });
    driveToEnd(kernel);
    EXPECT_EQ(sleeps, 6000);
    EXPECT_EQ(kernel.tickCount(), 60000u);
}

TEST(VirtualKernelTest, ReleaseLetsASleepingParticipantFinish) {
    VirtualKernel kernel(500);
    std::atomic<bool> stop{false};
    auto thread = kernel.startThread([&] {
        while (!stop.load()) kernel.sleep(50);
        kernel.sleep(20);
    });
    kernel.waitUntilIdle();
    EXPECT_EQ(kernel.nextWakeTime(), 550u);
    stop = true;
    kernel.release();
    thread->join();
    EXPECT_TRUE(thread->finished());
    EXPECT_EQ(kernel.threadsRunning(), 0);
    EXPECT_EQ(kernel.tickCount(), 570u);  // both sleeps took their time, without a driver
}

TEST(VirtualKernelTest, DestroyingTheKernelUninstallsItAndReleasesAndJoinsItsParticipants) {
    std::atomic<bool> stop{false};
    std::unique_ptr<KernelThread> thread;
    const Kernel* destroyed = nullptr;
    {
        VirtualKernel kernel;
        setProcessKernel(&kernel);
        thread = kernel.startThread([&] {
            while (!stop.load()) kernel.sleep(10);
        });
        kernel.waitUntilIdle();
        stop = true;
        destroyed = &kernel;
    }
    EXPECT_TRUE(thread->finished());
    EXPECT_NE(&processKernel(), destroyed);
}

}  // namespace
}  // namespace vyx::platform
