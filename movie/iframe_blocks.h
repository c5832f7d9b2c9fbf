// I-frame block reconstruction: the pixel arithmetic of the sixteen I-frame codes, which build
// the blocks of the three I frames I1, I2, I3 shown between frame A (the K frame shown last) and
// frame B (the K frame just completed), and the walk over a whole I-frame chunk.
//
// Conventions as in detail_blocks.h: A and B are the blocks of frames A and B at the block
// position, frameA and frameB the whole W x H pictures (W and H at least 8), (left, top) the
// block's top-left pixel. The three output blocks must be distinct from A and B. Pixel sums are
// clamped to 0..255; avg(p, q) = (p + q) >> 1 per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "movie/detail_blocks.h"
#include "movie/picture.h"

namespace vyx {

// The blocks of I1, I2, I3 at one position (index 0, 1, 2); the coder holds their source blocks
// and their blends the same way.
using IFrameBlocks = std::array<RgbBlock, 3>;

// The whole pictures I1, I2, I3.
using IFramePictures = std::array<RgbPicture, 3>;

// What the I-frame codes of one block position draw from: the blocks A and B there and, for the
// contrast copies, the whole frames A and B and the block's top-left pixel.
struct IFrameInputs {
    const RgbBlock& A;
    const RgbBlock& B;
    ConstRgbPicture frameA;
    ConstRgbPicture frameB;
    int left;
    int top;
};

// Codes 1 to 4 take each I frame from frame A or frame B: true when code `code` takes I frame f
// (0 = I1, 1 = I2, 2 = I3) from B. Code 1 takes A, A, A; 2 A, A, B; 3 A, B, B; 4 B, B, B.
constexpr bool motionCopiesFromB(int code, int f) { return f >= 4 - code; }

// out = avg(p, q) byte by byte; out may be p or q.
void averageBlocks(const RgbBlock& p, const RgbBlock& q, RgbBlock& out);

// Code 0, the blends, in this order: I2 = avg(A, B), I1 = avg(A, I2), I3 = avg(I2, B).
void iframeBlends(const RgbBlock& A, const RgbBlock& B, IFrameBlocks& out);

// One I frame of codes 1 to 4: out = the 8x8 block of `source` at (left + dx, top + dy), with
// dx = IFRAME_MOTION_STEPS[displacement & 15] and dy = IFRAME_MOTION_STEPS[displacement >> 4],
// each channel u becoming u + CONTRAST_STEPS[scale][variant][u >> 5], clamped. Reads `source`
// in place; out must not lie in it. Outside data: a source block leaving the picture is moved
// back inside (top-left clamped to 0..W-8 and 0..H-8) and *malformed is set.
void applyContrastCopy(RgbBlock& out, ConstRgbPicture source, int left, int top, int scale,
                       int variant, uint8_t displacement, bool* malformed = nullptr);

// Codes 1 to 4: each I frame a contrast copy (byte 0: variants in bits 0-1, 2-3, 4-5, scale in
// bits 6-7; bytes 1 to 3: displacements) of frame A or B as motionCopiesFromB says. Reads only
// the whole frames of `from`, not its blocks.
void applyIFrameMotionCode(int code, const IFrameInputs& from, const uint8_t data[4],
                           IFrameBlocks& out, bool* malformed = nullptr);

// Code 5: the blends, then per I frame f (data byte f) each 4x4 quadrant (top-left, top-right,
// bottom-left, bottom-right, two bits each, lowest first) keeps its blend (0) or takes A's
// picked light (1), dark (2) or the palette colour of data byte 0 (3).
void applyQuadrantColours(const RgbBlock& A, const RgbBlock& B, const uint8_t data[4],
                          PaletteView palette, IFrameBlocks& out);

// Codes 6 to 14: the blends; then I1 (codes 6-8), I3 (9-11) or I2 (12-14) is redrawn in place
// with detail code 13, 12 or 11 (in that order within each group), its colours picked from its
// own blend and its kept cells its own blend; then the other two are blended again from it:
// I1 redrawn: I2 = avg(I1, B), I3 = avg(I2, B); I3 redrawn: I2 = avg(A, I3), I1 = avg(A, I2);
// I2 redrawn: I1 = avg(A, I2), I3 = avg(I2, B).
void applyRedrawnIFrame(int code, const RgbBlock& A, const RgbBlock& B, const uint8_t data[4],
                        IFrameBlocks& out);

// Code 15: data bytes 0-19, 20-39, 40-59 code I1, I2, I3 in the palette form or the delta form
// of detail code 14; the delta form adds to A for I1 and I2, to B for I3. Outside data: a part
// starting 0xFF then not 0x00 gives that I frame its blend, and *malformed is set.
void applyIFrameFourColour(const RgbBlock& A, const RgbBlock& B, const uint8_t data[60],
                           PaletteView palette, IFrameBlocks& out, bool* malformed = nullptr);

// Any I-frame code 0 to 15 with its IFRAME_CODE_SIZES[code] data bytes (data may be null for
// code 0).
void applyIFrameCode(int code, const IFrameInputs& from, const uint8_t* data, PaletteView palette,
                     IFrameBlocks& out, bool* malformed = nullptr);

// Walks an I-frame chunk payload over the (W/8) x (H/8) blocks in raster order and writes every
// block of the three output pictures. Returns the payload bytes used. All five pictures are
// W x H; frameA and frameB are only read; the three outputs must not overlap each other or the
// frames.
//
// Outside input: nothing is read past the payload's end and nothing is written outside the
// outputs. When the payload ends before the walk is complete the walk stops there and the blocks
// not reached get the blends of code 0. Malformed displacements and code 15 parts are decoded as
// described at applyContrastCopy and applyIFrameFourColour. In all these cases *malformed (when
// given) is set; it is never cleared. Pictures of different sizes, or smaller than 8 x 8, are not
// walked (0 is returned).
size_t decodeIFrameChunk(std::span<const uint8_t> payload, ConstRgbPicture frameA,
                         ConstRgbPicture frameB, PaletteView palette, const IFramePictures& out,
                         bool* malformed = nullptr);

}  // namespace vyx
