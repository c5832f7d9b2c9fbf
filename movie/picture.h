// Picture types shared by the coder and the decoder.
//
// RGB pictures are rows from the top, 3 bytes per pixel (red, green, blue), rows of exactly
// 3 x width bytes (RgbPicture). Index pictures are held in block order (IndexFrame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vyx {

// A palette: 256 entries of red, green, blue.
constexpr size_t PALETTE_SIZE = 768;

// A palette read in place: the PALETTE_SIZE bytes at `bytes`, entry i at bytes 3i to 3i + 2.
// Made from the palette's first byte (an array names it), so it costs what a pointer costs.
struct PaletteView {
    const uint8_t* bytes = nullptr;

    constexpr PaletteView() = default;
    constexpr PaletteView(const uint8_t* palette) : bytes(palette) {}

    const uint8_t* colour(int entry) const { return bytes + 3 * entry; }
};

constexpr int BLOCK_SIDE = 8;
constexpr int BLOCK_PIXELS = 64;
constexpr int RGB_BLOCK_BYTES = 192;

// One 8x8 block of RGB pixels, 24 bytes a row; pixel (r, c) at byte 24r + 3c.
struct RgbBlock {
    uint8_t bytes[RGB_BLOCK_BYTES];

    uint8_t* pixel(int row, int column) { return bytes + 24 * row + 3 * column; }
    const uint8_t* pixel(int row, int column) const { return bytes + 24 * row + 3 * column; }
    bool operator==(const RgbBlock& other) const {
        return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};

// An RGB picture whose storage belongs to the caller: `pixels` holds `height` rows of 3 x `width`
// bytes. RgbPicture may be written through, ConstRgbPicture only read; the first converts to the
// second.
template <typename Byte>
struct BasicRgbPicture {
    Byte* pixels = nullptr;
    int width = 0;
    int height = 0;

    size_t stride() const { return size_t(width) * 3; }
    Byte* row(int y) const { return pixels + size_t(y) * stride(); }
    // The pixel in row `row`, column `column` (the order RgbBlock::pixel takes them in).
    Byte* pixel(int row, int column) const { return this->row(row) + size_t(column) * 3; }
    int blocksPerRow() const { return width / BLOCK_SIDE; }
    int blockCount() const { return blocksPerRow() * (height / BLOCK_SIDE); }
    bool sameSize(const BasicRgbPicture<const uint8_t>& other) const {
        return width == other.width && height == other.height;
    }

    operator BasicRgbPicture<const uint8_t>() const requires(!std::is_const_v<Byte>) {
        return {pixels, width, height};
    }
};

using RgbPicture = BasicRgbPicture<uint8_t>;
using ConstRgbPicture = BasicRgbPicture<const uint8_t>;

// Copies the eight 24-byte rows of a block from rows fromStride apart to rows toStride apart.
inline void copyBlockRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride) {
#pragma GCC unroll 8
    for (int r = 0; r < BLOCK_SIDE; ++r) std::memcpy(to + r * toStride, from + r * fromStride, 24);
}

// Copies the block at block column bx, block row by of a picture.
inline void loadBlock(ConstRgbPicture picture, int bx, int by, RgbBlock& block) {
    copyBlockRows(picture.pixel(by * BLOCK_SIDE, bx * BLOCK_SIDE), picture.stride(), block.bytes,
                  24);
}

inline void storeBlock(RgbPicture picture, int bx, int by, const RgbBlock& block) {
    copyBlockRows(block.bytes, 24, picture.pixel(by * BLOCK_SIDE, bx * BLOCK_SIDE),
                  picture.stride());
}

// Moves the top-left pixel (x, y) of an 8x8 source block so that the block lies inside a W x H
// picture. Returns false when it had to move (the data asked for a block outside the picture).
inline bool clampBlockOrigin(int W, int H, int& x, int& y) {
    bool inside = true;
    if (x < 0 || x > W - BLOCK_SIDE) {
        inside = false;
        x = x < 0 ? 0 : W - BLOCK_SIDE;
    }
    if (y < 0 || y > H - BLOCK_SIDE) {
        inside = false;
        y = y < 0 ? 0 : H - BLOCK_SIDE;
    }
    return inside;
}

// A palette-index picture in block order: block k (raster order of blocks) occupies bytes
// 64k to 64k + 63, as 8 rows of 8 indices. The storage belongs to the caller; width and height
// are multiples of 8.
struct IndexFrame {
    uint8_t* indices = nullptr;
    int width = 0;
    int height = 0;

    int blocksPerRow() const { return width / BLOCK_SIDE; }
    int blockRows() const { return height / BLOCK_SIDE; }
    int blockCount() const { return blocksPerRow() * blockRows(); }
    uint8_t* block(int k) const { return indices + size_t(k) * BLOCK_PIXELS; }
};

}  // namespace vyx
