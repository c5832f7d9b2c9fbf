// The base layer of a K frame: the quarter-size base picture in palette indices, coded block by
// block in the index-block coding against the previous base picture. Exact forms (unchanged, flat,
// packed in at most 18 bytes) where they apply; otherwise the lossy form of smallest
// palette-distance error. The coder rewrites the base picture into what the player rebuilds.
#pragma once

#include <cstdint>

#include "encoder/encoder_state.h"
#include "movie/picture.h"

namespace vyx {

// Largest body packIndexBlock can produce: the first pixel, then 63 literals in runs of at most
// 16, each run with its header byte.
constexpr int MAX_PACKED_INDEX_BLOCK_BYTES = 1 + 63 + 4;
// Largest packed body the base layer writes as such; longer ones go to the lossy forms.
constexpr int MAX_WRITTEN_PACKED_BYTES = 18;
// Largest coded block the base layer writes (the four-colour block).
constexpr int MAX_BASE_BLOCK_BYTES = 20;

// Codes the w x h base picture (raster order, row stride w; w and h positive multiples of 8)
// against the previous base picture of the same size into `out`, which must hold 20 bytes per
// block. Refills the state's palette-distance table from `palette` first. Rewrites `basePicture`
// in place into the picture that decoding the payload over `previousBase` gives. Returns the
// payload length, or ENCODE_FAILED (nothing written) when the size is not usable or the
// palette-distance table cannot be allocated.
[[nodiscard]] int32_t encodeBaseLayer(EncoderState& state, const uint8_t palette[PALETTE_SIZE],
                                      int w, int h, uint8_t* basePicture,
                                      const uint8_t* previousBase, uint8_t* out);

// Four palette entries for a 64-pixel index block, searched from the four values in `entries`
// (two passes over positions 0 to 3, each trying every value with the other three fixed and
// keeping the first of the smallest error), left in `entries` with entry 0 never 255. Returns the
// error of the result: the sum over the pixels of the distance to the nearest of the four.
int chooseFourColours(const PaletteDistances& distances, const uint8_t block[64],
                      uint16_t entries[4]);

// One palette index per 2x2 cell (cells in raster order of the 4x4 grid), each the lowest index
// with the smallest summed distance to the cell's four pixels. Returns the summed error. With a
// `limit`, the search stops as soon as the error so far exceeds it; the result is then some
// error above the limit and the cells not reached are left as they were.
int chooseHalfResColours(const PaletteDistances& distances, const uint8_t block[64],
                         uint8_t cells[16], int limit = 16 * 4 * 65530);

// Packs a block as runs and back-references against itself and the previous block (the body
// that follows 0xFF, 10). `out` holds MAX_PACKED_INDEX_BLOCK_BYTES. Returns the body length.
// With a `limit`, packing stops as soon as the body is longer than that; the result is then
// some length above the limit (and at most limit + 2 bytes are written).
int packIndexBlock(const uint8_t block[64], const uint8_t previousBlock[64], uint8_t* out,
                   int limit = MAX_PACKED_INDEX_BLOCK_BYTES);

}  // namespace vyx
