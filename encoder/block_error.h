// Block errors: every error the encoder measures between pixels is a sum of squared channel
// differences read from SQUARES.
#pragma once

#include <cstdint>

#include "encoder/encoder_state.h"
#include "movie/picture.h"

namespace vyx {

// (a - b)^2 for two channel values 0..255.
inline int32_t squaredDifference(int a, int b) { return SQUARES[size_t(a - b + 256)]; }

// Squared distance of two RGB pixels.
inline int32_t pixelError(const uint8_t* p, const uint8_t* q) {
    return squaredDifference(p[0], q[0]) + squaredDifference(p[1], q[1]) +
           squaredDifference(p[2], q[2]);
}

// The sum over the 64 pixels and three channels of the squared differences of two blocks
// (at most 12,484,800).
inline int32_t blockError(const RgbBlock& a, const RgbBlock& b) {
    int32_t error = 0;
    for (int i = 0; i < RGB_BLOCK_BYTES; ++i) error += squaredDifference(a.bytes[i], b.bytes[i]);
    return error;
}

}  // namespace vyx
