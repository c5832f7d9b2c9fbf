// Natural-looking test pictures without any media files: a panning landscape (sky with clouds,
// textured ground), two moving objects with shading, fine texture and sensor noise. Every frame
// is a pure function of its size and number, so tests and benchmarks see the same pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyx::samples {

inline uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Frame `t` of the sequence, w x h RGB, rows from the top.
void syntheticFrame(int w, int h, int t, uint8_t* rgb);

inline std::vector<uint8_t> syntheticFrame(int w, int h, int t) {
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    syntheticFrame(w, h, t, rgb.data());
    return rgb;
}

}  // namespace vyx::samples
