/*
 * Builds a complete BMP file in memory, headers first and then three bytes per pixel, and writes
 * it out in one call. Pixels come from a callback asked for picture coordinates; the overload for
 * an RGB array wraps the array in such a callback and goes through the same path. The options
 * change header fields, row order, gap or length, but not the three-byte pixel layout.
 */
#include "samples/bmp_writer.h"

#include <fstream>
#include <vector>

#include "movie/bytes.h"

namespace vyx {

bool writeBmp(const std::string& path, int w, int h, const std::function<Rgb(int, int)>& pixel,
              const BmpOptions& o) {
    const size_t offset = 54 + size_t(o.gap);
    // The fill byte 0xEE remains only in the gap, as headers and pixels overwrite the rest.
    std::vector<uint8_t> f(offset + size_t(w) * h * 3, 0xEE);
    f[0] = 'B';
    f[1] = 'M';
    writeLe32(&f[2], uint32_t(f.size()));
    writeLe32(&f[6], 0);
    writeLe32(&f[10], uint32_t(offset));
    writeLe32(&f[14], 40);
    writeLe32(&f[18], uint32_t(w));
    writeLe32(&f[22], uint32_t(o.topDown ? -h : h));
    f[26] = 1;
    f[27] = 0;
    f[28] = uint8_t(o.bitsPerPixel);
    f[29] = 0;
    writeLe32(&f[30], uint32_t(o.compression));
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

bool writeBmp(const std::string& path, int w, int h, const uint8_t* rgb, const BmpOptions& o) {
    return writeBmp(
        path, w, h,
        [&](int x, int y) {
            const uint8_t* p = rgb + 3 * (size_t(y) * size_t(w) + size_t(x));
            return Rgb{p[0], p[1], p[2]};
        },
        o);
}

}  // namespace vyx
