// Small builders for block and picture tests of the detail and I-frame reconstruction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "movie/picture.h"

namespace vyx::test {

using Px = std::array<int, 3>;
using Bytes = std::vector<uint8_t>;

inline Px grey(int v) { return {v, v, v}; }

// Widens the channels to int, so failed comparisons print numbers and not characters.
inline Px pixelAt(const RgbBlock& b, int r, int c) {
    const uint8_t* p = b.pixel(r, c);
    return {p[0], p[1], p[2]};
}

// Values are cut to 8 bits, not clamped: 256 becomes 0 and -1 becomes 255. Callers keep them
// within 0 to 255.
inline void setPixel(RgbBlock& b, int r, int c, Px v) {
    uint8_t* p = b.pixel(r, c);
    for (int ch = 0; ch < 3; ++ch) p[ch] = uint8_t(v[ch]);
}

inline RgbBlock solidBlock(Px v) {
    RgbBlock b;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) setPixel(b, r, c, v);
    return b;
}

// f receives the row first, then the column.
inline RgbBlock blockOf(const std::function<Px(int, int)>& f) {
    RgbBlock b;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) setPixel(b, r, c, f(r, c));
    return b;
}

// Light (255,255,95) at pixel 5, dark (0,0,100) at pixel 1, far (200,200,200) at pixel 0, the
// rest grey 100. Pixel 5 becomes light with a score of 255+255-195 = 315, below pixel 0's 500,
// because its blue 95 is below dark's 100 and counts -95-100 (it would count +5 as 100-95).
inline RgbBlock threeColourBlock() {
    RgbBlock b = solidBlock(grey(100));
    setPixel(b, 0, 0, grey(200));
    setPixel(b, 0, 1, {0, 0, 100});
    setPixel(b, 0, 5, {255, 255, 95});
    return b;
}
inline const Px LIGHT = {255, 255, 95}, DARK = {0, 0, 100}, FAR = {200, 200, 200};
inline const Px MID = {127, 127, 97};  // avg(LIGHT, DARK)

// Red = 4r^2 + c^2: no two smoothing sources give the same average by accident.
inline RgbBlock squaresBlock() {
    return blockOf([](int r, int c) { return Px{4 * r * r + c * c, 7, 200}; });
}

// A W x H RGB picture, rows from the top, 3 x W bytes a row.
struct Picture {
    int w, h;
    Bytes bytes;

    // f receives (y, x), in that order, as at() and set() do.
    Picture(int width, int height, const std::function<Px(int, int)>& f) : w(width), h(height) {
        bytes.resize(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(y, x, f(y, x));
    }
    Px at(int y, int x) const {
        // No bounds are checked. In a 24-wide picture, (y 1, x 2) starts at byte (24 + 2) x 3 =
        // 78.
        const uint8_t* p = bytes.data() + (size_t(y) * w + x) * 3;
        return {p[0], p[1], p[2]};
    }
    void set(int y, int x, Px v) {
        uint8_t* p = bytes.data() + (size_t(y) * w + x) * 3;
        for (int ch = 0; ch < 3; ++ch) p[ch] = uint8_t(v[ch]);
    }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    // Both conversions hand out a pointer into bytes, so the Picture must outlive the view.
    operator RgbPicture() { return {bytes.data(), w, h}; }
    operator ConstRgbPicture() const { return {bytes.data(), w, h}; }
};

// A W x H picture whose pixel (x, y) is (8x, 8y, 255): every pixel of a 32 x 32 one differs.
inline Picture coordinateFrame(int w = 32, int h = 32) {
    return Picture(w, h, [](int y, int x) { return Px{8 * x, 8 * y, 255}; });
}

// Palette entry i = (i, 255 - i, i / 2).
inline Bytes testPalette() {
    Bytes p(768);
    for (int i = 0; i < 256; ++i) {
        // Entry 5 is (5, 250, 2), since i / 2 drops the fraction.
        p[3 * i] = uint8_t(i);
        p[3 * i + 1] = uint8_t(255 - i);
        p[3 * i + 2] = uint8_t(i / 2);
    }
    return p;
}

}  // namespace vyx::test
