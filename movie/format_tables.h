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

// Sound sample chunks 0x02 and 0x03: what an 8-bit code adds to the accumulator (128 to 255 add
// 0), and the 8-bit code each 4-bit code stands for.
extern const int16_t SOUND_DELTAS[256];
extern const uint8_t SOUND_NIBBLE_CODES[16];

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

// Detail code 14: a first data byte of CODE14_ESCAPE is not a palette colour; with a second
// byte of CODE14_DELTA_FORM the block is four brightness deltas on frame A, with any other
// second byte the block stays as it is.
constexpr int DETAIL_FOUR_COLOUR_CODE = 14;
constexpr uint8_t CODE14_ESCAPE = 0xFF;
constexpr uint8_t CODE14_DELTA_FORM = 0x00;

// Detail code 15: bits 6 and 7 of data byte 0 are the mode.
//   0b00 00 bb  displaced copy of frame A, brightness index bb; a second byte holds the
//               displacement (low nibble horizontal, high nibble vertical);
//   0b01 eee sss  edge between A's top-row and bottom-row pixels, from s = sss to e = eee;
//   0b10 eee sss  the same between A's left-column and right-column pixels;
//   0b11 00 nnnn  whole block: n = 0 keeps the enlarged base, n = 1 copies frame A.
constexpr int DETAIL_FRAME_A_CODE = 15;
constexpr uint8_t CODE15_MODE_MASK = 0xC0;
constexpr uint8_t CODE15_DISPLACED = 0x00;
constexpr uint8_t CODE15_EDGE_COLUMNS = 0x40;
constexpr uint8_t CODE15_EDGE_ROWS = 0x80;
constexpr uint8_t CODE15_WHOLE_BLOCK = 0xC0;
constexpr uint8_t CODE15_KEEP_BASE = CODE15_WHOLE_BLOCK | 0;      // 0xC0
constexpr uint8_t CODE15_COPY_PREVIOUS = CODE15_WHOLE_BLOCK | 1;  // 0xC1

// Exact data size of a detail block: code 15 depends on its first data byte.
[[nodiscard]] inline int detailCodeSize(int code, uint8_t firstDataByte) {
    if (code == DETAIL_FRAME_A_CODE)
        return (firstDataByte & CODE15_MODE_MASK) == CODE15_DISPLACED ? 2 : 1;
    return DETAIL_CODE_SIZES[code];
}

}  // namespace vyx
