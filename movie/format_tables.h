// Constant tables of the movie format, one copy shared by the encoder and the player.
#pragma once

#include <cstdint>

namespace vyx {

// Additive patterns of detail codes 0 to 10: [group][pattern][row][column], group = code / 4.
extern const uint8_t PATTERN_TABLE[3][16][6][6];
// Extent of the first pattern addition (columns x rows) by detail code 0 to 10.
extern const uint8_t PATTERN_WIDTHS[11];
extern const uint8_t PATTERN_HEIGHTS[11];

// Detail code 15 mode 0: displacement nibble n means n - 7 pixels.
extern const int8_t MOTION_STEPS[16];
// Detail code 15 mode 0: brightness factor by index 0 to 3.
extern const int8_t BRIGHTNESS_STEPS[4];
// Detail code 14 delta form: channel offsets by delta index 0 to 15.
extern const int8_t DELTA_STEPS[16];

// I-frame codes 1 to 4: [scale][variant][level] = k(variant) * 2^scale * level, k = -2, 0, 2, 4.
extern const int16_t CONTRAST_STEPS[4][4][8];
// I-frame codes 1 to 4: displacement by nibble; 0 is no displacement.
extern const int8_t IFRAME_MOTION_STEPS[16];

// Index-block sub-code 10: copy distance by the control byte's high nibble (0 to 13) and
// copy/skip length by its low nibble.
extern const uint8_t LZ_DISTANCES[14];
extern const uint8_t LZ_LENGTHS[16];

// Data bytes after the code byte, by block code. Detail code 15 takes 2 bytes when its first data
// byte is below 64 and 1 otherwise: the table holds 2 and detailCodeSize() gives the exact count.
extern const uint8_t DETAIL_CODE_SIZES[16];
extern const uint8_t IFRAME_CODE_SIZES[16];

// Exact data size of a detail block: code 15 depends on its first data byte.
inline int detailCodeSize(int code, uint8_t firstDataByte) {
    if (code == 15) return firstDataByte < 64 ? 2 : 1;
    return DETAIL_CODE_SIZES[code];
}

}  // namespace vyx
