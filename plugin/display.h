// The plug-in window: the window procedure that subclasses the window the browser gives an
// instance (player start, aspect correction, painting, click to pause) and the play symbol.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace vyx::plugin {

// Posted by the player thread to the plug-in window when the stream turned out not to be a movie
// (wParam: the instance); the window procedure shows NOT_A_MOVIE_TEXT in the status line.
constexpr platform::Message NOT_A_MOVIE_MESSAGE =
    platform::Message(uint32_t(platform::Message::User) + 1);

// The tallest window the aspect correction makes: 1 / aspect of a tiny aspect is clamped to it.
constexpr int MAX_WINDOW_HEIGHT = 32767;

// The play symbol: 8 x 8 cells of 2 x 2 pixels, in the middle of pictures of at least
// PLAY_SYMBOL_MIN_SIDE pixels each way.
constexpr int PLAY_SYMBOL_CELLS = 8;
constexpr int PLAY_SYMBOL_MIN_SIDE = 32;
// The pattern, from the first row in memory (the bottom row on screen); '#' white, '.' black.
inline constexpr const char* PLAY_SYMBOL[PLAY_SYMBOL_CELLS] = {
    "........", ".##.....", ".####...", ".######.", ".######.", ".####...", ".##.....", "........",
};

// The procedure NPP_SetWindow installs on the plug-in window. It finds its instance through the
// window property INSTANCE_PROPERTY; every message it does not handle goes on to the procedure
// it replaced.
platform::WindowResult pluginWindowProc(platform::Window window, platform::Message message,
                                        platform::WindowParam wParam, platform::WindowParam lParam);

// Writes the play symbol into the middle of a w x h picture (bottom-up rows of 3 x w bytes):
// cell (r, c) covers the pixels at columns w/2 - 8 + 2c and + 1 of memory rows h/2 - 8 + 2r and
// + 1, all three bytes 255 for '#' and 0 for '.'. Nothing for pictures narrower or lower than
// PLAY_SYMBOL_MIN_SIDE.
void drawPlaySymbol(uint8_t* picture, int w, int h);

}  // namespace vyx::plugin
