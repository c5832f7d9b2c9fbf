// The picture a plug-in window shows until the movie's first picture exists: a framed dark panel
// with a "PLEASE WAIT" caption and a small yellow play arrow, 64 x 64 pixels, painted stretched
// over the whole window.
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

}  // namespace vyx::plugin
