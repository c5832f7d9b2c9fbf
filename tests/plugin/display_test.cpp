// The plug-in window: subclassing through NPP_SetWindow, the start picture, aspect correction,
// the play symbol and a player that cannot start.
#include "plugin/display.h"

#include <gtest/gtest.h>

#include <vector>

#include "plugin/start_picture.h"
#include "tests/plugin/test_browser.h"

namespace vyx::plugin {
namespace {

using platform::Window;
using test::Bytes;
using test::TestBrowser;
using test::TestInstance;

TEST(PlaySymbol, IsDrawnInTheMiddleOfPicturesOfAtLeast32Pixels) {
    // The pairs 31 x 40 and 40 x 31 show that both sides must reach 32, and 33 x 35 covers odd
    // sizes, which have no exact middle.
    const struct {
        int w, h;
        bool drawn;
    } cases[] = {{32, 32, true},  {33, 35, true},  {64, 40, true},
                 {31, 40, false}, {40, 31, false}, {8, 8, false}};
    for (const auto& c : cases) {
        // The grey 0x80 differs from the symbol's black 0 and white 255, so a byte that was drawn
        // on cannot be mistaken for an untouched one.
        Bytes picture(size_t(c.w) * c.h * 3, 0x80);
        drawPlaySymbol(picture.data(), c.w, c.h);
        if (!c.drawn) {
            EXPECT_EQ(picture, Bytes(picture.size(), 0x80)) << c.w << "x" << c.h;
            continue;
        }
        EXPECT_TRUE(test::hasPlaySymbol(picture, c.w, c.h)) << c.w << "x" << c.h;
        // Nothing outside the 16 x 16 square changed.
        int changed = 0;
        for (uint8_t b : picture) changed += b != 0x80;
        // An exact 768 also means that the square has no transparent cells: its black parts are
        // written too.
        EXPECT_EQ(changed, 16 * 16 * 3) << c.w << "x" << c.h;
    }
    // The symbol's corner cells on a 32 x 32 picture: memory row 8 is black, the white cells of
    // row 1 start at column 10.
    Bytes picture(32 * 32 * 3, 0x80);
    // The square starts at (32 - 16) / 2 = 8 and ends at 23 in both directions. Its cells are 2 x
    // 2 pixels, so x = 13, y = 11 lies in column (13 - 8) / 2 = 2 of row 1, which is white, and x
    // = 14 lies in column 3, which is black.
    drawPlaySymbol(picture.data(), 32, 32);
    // Reads the first of the pixel's three bytes, which is enough to tell black, white and the
    // grey ground apart.
    auto pixel = [&](int x, int y) { return picture[(size_t(y) * 32 + x) * 3]; };
    EXPECT_EQ(pixel(8, 8), 0);
    EXPECT_EQ(pixel(7, 8), 0x80);
    EXPECT_EQ(pixel(10, 10), 255);
    EXPECT_EQ(pixel(13, 11), 255);
    EXPECT_EQ(pixel(14, 11), 0);
    EXPECT_EQ(pixel(21, 15), 255);  // row 3 reaches column 6
    EXPECT_EQ(pixel(23, 15), 0);
}

TEST(StartPicture, IsAFramedDarkPanelWithACaptionAndAYellowArrow) {
    const uint8_t* picture = startPicture();
    // (x, y) from the top; rows are stored bottom-up, blue first.
    auto colour = [&](int x, int y) {
        // Turns a row counted from the top into one counted from the bottom: y = 0 is stored row
        // 63, and (4, 4) begins at byte (59 * 64 + 4) * 3 = 11340. The bytes are then swapped from
        // blue, green, red into the order of StartPictureColour.
        const uint8_t* p = picture + (size_t(63 - y) * 64 + x) * 3;
        return StartPictureColour{p[2], p[1], p[0]};
    };
    auto same = [](StartPictureColour a, StartPictureColour b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    };
    // 64 x 64 pixels of three bytes. A row of 192 bytes is a multiple of four, so it needs no
    // padding.
    EXPECT_EQ(START_PICTURE_BYTES, 12288u);
    // One index walks along the four edges at once, top, bottom, left and right, so a gap in the
    // frame is reported with its position.
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(same(colour(i, 0), START_FRAME)) << i;
        EXPECT_TRUE(same(colour(i, 63), START_FRAME)) << i;
        EXPECT_TRUE(same(colour(0, i), START_FRAME)) << i;
        EXPECT_TRUE(same(colour(63, i), START_FRAME)) << i;
    }
    EXPECT_TRUE(same(colour(4, 4), START_PANEL));
    EXPECT_TRUE(same(colour(30, 46), START_ARROW));  // the arrow's middle row
    EXPECT_TRUE(same(colour(40, 46), START_ARROW));  // its tip
    EXPECT_TRUE(same(colour(41, 46), START_PANEL));
    int caption = 0, arrow = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Row 34 divides the picture: caption pixels count above it and arrow pixels from it
            // downwards, so a misplaced part is not counted. The limits of 100 are loose and leave
            // the exact letter shapes open.
            caption += same(colour(x, y), START_CAPTION) && y < 34;
            arrow += same(colour(x, y), START_ARROW) && y >= 34;
        }
    EXPECT_GT(caption, 100);  // ten letters of 2 x 2 dots
    EXPECT_GT(arrow, 100);
}

TEST(PluginWindow, SetWindowSubclassesAndTheSameWindowAgainOnlyRepaints) {
    TestBrowser browser;
    TestInstance instance(browser, {});
    Window window = instance.makeWindow();
    ASSERT_EQ(instance.setWindow(window), NPERR_NO_ERROR);
    EXPECT_EQ(platform::windowProc(window), &pluginWindowProc);
    // The window carries the address of the instance's record under this name, and the record in
    // turn remembers the window's former procedure.
    EXPECT_EQ(platform::getProperty(window, "instance->pdata"), instance.npp.pdata);
    EXPECT_EQ(instance.record().previousWindowProc, &platform::defaultWindowProc);
    EXPECT_EQ(instance.record().started, 1);  // the first message started the player
    auto paints = platform::recordedPaints(window);
    ASSERT_EQ(paints.size(), 1u);  // painted at once
    EXPECT_TRUE(paints[0].erased);

    // The browser may announce the same window many times. Each such call has to cause a repaint
    // without starting the subclassing again.
    ASSERT_EQ(instance.setWindow(window), NPERR_NO_ERROR);
    paints = platform::recordedPaints(window);
    ASSERT_EQ(paints.size(), 2u);
    EXPECT_TRUE(paints[1].erased);
    EXPECT_EQ(platform::windowProc(window), &pluginWindowProc);
    // Subclassing twice would store pluginWindowProc as its own predecessor, and forwarding a
    // message would then call itself without end.
    EXPECT_EQ(instance.record().previousWindowProc, &platform::defaultWindowProc);
}

// Behaves like the default procedure but has its own address, so a test can tell whether the
// plug-in put back what it found or simply installed the default.
platform::WindowResult browserProc(Window window, platform::Message message,
                                   platform::WindowParam wParam, platform::WindowParam lParam) {
    return platform::defaultWindowProc(window, message, wParam, lParam);
}

TEST(PluginWindow, NoWindowRestoresTheProcedureAndAnotherWindowTakesTheSubclassing) {
    TestBrowser browser;
    TestInstance instance(browser, {});
    Window first = instance.makeWindow(320, 240, browserProc);
    Window second = instance.makeWindow(200, 100, browserProc);
    ASSERT_EQ(instance.setWindow(first), NPERR_NO_ERROR);
    // There is no call without a window in between, so the plug-in has to release the first window
    // by itself before it takes the second.
    ASSERT_EQ(instance.setWindow(second), NPERR_NO_ERROR);
    EXPECT_EQ(platform::windowProc(first), &browserProc);
    EXPECT_EQ(platform::getProperty(first, "instance->pdata"), nullptr);
    EXPECT_EQ(platform::windowProc(second), &pluginWindowProc);
    EXPECT_EQ(instance.record().hwnd, second);
    EXPECT_EQ(instance.record().previousWindowProc, &browserProc);
    // The new window gets the 64 x 64 start picture during the call, before any pump.
    EXPECT_EQ(test::picturePaints(second, 64, 64).size(), 1u);

    ASSERT_EQ(instance.setWindow(nullptr), NPERR_NO_ERROR);  // a structure without a window
    EXPECT_EQ(platform::windowProc(second), &browserProc);
    EXPECT_EQ(instance.record().hwnd, nullptr);
    EXPECT_EQ(instance.record().previousWindowProc, nullptr);
    // The instance is already detached here, so this also shows that detaching twice is harmless
    // to the window's procedure.
    EXPECT_EQ(browser.plugin.setwindow(&instance.npp, nullptr), NPERR_NO_ERROR);  // no structure
    EXPECT_EQ(platform::windowProc(second), &browserProc);

    ASSERT_EQ(instance.setWindow(first), NPERR_NO_ERROR);  // and back again
    EXPECT_EQ(platform::windowProc(first), &pluginWindowProc);
    // The window outlives the instance. If destroy left pluginWindowProc in place, the next
    // message would look for a record that has gone back to the browser.
    EXPECT_EQ(instance.destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(platform::windowProc(first), &browserProc);
}

TEST(PluginWindow, TheStartPictureIsPaintedUntilThereIsAPicture) {
    TestBrowser browser;
    TestInstance instance(browser, {});
    Window window = instance.attachNewWindow(160, 120);
    // The first paint came from attaching the window and this causes the second. No stream data
    // has arrived, so both must show the start picture.
    platform::invalidate(window, false);
    platform::pumpMessages();
    const auto paints = platform::recordedPaints(window);
    ASSERT_EQ(paints.size(), 2u);
    for (const auto& paint : paints) {
        EXPECT_FALSE(paint.background);
        EXPECT_EQ(paint.pictureWidth, 64);
        EXPECT_EQ(paint.pictureHeight, 64);
        EXPECT_EQ(paint.picture, Bytes(startPicture(), startPicture() + START_PICTURE_BYTES));
        EXPECT_EQ(paint.windowSize, (platform::WindowExtent{160, 120}));
    }
}

TEST(PluginWindow, NoStartPictureLeavesThePaintToTheBrowser) {
    TestBrowser browser;
    TestInstance instance(browser, {{"nostartpict", ""}});
    Window window = instance.attachNewWindow();
    const auto paints = platform::recordedPaints(window);
    ASSERT_EQ(paints.size(), 1u);
    // A background paint shows that the plug-in passed Paint on to the window's former procedure
    // instead of swallowing it, which would have left the window unpainted.
    EXPECT_TRUE(paints[0].background);
}

// The new height is the width divided by the aspect, cut to a whole number: 320 / 2 = 160, and 400
// / 1.333 = 300.07 gives 300. Zero, negative values and text without a number, which reads as
// zero, leave the size alone. A tiny aspect would give an enormous height and stops at
// MAX_WINDOW_HEIGHT.
TEST(PluginWindow, AspectSetsTheHeightFromTheWidth) {
    const struct {
        const char* aspect;
        int width, height;
        platform::WindowExtent result;
    } cases[] = {
        {"2", 320, 300, {320, 160}},
        {"1.333", 400, 250, {400, 300}},
        {"0.5", 100, 20, {100, 200}},
        {"0", 320, 300, {320, 300}},
        {"-2", 320, 300, {320, 300}},
        {"none", 320, 300, {320, 300}},
        {"1e-30", 8, 8, {8, MAX_WINDOW_HEIGHT}},
    };
    for (const auto& c : cases) {
        TestBrowser browser;
        TestInstance instance(browser, {{"aspect", c.aspect}});
        Window window = instance.attachNewWindow(c.width, c.height);
        // Lets messages caused by the correction run, so that a second, unwanted correction would
        // show in the size.
        test::pumpFor(std::chrono::milliseconds(5));
        EXPECT_EQ(platform::clientSize(window), c.result) << c.aspect;
        // The state becomes -1 once a height has been corrected and stays 0 when the window kept
        // its size.
        EXPECT_EQ(instance.record().aspectState, c.result.height != c.height ? -1 : 0) << c.aspect;
    }
}

TEST(PluginWindow, AspectIsKeptWhenTheBrowserResizesTheWindow) {
    TestBrowser browser;
    TestInstance instance(browser, {{"aspect", "2"}});
    Window window = instance.attachNewWindow(320, 300);
    EXPECT_EQ(platform::clientSize(window), (platform::WindowExtent{320, 160}));
    ASSERT_TRUE(platform::injectResize(window, 400, 300));
    // The window first becomes 400 x 300 as injected, then the plug-in corrects it to 400 / 2 =
    // 200, so the test pumps until the second size is there.
    EXPECT_TRUE(test::pumpUntil([&] {
        return platform::clientSize(window) == platform::WindowExtent{400, 200};
    }));
    // The correction is itself a change of size. Pumping on shows that 400 x 200 is stable and
    // does not set off a further round.
    test::pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(platform::clientSize(window), (platform::WindowExtent{400, 200}));
    EXPECT_EQ(instance.record().aspectState, -1);
}

TEST(PluginWindow, APlayerThatCannotStartIsReportedOnce) {
    TestBrowser browser;
    platform::clearRecordedMessageBoxes();
    TestInstance instance(browser, {});
    Window window;
    {
        // Threads cannot be started while this object lives. Its scope ends before the last
        // invalidation, which shows that the failure is remembered even when a new attempt could
        // succeed.
        test::NoThreadKernel kernel;
        window = instance.attachNewWindow();
        platform::invalidate(window, true);
        platform::pumpMessages();
    }
    platform::invalidate(window, true);  // no second attempt, with threads or without
    platform::pumpMessages();
    const auto boxes = platform::recordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_EQ(boxes[0].text, "Cannot start player task.");
    EXPECT_EQ(boxes[0].caption, "System Error");
    EXPECT_EQ(instance.record().core, nullptr);
    // One paint for attaching and one for each invalidation: without a player the window still
    // shows the start picture.
    EXPECT_EQ(test::picturePaints(window, 64, 64).size(), 3u);
    EXPECT_EQ(instance.destroy(), NPERR_NO_ERROR);
}

}  // namespace
}  // namespace vyx::plugin
