/*
 * Codes one 8x8 source block as 20 bytes in whichever of two forms costs less, and finds the
 * largest entry of an error map. Both forms are priced in full first; `result` is written only
 * once the winner has passed the limit, so a refused block leaves it untouched. The colour side
 * picks selectors through the palette distance table but is priced on the real source pixels,
 * while the delta side uses one cost table for both its search and its selectors.
 */
#include "encoder/refine_block.h"

#include <algorithm>
#include <cstring>

#include "encoder/base_layer.h"
#include "encoder/block_error.h"
#include "encoder/nearest_colours.h"
#include "movie/bytes.h"
#include "movie/format_tables.h"

namespace vyx {

namespace {

// Above any real total, which is at most 64 x 3 x 255^2 = 12,484,800, so the first value tried
// always replaces it.
constexpr int32_t DELTA_START_COST = 2000000000;

// Selector byte p / 4 holds pixel p in bits 2 (p mod 4) and 2 (p mod 4) + 1.
inline void putSelector(uint8_t* selectors, int p, int selector) {
    // Only sets bits, so the selector bytes must be zero beforehand. Pixel 5 with selector 3 ors 3
    // << 2 = 12 into byte 1.
    selectors[p >> 2] = uint8_t(selectors[p >> 2] | selector << (2 * (p & 3)));
}

// Position (0 to 3) of the smallest of four values, the lowest position on ties.
inline int smallestPosition(const int32_t values[4]) {
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (values[i] < values[best]) best = i;
    return best;
}

}  // namespace

bool refineBlock(const PaletteDistances& distances, uint8_t result[REFINED_BLOCK_BYTES],
                 const RgbBlock& S, const RgbBlock& R, PaletteView palette, int32_t limit) {
    // Four-colour form, on palette indices.
    uint8_t indices[BLOCK_PIXELS];
    nearestPaletteIndices(palette, S.bytes, BLOCK_PIXELS, indices);
    uint16_t entries[4] = {0, 0, 0, 0};
    chooseFourColours(distances, indices, entries);
    uint8_t colourSelectors[BLOCK_PIXELS];
    int32_t colourError = 0;
    for (int p = 0; p < BLOCK_PIXELS; ++p) {
        // Distances are taken from the pixel's nearest palette entry, not from the pixel itself;
        // pixelError below then measures the true colour.
        const uint16_t* row = distances.row(indices[p]);
        const int32_t d[4] = {row[entries[0]], row[entries[1]], row[entries[2]], row[entries[3]]};
        const int selector = smallestPosition(d);
        colourSelectors[p] = uint8_t(selector);
        colourError += pixelError(S.bytes + 3 * p, palette.colour(entries[selector]));
    }
    // Integer division rounds the surcharge down: 1003 becomes 1253.
    const int32_t raisedColourError = colourError + colourError / 4;

    // Delta form: the cost of every pixel under every delta index, then a coordinate search.
    int32_t cost[BLOCK_PIXELS][16];
    for (int p = 0; p < BLOCK_PIXELS; ++p) {
        const uint8_t* s = S.bytes + 3 * p;
        const uint8_t* r = R.bytes + 3 * p;
        for (int d = 0; d < 16; ++d) {
            const int step = DELTA_STEPS[d];
            cost[p][d] = squaredDifference(clampByte(r[0] + step), s[0]) +
                         squaredDifference(clampByte(r[1] + step), s[1]) +
                         squaredDifference(clampByte(r[2] + step), s[2]);
        }
    }
    int deltas[4] = {0, 0, 0, 0};
    // Carried through all positions and passes, so it never rises and always matches the current
    // four deltas once the first value has been tried.
    int32_t deltaError = DELTA_START_COST;
    for (int pass = 0; pass < 2; ++pass)
        for (int position = 0; position < 4; ++position) {
            // The smallest cost of every pixel over the three other positions.
            int32_t others[BLOCK_PIXELS];
            for (int p = 0; p < BLOCK_PIXELS; ++p) {
                int32_t m = INT32_MAX;
                for (int i = 0; i < 4; ++i)
                    if (i != position) m = std::min(m, cost[p][deltas[i]]);
                others[p] = m;
            }
            for (int value = 0; value < 16; ++value) {
                int32_t total = 0;
                for (int p = 0; p < BLOCK_PIXELS; ++p) total += std::min(others[p], cost[p][value]);
                if (total < deltaError) {
                    deltaError = total;
                    deltas[position] = value;
                }
            }
        }

    // A tie goes to the four-colour form.
    if (deltaError < raisedColourError) {
        if (deltaError >= limit) return false;
        result[0] = CODE14_ESCAPE;
        result[1] = CODE14_DELTA_FORM;
        result[2] = uint8_t(deltas[1] * 16 + deltas[0]);
        result[3] = uint8_t(deltas[3] * 16 + deltas[2]);
        std::memset(result + 4, 0, 16);
        for (int p = 0; p < BLOCK_PIXELS; ++p) {
            const int32_t c[4] = {cost[p][deltas[0]], cost[p][deltas[1]], cost[p][deltas[2]],
                                  cost[p][deltas[3]]};
            putSelector(result + 4, p, smallestPosition(c));
        }
        return true;
    }
    // The raised error is what meets the limit: a true error of 900 counts as 1125 and is refused
    // at 1000.
    if (raisedColourError >= limit) return false;
    for (int i = 0; i < 4; ++i) result[i] = uint8_t(entries[i]);
    std::memset(result + 4, 0, 16);
    for (int p = 0; p < BLOCK_PIXELS; ++p) putSelector(result + 4, p, colourSelectors[p]);
    return true;
}

WorstBlock findWorstBlock(std::span<const int32_t> blockErrors) {
    WorstBlock worst;
    for (size_t k = 0; k < blockErrors.size(); ++k)
        if (blockErrors[k] > worst.error) {
            worst.block = int(k);
            worst.error = blockErrors[k];
        }
    return worst;
}

}  // namespace vyx
