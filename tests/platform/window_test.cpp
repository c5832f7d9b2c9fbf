/*
 * Drives headless windows through the platform window functions and compares what their procedures
 * received with what the calls returned. Most tests build a LoggedWindow, whose procedure writes
 * to the WindowLog attached as the property "log". Messages arrive by two routes: sendMessage and
 * setWindowSize call the procedure before they return, while injected events and invalidated areas
 * wait for pumpMessages or update, so the order of these calls decides what a log holds.
 * subclassProc finds its successor in the global previousProc, which has to be set before a
 * message comes in.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/window/headless.h"
#include "tests/platform/window_log.h"

namespace vyx::platform {
namespace {

using testing::LoggedMessage;
using testing::loggingProc;
using testing::WindowLog;

// A headless window with loggingProc and its log, destroyed at the end of the test.
struct LoggedWindow {
    // The procedure in the given options is overwritten, so callers choose just the other options,
    // such as the size. The log is attached after creation, so Message::Create is missing from it
    // and a test that compares the whole log starts from an empty one.
    explicit LoggedWindow(HeadlessWindowOptions options = {}) {
        options.proc = loggingProc;
        window = createHeadlessWindow(options);
        setProperty(window, "log", &log);
    }
    // The destructor's body runs before the members are destroyed, so the log still exists while
    // loggingProc handles Message::Destroy.
    ~LoggedWindow() { destroyWindow(window); }
    WindowLog log;
    Window window;
};

// ---- Subclassing ----

WindowProc previousProc = nullptr;

// Logs each message under "sublog", then either answers it or hands it to previousProc. Both the
// property and previousProc must be in place before a message arrives, because they are used here
// for whatever comes in.
WindowResult subclassProc(Window window, Message message, WindowParam wParam, WindowParam lParam) {
    static_cast<WindowLog*>(getProperty(window, "sublog"))
        ->messages.push_back({message, wParam, lParam, {}});
    if (message == Message(uint32_t(Message::User) + 1)) return 42;  // handled here only
    return callWindowProc(previousProc, window, message, wParam, lParam);
}

TEST(WindowProcTest, SubclassingPassesMessagesOnAndRestoringEndsIt) {
    LoggedWindow base;
    WindowLog sublog;
    setProperty(base.window, "sublog", &sublog);
    const Message other = Message(uint32_t(Message::User) + 1);

    // setWindowProc returns the procedure it replaces. Keeping it serves two ends: subclassProc
    // forwards to it, and the last part of the test puts it back.
    previousProc = setWindowProc(base.window, subclassProc);
    EXPECT_EQ(previousProc, loggingProc);
    EXPECT_EQ(windowProc(base.window), subclassProc);

    WindowResult result = 0;
    ASSERT_EQ(sendMessage(base.window, Message::User, 5, 6, &result), SendStatus::Handled);
    EXPECT_EQ(result, 10);  // the previous procedure's answer, passed back
    ASSERT_EQ(sendMessage(base.window, other, 1, 2, &result), SendStatus::Handled);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(sublog.messages,
              (std::vector<LoggedMessage>{{Message::User, 5, 6, {}}, {other, 1, 2, {}}}));
    // The second message is missing here because subclassProc returned 42 before it reached
    // callWindowProc.
    EXPECT_EQ(base.log.messages, (std::vector<LoggedMessage>{{Message::User, 5, 6, {}}}));

    EXPECT_EQ(setWindowProc(base.window, previousProc), subclassProc);
    // The same message that the subclass kept to itself a moment ago now has to reach loggingProc.
    ASSERT_EQ(sendMessage(base.window, other, 3, 4), SendStatus::Handled);
    EXPECT_EQ(sublog.messages.size(), 2u);  // the subclass sees nothing any more
    EXPECT_EQ(base.log.messages.back(), (LoggedMessage{other, 3, 4, {}}));
}

TEST(WindowProcTest, TheFirstProcedureGetsCreateAndDestroy) {
    WindowLog log;
    Window window = createHeadlessWindow({.proc = loggingProc});
    // Create came before the log could be attached: the window logs from here on.
    setProperty(window, "log", &log);
    EXPECT_TRUE(isWindow(window));
    EXPECT_TRUE(destroyWindow(window));
    EXPECT_EQ(log.messages, (std::vector<LoggedMessage>{{Message::Destroy, 0, 0, {}}}));
    // The handle's value outlives the window, so each function has to recognise a dead handle and
    // answer with its own failure value: false, nullptr or SendStatus::NoWindow.
    EXPECT_FALSE(isWindow(window));
    EXPECT_EQ(setWindowProc(window, loggingProc), nullptr);
    EXPECT_EQ(sendMessage(window, Message::User, 1, 1), SendStatus::NoWindow);
    EXPECT_FALSE(postMessage(window, Message::User, 1, 1));
    EXPECT_FALSE(destroyWindow(window));
}

// ---- Properties ----

TEST(WindowPropertyTest, NamedPointersAreSetReadAndRemoved) {
    LoggedWindow window;
    int record = 0, other = 0;
    // An unset name reads as nullptr, exactly like a removed one, so a caller cannot tell the two
    // cases apart.
    EXPECT_EQ(getProperty(window.window, "instance->pdata"), nullptr);
    EXPECT_TRUE(setProperty(window.window, "instance->pdata", &record));
    EXPECT_TRUE(setProperty(window.window, "other", &other));
    EXPECT_EQ(getProperty(window.window, "instance->pdata"), &record);
    EXPECT_EQ(getProperty(window.window, "other"), &other);
    EXPECT_TRUE(setProperty(window.window, "other", &record));  // replaced
    EXPECT_EQ(getProperty(window.window, "other"), &record);
    // Removing hands the stored pointer back and touches neither the object nor the other names. A
    // second removal finds nothing and returns nullptr.
    EXPECT_EQ(removeProperty(window.window, "instance->pdata"), &record);
    EXPECT_EQ(getProperty(window.window, "instance->pdata"), nullptr);
    EXPECT_EQ(removeProperty(window.window, "instance->pdata"), nullptr);
    EXPECT_EQ(getProperty(window.window, "other"), &record);
    EXPECT_FALSE(setProperty(nullptr, "other", &record));
    EXPECT_EQ(getProperty(nullptr, "other"), nullptr);
}

// ---- Size and injected events ----

TEST(WindowEventTest, SetWindowSizeDeliversSizeAtOnceWithoutRepainting) {
    LoggedWindow window({.width = 320, .height = 300});
    EXPECT_EQ(clientSize(window.window), (WindowExtent{320, 300}));
    ASSERT_TRUE(setWindowSize(window.window, 320, 160));
    // No pump has run yet, so this entry shows that the procedure was called inside setWindowSize.
    EXPECT_EQ(window.log.messages, (std::vector<LoggedMessage>{{Message::Size, 320, 160, {}}}));
    EXPECT_EQ(clientSize(window.window), (WindowExtent{320, 160}));
    EXPECT_EQ(windowSize(window.window), (WindowExtent{320, 160}));
    // Three bytes a pixel: the contents shrink from 320 x 300 x 3 = 288000 bytes to 153600 with
    // the window.
    EXPECT_EQ(windowContents(window.window).size(), 320u * 160u * 3u);
    // A Paint left pending by the size change would be delivered here, so a count of zero means
    // that none was asked for.
    pumpMessages();
    EXPECT_EQ(window.log.count(Message::Paint), 0);

    bool fromOtherThread = true;
    // The flag starts as true, so the false below must come from the call. Joining first makes the
    // flag ready to read and shows that the refusal does not depend on the owner pumping.
    std::thread([&] { fromOtherThread = setWindowSize(window.window, 10, 10); }).join();
    EXPECT_FALSE(fromOtherThread);
    EXPECT_EQ(clientSize(window.window), (WindowExtent{320, 160}));
}

TEST(WindowEventTest, InjectedEventsArriveAtTheNextPump) {
    LoggedWindow window({.width = 320, .height = 160});
    ASSERT_TRUE(injectResize(window.window, 400, 160));
    ASSERT_TRUE(injectClick(window.window, 5, 6));
    // The window is still 320 x 160 at this point. The repeat is a change of nothing only because
    // the first resize is applied before it, so the comparison has to count the events queued
    // earlier.
    ASSERT_TRUE(injectResize(window.window, 400, 160));  // no change: nothing happens
    EXPECT_TRUE(window.log.messages.empty());
    EXPECT_EQ(clientSize(window.window), (WindowExtent{320, 160}));

    pumpMessages();
    // One Size for two resizes, and the Paint comes after the click although the resize that
    // caused it was injected first.
    EXPECT_EQ(window.log.messages, (std::vector<LoggedMessage>{{Message::Size, 400, 160, {}},
                                                               {Message::LeftButtonDown, 5, 6, {}},
                                                               {Message::Paint, 0, 0, {}}}));
    EXPECT_EQ(clientSize(window.window), (WindowExtent{400, 160}));
    const auto paints = recordedPaints(window.window);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_TRUE(paints[0].background);
    EXPECT_TRUE(paints[0].erased);
    EXPECT_EQ(paints[0].windowSize, (WindowExtent{400, 160}));

    EXPECT_FALSE(closeRequested(window.window));
    ASSERT_TRUE(injectClose(window.window));
    // pumpMessages returns how many messages it delivered. Close is recorded as a request and
    // leaves the window alive, so its state can still be read afterwards and the destructor ends
    // it.
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_EQ(window.log.messages.back(), (LoggedMessage{Message::Close, 0, 0, {}}));
    EXPECT_TRUE(closeRequested(window.window));
    EXPECT_EQ(pumpMessages(), 0);
}

// ---- Painting ----

// Paints the picture attached as the property "picture" (4 x 2 pixels).
WindowResult pictureProc(Window window, Message message, WindowParam wParam, WindowParam lParam) {
    // Paint is not passed on, otherwise the default procedure would paint its background as well.
    // The property must point to 4 x 2 x 3 = 24 bytes before the first Paint arrives.
    if (message == Message::Paint) {
        paintPicture(window, static_cast<const uint8_t*>(getProperty(window, "picture")), 4, 2);
        return 0;
    }
    return defaultWindowProc(window, message, wParam, lParam);
}

TEST(WindowPaintTest, UpdateDeliversOnePendingPaintAndPaintsAreRecorded) {
    // Paint times come from this clock, so they can be compared exactly: 1000 for the first paint
    // and 1040 after the advance by 40.
    VirtualClock clock(1000);
    Window window =
        createHeadlessWindow({.width = 8, .height = 4, .proc = pictureProc, .clock = &clock});
    std::vector<uint8_t> picture(4 * 2 * 3);
    // The values run from 0 to 23 * 7 = 161 without wrapping, so the 24 bytes all differ and a
    // swapped or shifted byte would be noticed.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7);
    setProperty(window, "picture", picture.data());

    update(window);  // nothing to paint yet
    EXPECT_TRUE(recordedPaints(window).empty());
    invalidate(window, true);
    // The first update delivers the pending paint and clears it. The second finds nothing pending,
    // so one paint is recorded.
    update(window);
    update(window);
    auto paints = recordedPaints(window);
    ASSERT_EQ(paints.size(), 1u);
    EXPECT_FALSE(paints[0].background);
    // The record keeps the 4 x 2 source picture, while windowContents holds the result stretched
    // to 8 x 4, which is compared further down.
    EXPECT_EQ(paints[0].picture, picture);
    EXPECT_EQ(paints[0].pictureWidth, 4);
    EXPECT_EQ(paints[0].pictureHeight, 2);
    EXPECT_EQ(paints[0].windowSize, (WindowExtent{8, 4}));
    EXPECT_EQ(paints[0].time, 1000u);
    EXPECT_TRUE(paints[0].erased);
    std::vector<uint8_t> expected(8 * 4 * 3);
    stretchPicture(picture.data(), 4, 2, expected.data(), 8, 4);
    EXPECT_EQ(windowContents(window), expected);

    clock.advance(40);
    invalidate(window, false);
    invalidate(window, false);  // one paint for both
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_EQ(pumpMessages(), 0);
    paints = recordedPaints(window);
    ASSERT_EQ(paints.size(), 2u);
    EXPECT_EQ(paints[1].time, 1040u);
    EXPECT_FALSE(paints[1].erased);

    // The window's first procedure paints the background.
    setWindowProc(window, defaultWindowProc);
    invalidate(window, false);
    update(window);
    paints = recordedPaints(window);
    ASSERT_EQ(paints.size(), 3u);
    EXPECT_TRUE(paints[2].background);
    // The background covers the former picture completely, even though the invalidation did not
    // ask for erasing.
    EXPECT_EQ(windowContents(window), std::vector<uint8_t>(8 * 4 * 3, 0xC0));
    destroyWindow(window);
}

TEST(WindowPaintTest, InvalidatingFromAnotherThreadWakesTheOwner) {
    LoggedWindow window;
    std::thread other([&] { invalidate(window.window, false); });
    // Works whichever thread is quicker: an invalidation already made ends the wait at once, a
    // later one wakes it. The large number is just a limit that keeps a failing test from hanging.
    EXPECT_TRUE(waitMessage(10000));
    other.join();
    EXPECT_EQ(pumpMessages(), 1);
    EXPECT_EQ(window.log.count(Message::Paint), 1);
    // The paint has been delivered, so nothing is left to wait for, and a limit of 0 returns
    // immediately.
    EXPECT_FALSE(waitMessage(0));
}

// ---- Message boxes ----

TEST(WindowMessageBoxTest, HeadlessBoxesAreRecordedAndAnsweredOk) {
    LoggedWindow window;
    // The list of boxes is shared by the whole process, so boxes from earlier tests would spoil
    // the count.
    clearRecordedMessageBoxes();
    EXPECT_EQ(messageBox(window.window, "Cannot start player task.", "System Error"),
              MessageBoxResult::Ok);
    EXPECT_EQ(messageBox(nullptr, "text", "caption"), MessageBoxResult::Ok);
    const auto boxes = recordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].owner, window.window);
    EXPECT_EQ(boxes[0].text, "Cannot start player task.");
    EXPECT_EQ(boxes[0].caption, "System Error");
    EXPECT_EQ(boxes[1].owner, nullptr);
    EXPECT_EQ(boxes[1].text, "text");
}

}  // namespace
}  // namespace vyx::platform
