// The SDL2 window back end: real windows on the display. Paints are stretched by the window layer
// (nearest neighbour, as paintPicture describes) to the window's size and copied to the window's
// surface; left clicks arrive as LeftButtonDown, size changes made by the user or the window
// manager as Size (followed by a paint), Escape and the close button as Close, uncovering as a
// paint. Messages other threads send are delivered on the owner thread: they wake its event wait.
//
// SDL windows must all belong to one thread (normally the main thread), the one that first calls
// sdlVideoAvailable or createSdlWindow.
#pragma once

#include <cstdint>

#include "platform/window.h"

struct SDL_Window;

namespace vyx::platform {

struct SdlWindowOptions {
    int width = 320;
    int height = 240;
    const char* title = "VYX";
    WindowProc proc = nullptr;  // the first procedure; null for defaultWindowProc
    bool resizable = true;
};

// Starts SDL's video on first use; false when there is no display (or on another thread than the
// one that started it).
bool sdlVideoAvailable();
// A shown window owned by the calling thread; null when SDL's video is not available.
Window createSdlWindow(const SdlWindowOptions& options = {});
// The SDL window behind an SDL-backed window (null for other windows).
SDL_Window* sdlNativeWindow(Window window);
// The colour of a pixel of the window's surface as shown (red, green, blue); false when outside
// the surface or not an SDL window.
bool sdlReadPixel(Window window, int x, int y, uint8_t rgb[3]);

}  // namespace vyx::platform
