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

#include "detail_blocks.h"
#include "picture.h"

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

}  // namespace vyx
