#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "encoder/base_layer.h"
#include "encoder/block_error.h"
#include "encoder/block_workers.h"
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
// Entries the coordinate passes try: those within NEAR_FACTOR x d + NEAR_SLACK of some pixel
// whose nearest entry lies at squared distance d.
constexpr int32_t NEAR_FACTOR = 4, NEAR_SLACK = 64;

// Coordinate passes over four positions of a cost table cost[value][pixel] with `values` values:
// each position tries every value with the other three fixed; a strictly smaller total replaces.
// Stops after a pass that changes nothing. Returns the total.
int32_t coordinatePasses(const int32_t (*cost)[BLOCK_PIXELS], int values, int chosen[4]) {
    int32_t best = INT32_MAX;
    for (int pass = 0; pass < MAX_PASSES; ++pass) {
        bool changed = false;
        for (int position = 0; position < 4; ++position) {
            int32_t others[BLOCK_PIXELS];
            for (int p = 0; p < BLOCK_PIXELS; ++p) {
                int32_t m = INT32_MAX;
                for (int i = 0; i < 4; ++i)
                    if (i != position) m = std::min(m, cost[chosen[i]][p]);
                others[p] = m;
            }
            for (int value = 0; value < values; ++value) {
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
        if (!changed && pass > 0) break;
    }
    return best;
}

// cost[e][p] = the squared distance of pixel p of S to palette entry e, for all 256 entries;
// nearest[p] the least of them and index[p] the first entry at it.
void fillPaletteCosts(const RgbBlock& S, PaletteView palette,
                      int32_t (&cost)[PALETTE_ENTRIES][BLOCK_PIXELS], int32_t* nearest,
                      int32_t* index) {
#if defined(__SSE2__)
    // The channels of the pixels as 16-bit lanes, eight pixels a vector: (a - b)^2 pairs summed
    // by madd give the same integers as the table of squares.
    alignas(16) int16_t planes[3][BLOCK_PIXELS];
    for (int p = 0; p < BLOCK_PIXELS; ++p)
        for (int c = 0; c < 3; ++c) planes[c][p] = S.bytes[3 * p + c];
    const __m128i zero = _mm_setzero_si128();
    for (int p = 0; p < BLOCK_PIXELS; ++p) nearest[p] = INT32_MAX, index[p] = 0;
    const auto keepNearest = [&](int p, __m128i d, __m128i e) {
        __m128i* at = reinterpret_cast<__m128i*>(nearest + p);
        __m128i* of = reinterpret_cast<__m128i*>(index + p);
        const __m128i m = _mm_loadu_si128(at);
        const __m128i less = _mm_cmplt_epi32(d, m);
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(less, d), _mm_andnot_si128(less, m)));
        _mm_storeu_si128(of, _mm_or_si128(_mm_and_si128(less, e),
                                          _mm_andnot_si128(less, _mm_loadu_si128(of))));
    };
    for (int e = 0; e < PALETTE_ENTRIES; ++e) {
        const __m128i entry = _mm_set1_epi32(e);
        const uint8_t* colour = palette.colour(e);
        const __m128i r = _mm_set1_epi16(colour[0]), g = _mm_set1_epi16(colour[1]),
                      b = _mm_set1_epi16(colour[2]);
        for (int p = 0; p < BLOCK_PIXELS; p += 8) {
            const auto load = [&](int c) {
                return _mm_load_si128(reinterpret_cast<const __m128i*>(planes[c] + p));
            };
            const __m128i dr = _mm_sub_epi16(load(0), r), dg = _mm_sub_epi16(load(1), g),
                          db = _mm_sub_epi16(load(2), b);
            const __m128i rgLo = _mm_unpacklo_epi16(dr, dg), rgHi = _mm_unpackhi_epi16(dr, dg);
            const __m128i bLo = _mm_unpacklo_epi16(db, zero), bHi = _mm_unpackhi_epi16(db, zero);
            const __m128i lo =
                _mm_add_epi32(_mm_madd_epi16(rgLo, rgLo), _mm_madd_epi16(bLo, bLo));
            const __m128i hi =
                _mm_add_epi32(_mm_madd_epi16(rgHi, rgHi), _mm_madd_epi16(bHi, bHi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cost[e] + p), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cost[e] + p + 4), hi);
            keepNearest(p, lo, entry);
            keepNearest(p + 4, hi, entry);
        }
    }
#else
    for (int p = 0; p < BLOCK_PIXELS; ++p) nearest[p] = INT32_MAX, index[p] = 0;
    for (int e = 0; e < PALETTE_ENTRIES; ++e) {
        const uint8_t* colour = palette.colour(e);
        for (int p = 0; p < BLOCK_PIXELS; ++p) {
            cost[e][p] = pixelError(S.bytes + 3 * p, colour);
            if (cost[e][p] < nearest[p]) nearest[p] = cost[e][p], index[p] = e;
        }
    }
#endif
}

}  // namespace

int32_t searchPaletteBlock(const RgbBlock& S, PaletteView palette,
                           const PaletteDistances& distances, uint8_t out[TUNED_BLOCK_BYTES]) {
    static thread_local int32_t cost[PALETTE_ENTRIES][BLOCK_PIXELS];
    alignas(16) int32_t nearest[BLOCK_PIXELS], index[BLOCK_PIXELS];
    fillPaletteCosts(S, palette, cost, nearest, index);
    uint8_t indices[BLOCK_PIXELS];
    for (int p = 0; p < BLOCK_PIXELS; ++p) indices[p] = uint8_t(index[p]);
    // Start where the fixed encoder's choice of four from those ends.
    uint16_t start[4] = {0, 0, 0, 0};
    chooseFourColours(distances, indices, start);
    // The passes try the entries that come within NEAR_FACTOR of some pixel's nearest distance
    // (and the start): an entry farther from every pixel seldom serves.
    for (int p = 0; p < BLOCK_PIXELS; ++p) nearest[p] = NEAR_FACTOR * nearest[p] + NEAR_SLACK;
    bool tried[PALETTE_ENTRIES] = {};
    for (const uint16_t e : start) tried[e] = true;
    for (int e = 0; e < PALETTE_ENTRIES; ++e) {
        int near = 0;
        for (int p = 0; p < BLOCK_PIXELS; ++p) near |= cost[e][p] <= nearest[p];
        tried[e] = tried[e] || near;
    }
    static thread_local int32_t triedCost[PALETTE_ENTRIES][BLOCK_PIXELS];
    int triedEntry[PALETTE_ENTRIES];
    int count = 0;
    int entries[4] = {};
    for (int e = 0; e < PALETTE_ENTRIES; ++e) {
        if (!tried[e]) continue;
        for (int i = 0; i < 4; ++i)
            if (start[i] == e) entries[i] = count;
        std::memcpy(triedCost[count], cost[e], sizeof cost[e]);
        triedEntry[count++] = e;
    }
    coordinatePasses(triedCost, count, entries);
    for (int& entry : entries) entry = triedEntry[entry];
    // The first entry must not read as the escape byte.
    if (entries[0] == CODE14_ESCAPE) {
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

bool PaletteSearchMemo::reset(int blocks) {
    try {
        entries_.assign(size_t(std::max(blocks, 0)), Entry{});
    } catch (const std::bad_alloc&) {
        entries_.clear();
        return false;
    }
    return true;
}

int32_t PaletteSearchMemo::search(int k, const RgbBlock& S, PaletteView palette,
                                  const PaletteDistances& distances,
                                  uint8_t out[TUNED_BLOCK_BYTES]) {
    // FNV-1a over the block's bytes, 64 bits: a changed block all but surely hashes otherwise.
    uint64_t hash = 14695981039346656037ull;
    for (const uint8_t byte : S.bytes) hash = (hash ^ byte) * 1099511628211ull;
    Entry& entry = entries_[size_t(k)];
    if (entry.error >= 0 && entry.hash == hash) {
        std::memcpy(out, entry.bytes, TUNED_BLOCK_BYTES);
        return entry.error;
    }
    const int32_t error = searchPaletteBlock(S, palette, distances, out);
    entry.hash = hash;
    entry.error = error;
    std::memcpy(entry.bytes, out, TUNED_BLOCK_BYTES);
    return error;
}

int32_t searchDeltaBlock(const RgbBlock& S, const RgbBlock& R, uint8_t out[TUNED_BLOCK_BYTES]) {
    alignas(16) int32_t cost[16][BLOCK_PIXELS];
#if defined(__SSE2__)
    // As the scalar form below, eight pixels a vector: the reference's channels moved by the step
    // and held to 0..255 in 16-bit lanes, their squared differences summed in pairs by madd.
    alignas(16) int16_t source[3][BLOCK_PIXELS], reference[3][BLOCK_PIXELS];
    for (int p = 0; p < BLOCK_PIXELS; ++p)
        for (int c = 0; c < 3; ++c) {
            source[c][p] = S.bytes[3 * p + c];
            reference[c][p] = R.bytes[3 * p + c];
        }
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
    for (int d = 0; d < 16; ++d) {
        const __m128i step = _mm_set1_epi16(int16_t(DELTA_STEPS[d]));
        for (int p = 0; p < BLOCK_PIXELS; p += 8) {
            __m128i diff[3];
            for (int c = 0; c < 3; ++c) {
                const __m128i r =
                    _mm_load_si128(reinterpret_cast<const __m128i*>(reference[c] + p));
                const __m128i moved = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(r, step), zero), top);
                diff[c] = _mm_sub_epi16(
                    moved, _mm_load_si128(reinterpret_cast<const __m128i*>(source[c] + p)));
            }
            const __m128i rgLo = _mm_unpacklo_epi16(diff[0], diff[1]);
            const __m128i rgHi = _mm_unpackhi_epi16(diff[0], diff[1]);
            const __m128i bLo = _mm_unpacklo_epi16(diff[2], zero);
            const __m128i bHi = _mm_unpackhi_epi16(diff[2], zero);
            _mm_store_si128(reinterpret_cast<__m128i*>(cost[d] + p),
                            _mm_add_epi32(_mm_madd_epi16(rgLo, rgLo), _mm_madd_epi16(bLo, bLo)));
            _mm_store_si128(reinterpret_cast<__m128i*>(cost[d] + p + 4),
                            _mm_add_epi32(_mm_madd_epi16(rgHi, rgHi), _mm_madd_epi16(bHi, bHi)));
        }
    }
#else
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
#endif
    int deltas[4] = {5, 7, 9, 11};  // -4, -1, 2, 6: small steps around no change
    coordinatePasses(cost, 16, deltas);
    out[0] = CODE14_ESCAPE;
    out[1] = CODE14_DELTA_FORM;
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

int64_t chooseWithinBudget(const CandidateTable& table, int64_t fixedBytes, int64_t budget,
                           std::vector<int>& chosen, RateCurve* curve, int threads) {
    chosen.assign(size_t(table.blocks()), 0);
    const auto pickInto = [&](double lambda, std::vector<int>& chosen) {
        int64_t bytes = fixedBytes;
        for (int k = 0; k < table.blocks(); ++k) {
            const std::span<const RateCandidate> list = table.of(k);
            int best = 0;
            double bestCost = 0;
            for (size_t i = 0; i < list.size(); ++i) {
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
    const auto pick = [&](double lambda) { return pickInto(lambda, chosen); };
    // Above this every block takes its shortest candidate: errors differ by less than it.
    constexpr double CHEAPEST = 1e9;
    // The smallest multiplier whose bytes fit `limit`.
    const auto fitting = [&](double limit) {
        if (pick(0) <= limit) return 0.0;
        double low = 0, high = CHEAPEST;
        if (pick(high) > limit) return high;
        for (int i = 0; i < 60; ++i) {
            const double middle = (low + high) / 2;
            if (pick(middle) <= limit)
                high = middle;
            else
                low = middle;
        }
        return high;
    };
    // The ladder's steps are independent: each on its own thread, into its own slot, so the
    // curve is the same for any number of threads.
    if (curve)
        forEachBlockRange(RATE_STEPS, threads, [&](int begin, int end) {
            std::vector<int> stepChosen(size_t(table.blocks()), 0);
            for (int j = begin; j < end; ++j) {
                curve->bytes[j] += pickInto(rateStepMultiplier(j), stepChosen);
                double error = 0;
                for (int k = 0; k < table.blocks(); ++k)
                    if (!table.of(k).empty())
                        error += table.of(k)[size_t(stepChosen[size_t(k)])].error;
                curve->error[j] += error;
            }
        });
    return pick(fitting(double(budget)));
}

}  // namespace vyx
