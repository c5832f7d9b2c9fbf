// Refinement, the second pass of the detail-layer and I-frame coders: the worst-first walk over
// the block error map, and the block refinement search it runs, which finds the 20 data bytes of
// a code-14 block for one 8x8 source block: either four palette colours with a two-bit selector
// per pixel or four brightness deltas on a reference block with a two-bit selector per pixel.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/encoder_state.h"
#include "movie/picture.h"

namespace vyx {

constexpr int REFINED_BLOCK_BYTES = 20;

// Searches both code-14 forms for source block S:
//  - four-colour form: S's pixels mapped to their nearest palette entries, four entries chosen by
//    chooseFourColours from (0, 0, 0, 0), each pixel taking the entry of smallest palette
//    distance (the lower position on ties); its RGB error Ef is raised by a quarter,
//    Ef' = Ef + Ef / 4, so that it must clearly beat the delta form;
//  - delta form on reference R: four DELTA_STEPS indices searched from (0, 0, 0, 0) in two passes
//    over positions 0 to 3 (values 0 to 15, a strictly smaller cost replaces), each pixel taking
//    the delta of smallest cost (the lower position on ties); its error is Ed.
// The delta form is taken when Ed < Ef', otherwise the four-colour form. When the chosen form's
// error is below `limit`, writes its 20 bytes to `result` (four-colour: c0 c1 c2 c3, c0 never
// 0xFF, then 16 selector bytes; delta: 0xFF 0x00, d1 x 16 + d0, d3 x 16 + d2, then 16 selector
// bytes) and returns true; otherwise writes nothing and returns false.
// `distances` must have been filled from `palette`.
[[nodiscard]] bool refineBlock(const PaletteDistances& distances,
                               uint8_t result[REFINED_BLOCK_BYTES], const RgbBlock& S,
                               const RgbBlock& R, PaletteView palette, int32_t limit);

struct WorstBlock {
    int block = 0;
    int32_t error = 0;
};

// The block with the largest entry of a block error map, the first in raster order among equals;
// {0, 0} when no entry is above 0.
WorstBlock findWorstBlock(std::span<const int32_t> blockErrors);

// The refinement pass: while `hasRoom()`, the worst block of the error map (findWorstBlock) is
// handed to `refine(worst)`, unless its error is 0 or below `threshold`, which ends the pass; the
// block's entry then becomes 0, so that no block is handed over twice. `refine` returns false
// when the payload could not take what it found: the pass then ends at once, returning false.
template <typename HasRoom, typename Refine>
[[nodiscard]] bool refineWorstBlocks(std::span<int32_t> blockErrors, int64_t threshold,
                                     HasRoom&& hasRoom, Refine&& refine) {
    while (hasRoom()) {
        const WorstBlock worst = findWorstBlock(blockErrors);
        if (worst.error == 0 || worst.error < threshold) break;
        if (!refine(worst)) return false;
        blockErrors[size_t(worst.block)] = 0;
    }
    return true;
}

}  // namespace vyx
