#include "encoder/iframe_encoder.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "encoder/block_error.h"
#include "encoder/block_replace.h"
#include "encoder/block_workers.h"
#include "encoder/detail_layer.h"
#include "encoder/refine_block.h"
#include "encoder/window_search.h"
#include "movie/block_walk.h"
#include "movie/bytes.h"
#include "movie/detail_blocks.h"
#include "movie/format_tables.h"
#include "movie/iframe_blocks.h"

namespace vyx {

namespace {

constexpr int FRAMES = 3;
constexpr int PARTS_BYTES = FRAMES * REFINED_BLOCK_BYTES;  // the data of code 15

// The block error of two blocks. The same sum as the SQUARES lookups give, written with
// multiplications so that the compiler can run it on vectors.
inline int32_t squaredError(const uint8_t* p, const uint8_t* q, int bytes) {
    int32_t sum = 0;
    for (int i = 0; i < bytes; ++i) {
        const int d = p[i] - q[i];
        sum += d * d;
    }
    return sum;
}

inline int32_t groupError(const IFrameBlocks& sources, const IFrameBlocks& candidate) {
    int32_t error = 0;
    for (int f = 0; f < FRAMES; ++f)
        error += squaredError(sources[f].bytes, candidate[f].bytes, RGB_BLOCK_BYTES);
    return error;
}

inline int32_t pixelDistance(const uint8_t* p, const uint8_t* q) { return squaredError(p, q, 3); }

// ---- Motion search.

// The contrast changes of CONTRAST_STEPS, one per distinct [scale][variant] row: variant 1 is no
// change at every scale, and some scaled brightenings coincide (variant 3 at one scale is
// variant 2 at the next). A window's error depends only on the row, so each distinct row is
// searched once per I frame and source picture.
struct ContrastKeys {
    int key[4][4];  // [scale][variant]
    int count;
    uint8_t lut[16][256];  // v -> v + row[v >> 5], clamped
    bool unchanged[16];    // the row changes no value
    // The row's step when it is `step` x (v >> 5) throughout (brightenBytes applies), else 0.
    int linearStep[16];
    // For a row that is k x (v >> 5) throughout (k = linearStep, 0 for no change): the smallest
    // value v + k x (v >> 5) clamps (256 when none does); 0 for any other row.
    int exactBelow[16];
    int unchangedKey;  // the row changing no value (-1 if none)
    // The row of variant 1 at scale 0 (no change), when it appears at every scale (-1 if not).
    int shared;
    // How another row's best error must compare with the shared row's best error B in every
    // scale where it appears, to be chosen there: when it sits at a lower variant in some scale
    // it wins with an error up to B, so errors from B + 1 on cannot matter (slack 1); when it
    // sits only at higher variants it needs an error below B (slack 0).
    int slack[16];
};

const ContrastKeys& contrastKeys() {
    static const ContrastKeys keys = [] {
        ContrastKeys k{};
        const int16_t* rows[16];
        for (int s = 0; s < 4; ++s)
            for (int u = 0; u < 4; ++u) {
                const int16_t* row = CONTRAST_STEPS[s][u];
                int found = 0;
                while (found < k.count && std::memcmp(rows[found], row, 8 * sizeof(int16_t)) != 0)
                    ++found;
                if (found == k.count) {
                    rows[k.count] = row;
                    k.unchanged[k.count] = true;
                    k.linearStep[k.count] = row[1];
                    for (int i = 0; i < 8; ++i)
                        if (row[i] != i * row[1] || row[1] < -64 || row[1] > 64)
                            k.linearStep[k.count] = 0;
                    for (int v = 0; v < 256; ++v) {
                        k.lut[k.count][v] = clampByte(v + row[v >> 5]);
                        if (k.lut[k.count][v] != v) k.unchanged[k.count] = false;
                    }
                    ++k.count;
                }
                k.key[s][u] = found;
            }
        k.unchangedKey = -1;
        for (int key = 0; key < k.count; ++key) {
            if (k.unchanged[key] && k.unchangedKey < 0) k.unchangedKey = key;
            const int step = k.unchanged[key] ? 0 : k.linearStep[key];
            k.exactBelow[key] = 0;
            if (step == 0 && !k.unchanged[key]) continue;
            int v = 0;
            while (v < 256 && v + step * (v >> 5) >= 0 && v + step * (v >> 5) <= 255) ++v;
            k.exactBelow[key] = v;
        }
        k.shared = k.key[0][1];
        int sharedVariant[4];
        for (int s = 0; s < 4; ++s) {
            sharedVariant[s] = -1;
            for (int u = 0; u < 4; ++u)
                if (k.key[s][u] == k.shared && sharedVariant[s] < 0) sharedVariant[s] = u;
            if (sharedVariant[s] < 0) k.shared = -1;
        }
        for (int key = 0; key < k.count; ++key) {
            k.slack[key] = 0;
            for (int s = 0; s < 4 && k.shared >= 0; ++s)
                for (int u = 0; u < sharedVariant[s]; ++u)
                    if (k.key[s][u] == key) k.slack[key] = 1;
        }
        return k;
    }();
    return keys;
}

// Side of the area every window of one block position lies in: displacements -7 to +8.
constexpr int REGION_SIDE = BLOCK_SIDE + 15;
constexpr int REGION_BYTES = REGION_SIDE * REGION_SIDE * 3;

// The motion search work of one block position: the windows inside the picture in displacement
// order, the area around the block of A and B under each contrast change (made when first
// needed), and the best window of each I frame per source picture and contrast change.
//
// A best window is only searched for below a bound, since errors at or above it cannot change
// the outcome: `limit`, the error a motion candidate has to beat (an I frame's error alone must
// already be below it for the three to be), and for the other rows the shared row's best error
// (with its slack), since that row competes in every scale. A search that finds nothing below
// its bound records MOTION_START_ERROR: that row is never chosen, which is what the full search
// would decide as well.
struct MotionWork {
    const IFrameBlocks* sources;
    ConstRgbPicture frames[2];  // A, B
    int left, top;
    int32_t limit;
    int regionLeft, regionTop, regionWidth, regionHeight;
    int windows;
    uint8_t windowIndex[256];    // displacement index m
    uint16_t windowOffset[256];  // its top-left byte in a region
    bool regionReady[2][16];
    bool momentsReady[2][FRAMES];
    WindowMoments moments[2][FRAMES];  // of the unchanged row's windows
    bool searched[2][FRAMES][16];
    int32_t bestError[2][FRAMES][16];
    uint8_t bestIndex[2][FRAMES][16];
    uint8_t regions[2][16][REGION_BYTES];
};

void beginMotionWork(MotionWork& work, const IFrameInputs& at, const IFrameBlocks& sources) {
    const int W = at.frameA.width, H = at.frameA.height, left = at.left, top = at.top;
    work.sources = &sources;
    work.frames[0] = at.frameA;
    work.frames[1] = at.frameB;
    work.left = left;
    work.top = top;
    work.limit = MOTION_START_ERROR;
    work.regionLeft = left - 7 < 0 ? 0 : left - 7;
    work.regionTop = top - 7 < 0 ? 0 : top - 7;
    work.regionWidth = (left + 16 > W ? W : left + 16) - work.regionLeft;
    work.regionHeight = (top + 16 > H ? H : top + 16) - work.regionTop;
    work.windows = 0;
    for (int m = 0; m < 256; ++m) {
        const int dx = IFRAME_MOTION_STEPS[m & 15], dy = IFRAME_MOTION_STEPS[m >> 4];
        if (!displacedBlockInside(W, H, left, top, dx, dy)) continue;
        work.windowIndex[work.windows] = uint8_t(m);
        work.windowOffset[work.windows] = uint16_t(
            ((top + dy - work.regionTop) * work.regionWidth + left + dx - work.regionLeft) * 3);
        ++work.windows;
    }
    std::memset(work.regionReady, 0, sizeof work.regionReady);
    std::memset(work.searched, 0, sizeof work.searched);
    std::memset(work.momentsReady, 0, sizeof work.momentsReady);
}

const uint8_t* motionRegion(MotionWork& work, int source, int key) {
    uint8_t* region = work.regions[source][key];
    if (!work.regionReady[source][key]) {
        const uint8_t* lut = contrastKeys().lut[key];
        const bool unchanged = contrastKeys().unchanged[key];  // plain row copies then
        const int rowBytes = work.regionWidth * 3;
        for (int y = 0; y < work.regionHeight; ++y) {
            const uint8_t* from = work.frames[source].pixel(work.regionTop + y, work.regionLeft);
            uint8_t* to = region + y * rowBytes;
            if (unchanged)
                std::memcpy(to, from, size_t(rowBytes));
            else if (const int step = contrastKeys().linearStep[key]; step != 0)
                brightenBytes(from, to, rowBytes, step);
            else
                for (int i = 0; i < rowBytes; ++i) to[i] = lut[from[i]];
        }
        work.regionReady[source][key] = true;
    }
    return region;
}

// The first window of smallest error for I frame f from one source picture under one contrast
// row, if that error is below the bound. For a row k x (v >> 5) the errors of windows no value
// of which the row clamps follow from the unchanged windows' moments (WindowMoments), shared by
// every such row; only the clamped windows are summed from the brightened area
// (bestWindowSearch). Other rows search the brightened area alone.
void searchWindows(MotionWork& work, int source, int f, int key) {
    if (work.searched[source][f][key]) return;
    const ContrastKeys& keys = contrastKeys();
    int32_t bound = work.limit;
    if (keys.shared >= 0 && key != keys.shared) {
        searchWindows(work, source, f, keys.shared);
        const int64_t shared = int64_t(work.bestError[source][f][keys.shared]) + keys.slack[key];
        if (shared < bound) bound = int32_t(shared);
    }
    const int stride = work.regionWidth * 3;
    const RgbBlock& s = (*work.sources)[f];
    const BestWindowSearch find = bestWindowSearch();
    int32_t best = MOTION_START_ERROR;
    int w = -1;
    if (keys.exactBelow[key] == 0 || keys.unchangedKey < 0) {
        w = find(motionRegion(work, source, key), stride, work.windowOffset, work.windows, s, bound,
                 &best);
    } else {
        // Windows without a clamped value from the unchanged row's moments; the others from
        // the brightened area.
        WindowMoments& moments = work.moments[source][f];
        if (!work.momentsReady[source][f]) {
            // Steps and largest values are those of the windows alone: made once per source.
            int other = 0;
            while (other < FRAMES && !work.momentsReady[source][other]) ++other;
            if (other < FRAMES) {
                const WindowMoments& from = work.moments[source][other];
                std::memcpy(moments.steps, from.steps, size_t(work.windows) * sizeof(int32_t));
                std::memcpy(moments.largest, from.largest, size_t(work.windows));
            }
            windowMomentsOf()(motionRegion(work, source, keys.unchangedKey), stride,
                              work.windowOffset, work.windows, s, other == FRAMES, moments);
            work.momentsReady[source][f] = true;
        }
        const int32_t k = keys.unchanged[key] ? 0 : keys.linearStep[key];
        const int exactBelow = keys.exactBelow[key];
        int32_t found = bound;
        {
            int32_t error = 0;
            const int v = firstBrightenedMinimum()(moments, work.windows, k, exactBelow, &error);
            if (v >= 0 && error < bound) {
                found = error;
                w = v;
            }
        }
        uint16_t clampedOffsets[256];
        uint8_t clampedWindows[256];
        int clamped = 0;
        if (exactBelow < 256)
            for (int v = 0; v < work.windows; ++v)
                if (moments.largest[v] >= exactBelow) {
                    clampedOffsets[clamped] = work.windowOffset[v];
                    clampedWindows[clamped++] = uint8_t(v);
                }
        if (clamped > 0) {
            // The first clamped window of smallest error, as good as the best so far at least;
            // it wins over that one when better, or as good and earlier.
            int32_t error = 0;
            const int c = find(motionRegion(work, source, key), stride, clampedOffsets, clamped, s,
                               w >= 0 ? found + 1 : found, &error);
            if (c >= 0 && (error < found || clampedWindows[c] < w)) {
                found = error;
                w = clampedWindows[c];
            }
        }
        if (w >= 0) best = found;
    }
    work.searched[source][f][key] = true;
    work.bestError[source][f][key] = best;
    work.bestIndex[source][f][key] = w >= 0 ? work.windowIndex[w] : 0;
}

// Source picture of I frame f (0 to 2) for motion type t (code t + 1): 0 for A, 1 for B.
inline int motionSource(int type, int f) { return motionCopiesFromB(type + 1, f) ? 1 : 0; }

// A scale whose partial sum already reaches the work's limit cannot give the candidate, so its
// remaining I frames are not searched; the returned error is then at least the limit.
int32_t searchMotionType(MotionWork& work, int type, uint8_t data[4]) {
    const ContrastKeys& keys = contrastKeys();
    int64_t bestSum = MOTION_START_ERROR;
    for (int s = 0; s < 4; ++s) {
        uint8_t scaleData[4] = {0, 0, 0, 0};
        int64_t sum = 0;
        for (int f = 0; f < FRAMES && sum < work.limit; ++f) {
            const int source = motionSource(type, f);
            int32_t best = MOTION_START_ERROR;
            int bestVariant = 0;
            uint8_t bestIndex = 0;
            for (int u = 0; u < 4; ++u) {
                const int key = keys.key[s][u];
                searchWindows(work, source, f, key);
                if (work.bestError[source][f][key] < best) {
                    best = work.bestError[source][f][key];
                    bestVariant = u;
                    bestIndex = work.bestIndex[source][f][key];
                }
            }
            scaleData[0] = uint8_t(scaleData[0] | bestVariant << (2 * f));
            scaleData[f + 1] = bestIndex;
            sum += best;
        }
        if (sum < work.limit && sum < bestSum) {
            bestSum = sum;
            scaleData[0] = uint8_t(scaleData[0] | s << 6);
            std::memcpy(data, scaleData, 4);
        }
    }
    return int32_t(bestSum);
}

// The three windows that motion type `type` with `data` takes, from the searched regions.
void motionBlocks(MotionWork& work, int type, const uint8_t data[4], IFrameBlocks& out) {
    const int scale = data[0] >> 6;
    const int stride = work.regionWidth * 3;
    for (int f = 0; f < FRAMES; ++f) {
        const int key = contrastKeys().key[scale][(data[0] >> (2 * f)) & 3];
        const uint8_t* region = motionRegion(work, motionSource(type, f), key);
        const int x = work.left + IFRAME_MOTION_STEPS[data[f + 1] & 15] - work.regionLeft;
        const int y = work.top + IFRAME_MOTION_STEPS[data[f + 1] >> 4] - work.regionTop;
        for (int r = 0; r < BLOCK_SIDE; ++r)
            std::memcpy(out[f].bytes + 24 * r, region + (y + r) * stride + x * 3, 24);
    }
}

// ---- Bitmap candidates.

// Redrawn I frame (0 = I1, 1 = I2, 2 = I3) of codes 6 to 14, and the detail code of its bitmap.
inline int redrawnFrame(int code) {
    const int group = (code - 6) / 3;
    return group == 0 ? 0 : group == 1 ? 2 : 1;
}
inline int bitmapDetailCode(int code) { return 13 - (code - 6) % 3; }

// ---- The quadrant search's palette loop.

// Per palette entry, option 3's cost summed over the 12 quadrants, each held to the quadrant's
// cheapest other option: sum(s^2) - 2 P sum(s) + 16 P^2 per quadrant, from its sums. The entries
// are the inner loop, over the palette in planes, so that the compiler runs it on vectors;
// integer sums that cannot overflow, the same for any vector width.
struct QuadrantCosts {
    int32_t keep[12];
    int32_t sums[12][3];
    int32_t squares[12];
};
struct PalettePlanes {
    int32_t red[256], green[256], blue[256], power[256];  // power: 16 (R^2 + G^2 + B^2)
};

[[gnu::always_inline]] inline void sumQuadrantTotals(const PalettePlanes& p, const QuadrantCosts& q,
                                                     int32_t totals[256]) {
    for (int e = 0; e < 256; ++e) totals[e] = 0;
    for (int n = 0; n < 12; ++n) {
        const int32_t r = -2 * q.sums[n][0], g = -2 * q.sums[n][1], b = -2 * q.sums[n][2];
        const int32_t squares = q.squares[n], keep = q.keep[n];
        for (int e = 0; e < 256; ++e) {
            const int32_t cost =
                squares + r * p.red[e] + g * p.green[e] + b * p.blue[e] + p.power[e];
            totals[e] += cost < keep ? cost : keep;
        }
    }
}

void plainQuadrantTotals(const PalettePlanes& p, const QuadrantCosts& q, int32_t totals[256]) {
    sumQuadrantTotals(p, q, totals);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2"))) void avx2QuadrantTotals(const PalettePlanes& p,
                                                        const QuadrantCosts& q,
                                                        int32_t totals[256]) {
    sumQuadrantTotals(p, q, totals);
}
#endif

// The AVX2 form where the processor has it, unless the tests asked for the plain forms.
void quadrantTotals(const PalettePlanes& p, const QuadrantCosts& q, int32_t totals[256]) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && !plainWindowSearchInUse()) return avx2QuadrantTotals(p, q, totals);
#endif
    plainQuadrantTotals(p, q, totals);
}

}  // namespace

int32_t searchQuadrantColours(const RgbBlock& a, const IFrameBlocks& blends,
                              const IFrameBlocks& sources, PaletteView palette, uint8_t data[4]) {
    const PickedColours colours = pickColours(a);
    // Options 0 to 2 do not depend on the palette entry: the cheapest of them per quadrant is
    // found once; option 3's cost comes from the quadrant's sums (sumQuadrantTotals).
    QuadrantCosts q;
    uint8_t keepOption[12];
    for (int f = 0; f < FRAMES; ++f)
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const int n = 4 * f + quadrant;
            const int row0 = (quadrant >> 1) * 4, column0 = (quadrant & 1) * 4;
            int32_t cost[3] = {0, 0, 0};
            q.sums[n][0] = q.sums[n][1] = q.sums[n][2] = 0;
            q.squares[n] = 0;
            for (int r = row0; r < row0 + 4; ++r)
                for (int c = column0; c < column0 + 4; ++c) {
                    const uint8_t* s = sources[f].pixel(r, c);
                    cost[0] += pixelDistance(s, blends[f].pixel(r & ~1, c & ~1));
                    cost[1] += pixelDistance(s, colours.light);
                    cost[2] += pixelDistance(s, colours.dark);
                    for (int ch = 0; ch < 3; ++ch) {
                        q.sums[n][ch] += s[ch];
                        q.squares[n] += s[ch] * s[ch];
                    }
                }
            int option = 0;
            if (cost[1] < cost[option]) option = 1;
            if (cost[2] < cost[option]) option = 2;
            q.keep[n] = cost[option];
            keepOption[n] = uint8_t(option);
        }

    PalettePlanes planes;
    for (int entry = 0; entry < 256; ++entry) {
        const uint8_t* P = palette.colour(entry);
        planes.red[entry] = P[0];
        planes.green[entry] = P[1];
        planes.blue[entry] = P[2];
        planes.power[entry] = 16 * (P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    }
    int32_t totals[256];
    quadrantTotals(planes, q, totals);
    // The lowest entry of the smallest total wins.
    int32_t best = QUADRANT_START_ERROR;
    int bestEntry = -1;
    for (int entry = 0; entry < 256; ++entry)
        if (totals[entry] < best) {
            best = totals[entry];
            bestEntry = entry;
        }
    if (bestEntry < 0) return best;  // cannot happen: every total is below the start value
    const uint8_t* P = palette.colour(bestEntry);
    const int32_t pp = 16 * (P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    data[0] = uint8_t(bestEntry);
    for (int f = 0; f < FRAMES; ++f) {
        uint8_t selectors = 0;
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const int n = 4 * f + quadrant;
            const int32_t cost =
                q.squares[n] -
                2 * (P[0] * q.sums[n][0] + P[1] * q.sums[n][1] + P[2] * q.sums[n][2]) + pp;
            const int option = cost < q.keep[n] ? 3 : keepOption[n];
            selectors = uint8_t(selectors | option << (2 * quadrant));
        }
        data[f + 1] = selectors;
    }
    return best;
}

int32_t searchIFrameMotion(int type, const IFrameInputs& at, const IFrameBlocks& sources,
                           uint8_t data[4]) {
    MotionWork work;
    beginMotionWork(work, at, sources);
    return searchMotionType(work, type, data);
}

IFrameChoice chooseIFrameCode(const IFrameInputs& at, const IFrameBlocks& sources,
                              PaletteView palette, int32_t ioffsetLevel, IFrameBlocks* judged) {
    const RgbBlock &a = at.A, &b = at.B;
    IFrameBlocks blends;
    iframeBlends(a, b, blends);

    IFrameChoice best;
    best.error = groupError(sources, blends);
    if (judged) *judged = blends;
    auto take = [&](int code, const uint8_t data[4], int32_t error) {
        best.code = code;
        std::memcpy(best.data, data, 4);
        best.length = 4;
        best.error = error;
    };

    uint8_t data[4];
    if (best.error != 0) {
        const int32_t error = searchQuadrantColours(a, blends, sources, palette, data);
        if (error < best.error) {
            take(5, data, error);
            if (judged) applyQuadrantColours(a, b, data, palette, *judged);
        }
    }

    if (best.error != 0) {
        PickedColours colours[FRAMES];
        for (int f = 0; f < FRAMES; ++f) colours[f] = pickColours(blends[f]);
        for (int code = 6; code <= 14 && best.error != 0; ++code) {
            const int f = redrawnFrame(code);
            chooseBitmap(bitmapDetailCode(code), sources[f], blends[f], colours[f], data);
            IFrameBlocks redrawn;
            applyRedrawnIFrame(code, a, b, data, redrawn);
            const int32_t error = groupError(sources, redrawn);
            if (error <= best.error) {
                take(code, data, error);
                if (judged) *judged = redrawn;
            }
        }
    }

    if (best.error != 0 && best.error > ioffsetLevel) {
        MotionWork work;
        beginMotionWork(work, at, sources);
        for (int type = 0; type < 4 && best.error != 0 && best.error > ioffsetLevel; ++type) {
            work.limit = best.error;
            const int32_t error = searchMotionType(work, type, data);
            if (error < best.error) {
                take(type + 1, data, error);
                if (judged) motionBlocks(work, type, data, *judged);
            }
        }
    }
    return best;
}

bool iFrameGroupFits(const EncoderState& state, const IFrameGroup& group, size_t outSize) {
    const int width = state.width, height = state.height;
    if (width < BLOCK_SIDE || height < BLOCK_SIDE || width % BLOCK_SIDE != 0 ||
        height % BLOCK_SIDE != 0 || !state.paletteDistances)
        return false;
    const ConstRgbPicture frame{nullptr, width, height};
    if (!frame.sameSize(group.a) || !frame.sameSize(group.b)) return false;
    for (const ConstRgbPicture& source : group.sources)
        if (!frame.sameSize(source)) return false;
    return outSize >= maxPayloadSize(BlockCoding::IFrame, frame.blockCount());
}

int32_t encodeIFrames(EncoderState& state, const IFrameGroup& group, PaletteView palette,
                      int32_t budget, const SearchLevels& levels, std::span<uint8_t> out) {
    if (!state.blockErrors || !iFrameGroupFits(state, group, out.size())) return ENCODE_FAILED;
    const ConstRgbPicture frame{nullptr, state.width, state.height};
    const int blocksPerRow = frame.blocksPerRow();
    const int blockCount = frame.blockCount();
    out = out.first(maxPayloadSize(BlockCoding::IFrame, blockCount));
    const std::span<int32_t> blockErrors(state.blockErrors.get(), size_t(blockCount));

    RgbBlock A, B;
    IFrameBlocks S;
    // Loads the blocks of position k; returns what the codes there draw from.
    auto load = [&](int k) {
        const int bx = k % blocksPerRow, by = k / blocksPerRow;
        loadBlock(group.a, bx, by, A);
        loadBlock(group.b, bx, by, B);
        for (int f = 0; f < FRAMES; ++f) loadBlock(group.sources[f], bx, by, S[f]);
        return IFrameInputs{A, B, group.a, group.b, bx * BLOCK_SIDE, by * BLOCK_SIDE};
    };

    // Pass 1: every position gets the best of the candidate list. The choices depend only on
    // the group's pictures: with more than one thread they are made in any order into one slot
    // per position, then written in position order.
    BlockCodeWriter writer(out.data(), out.size());
    const int threads = resolveThreadCount(state.threads);
    std::unique_ptr<IFrameChoice[]> choices;
    if (threads > 1) choices.reset(new (std::nothrow) IFrameChoice[size_t(blockCount)]);
    if (choices) {
        forEachBlockRange(blockCount, threads, [&](int begin, int end) {
            RgbBlock a, b;
            IFrameBlocks s;
            for (int k = begin; k < end; ++k) {
                const int bx = k % blocksPerRow, by = k / blocksPerRow;
                loadBlock(group.a, bx, by, a);
                loadBlock(group.b, bx, by, b);
                for (int f = 0; f < FRAMES; ++f) loadBlock(group.sources[f], bx, by, s[f]);
                choices[size_t(k)] =
                    chooseIFrameCode({a, b, group.a, group.b, bx * BLOCK_SIDE, by * BLOCK_SIDE}, s,
                                     palette, levels.ioffset);
            }
        });
        for (int k = 0; k < blockCount; ++k) {
            const IFrameChoice& choice = choices[size_t(k)];
            if (!writer.add(choice.code, choice.data, choice.length)) return ENCODE_FAILED;
            blockErrors[size_t(k)] = choice.error;
        }
    } else {
        for (int k = 0; k < blockCount; ++k) {
            const IFrameChoice choice = chooseIFrameCode(load(k), S, palette, levels.ioffset);
            if (!writer.add(choice.code, choice.data, choice.length)) return ENCODE_FAILED;
            blockErrors[size_t(k)] = choice.error;
        }
    }
    size_t length = writer.length();

    // Pass 2: the worst positions, worst first, each at most once, while a whole code 15 still
    // fits below the budget.
    const PaletteDistances& distances = *state.paletteDistances;
    const auto hasRoom = [&] { return int64_t(length) + PARTS_BYTES < int64_t(budget); };
    const auto refine = [&](const WorstBlock& worst) {
        load(worst.block);
        uint8_t parts[PARTS_BYTES];
        const bool refined = refineBlock(distances, parts, S[0], A, palette, worst.error) &&
                             refineBlock(distances, parts + 20, S[1], A, palette, worst.error) &&
                             refineBlock(distances, parts + 40, S[2], B, palette, worst.error);
        return !refined || replaceBlockCode(out, length, blockCount, BlockCoding::IFrame,
                                            worst.block, 15, parts);
    };
    if (!refineWorstBlocks(blockErrors, 3 * int64_t(levels.improve), hasRoom, refine)) return ENCODE_FAILED;
    return int32_t(length);
}

}  // namespace vyx
