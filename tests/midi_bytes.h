// Byte helpers for tests that write MIDI data by hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vyx::test {

// A variable-length quantity: 7 bits a byte, most significant first, bit 7 set in all but the
// last byte.
inline std::vector<uint8_t> number(uint32_t value) {
    std::vector<uint8_t> out{uint8_t(value & 0x7F)};
    while (value >>= 7) out.insert(out.begin(), uint8_t(0x80 | (value & 0x7F)));
    return out;
}

// The parts one after another.
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace vyx::test
