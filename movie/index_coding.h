// The index-block coding of base pictures and legacy frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/picture.h"

namespace vyx {

// Sub-codes that follow a 0xFF first byte.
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

}  // namespace vyx
