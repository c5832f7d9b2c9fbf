// The detail layer of a K frame: full-size 8x8 RGB blocks coded against the enlarged base
// picture (B) and the previous K frame (A) in the detail coding, in two passes (the best of a
// fixed chain of candidate codes for every block, then code-14 refinement of the worst blocks
// while the byte budget lasts), followed by the reconstruction the player will show.
//
// Block names: S the source block, A the previous K frame's block, B the enlarged base block.
// `left` and `top` are the block's top-left pixel column and row. Every candidate is judged by
// the block error (sum of squared channel differences) of S against what the player would draw.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/encoder_state.h"
#include "movie/detail_blocks.h"
#include "movie/format_tables.h"
#include "movie/picture.h"

namespace vyx {

// ---- Bitmap codes 13, 12 and 11: the four data bytes and their cost.
//
// The cost counts every pixel of a cell or pair as if it took its selected colour exactly; the
// smoothing the reconstruction applies afterwards is not part of it. `colours` are the colours
// picked from B (pickColours). The I-frame encoder uses the same choices with a blend in the
// place of B.

// Code 13: for each 2x2 cell (rows 2i, 2i+1, columns 2m, 2m+1) the option of smallest cost over
// the cell's four S pixels: 0 against B's pixel (2i, 2m), 1 light, 2 dark, 3 far; a higher option
// only when strictly smaller. Option into bits 2m, 2m+1 of data[i]. Returns the summed cost.
int32_t chooseCellBitmap(const RgbBlock& S, const RgbBlock& B, const PickedColours& colours,
                         uint8_t data[4]);

// Code 12: for each pair of rows 2i, 2i+1 in column m, dark (bit m of data[i] set) only when
// strictly cheaper than light. Returns the summed cost.
int32_t chooseHalfHeightBitmap(const RgbBlock& S, const PickedColours& colours, uint8_t data[4]);

// Code 11: for each pair of columns 2m, 2m+1 in row r, dark (bit m of data[r / 2], or bit m + 4
// for odd r) only when strictly cheaper than light. Returns the summed cost.
int32_t chooseHalfWidthBitmap(const RgbBlock& S, const PickedColours& colours, uint8_t data[4]);

// The bitmap of detail code 13, 12 or 11 by code number (the three functions above).
int32_t chooseBitmap(int code, const RgbBlock& S, const RgbBlock& B, const PickedColours& colours,
                     uint8_t data[4]);

// ---- The searches of the candidate chain.

// No limit on the errors worth finding exactly (see searchDisplacedCopy).
constexpr int32_t ANY_ERROR = INT32_MAX;

// Code 15 modes 1 and 2: for i = 0 to 63 the edge byte 0x40 + i, then 0x80 + i (edge start
// i mod 8, end i div 8), each drawn from A as the player draws it; the first of the smallest
// errors wins. Writes the byte and returns its error.
int32_t searchEdgeSplit(const RgbBlock& S, const RgbBlock& A, uint8_t& byte0);

// Code 15 mode 0: for brightness index b = 0 to 3 and, inside, m = 0 to 255, the 8x8 window of
// `previous` at (left + MOTION_STEPS[m & 15], top + MOTION_STEPS[m >> 4]) with every
// channel u made u + (u >> 5) x BRIGHTNESS_STEPS[b], clamped; windows not wholly inside the
// picture are never looked at. The first of the smallest errors wins: data = {b, m}.
// Windows may be given up as soon as their error is known to be above `acceptable`: when the
// best error is at most `acceptable` the result is exactly the full search's, otherwise the
// returned error is above `acceptable` and the data bytes mean nothing.
int32_t searchDisplacedCopy(const RgbBlock& S, ConstRgbPicture previous, int left, int top,
                            uint8_t data[2], int32_t acceptable = ANY_ERROR);

// Codes 0 to 10: starting from error 1,000,000,000 and bytes (0, 0, 0, 0), for code t = 0 to 10
// up to two passes (the second only when the first lowered the best error) over positions 0 to
// 3, each trying values 0 to 255 with the other three positions holding the best bytes so far;
// only a strictly smaller error replaces the best bytes and code. The bytes carry over from one
// code to the next. Candidates are judged as applyPatternCode draws them from B. Writes the
// code and bytes, returns the error.
// With `acceptable`: when the best error is at most `acceptable` the result is exactly the full
// search's; otherwise the returned error is above `acceptable` and the data mean nothing.
int32_t searchPatterns(const RgbBlock& S, const RgbBlock& B, int& code, uint8_t data[4],
                       int32_t acceptable = ANY_ERROR);

// ---- The candidate chain.

// A block's chosen code: `length` data bytes (1 or 2 for code 15, 4 for codes 0 to 13) and the
// error it leaves (for the bitmap codes, their cost).
struct DetailChoice {
    int code = DETAIL_FRAME_A_CODE;
    uint8_t data[4] = {CODE15_KEEP_BASE, 0, 0, 0};
    int length = 1;
    int32_t error = 0;

    // Takes a candidate whose error is less than or equal to the best so far (ties go to the
    // later candidate).
    void offer(int candidateCode, const uint8_t* candidateData, int candidateLength,
               int32_t candidateError) {
        if (candidateError > error) return;
        code = candidateCode;
        for (int i = 0; i < 4; ++i) data[i] = i < candidateLength ? candidateData[i] : 0;
        length = candidateLength;
        error = candidateError;
    }
};

// The best code for one block, from the chain: keep the enlarged base (15, 0xC0), copy A
// (15, 0xC1), edge split, displaced copy, bitmaps 13, 12, 11, and, only while the error is at
// least acdLevel, the additive patterns. A candidate replaces the best when its error is less
// than or equal to it (later candidates win ties); the chain ends as soon as the error is 0.
// The blocks are at.A and at.B; at.frameA is the whole previous picture for the displaced copies.
DetailChoice chooseDetailCode(const RgbBlock& S, const DetailInputs& at, int32_t acdLevel);

// ---- The coder.

// The pictures of one detail layer, all W x H (multiples of 8): the source, which the coder
// rewrites into the reconstruction; the previous K frame (A); the enlarged base picture (B).
struct DetailPictures {
    RgbPicture current;
    ConstRgbPicture previous;
    ConstRgbPicture enlargedBase;
};

// Codes pictures.current against the enlarged base (B) and the previous K frame (A) into `out`
// and returns the payload length:
//  1. every block in raster order gets chooseDetailCode's code (levels.acd); blockErrors[k] = its
//     error;
//  2. refineWorstBlocks while the payload is shorter than `budget`, with levels.improve as the
//     threshold: refineBlock (reference A, limit the block's error); a result replaces the
//     block's code and data by code 14 in place;
//  3. the payload is decoded with decodeDetailChunk into pictures.current (over the previous and
//     the enlarged base), which then holds the picture the player shows.
// `distances` must belong to `palette`; `blockErrors` has an entry per block, `out` room for
// maxPayloadSize(BlockCoding::Detail, blocks) bytes at least (the job gives W x H x 3: the
// refinement may use all of `out`). Returns ENCODE_FAILED when the pictures, the map or `out` do
// not fit (nothing written then) or the payload could not be written as planned. Step 1 runs on up
// to `threads` threads (resolveThreadCount); the payload is the same for any number.
[[nodiscard]] int32_t encodeDetailLayer(const DetailPictures& pictures, PaletteView palette,
                                        const PaletteDistances& distances,
                                        std::span<int32_t> blockErrors, int32_t budget,
                                        const SearchLevels& levels, std::span<uint8_t> out,
                                        int threads = 1);

}  // namespace vyx
