// Writes 24-bit BMP files (the sample sequence, test fixtures). The options can also make the
// unusual files a reader must cope with: another bit depth or compression field, a gap before the
// pixel data, rows stored top-down, a file cut short.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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

inline void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

// Pixel (x, y) with y counted from the top of the picture. Returns false when the file cannot be
// written.
inline bool writeBmp(const std::string& path, int w, int h, const std::function<Rgb(int, int)>& pixel,
                     const BmpOptions& o = {}) {
    const size_t offset = 54 + size_t(o.gap);
    std::vector<uint8_t> f(offset + size_t(w) * h * 3, 0xEE);
    f[0] = 'B';
    f[1] = 'M';
    put32(f, 2, uint32_t(f.size()));
    put32(f, 6, 0);
    put32(f, 10, uint32_t(offset));
    put32(f, 14, 40);
    put32(f, 18, uint32_t(w));
    put32(f, 22, uint32_t(o.topDown ? -h : h));
    f[26] = 1;
    f[27] = 0;
    f[28] = uint8_t(o.bitsPerPixel);
    f[29] = 0;
    put32(f, 30, uint32_t(o.compression));
    for (size_t i = 34; i < 54; ++i) f[i] = 0;
    for (int row = 0; row < h; ++row) {
        const int y = o.topDown ? row : h - 1 - row;  // file rows bottom-up unless top-down
        for (int x = 0; x < w; ++x) {
            const Rgb p = pixel(x, y);
            uint8_t* out = &f[offset + (size_t(row) * w + x) * 3];
            out[0] = p.b;
            out[1] = p.g;
            out[2] = p.r;
        }
    }
    if (o.truncateTo >= 0) f.resize(size_t(o.truncateTo));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return bool(out);
}

}  // namespace vyx
