// Little-endian fields and byte clamping: the one copy every reader and writer of the project uses
// (movie files, BMP files, settings files).
#pragma once

#include <cstdint>

namespace vyx {

inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A signed 32-bit field (two's complement).
inline int32_t readLe32Signed(const uint8_t* p) { return int32_t(readLe32(p)); }

inline void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void writeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A channel value made to fit a byte: below 0 gives 0, above 255 gives 255.
inline uint8_t clampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace vyx
