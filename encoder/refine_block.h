// The block refinement search: the 20 data bytes of a code-14 block for one 8x8 source block,
// either four palette colours with a two-bit selector per pixel or four brightness deltas on a
// reference block with a two-bit selector per pixel. The coders call it in their refinement
// passes for the blocks with the largest remaining error.
#pragma once

#include <cstdint>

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
// bytes) and returns 20; otherwise writes nothing and returns -1.
// `distances` must have been filled from `palette`.
int refineBlock(const PaletteDistances& distances, uint8_t result[REFINED_BLOCK_BYTES],
                const RgbBlock& S, const RgbBlock& R, const uint8_t palette[PALETTE_SIZE],
                int32_t limit);

}  // namespace vyx
