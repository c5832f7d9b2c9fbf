// Writes PNG files for test fixtures, in every colour type and bit depth a reader must take.
#pragma once

#include <cstdint>
#include <string>

namespace vyx {

enum class PngColours { Grey, GreyAlpha, Rgb, Rgba, Palette };

struct PngOptions {
    PngColours colours = PngColours::Rgb;
    int bitDepth = 8;  // 8 or 16 (Palette: 8)
    bool interlaced = false;
    long truncateTo = -1;  // cut the file to this many bytes
};

// Writes an RGB picture (rows from the top, 3 bytes per pixel). Grey types take the red channel;
// 16-bit samples are the 8-bit value times 257; alpha varies across the picture; a palette holds
// the picture's colours (false when it has more than 256). False when the file cannot be
// written.
bool writePng(const std::string& path, int w, int h, const uint8_t* rgb, const PngOptions& o = {});

}  // namespace vyx
