// The headless window back end: windows that exist only in memory. Every paint is recorded (the
// picture as it was handed to the painter, its size, the window's size, the time on a Clock), so
// are message boxes (answered OK at once), and user events are injected: clicks, resizes and close
// requests arrive as the owner thread pumps, like real ones. For tests and `--headless` runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/window.h"

namespace vyx::platform {

struct HeadlessWindowOptions {
    int width = 320;
    int height = 240;
    WindowProc proc = nullptr;  // the first procedure; null for defaultWindowProc
    Clock* clock = nullptr;     // paint times; null for the system clock
};

// A window owned by the calling thread.
Window createHeadlessWindow(const HeadlessWindowOptions& options = {});

struct PaintRecord {
    bool background = false;       // the default procedure's paint rather than paintPicture
    std::vector<uint8_t> picture;  // as handed to paintPicture: bottom-up rows, blue, green, red
    int pictureWidth = 0;
    int pictureHeight = 0;
    WindowExtent windowSize;
    uint32_t time = 0;    // the clock's tick count at the paint
    bool erased = false;  // the background was erased first (invalidate with erase)
};

// The paints of a headless window so far, oldest first (empty for other windows).
std::vector<PaintRecord> recordedPaints(Window window);
void clearRecordedPaints(Window window);

struct MessageBoxRecord {
    Window owner = nullptr;
    std::string text;
    std::string caption;
};

// Message boxes of headless windows and of no window, oldest first, process-wide.
std::vector<MessageBoxRecord> recordedMessageBoxes();
void clearRecordedMessageBoxes();

// How many messages other threads have sent to the calling thread's windows that wait for it to
// handle them: a sender counted here is blocked in its send until the thread pumps.
int sentMessagesWaiting();

// User events, delivered at the owner thread's next pump. Any thread.
// A click: LeftButtonDown with x and y.
bool injectClick(Window window, int x, int y);
// A resize from outside: the new size, Size, and a paint with erasing (nothing if unchanged).
bool injectResize(Window window, int width, int height);
// A close request: Close.
bool injectClose(Window window);

}  // namespace vyx::platform
