// Pictures for detail-layer tests: natural-looking frames and the enlarged base picture a K frame
// would have for them (reduced by four, mapped to a palette, enlarged as the player does).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/kframe_encoder.h"
#include "encoder/palette.h"
#include "movie/resample.h"
#include "samples/synthetic_frames.h"

namespace vyx::test {

inline std::vector<uint8_t> fixedPalette() {
    std::vector<uint8_t> p(768);
    buildFixedPalette(p.data());
    return p;
}

// The enlarged base picture of `source` (W x H) with `palette`, as a K frame builds it.
inline std::vector<uint8_t> enlargedBaseOf(const std::vector<uint8_t>& source, int W, int H,
                                           const uint8_t* palette) {
    std::vector<uint8_t> base(source.size());
    reduceByFour({source.data(), W, H}, base.data());
    for (int i = 0; i < (W / 4) * (H / 4); ++i) {
        const int index = nearestPaletteIndex(palette, base[3 * size_t(i)], base[3 * size_t(i) + 1],
                                              base[3 * size_t(i) + 2]);
        std::memcpy(base.data() + 3 * size_t(i), palette + 3 * index, 3);
    }
    enlargeBasePicture({base.data(), W, H});
    return base;
}

// Blocks whose values sit at the ends of the byte range, where the clamps decide.
inline RgbBlock extremeBlock(uint32_t seed, int low, int high) {
    RgbBlock b;
    for (int i = 0; i < RGB_BLOCK_BYTES; ++i)
        b.bytes[i] = uint8_t(
            low + int(samples::hash32(seed * 977U + uint32_t(i)) % uint32_t(high - low + 1)));
    return b;
}

}  // namespace vyx::test
