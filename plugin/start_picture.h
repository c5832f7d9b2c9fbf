// The pictures a plug-in window shows besides the movie's: the start picture, shown until the
// movie's first picture exists (a framed dark panel with a "PLEASE WAIT" caption and a small
// yellow play arrow, 64 x 64 pixels, painted stretched over the whole window), and the play
// symbol drawn over the shown picture while playback is paused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyx::plugin {

constexpr int START_PICTURE_SIDE = 64;
constexpr size_t START_PICTURE_BYTES = size_t(START_PICTURE_SIDE) * START_PICTURE_SIDE * 3;

// Colours of the start picture, red, green, blue.
struct StartPictureColour {
    uint8_t red, green, blue;
};
constexpr StartPictureColour START_PANEL = {28, 36, 60};
constexpr StartPictureColour START_FRAME = {150, 162, 196};
constexpr StartPictureColour START_CAPTION = {224, 224, 224};
constexpr StartPictureColour START_ARROW = {255, 214, 0};

// START_PICTURE_BYTES bytes: bottom-up rows, blue, green, red. Built once, never changed.
const uint8_t* startPicture();

// The play symbol: 8 x 8 cells of 2 x 2 pixels, in the middle of pictures of at least
// PLAY_SYMBOL_MIN_SIDE pixels each way.
constexpr int PLAY_SYMBOL_CELLS = 8;
constexpr int PLAY_SYMBOL_MIN_SIDE = 32;
// The pattern, from the first row in memory (the bottom row on screen); '#' white, '.' black.
inline constexpr const char* PLAY_SYMBOL[PLAY_SYMBOL_CELLS] = {
    "........", ".##.....", ".####...", ".######.", ".######.", ".####...", ".##.....", "........",
};

// Writes the play symbol into the middle of a w x h picture (bottom-up rows of 3 x w bytes):
// cell (r, c) covers the pixels at columns w/2 - 8 + 2c and + 1 of memory rows h/2 - 8 + 2r and
// + 1, all three bytes 255 for '#' and 0 for '.'. Nothing for pictures narrower or lower than
// PLAY_SYMBOL_MIN_SIDE.
void drawPlaySymbol(uint8_t* picture, int w, int h);

}  // namespace vyx::plugin
