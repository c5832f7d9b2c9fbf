// The SDL back end on a real display (an X server, Xvfb in scripts/test.sh); skipped without one.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/window/sdl.h"
#include "tests/platform/window_log.h"

namespace vyx::platform {
namespace {

using testing::LoggedMessage;
using testing::loggingProc;
using testing::WindowLog;

// Paints the 2 x 2 picture attached as "picture"; logs everything else.
WindowResult paintingProc(Window window, Message message, WindowParam wParam, WindowParam lParam) {
    if (message == Message::Paint) {
        paintPicture(window, static_cast<const uint8_t*>(getProperty(window, "picture")), 2, 2);
        return 0;
    }
    return loggingProc(window, message, wParam, lParam);
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb pixelAt(Window window, int x, int y) {
    uint8_t rgb[3] = {1, 2, 3};
    EXPECT_TRUE(sdlReadPixel(window, x, y, rgb)) << x << "," << y;
    return {rgb[0], rgb[1], rgb[2]};
}

void pumpFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        waitMessage(5);
        pumpMessages();
    }
}

const Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255};

// The 2 x 2 picture stretched over the 64 x 48 window: a quarter for each pixel.
void expectThePictureFillsTheWindow(Window window) {
    EXPECT_EQ(clientSize(window), (WindowExtent{64, 48}));
    invalidate(window, true);
    update(window);
    EXPECT_EQ(pixelAt(window, 0, 0), RED);
    EXPECT_EQ(pixelAt(window, 31, 23), RED);
    EXPECT_EQ(pixelAt(window, 32, 0), GREEN);
    EXPECT_EQ(pixelAt(window, 0, 24), BLUE);
    EXPECT_EQ(pixelAt(window, 32, 24), WHITE);
    EXPECT_EQ(pixelAt(window, 63, 47), WHITE);
}

// A synchronous send from another thread wakes the owner's event wait and runs there.
void expectASendFromAnotherThreadWakesTheOwner(Window window, WindowLog& log) {
    WindowResult result = 0;
    SendStatus status = SendStatus::NoWindow;
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the owner waits by then
        status = sendMessage(window, Message::User, 21, 0, &result);
    });
    const auto start = std::chrono::steady_clock::now();
    while (log.count(Message::User) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        waitMessage(10000);
        pumpMessages();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    sender.join();
    EXPECT_EQ(status, SendStatus::Handled);
    EXPECT_EQ(result, 42);
    ASSERT_EQ(log.count(Message::User), 1);
    EXPECT_EQ(log.messages.back().thread, std::this_thread::get_id());
}

// A size change of our own: Size at once, and the next paint fills the new size.
void expectASizeChangeOfOurOwn(Window window, WindowLog& log) {
    log.messages.clear();
    ASSERT_TRUE(setWindowSize(window, 80, 40));
    EXPECT_EQ(log.messages, (std::vector<LoggedMessage>{{Message::Size, 80, 40, {}}}));
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(clientSize(window), (WindowExtent{80, 40}));
    invalidate(window, false);
    update(window);
    EXPECT_EQ(pixelAt(window, 79, 39), WHITE);
    EXPECT_EQ(pixelAt(window, 39, 19), RED);
}

// A click and Escape, as SDL delivers them.
void expectAClickAndEscape(Window window, WindowLog& log) {
    log.messages.clear();
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.windowID = SDL_GetWindowID(sdlNativeWindow(window));
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = 10;
    click.button.y = 12;
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    SDL_Event escape{};
    escape.type = SDL_KEYDOWN;
    escape.key.windowID = click.button.windowID;
    escape.key.keysym.sym = SDLK_ESCAPE;
    ASSERT_EQ(SDL_PushEvent(&escape), 1);
    pumpMessages();
    EXPECT_EQ(log.count(Message::LeftButtonDown), 1);
    EXPECT_TRUE(std::find(log.messages.begin(), log.messages.end(),
                          LoggedMessage{Message::LeftButtonDown, 10, 12, {}}) !=
                log.messages.end());
    EXPECT_EQ(log.count(Message::Close), 1);
    EXPECT_TRUE(closeRequested(window));
}

// The window goes, and without SDL windows the thread no longer takes SDL's events.
void expectTheEndOfTheWindowEndsItsEvents(Window window) {
    EXPECT_TRUE(destroyWindow(window));
    EXPECT_EQ(sdlNativeWindow(window), nullptr);
    SDL_Event late{};
    late.type = SDL_KEYDOWN;
    ASSERT_EQ(SDL_PushEvent(&late), 1);
    EXPECT_FALSE(waitMessage(0));
    EXPECT_EQ(pumpMessages(), 0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// One window through its life, each step on what the one before left.
TEST(WindowSdlTest, PaintsClicksSizesCloseAndSendsFromAnotherThread) {
    if (!std::getenv("DISPLAY") || !sdlVideoAvailable()) GTEST_SKIP() << "no display";
    Window window = createSdlWindow({.width = 64,
                                     .height = 48,
                                     .title = "window test",
                                     .proc = paintingProc,
                                     .resizable = false});
    ASSERT_NE(window, nullptr);
    WindowLog log;
    setProperty(window, "log", &log);
    // Bottom-up, blue, green, red: bottom row blue, white; top row red, green.
    const uint8_t picture[] = {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0};
    setProperty(window, "picture", const_cast<uint8_t*>(picture));
    pumpFor(std::chrono::milliseconds(100));  // let the window appear

    ASSERT_NO_FATAL_FAILURE(expectThePictureFillsTheWindow(window));
    ASSERT_NO_FATAL_FAILURE(expectASendFromAnotherThreadWakesTheOwner(window, log));
    ASSERT_NO_FATAL_FAILURE(expectASizeChangeOfOurOwn(window, log));
    ASSERT_NO_FATAL_FAILURE(expectAClickAndEscape(window, log));
    ASSERT_NO_FATAL_FAILURE(expectTheEndOfTheWindowEndsItsEvents(window));
}

}  // namespace
}  // namespace vyx::platform
