// The index-block coding of base pictures and legacy frames: its codes, its reader and its writer.
//
// A payload is the picture's 8x8 blocks in raster order, each starting with one byte. A first
// byte other than INDEX_ESCAPE begins a 20-byte four-colour block; INDEX_ESCAPE is followed by a
// sub-code. Sizes below include the escape and the sub-code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/picture.h"

namespace vyx {

// First byte of every sub-coded block; a four-colour block never starts with it.
constexpr uint8_t INDEX_ESCAPE = 0xFF;

// Sub-codes that follow INDEX_ESCAPE.
enum IndexSubCode : uint8_t {
    INDEX_HALF_RES = 1,    // 4x4 picture of 2x2 squares, 18 bytes
    INDEX_SOLID = 2,       // one index for all 64 pixels, 3 bytes
    INDEX_EVEN_EVEN = 3,   // 16 pixels on even rows / even columns, 18 bytes
    INDEX_EVEN_ODD = 4,    // even rows / odd columns
    INDEX_ODD_EVEN = 5,    // odd rows / even columns
    INDEX_ODD_ODD = 6,     // odd rows / odd columns
    INDEX_UNCHANGED = 7,   // 2 bytes
    INDEX_QUAD = 8,        // 16x16 area over four blocks in four colours, 22 bytes, two walk steps
    INDEX_QUAD_BELOW = 9,  // the two blocks a sub-code 8 above has filled, 2 bytes, two walk steps
    INDEX_RUNS = 10,       // runs and back-references, 2 + m bytes
};

constexpr int FOUR_COLOUR_BLOCK_BYTES = 20;
constexpr int INDEX_HALF_RES_BYTES = 18;  // also sub-codes 3 to 6
constexpr int INDEX_SOLID_BYTES = 3;
constexpr int INDEX_QUAD_BYTES = 22;
constexpr int INDEX_SHORT_BYTES = 2;  // sub-codes 7 and 9 (and those the format leaves unused)

// Sub-code 10 control bytes: the high nibble says what follows, the low nibble how much.
//   0x0 to 0xD  copy LZ_LENGTHS[low] pixels from LZ_DISTANCES[high] pixels back;
//   0xE         skip LZ_LENGTHS[low] pixels (they keep their previous values);
//   0xF         low + 1 literal pixel bytes follow.
constexpr int INDEX_RUN_SKIP = 0xE;
constexpr int INDEX_RUN_LITERALS = 0xF;

// Decodes an index-block coded payload of `length` bytes into `frame`, which holds the previous
// picture of the same kind; pixels no code writes keep their values. Returns the payload bytes
// used.
//
// Outside input is never trusted: nothing is read past `length` and nothing is written outside
// the frame. Data the coder never writes is decoded as follows, and `*malformed` (when given) is
// set:
//  - a block whose bytes are cut off by the end of the payload is left unchanged, and the walk
//    stops there; the remaining blocks keep their previous values;
//  - sub-codes 0 and 11 to 255 take two bytes and leave their block unchanged;
//  - sub-code 8 in the last block column or row writes only the blocks inside the picture;
//  - sub-code 10: a copy whose distance exceeds the position leaves its pixels unchanged (as a
//    skip of the same length), and literal bytes beyond pixel 63 are read but dropped.
size_t decodeIndexFrame(const uint8_t* payload, size_t length, const IndexFrame& frame,
                        bool* malformed = nullptr);

// Appends index blocks, in the walk order, to a caller's buffer of `capacity` bytes. Each call
// writes one coded block; one that does not fit is refused (false) and nothing is written.
class IndexBlockWriter {
public:
    IndexBlockWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

    // Four colours; pixel p (raster order) takes colours[selectors[p]], selectors 0 to 3. A first
    // colour of INDEX_ESCAPE trades places, with its selector value, with the first colour that
    // is not (all four 255: colour 1 serves every pixel), so the picture is the same.
    bool fourColours(const uint8_t colours[4], const uint8_t selectors[BLOCK_PIXELS]);
    // Sub-code 1: cell 4r + c fills the 2x2 square at rows 2r, 2r + 1 and columns 2c, 2c + 1.
    bool halfResolution(const uint8_t cells[16]);
    // Sub-code 2.
    bool solid(uint8_t index);
    // Sub-codes 3 to 6: the 16 pixels of `block` (raster order) in one quarter, quarter =
    // 2 x row parity + column parity (0 even rows and even columns ... 3 odd rows and odd
    // columns); the other pixels keep their previous values.
    bool quarter(int quarter, const uint8_t block[BLOCK_PIXELS]);
    // Sub-code 7.
    bool unchanged();
    // Sub-code 8: a 16x16 area over this block, the next one and the two below them, at half
    // resolution: cell 8r + c of the 8x8 grid of 2x2 squares takes colours[selectors[8r + c]].
    // Counts two blocks of the walk; the row below must code its two blocks with quadBelow().
    bool quad(const uint8_t colours[4], const uint8_t selectors[64]);
    // Sub-code 9: the two blocks a quad() in the block row above has filled (two walk steps).
    bool quadBelow();
    // Sub-code 10: `body` is pixel 0 and the control and literal bytes, m = `size` bytes.
    bool runs(const uint8_t* body, size_t size);

    size_t length() const { return length_; }
    // Blocks of the walk written so far.
    int blocks() const { return blocks_; }

private:
    // Room for `size` more bytes, or false.
    bool fits(size_t size) const { return capacity_ - length_ >= size; }
    void subCode(IndexSubCode code, int walkSteps);

    uint8_t* out_;
    size_t capacity_;
    size_t length_ = 0;
    int blocks_ = 0;
};

}  // namespace vyx
