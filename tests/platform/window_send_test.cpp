// Messages sent from other threads: where they run, what they return, and that no wait between a
// window's thread and a sending thread can hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/window.h"
#include "platform/window/headless.h"
#include "tests/platform/window_log.h"

namespace vyx::platform {
namespace {

using testing::loggingProc;
using testing::WindowLog;

struct LoggedWindow {
    LoggedWindow() {
        window = createHeadlessWindow({.proc = loggingProc});
        setProperty(window, "log", &log);
    }
    ~LoggedWindow() { destroyWindow(window); }
    WindowLog log;
    Window window;
};

// Pumps the calling thread's messages until `done` is set (at most 10 s).
void pumpUntil(const std::atomic<bool>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load() && std::chrono::steady_clock::now() < end) {
        waitMessage(10);
        pumpMessages();
    }
}

TEST(WindowSendTest, ASendFromTheOwnerThreadIsHandledAtOnce) {
    LoggedWindow window;
    WindowResult result = 0;
    EXPECT_EQ(sendMessage(window.window, Message::User, 21, 0, &result), SendStatus::Handled);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(sendMessage(nullptr, Message::User, 21, 0, &result), SendStatus::NoWindow);
}

TEST(WindowSendTest, ASendFromAnotherThreadRunsOnTheOwnerThreadAndReturnsItsResult) {
    LoggedWindow window;
    std::atomic<bool> done{false};
    std::vector<WindowResult> results;
    std::vector<SendStatus> statuses;
    std::thread sender([&] {
        for (int i = 1; i <= 5; ++i) {
            WindowResult result = -1;
            statuses.push_back(sendMessage(window.window, Message::User, i, 0, &result));
            results.push_back(result);
        }
        done = true;
    });
    pumpUntil(done);
    sender.join();
    EXPECT_EQ(statuses, std::vector<SendStatus>(5, SendStatus::Handled));
    EXPECT_EQ(results, (std::vector<WindowResult>{2, 4, 6, 8, 10}));
    ASSERT_EQ(window.log.count(Message::User), 5);
    for (const auto& logged : window.log.messages)
        EXPECT_EQ(logged.thread, std::this_thread::get_id());
}

TEST(WindowSendTest, ASendNotHandledInTimeIsWithdrawn) {
    LoggedWindow window;
    SendStatus status = SendStatus::Handled;
    std::thread([&] {
        status = sendMessage(window.window, Message::User, 1, 0, nullptr, 20);
    }).join();
    EXPECT_EQ(status, SendStatus::TimedOut);
    EXPECT_EQ(pumpMessages(), 0);
    EXPECT_EQ(window.log.count(Message::User), 0);
}

TEST(WindowSendTest, DestroyingTheWindowEndsAWaitingSend) {
    Window window = createHeadlessWindow({.proc = loggingProc});
    SendStatus status = SendStatus::Handled;
    std::thread sender([&] { status = sendMessage(window, Message::User, 1, 0); });
    // The send waits in the window's queue when the window goes.
    while (sentMessagesWaiting() == 0) std::this_thread::yield();
    ASSERT_TRUE(destroyWindow(window));
    sender.join();
    EXPECT_EQ(status, SendStatus::NoWindow);
}

// The player's case: the window's thread stops a thread that is blocked sending paint requests
// to the window, and waits for its end.
TEST(WindowSendTest, TheOwnerStopsAThreadBlockedInASendWithoutDeadlock) {
    LoggedWindow window;
    std::atomic<bool> running{true}, ended{false};
    std::atomic<int> started{0};
    std::thread player([&] {
        while (running.load()) {
            started.fetch_add(1);
            if (sendMessage(window.window, Message::User, 1, 0) != SendStatus::Handled) break;
        }
        ended = true;
    });
    // Let a few requests through, then stop pumping until the thread is blocked in its next one.
    while (window.log.count(Message::User) < 3) {
        waitMessage(10);
        pumpMessages();
    }
    while (sentMessagesWaiting() == 0) std::this_thread::yield();
    EXPECT_EQ(started.load(), window.log.count(Message::User) + 1);

    running = false;
    EXPECT_TRUE(waitHandlingSentMessages([&] { return ended.load(); }, 10000));
    player.join();
    EXPECT_EQ(window.log.count(Message::User), started.load());  // the blocked one was served
}

TEST(WindowSendTest, WaitHandlingSentMessagesGivesUpAfterItsTimeout) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitHandlingSentMessages([] { return false; }, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// The owner's procedure sends to a window of the thread that is waiting for the owner: the
// waiting sender serves it, so neither waits forever.
WindowResult forwardingProc(Window window, Message message, WindowParam wParam,
                            WindowParam lParam) {
    if (message == Message::User) {
        WindowResult result = 0;
        sendMessage(static_cast<Window>(getProperty(window, "peer")), Message::User, wParam, 0,
                    &result);
        return result + 1;
    }
    return defaultWindowProc(window, message, wParam, lParam);
}

TEST(WindowSendTest, CrossedSendsBetweenTwoThreadsDoNotDeadlock) {
    Window front = createHeadlessWindow({.proc = forwardingProc});
    std::atomic<bool> done{false};
    WindowResult result = 0;
    SendStatus status = SendStatus::NoWindow;
    WindowLog backLog;
    std::thread::id workerThread;
    std::thread worker([&] {
        workerThread = std::this_thread::get_id();
        Window back = createHeadlessWindow({.proc = loggingProc});
        setProperty(back, "log", &backLog);
        setProperty(front, "peer", back);
        status = sendMessage(front, Message::User, 10, 0, &result);
        destroyWindow(back);
        done = true;
    });
    pumpUntil(done);
    worker.join();
    EXPECT_EQ(status, SendStatus::Handled);
    EXPECT_EQ(result, 21);  // 2 x 10 by the worker's window, + 1 by the owner's
    ASSERT_EQ(backLog.count(Message::User), 1);
    EXPECT_EQ(backLog.messages.back().thread, workerThread);
    destroyWindow(front);
}

}  // namespace
}  // namespace vyx::platform
