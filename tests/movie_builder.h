// Builds movie files in memory for tests: either header layout, any chunks.
#pragma once

#include <cstdint>
#include <vector>

#include "container.h"

namespace vyx::test {

inline void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A palette whose entry i is (i, 255 - i, i / 2): 256 distinct colours.
inline std::vector<uint8_t> rampPalette() {
    std::vector<uint8_t> p(PALETTE_SIZE);
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = uint8_t(i);
        p[3 * i + 1] = uint8_t(255 - i);
        p[3 * i + 2] = uint8_t(i / 2);
    }
    return p;
}

inline std::vector<uint8_t> currentMovie(int32_t w, int32_t h, int32_t frames,
                                         const std::vector<uint8_t>& palette = rampPalette()) {
    MemoryOutput out;
    WriteMovieHeader(out, w, h, frames, palette.data());
    return out.bytes;
}

// Legacy layout: word, [width, height when word != 0], palette, frame count.
inline std::vector<uint8_t> legacyMovie(uint16_t word, int32_t w, int32_t h, int32_t frames,
                                        const std::vector<uint8_t>& palette = rampPalette()) {
    std::vector<uint8_t> out = {uint8_t(word), uint8_t(word >> 8)};
    if (word != 0) {
        appendU32(out, uint32_t(w));
        appendU32(out, uint32_t(h));
    }
    out.insert(out.end(), palette.begin(), palette.end());
    appendU32(out, uint32_t(frames));
    return out;
}

inline void appendChunk(std::vector<uint8_t>& movie, uint8_t tag, const std::vector<uint8_t>& payload) {
    MemoryOutput out;
    WriteChunk(out, tag, payload.data(), uint32_t(payload.size()));
    movie.insert(movie.end(), out.bytes.begin(), out.bytes.end());
}

}  // namespace vyx::test
