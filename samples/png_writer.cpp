/*
 * Turns an RGB picture into a PNG file of a chosen colour type, bit depth and interlacing. The
 * samples are first laid out in memory, together with a palette if one is needed, and only then is
 * the file opened and handed to libpng. The writing calls sit in a helper of their own, so a
 * libpng error jumps back into it and comes out as false, while the caller keeps the file and the
 * libpng structures and releases them on both outcomes. Cutting the file short comes last, once it
 * is closed.
 */
#include "samples/png_writer.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

namespace vyx {

namespace {

// Fills the file through libpng; false on a libpng error. Only plain values in this frame, as
// libpng leaves it by longjmp on an error.
bool encode(png_structp png, png_infop info, std::FILE* file, int w, int h, int colourType,
            int depth, bool interlaced, png_colorp palette, int paletteSize, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes the PLTE chunk.
    if (paletteSize > 0) png_set_PLTE(png, info, palette, paletteSize);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool writePng(const std::string& path, int w, int h, const uint8_t* rgb, const PngOptions& o) {
    int colourType = PNG_COLOR_TYPE_RGB, channels = 3;
    switch (o.colours) {
        case PngColours::Grey:
            colourType = PNG_COLOR_TYPE_GRAY, channels = 1;
            break;
        case PngColours::GreyAlpha:
            colourType = PNG_COLOR_TYPE_GRAY_ALPHA, channels = 2;
            break;
        case PngColours::Rgb:
            break;
        case PngColours::Rgba:
            colourType = PNG_COLOR_TYPE_RGB_ALPHA, channels = 4;
            break;
        case PngColours::Palette:
            colourType = PNG_COLOR_TYPE_PALETTE, channels = 1;
            break;
    }
    const int bytesPerSample = o.bitDepth == 16 ? 2 : 1;
    std::vector<png_color> palette;
    std::map<uint32_t, uint8_t> index;
    std::vector<uint8_t> data(size_t(w) * size_t(h) * size_t(channels * bytesPerSample));
    size_t k = 0;
    auto put = [&](uint8_t v) {
        if (bytesPerSample == 2) data[k++] = v;  // v x 257: the same byte twice
        data[k++] = v;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgb + (size_t(y) * size_t(w) + size_t(x)) * 3;
            // The source has no alpha, so a pattern is made from the position, wrapping at 256: x
            // = 10, y = 5 gives 425 - 256 = 169.
            const uint8_t alpha = uint8_t(x * 37 + y * 11);
            switch (o.colours) {
                case PngColours::Grey:
                    put(p[0]);
                    break;
                case PngColours::GreyAlpha:
                    put(p[0]);
                    put(alpha);
                    break;
                case PngColours::Rgb:
                case PngColours::Rgba:
                    put(p[0]);
                    put(p[1]);
                    put(p[2]);
                    if (o.colours == PngColours::Rgba) put(alpha);
                    break;
                case PngColours::Palette: {
                    const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    auto found = index.find(key);
                    if (found == index.end()) {
                        // Colours are numbered in order of first appearance. A 257th has no
                        // one-byte index, and the call fails here before a file is created.
                        if (palette.size() == 256) return false;
                        found = index.emplace(key, uint8_t(palette.size())).first;
                        palette.push_back({p[0], p[1], p[2]});
                    }
                    data[k++] = found->second;
                    break;
                }
            }
        }
    // These rows point into data, which must not be resized from here on.
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[size_t(y)] = data.data() + size_t(y) * size_t(w) * size_t(channels * bytesPerSample);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info && encode(png, info, file, w, h, colourType, o.bitDepth, o.interlaced,
                             palette.data(), int(palette.size()), rows.data());
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // The fclose comes first in the expression so that it runs even after a failed encode.
    ok = std::fclose(file) == 0 && ok;
    // Resizing waits for the close, as buffered bytes written later could lengthen the file again.
    if (ok && o.truncateTo >= 0) {
        std::error_code ec;
        std::filesystem::resize_file(path, uintmax_t(o.truncateTo), ec);
        ok = !ec;
    }
    return ok;
}

}  // namespace vyx
