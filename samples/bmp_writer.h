// Writes 24-bit BMP files (the sample sequence, test fixtures, benchmark inputs). The options can
// also make the unusual files a reader must cope with: another bit depth or compression field, a
// gap before the pixel data, rows stored top-down, a file cut short.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vyx {

struct Rgb {
    uint8_t r, g, b;
};

struct BmpOptions {
    int bitsPerPixel = 24;
    int compression = 0;
    int gap = 0;           // bytes between the headers and the pixel data
    bool topDown = false;  // negative height, rows from the top
    long truncateTo = -1;  // cut the file to this many bytes
};

// Pixel (x, y) with y counted from the top of the picture. Returns false when the file cannot be
// written.
bool writeBmp(const std::string& path, int w, int h, const std::function<Rgb(int, int)>& pixel,
              const BmpOptions& o = {});

// The same from an RGB picture (rows from the top, 3 bytes per pixel).
bool writeBmp(const std::string& path, int w, int h, const uint8_t* rgb, const BmpOptions& o = {});

}  // namespace vyx
