// Detail block reconstruction: the pixel arithmetic of the sixteen detail codes and the walk that
// applies them to a whole detail chunk.
//
// The player and the compressor run exactly these functions, so every order, truncation and
// clamp here is part of the movie format. Pixel sums are formed in int and clamped to 0..255
// after every single addition; avg(p, q) is (p + q) >> 1 per channel.
//
// Block names used below:
//   D  the block being drawn (the destination's block before the code, rewritten by it);
//   B  the enlarged base block at the same position (supplies colours and kept pixels);
//   A  the previous K frame's block at the same position.
// Whole frames are W x H RgbPictures; `left` and `top` are the pixel column and row of the block's
// top-left pixel (multiples of 8 in a movie); W and H are at least 8 wherever a function reads a
// whole frame.
//
// The per-code functions take no payload lengths: the caller hands them exactly the data bytes
// of their code (4, 20, or for code 15 one byte, two when the first is below 64). D may be the
// same block as B or A unless a function says otherwise. Nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "movie/picture.h"

namespace vyx {

// Three colours chosen from one block by pickColours, each red, green, blue.
struct PickedColours {
    uint8_t light[3];
    uint8_t dark[3];
    uint8_t far[3];
};

// Light = the first pixel of largest channel sum, dark = the first of smallest channel sum, far =
// the pixel that scored highest against light and dark while they were being found (pixel 2 when
// no score is above 0). The score of one channel is d(x, light) + d(x, dark) with
// d(x, c) = x - c for x >= c and -x - c for x < c.
// pickColours runs on SSE2 where there is one; plainPickColours is the same in plain code.
PickedColours pickColours(const RgbBlock& block);
PickedColours plainPickColours(const RgbBlock& block);
// Light and dark as pickColours picks them, without the scores: far is left a copy of light.
// For the codes that draw with light and dark alone.
PickedColours pickLightAndDark(const RgbBlock& block);
PickedColours plainPickLightAndDark(const RgbBlock& block);

// Whether the four selector bytes of a code 13 block choose far (selector 3) for any cell.
inline bool cellsUseFar(const uint8_t data[4]) {
    for (int i = 0; i < 4; ++i)
        if (data[i] & (data[i] >> 1) & 0x55) return true;
    return false;
}
// The colours code 13 draws with: all three when a cell takes far, else light and dark alone.
inline PickedColours pickCellColours(const RgbBlock& block, const uint8_t data[4]) {
    return cellsUseFar(data) ? pickColours(block) : pickLightAndDark(block);
}

// Codes 0 to 10: D = B plus four additive patterns, one per data byte, all anchored at the
// block's top-left pixel, over w x h, w x min(h,4), min(w,4) x h, min(w,4) x min(h,4).
void applyPatternCode(int code, RgbBlock& D, const RgbBlock& B, const uint8_t data[4]);

// Code 11: light/dark pixel pairs at half horizontal resolution (colours from B), then the odd
// columns 1, 3, 5 become the average of their left and right neighbours.
void applyHalfWidthColours(RgbBlock& D, const RgbBlock& B, const uint8_t data[4]);
void applyHalfWidthColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]);

// Code 12: light/dark row pairs at half vertical resolution (colours from B), then rows 1, 3, 5
// become the average of the rows above and below.
void applyHalfHeightColours(RgbBlock& D, const RgbBlock& B, const uint8_t data[4]);
void applyHalfHeightColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]);
// Codes 11 and 12 pixel by pixel as described (the forms above write whole pixel words).
void plainApplyHalfWidthColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]);
void plainApplyHalfHeightColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]);

// Code 13: each 2x2 cell keeps B's pixels or takes light, dark or far (picked from B); then every
// cell not in row 6 or column 6 is smoothed from its own top-left pixel and the pixels two to
// the right (i, j+2), two below (i+2, j) and two below one to the right (i+2, j+1).
void applyCellColours(RgbBlock& D, const RgbBlock& B, const uint8_t data[4]);
// The same with the colours already picked from B (B still supplies the kept cells).
void applyCellColours(RgbBlock& D, const RgbBlock& B, const PickedColours& colours,
                      const uint8_t data[4]);

// Code 14 palette form (data byte 0 not 0xFF): four palette colours chosen per pixel by 64
// two-bit selectors in bytes 4 to 19.
void applyPaletteColours(RgbBlock& D, const uint8_t data[20], PaletteView palette);
// Code 14 delta form (data bytes 0xFF 0x00): each pixel is the reference's pixel plus the
// DELTA_STEPS entry of its selector on all three channels; byte 0 and 1 are not looked at.
void applyDeltaColours(RgbBlock& D, const RgbBlock& reference, const uint8_t data[20]);
// Code 14, all three forms: palette form, delta form on A, or (0xFF then not 0x00) D unchanged.
void applyFourColourOrDelta(RgbBlock& D, const RgbBlock& A, const uint8_t data[20],
                            PaletteView palette);

// True when the 8x8 block of a W x H picture with top-left pixel (left + dx, top + dy) lies
// wholly inside the picture.
inline bool displacedBlockInside(int W, int H, int left, int top, int dx, int dy) {
    return left + dx >= 0 && left + dx + BLOCK_SIDE <= W && top + dy >= 0 &&
           top + dy + BLOCK_SIDE <= H;
}

// Code 15 mode 0 (byte0 < 64): D = frame A's 8x8 block at (left + MOTION_STEPS[byte1 & 15],
// top + MOTION_STEPS[byte1 >> 4]), each channel u becoming u + (u >> 5) x f, clamped, with
// f = BRIGHTNESS_STEPS[byte0 & 3]. Reads frameA in place; frameA must not hold D. Outside data,
// setting *malformed: a source leaving the frame is moved back inside (its top-left clamped to
// 0..W-8 and 0..H-8), and set bits 2 to 5 of byte0 are ignored.
void applyDisplacedCopy(RgbBlock& D, ConstRgbPicture frameA, int left, int top, uint8_t byte0,
                        uint8_t byte1, bool* malformed = nullptr);

// Code 15 modes 1 (byte0 0x40..0x7F) and 2 (0x80..0xBF): an edge from s0 = bits 0-2 to
// s1 = bits 3-5; at step i, t = s0 + (s1 - s0) * i / 8 truncated toward zero. Mode 1: in column
// i rows below t take A's (0, i) and the rest A's (7, i); mode 2: in row i columns below t take
// A's (i, 0) and the rest A's (i, 7).
void applyEdgeSplit(RgbBlock& D, const RgbBlock& A, uint8_t byte0);

// What the detail codes of one block position draw from: the blocks B and A there and, for the
// displaced copies, the whole frame A and the block's top-left pixel.
struct DetailInputs {
    const RgbBlock& B;
    const RgbBlock& A;
    ConstRgbPicture frameA;
    int left;
    int top;
};

// Code 15, all modes; mode 3 (byte0 >= 0xC0): low nibble 0 gives B, 1 gives A, 2 to 15 leave
// D unchanged. data holds one byte, or two when data[0] < 64.
void applyFrameACode(RgbBlock& D, const DetailInputs& from, const uint8_t* data,
                     bool* malformed = nullptr);

// Any detail code 0 to 15 with its data bytes (detailCodeSize(code, data[0]) of them).
void applyDetailCode(int code, RgbBlock& D, const DetailInputs& from, const uint8_t* data,
                     PaletteView palette, bool* malformed = nullptr);

// Walks a detail chunk payload over the (W/8) x (H/8) blocks in raster order: for each block it
// loads D from the destination, B from baseFrame and A from frameA, applies the block's code and
// stores D. Returns the payload bytes used. The three pictures are W x H; destination may be
// baseFrame (the player passes frame B as both); frameA must not overlap the destination.
//
// Outside input: nothing is read past the payload's end and nothing is written outside the
// destination. When the payload ends before the walk is complete the walk stops there and the
// blocks not reached keep the destination's content. Malformed code 15 data is decoded as
// described at applyDisplacedCopy. In all these cases *malformed (when given) is set; it is never
// cleared. Pictures of different sizes, or smaller than 8 x 8, are not walked (0 is returned).
size_t decodeDetailChunk(std::span<const uint8_t> payload, RgbPicture destination,
                         ConstRgbPicture frameA, ConstRgbPicture baseFrame, PaletteView palette,
                         bool* malformed = nullptr);

}  // namespace vyx
