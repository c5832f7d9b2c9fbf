/*
 * Finds low-error 20-byte codings of a block, then picks one candidate per block so that the total
 * length fits a byte budget. Both block searches fill a table cost[value][pixel], let
 * coordinatePasses improve four starting values, and write the selectors along with the error they
 * give. CandidateTable keeps, for each block, the candidates that no other one matches or beats in
 * both length and error. chooseWithinBudget weighs error against length with a single multiplier
 * for all blocks, found by bisection. A successful reset must come before any offer.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "encoder/base_layer.h"
#include "encoder/block_error.h"
#include "encoder/nearest_colours.h"
#include "encoder/palette.h"
#include "encoder/tuned_encoder.h"
#include "movie/bytes.h"
#include "movie/format_tables.h"

namespace vyx {

namespace {

// Selector byte p / 4 holds pixel p in bits 2 (p mod 4) and 2 (p mod 4) + 1.
inline void putSelector(uint8_t* selectors, int p, int selector) {
    // Ors into the byte, so callers clear the 16 selector bytes first. Pixel 6 with selector 2
    // adds 2 << 4 = 32 to byte 1.
    selectors[p >> 2] = uint8_t(selectors[p >> 2] | selector << (2 * (p & 3)));
}

// Position (0 to 3) of the smallest of four values, the lowest position on ties.
inline int smallestOfFour(int32_t a, int32_t b, int32_t c, int32_t d) {
    int best = 0;
    int32_t value = a;
    if (b < value) best = 1, value = b;
    if (c < value) best = 2, value = c;
    if (d < value) best = 3;
    return best;
}

constexpr int MAX_PASSES = 4;

// Coordinate passes over four positions of a cost table cost[value][pixel] with `values` values:
// each position tries every value with the other three fixed; a strictly smaller total replaces.
// Stops after a pass that changes nothing. Returns the total.
template <int Values>
int32_t coordinatePasses(const int32_t (&cost)[Values][BLOCK_PIXELS], int chosen[4]) {
    // The first total always replaces this, so the starting chosen[0] has no influence; the other
    // three starting values do. Afterwards it is the total of the current four values.
    int32_t best = INT32_MAX;
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        bool changed = false;
        for (int position = 0; position < 4; ++position) {
            // With the best of the three fixed positions known per pixel, trying a value takes one
            // comparison per pixel.
            int32_t others[BLOCK_PIXELS];
            for (int p = 0; p < BLOCK_PIXELS; ++p) {
                int32_t m = INT32_MAX;
                for (int i = 0; i < 4; ++i)
                    if (i != position) m = std::min(m, cost[chosen[i]][p]);
                others[p] = m;
            }
            for (int value = 0; value < Values; ++value) {
                int32_t total = 0;
                const int32_t* row = cost[value];
                for (int p = 0; p < BLOCK_PIXELS; ++p) total += std::min(others[p], row[p]);
                if (total < best) {
                    best = total;
                    if (chosen[position] != value) changed = true;
                    chosen[position] = value;
                }
            }
        }
        // The second pass always runs, since position 0 was first settled against starting values
        // that the other positions may since have replaced.
        if (!changed && pass > 0) break;
    }
    return best;
}

}  // namespace

int32_t searchPaletteBlock(const RgbBlock& S, PaletteView palette,
                           const PaletteDistances& distances, uint8_t out[TUNED_BLOCK_BYTES]) {
    // 256 x 64 counts of 4 bytes are 64 KB, kept off the stack; each thread has its own table,
    // refilled on every call.
    static thread_local int32_t cost[PALETTE_ENTRIES][BLOCK_PIXELS];
    for (int e = 0; e < PALETTE_ENTRIES; ++e) {
        const uint8_t* colour = palette.colour(e);
        for (int p = 0; p < BLOCK_PIXELS; ++p) cost[e][p] = pixelError(S.bytes + 3 * p, colour);
    }
    // Start where the fixed encoder's index search ends.
    uint8_t indices[BLOCK_PIXELS];
    nearestPaletteIndices(palette, S.bytes, BLOCK_PIXELS, indices);
    uint16_t start[4] = {0, 0, 0, 0};
    chooseFourColours(distances, indices, start);
    int entries[4] = {start[0], start[1], start[2], start[3]};
    // The returned total is ignored because the escape handling below may change an entry; the
    // error is summed again from the final entries.
    coordinatePasses(cost, entries);
    // The first entry must not read as the escape byte.
    if (entries[0] == CODE14_ESCAPE) {
        // Swapping is free because selectors are worked out afterwards: (255, 255, 12, 255)
        // becomes (12, 255, 255, 255). If all four are 255, the first becomes 254 and pixels can
        // still take 255 from another position, so the error cannot rise.
        int j = 1;
        while (j < 4 && entries[j] == CODE14_ESCAPE) ++j;
        if (j < 4)
            std::swap(entries[0], entries[j]);
        else
            entries[0] = CODE14_ESCAPE - 1;
    }
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(entries[i]);
    std::memset(out + 4, 0, 16);
    int32_t error = 0;
    for (int p = 0; p < BLOCK_PIXELS; ++p) {
        const int32_t c[4] = {cost[entries[0]][p], cost[entries[1]][p], cost[entries[2]][p],
                              cost[entries[3]][p]};
        const int s = smallestOfFour(c[0], c[1], c[2], c[3]);
        putSelector(out + 4, p, s);
        error += c[s];
    }
    return error;
}

int32_t searchDeltaBlock(const RgbBlock& S, const RgbBlock& R, uint8_t out[TUNED_BLOCK_BYTES]) {
    int32_t cost[16][BLOCK_PIXELS];
    for (int p = 0; p < BLOCK_PIXELS; ++p) {
        const uint8_t* s = S.bytes + 3 * p;
        const uint8_t* r = R.bytes + 3 * p;
        for (int d = 0; d < 16; ++d) {
            const int step = DELTA_STEPS[d];
            cost[d][p] = squaredDifference(clampByte(r[0] + step), s[0]) +
                         squaredDifference(clampByte(r[1] + step), s[1]) +
                         squaredDifference(clampByte(r[2] + step), s[2]);
        }
    }
    int deltas[4] = {5, 7, 9, 11};  // -4, -1, 2, 6: small steps around no change
    coordinatePasses(cost, deltas);
    out[0] = CODE14_ESCAPE;
    out[1] = CODE14_DELTA_FORM;
    // Two indices per byte, the lower position in the low half: 5, 7, 9, 11 would give 7 x 16 + 5
    // = 117 and 11 x 16 + 9 = 185.
    out[2] = uint8_t(deltas[1] * 16 + deltas[0]);
    out[3] = uint8_t(deltas[3] * 16 + deltas[2]);
    std::memset(out + 4, 0, 16);
    int32_t error = 0;
    for (int p = 0; p < BLOCK_PIXELS; ++p) {
        const int32_t c[4] = {cost[deltas[0]][p], cost[deltas[1]][p], cost[deltas[2]][p],
                              cost[deltas[3]][p]};
        const int s = smallestOfFour(c[0], c[1], c[2], c[3]);
        putSelector(out + 4, p, s);
        error += c[s];
    }
    return error;
}

// Drops earlier contents by zeroing the counts. After false there is no candidate array, so offer
// must not be called.
bool CandidateTable::reset(int blocks, int perBlock) {
    blocks_ = blocks;
    perBlock_ = perBlock;
    const size_t n = size_t(blocks) * size_t(perBlock);
    items_.reset(new (std::nothrow) RateCandidate[n]);
    if (!items_) return false;
    counts_.assign(size_t(blocks), 0);
    return true;
}

// False means only that the list is full and the candidate was not stored; a beaten or equal one
// is dropped with true. To (length 10, error 500) and (20, 300), offering (15, 300) removes the
// second and is appended.
bool CandidateTable::offer(int k, const RateCandidate& c) {
    RateCandidate* list = items_.get() + size_t(k) * size_t(perBlock_);
    int& count = counts_[size_t(k)];
    for (int i = 0; i < count; ++i)
        if (list[i].length <= c.length && list[i].error <= c.error) return true;  // beaten
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (!(c.length <= list[i].length && c.error <= list[i].error)) list[kept++] = list[i];
    count = kept;
    // Still full here means nothing was removed above, so a refusal loses no stored candidate.
    if (count == perBlock_) return false;
    list[count++] = c;
    return true;
}

// Step 0 gives 1, and every RATE_STEPS_PER_OCTAVE steps double the multiplier.
double rateStepMultiplier(int step) { return std::exp2(double(step) / RATE_STEPS_PER_OCTAVE); }

// Returns fixedBytes plus the chosen lengths, which exceeds the budget when even the shortest
// candidates do not fit. A block without candidates adds nothing and gets index 0, so callers must
// check for an empty list before using it.
int64_t chooseWithinBudget(const CandidateTable& table, int64_t fixedBytes, int64_t budget,
                           std::vector<int>& chosen, RateCurve* curve) {
    chosen.assign(size_t(table.blocks()), 0);
    // Overwrites `chosen` on every call, so the last call decides the result.
    const auto pick = [&](double lambda) {
        int64_t bytes = fixedBytes;
        for (int k = 0; k < table.blocks(); ++k) {
            const std::span<const RateCandidate> list = table.of(k);
            int best = 0;
            double bestCost = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                // For (length 10, error 500) and (20, 300), lambda 0 takes the second, lambda 30
                // the first (800 against 900), and lambda 20 ties at 700, where the shorter wins.
                const double cost = double(list[i].error) + lambda * list[i].length;
                if (i == 0 || cost < bestCost ||
                    (cost == bestCost && list[i].length < list[size_t(best)].length)) {
                    best = int(i);
                    bestCost = cost;
                }
            }
            chosen[size_t(k)] = best;
            if (!list.empty()) bytes += list[size_t(best)].length;
        }
        return bytes;
    };
    // Above this every block takes its shortest candidate: errors differ by less than it.
    constexpr double CHEAPEST = 1e9;
    // The smallest multiplier whose bytes fit `limit`.
    const auto fitting = [&](double limit) {
        if (pick(0) <= limit) return 0.0;
        double low = 0, high = CHEAPEST;
        if (pick(high) > limit) return high;
        // `low` is always too long and `high` always fits, as bytes never grow with the
        // multiplier. Sixty halvings narrow 1e9 to about 1e-9.
        for (int i = 0; i < 60; ++i) {
            const double middle = (low + high) / 2;
            if (pick(middle) <= limit)
                high = middle;
            else
                low = middle;
        }
        return high;
    };
    if (curve)
        for (int j = 0; j < RATE_STEPS; ++j) {
            // Adds to the curve, so one curve can gather several tables. This pick must precede
            // the error sum, which reads `chosen`.
            curve->bytes[j] += pick(rateStepMultiplier(j));
            double error = 0;
            for (int k = 0; k < table.blocks(); ++k)
                if (!table.of(k).empty()) error += table.of(k)[size_t(chosen[size_t(k)])].error;
            curve->error[j] += error;
        }
    // Picks once more because the last bisection trial may have been a multiplier that did not
    // fit.
    return pick(fitting(double(budget)));
}

}  // namespace vyx
