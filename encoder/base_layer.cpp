#include "encoder/base_layer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "movie/format_tables.h"
#include "movie/index_coding.h"

namespace vyx {

namespace {

constexpr int FOUR_COLOUR_START_BEST = 12582912;
constexpr uint32_t HALF_RES_START_BEST = 16777216;
constexpr int SAME_PLACE = 14;  // distance code of a same-place run (a skip for the player)

// The quarter of a pixel, 0 to 3 for quarter-refresh sub-codes 3 to 6: even rows and even
// columns, even rows and odd columns, odd rows and even columns, odd rows and odd columns.
int quarterOf(int pixel) { return 2 * ((pixel >> 3) & 1) + (pixel & 1); }

// Error of a set of four entries over a block.
int fourColourError(const PaletteDistances& distances, const uint8_t block[64],
                    const uint16_t entries[4]) {
    int error = 0;
    for (int p = 0; p < 64; ++p) {
        const uint16_t* row = distances.row(block[p]);
        error += std::min(std::min(row[entries[0]], row[entries[1]]),
                          std::min(row[entries[2]], row[entries[3]]));
    }
    return error;
}

// Selector of every pixel: the position of the nearest entry, the lower one on equal distance.
void writeFourColourBlock(const PaletteDistances& distances, const uint8_t block[64],
                          const uint16_t entries[4], IndexBlockWriter& writer,
                          uint8_t rebuilt[64]) {
    const uint8_t colours[4] = {uint8_t(entries[0]), uint8_t(entries[1]), uint8_t(entries[2]),
                                uint8_t(entries[3])};
    uint8_t selectors[64];
    for (int p = 0; p < 64; ++p) {
        const uint16_t* row = distances.row(block[p]);
        int selector = 0;
        for (int i = 1; i < 4; ++i)
            if (row[entries[i]] < row[entries[selector]]) selector = i;
        selectors[p] = uint8_t(selector);
        rebuilt[p] = colours[selector];
    }
    writer.fourColours(colours, selectors);
}

// Longest length code whose run fits `matching` equal pixels, where a run may reach past the end
// of the block (`remaining` pixels left); -1 when not even the shortest fits.
int longestLengthCode(int matching, int remaining) {
    for (int code = 15; code >= 0; --code)
        if (std::min<int>(LZ_LENGTHS[code], remaining) <= matching) return code;
    return -1;
}

// error[v] += weight x min(cap, row[v]) for every v: the innermost loop of the four-colour search.
// Kept out of line, where the compiler knows the two arrays apart and emits plain vector code.
[[gnu::noinline]] void addCappedDistances(uint32_t* __restrict error,
                                          const uint16_t* __restrict row, uint16_t cap,
                                          uint16_t weight) {
    for (int v = 0; v < 256; ++v) {
        const uint16_t d = row[v] < cap ? row[v] : cap;
        error[v] += uint32_t(d) * weight;
    }
}

// out[v] = a[v] + b[v] + c[v] + d[v], the distances of every index to the four pixels of a cell;
// returns the smallest of them. Four running minima keep the loop free of a long dependency.
[[gnu::noinline]] uint32_t sumFourRows(uint32_t* __restrict out, const uint16_t* __restrict a,
                                       const uint16_t* __restrict b, const uint16_t* __restrict c,
                                       const uint16_t* __restrict d) {
    for (int v = 0; v < 256; ++v) out[v] = uint32_t(a[v]) + b[v] + c[v] + d[v];
    uint32_t m[4] = {HALF_RES_START_BEST, HALF_RES_START_BEST, HALF_RES_START_BEST,
                     HALF_RES_START_BEST};
    for (int v = 0; v < 256; v += 4)
        for (int i = 0; i < 4; ++i) m[i] = std::min(m[i], out[v + i]);
    return std::min(std::min(m[0], m[1]), std::min(m[2], m[3]));
}

}  // namespace

int packIndexBlock(const uint8_t block[64], const uint8_t previousBlock[64], uint8_t* out,
                   int limit) {
    int n = 0;
    out[n++] = block[0];
    int openRun = -1;  // position in `out` of the open literal run's header byte
    int p = 1;
    while (p < 64 && n <= limit) {
        const int remaining = 64 - p;
        int distanceCode = -1, lengthCode = -1;
        int matching = 0;
        while (matching < remaining && block[p + matching] == previousBlock[p + matching])
            ++matching;
        const int samePlace = longestLengthCode(matching, remaining);
        if (samePlace >= 0) {
            distanceCode = SAME_PLACE;
            lengthCode = samePlace;
        }
        for (int d = 0; d < 14; ++d) {
            const int distance = LZ_DISTANCES[d];
            if (p < distance) break;  // distances rise with the code
            matching = 0;
            while (matching < remaining && block[p + matching] == block[p + matching - distance])
                ++matching;
            const int code = longestLengthCode(matching, remaining);
            if (code >= 0 && (lengthCode < 0 || LZ_LENGTHS[code] > LZ_LENGTHS[lengthCode])) {
                distanceCode = d;
                lengthCode = code;
            }
        }
        if (lengthCode >= 0) {
            out[n++] = uint8_t(distanceCode * 16 + lengthCode);
            p += LZ_LENGTHS[lengthCode];
            openRun = -1;
        } else {
            if (openRun < 0 || out[openRun] == 0xFF) {
                openRun = n;
                out[n++] = 0xEF;
            }
            ++out[openRun];
            out[n++] = block[p++];
        }
    }
    return n;
}

int chooseFourColours(const PaletteDistances& distances, const uint8_t block[64],
                      uint16_t entries[4]) {
    for (int i = 0; i < 4; ++i) entries[i] &= 0xFF;

    // Pixels of equal index contribute equally: work on the distinct indices with their counts.
    uint8_t value[64];
    uint32_t count[64];
    int distinct = 0;
    int8_t slot[256];
    std::memset(slot, -1, sizeof slot);
    for (int p = 0; p < 64; ++p) {
        if (slot[block[p]] < 0) {
            slot[block[p]] = int8_t(distinct);
            value[distinct] = block[p];
            count[distinct] = 0;
            ++distinct;
        }
        ++count[slot[block[p]]];
    }

    for (int pass = 0; pass < 2; ++pass)
        for (int position = 0; position < 4; ++position) {
            // error[v] = error of the set with v in this position and the other three as they are:
            // each distinct index u adds count(u) x min(its distance to the other three, D(v, u)).
            uint32_t error[256] = {};
            for (int u = 0; u < distinct; ++u) {
                const uint16_t* row = distances.row(value[u]);
                uint16_t others = 0xFFFF;
                for (int i = 0; i < 4; ++i)
                    if (i != position) others = std::min(others, row[entries[i]]);
                addCappedDistances(error, row, others, uint16_t(count[u]));
            }
            uint32_t best = FOUR_COLOUR_START_BEST;
            int bestValue = entries[position];
            for (int v = 0; v < 256; ++v)
                if (error[v] < best) {
                    best = error[v];
                    bestValue = v;
                }
            entries[position] = uint16_t(bestValue);
        }
    // A first byte of 0xFF would announce a sub-code; the two entries trade places instead.
    // (Entries 0 and 1 cannot both be 255: a repeated entry never beats a lower value strictly.)
    if (entries[0] == 255) std::swap(entries[0], entries[1]);
    return fourColourError(distances, block, entries);
}

int chooseHalfResColours(const PaletteDistances& distances, const uint8_t block[64],
                         uint8_t cells[16], int limit) {
    int total = 0;
    for (int k = 0; k < 16; ++k) {
        const int corner = 16 * (k / 4) + 2 * (k % 4);
        uint32_t sum[256];
        // The lowest index of the smallest sum (every sum is below the starting best of
        // HALF_RES_START_BEST, so some index always replaces it).
        const uint32_t best =
            sumFourRows(sum, distances.row(block[corner]), distances.row(block[corner + 1]),
                        distances.row(block[corner + 8]), distances.row(block[corner + 9]));
        int bestValue = 0;
        while (sum[bestValue] != best) ++bestValue;
        cells[k] = uint8_t(bestValue);
        total += int(best);
        if (total > limit) break;
    }
    return total;
}

namespace {

// How far a block has moved from the previous one: the palette distances of its pixels, summed
// over the block and over each quarter.
struct BlockChange {
    int whole = 0;
    int quarter[4] = {0, 0, 0, 0};
};

BlockChange measureChange(const PaletteDistances& distances, const uint8_t current[64],
                          const uint8_t previous[64]) {
    BlockChange change;
    for (int p = 0; p < 64; ++p) {
        const int d = distances(previous[p], current[p]);
        change.whole += d;
        change.quarter[quarterOf(p)] += d;
    }
    return change;
}

// A changed block that neither is one colour nor packs small: the form of least error among
// unchanged, the four quarter refreshes, the 2x2 cells and four colours. `rebuilt` holds the
// block on entry and what the player rebuilds on return.
void writeLossyBlock(const PaletteDistances& distances, const uint8_t current[64],
                     const uint8_t previous[64], const BlockChange& change, uint16_t fourColours[4],
                     IndexBlockWriter& writer, uint8_t rebuilt[64]) {
    const int fourColourError = chooseFourColours(distances, current, fourColours);
    int quarterError[4];
    for (int q = 0; q < 4; ++q) quarterError[q] = change.whole - change.quarter[q];
    // The 2x2 cells are written only with an error below that of unchanged and of every quarter
    // and no larger than that of four colours; once their running error passes that, the rest of
    // them need not be searched.
    const int halfResLimit =
        std::min({fourColourError, change.whole - 1, quarterError[0] - 1, quarterError[1] - 1,
                  quarterError[2] - 1, quarterError[3] - 1});
    uint8_t cells[16];
    const int halfResError = chooseHalfResColours(distances, current, cells, halfResLimit);
    const int smallest = std::min({fourColourError, halfResError, change.whole, quarterError[0],
                                   quarterError[1], quarterError[2], quarterError[3]});
    // First of equal errors in the order: unchanged, quarters 3 to 6, 2x2 cells, four colours.
    // (Unchanged cannot actually win here: with a change above 0, some quarter holds part of it,
    // and refreshing that quarter leaves less.)
    if (change.whole == smallest) {
        writer.unchanged();
        std::memcpy(rebuilt, previous, 64);
    } else if (const int* q = std::find(quarterError, quarterError + 4, smallest);
               q != quarterError + 4) {
        const int quarter = int(q - quarterError);
        writer.quarter(quarter, current);
        for (int p = 0; p < 64; ++p)
            if (quarterOf(p) != quarter) rebuilt[p] = previous[p];
    } else if (halfResError == smallest) {
        writer.halfResolution(cells);
        for (int p = 0; p < 64; ++p) rebuilt[p] = cells[4 * (p / 16) + (p % 8) / 2];
    } else {
        writeFourColourBlock(distances, current, fourColours, writer, rebuilt);
    }
}

// One block of the base layer: the exact forms where they apply (unchanged, one colour, packed in
// at most MAX_WRITTEN_PACKED_BYTES), else the lossy ones. `rebuilt` receives what the player
// rebuilds.
void writeBaseBlock(const PaletteDistances& distances, const uint8_t current[64],
                    const uint8_t previous[64], uint16_t fourColours[4], IndexBlockWriter& writer,
                    uint8_t rebuilt[64]) {
    const BlockChange change = measureChange(distances, current, previous);
    std::memcpy(rebuilt, current, 64);
    if (change.whole == 0) {
        // Unchanged. The player keeps the previous indices, which differ from these at most in
        // entries of identical colour; the picture takes them so that it matches the player's
        // index for index.
        writer.unchanged();
        std::memcpy(rebuilt, previous, 64);
        return;
    }
    if (std::all_of(current, current + 64, [&](uint8_t v) { return v == current[0]; })) {
        writer.solid(current[0]);
        return;
    }
    uint8_t packed[MAX_PACKED_INDEX_BLOCK_BYTES];
    const int n = packIndexBlock(current, previous, packed, MAX_WRITTEN_PACKED_BYTES);
    if (n <= MAX_WRITTEN_PACKED_BYTES)
        writer.runs(packed, size_t(n));
    else
        writeLossyBlock(distances, current, previous, change, fourColours, writer, rebuilt);
}

}  // namespace

int32_t encodeBaseLayer(EncoderState& state, const uint8_t palette[PALETTE_SIZE], int w, int h,
                        uint8_t* basePicture, const uint8_t* previousBase, uint8_t* out) {
    if (w <= 0 || h <= 0 || w % 8 != 0 || h % 8 != 0) return ENCODE_FAILED;
    if (!ensurePaletteDistances(state)) return ENCODE_FAILED;
    PaletteDistances& distances = *state.paletteDistances;
    fillPaletteDistances(distances, palette);

    uint16_t fourColours[4] = {0, 0, 0, 0};  // carried from one four-colour search to the next
    // Every block the coder writes fits in MAX_BASE_BLOCK_BYTES.
    IndexBlockWriter writer(out, size_t(w / 8) * size_t(h / 8) * MAX_BASE_BLOCK_BYTES);
    for (int by = 0; by < h / 8; ++by)
        for (int bx = 0; bx < w / 8; ++bx) {
            uint8_t* picture = basePicture + size_t(by) * 8 * size_t(w) + size_t(bx) * 8;
            const uint8_t* before = previousBase + size_t(by) * 8 * size_t(w) + size_t(bx) * 8;
            uint8_t current[64], previous[64], rebuilt[64];
            for (int r = 0; r < 8; ++r) {
                std::memcpy(current + 8 * r, picture + size_t(r) * w, 8);
                std::memcpy(previous + 8 * r, before + size_t(r) * w, 8);
            }
            writeBaseBlock(distances, current, previous, fourColours, writer, rebuilt);
            for (int r = 0; r < 8; ++r) std::memcpy(picture + size_t(r) * w, rebuilt + 8 * r, 8);
        }
    return int32_t(writer.length());
}

}  // namespace vyx
