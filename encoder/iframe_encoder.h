// The I-frame encoder: the payload of an I-frame chunk, which carries the three pictures I1, I2,
// I3 shown between the previous K frame (A) and the new one (B), coded block position by block
// position against both in the I-frame coding.
//
// Two passes: every block position first gets the best of a fixed list of codes for all three I
// frames at once, starting from the plain blends of A and B; then the remaining byte budget goes
// to the worst positions, worst first, whose code is replaced by code 15 (one code-14 block per I
// frame from refineBlock). The I frames are never references, so nothing is reconstructed here.
//
// Block names: a and b are the blocks of A and B at the position (at.A and at.B of its
// IFrameInputs), s1, s2, s3 the source blocks of the three I frames (`sources`), t1, t2, t3 the
// blends (code 0). `left` and `top` are the block's top-left pixel column and row. Every error is
// the sum of the three block errors (squared channel differences) of s1, s2, s3 against a
// candidate's I1, I2, I3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "encoder/encoder_state.h"
#include "movie/iframe_blocks.h"
#include "movie/picture.h"

namespace vyx {

// Candidate errors start from these values; a search's first real candidate always beats them.
constexpr int32_t QUADRANT_START_ERROR = 200000000;
constexpr int32_t MOTION_START_ERROR = 2000000000;

// ---- Code 5: the quadrant colour search.
//
// Light and dark are picked from a (pickColours). For palette entry c = 0 to 255 (colour P), each
// 4x4 quadrant q (top-left, top-right, bottom-left, bottom-right) of each I frame f takes the
// cheapest of four options over the quadrant's 16 pixels of s_f: 0 each pixel against the blend
// t_f's pixel at the top-left of the pixel's 2x2 cell, 1 against light, 2 against dark, 3 against
// P; a higher option only when strictly cheaper. Its number goes into bits 2q, 2q+1 of data[f].
// The summed cost of the 12 quadrants replaces the best (from QUADRANT_START_ERROR) only when
// strictly smaller, so the lowest entry wins ties; data[0] = that entry. Returns the best total:
// an estimate of the candidate's error, since the player keeps the blend's own pixels where
// option 0 is chosen.
int32_t searchQuadrantColours(const RgbBlock& a, const IFrameBlocks& blends,
                              const IFrameBlocks& sources, PaletteView palette, uint8_t data[4]);

// ---- Codes 1 to 4: the motion search.
//
// Type t = code - 1 takes I1, I2, I3 from A or B as motionCopiesFromB(code, f) says: A, A, A
// (t = 0), A, A, B (1), A, B, B (2) or B, B, B (3).
// For scale s = 0 to 3: for each I frame f, over variant u = 0 to 3 and, inside, m = 0 to 255,
// the 8x8 window of f's source picture at (left + IFRAME_MOTION_STEPS[m & 15],
// top + IFRAME_MOTION_STEPS[m >> 4]), every channel v made v + CONTRAST_STEPS[s][u][v >> 5]
// (clamped), is judged against s_f; windows not wholly inside the picture are never looked at. A
// strictly smaller error replaces f's best (u into bits 2(f-1), 2(f-1)+1 of data[0], m into
// data[f]). The sum of the three bests replaces the best sum (from MOTION_START_ERROR) only when
// strictly smaller, with s into bits 6-7 of data[0]. So the smallest scale, then variant, then
// displacement index wins ties. Returns the best sum, which is the candidate's exact error.
//
// (chooseIFrameCode runs the four types of one position on shared work: an I frame's best window
// depends only on its source picture, not on the type.)
int32_t searchIFrameMotion(int type, const IFrameInputs& at, const IFrameBlocks& sources,
                           uint8_t data[4]);

// ---- The candidate list of one block position.

// A position's chosen code: `length` data bytes (0 for code 0, 4 otherwise) and the error it
// leaves; for code 5 the quadrant search's estimate, for every other code the exact error.
struct IFrameChoice {
    int code = 0;
    uint8_t data[4] = {0, 0, 0, 0};
    int length = 0;
    int32_t error = 0;
};

// The best code for one block position. The best starts as code 0 with the blends' error; then,
// each only while the error is not 0: code 5 (quadrant search, replaces only when strictly
// smaller); codes 6, 7, 8 (I1 redrawn from t1 with the bitmap of detail code 13, 12, 11 chosen
// for s1 over t1), 9, 10, 11 (I3 from t3 and s3), 12, 13, 14 (I2 from t2 and s2), each judged by
// applyRedrawnIFrame's three blocks and replacing on ties as well; and, only while the error is
// above ioffsetLevel, the motion search of codes 1, 2, 3, 4 (strictly smaller replaces).
//
// When `judged` is given it receives the three blocks the chosen code was judged by: for every
// code but 5 exactly what the player draws for it (the error is theirs against s1, s2, s3); for
// code 5 what the player draws, whose error the estimate only approaches.
IFrameChoice chooseIFrameCode(const IFrameInputs& at, const IFrameBlocks& sources,
                              PaletteView palette, int32_t ioffsetLevel,
                              IFrameBlocks* judged = nullptr);

// ---- The encoder.

// One group of three I frames, all pictures W x H: the reconstructions of the previous and the
// new K frame (A and B) and the source pictures of I1, I2, I3.
struct IFrameGroup {
    ConstRgbPicture a;
    ConstRgbPicture b;
    std::array<ConstRgbPicture, 3> sources;
};

// Whether a group coder can run: the state set up for a picture size of whole blocks, with its
// palette-distance table; the group's five pictures of that size; `outSize` bytes enough for
// the payload (maxPayloadSize(BlockCoding::IFrame, blocks)).
[[nodiscard]] bool iFrameGroupFits(const EncoderState& state, const IFrameGroup& group,
                                   size_t outSize);

// Codes one group into `out` and returns the payload length. `out` holds at least
// maxPayloadSize(BlockCoding::IFrame, blocks) bytes (60 data bytes per block position and one
// code byte per two; the job provides 15 x W x H bytes).
//  - pass 1: every block position in raster order gets chooseIFrameCode's code (levels.ioffset),
//    and its error goes into the state's block error map;
//  - pass 2, refineWorstBlocks while the payload length plus 60 is below `budget`, with
//    3 x levels.improve as the threshold: refineBlock for s1 (reference a), s2 (reference a) and
//    s3 (reference b), each with the position's error as the limit and stopping at the first
//    that finds nothing; when all three succeed the position's code becomes 15 with their 60
//    bytes in the order I1, I2, I3.
// The state must be set up for W x H (beginFrameEncoding) with the palette-distance table filled
// from `palette`, as the K frame just coded leaves it. Returns ENCODE_FAILED, writing nothing, when
// the state, the pictures or `out` do not fit the picture size, and ENCODE_FAILED too when the
// payload could not be written as planned. Pass 1 runs on the state's threads; the payload is the
// same for any number.
[[nodiscard]] int32_t encodeIFrames(EncoderState& state, const IFrameGroup& group,
                                    PaletteView palette, int32_t budget, const SearchLevels& levels,
                                    std::span<uint8_t> out);

}  // namespace vyx
