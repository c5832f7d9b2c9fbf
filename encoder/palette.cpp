#include "encoder/palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace vyx {

namespace {

constexpr int ROWS = HISTOGRAM_SIDE * HISTOGRAM_SIDE;  // (red, green) rows of 64 blue cells

// Box costs are single-precision sums of count x squared distance, added cell by cell in the
// order red, green, blue, and the split must reproduce them bit for bit. Done literally, a build
// rescans every cell of a box for each of its up to 189 candidate cuts and every box again before
// each split; that is where nearly all its time goes. The split below gives the same boxes with
// far less work:
//  - A cell whose count is 0 adds +0.0f, which leaves a sum unchanged, so only occupied cells are
//    visited, row by row, starting each row at the box's lowest blue.
//  - Every term is a non-negative integer. A sum whose exact integer value is at most 2^24 is
//    computed without any rounding; any other sum of n terms lies within a relative distance of
//    about n x 2^-24 of its exact value. One scan of a box gives, through its pair counts, the
//    moments of every slice, and from them the exact cost of both parts of every cut. A cut whose
//    lower bound exceeds the best single-precision total found so far cannot win and is never
//    summed; the others are summed exactly as the plain rule sums them (visiting cuts by rising
//    lower bound, so usually only one or two).
//  - A box's cost depends on the box alone, so it is computed once, when the box is made.
//  - The pair counts also give the slice counts of both parts of the chosen cut, so the parts
//    shrink without another scan.

constexpr int64_t EXACT_FLOAT_LIMIT = int64_t(1) << 24;
constexpr double UNIT_ROUNDOFF = 1.0 / 16777216.0;  // 2^-24
constexpr double SAFETY = 1.0 / 1099511627776.0;    // 2^-40, covers the double arithmetic below
constexpr float NO_CUT_YET = 1e19f;

// The occupied cells of the clamped histogram, in cell order, grouped by (red, green) row.
struct OccupiedCells {
    const int32_t* rowStart;
    const uint8_t* blue;
    const int32_t* count;
};

template <class Visit>
void forEachOccupiedCell(const OccupiedCells& cells, const ColourBox& box, Visit&& visit) {
    const uint8_t lowBlue = uint8_t(box.low[2]);
    for (int r = box.low[0]; r <= box.high[0]; ++r)
        for (int g = box.low[1]; g <= box.high[1]; ++g) {
            const int row = r * HISTOGRAM_SIDE + g;
            const uint8_t* first = cells.blue + cells.rowStart[row];
            const uint8_t* last = cells.blue + cells.rowStart[row + 1];
            if (first == last) continue;
            for (int i = int(std::lower_bound(first, last, lowBlue) - cells.blue),
                     end = cells.rowStart[row + 1];
                 i < end; ++i) {
                const int b = cells.blue[i];
                if (b > box.high[2]) break;
                visit(r, g, b, cells.count[i]);
            }
        }
}

int centreOf(const ColourBox& box, int axis) { return (box.low[axis] + box.high[axis]) / 2; }

// The cost of a box exactly as the plain rule adds it up.
float scannedCost(const OccupiedCells& cells, const ColourBox& box) {
    int weight[3][HISTOGRAM_SIDE];
    for (int axis = 0; axis < 3; ++axis) {
        const int centre = centreOf(box, axis);
        for (int v = box.low[axis]; v <= box.high[axis]; ++v)
            weight[axis][v] = (v - centre) * (v - centre);
    }
    float sum = 0.0f;
    forEachOccupiedCell(cells, box, [&](int r, int g, int b, int32_t count) {
        const float term = float(int64_t(count) * (weight[0][r] + weight[1][g] + weight[2][b]));
        sum = sum + term;
    });
    return sum;
}

// Integer moments of a set of cells: total count, number of occupied cells, and per axis the
// count-weighted sums of the coordinate and of its square.
struct Moments {
    int64_t count = 0;
    int64_t occupied = 0;
    int64_t first[3] = {};
    int64_t second[3] = {};

    void add(const Moments& m) {
        count += m.count;
        occupied += m.occupied;
        for (int a = 0; a < 3; ++a) {
            first[a] += m.first[a];
            second[a] += m.second[a];
        }
    }
    void subtract(const Moments& m) {
        count -= m.count;
        occupied -= m.occupied;
        for (int a = 0; a < 3; ++a) {
            first[a] -= m.first[a];
            second[a] -= m.second[a];
        }
    }
    // Exact sum of count x squared distance from the given centre.
    int64_t costAround(const int centre[3]) const {
        int64_t cost = 0;
        for (int a = 0; a < 3; ++a)
            cost += second[a] - 2 * int64_t(centre[a]) * first[a] +
                    int64_t(centre[a]) * centre[a] * count;
        return cost;
    }
};

// Moments of every slice of a box, per axis: slice[axis][v] gathers the cells of the box whose
// coordinate on that axis is v.
struct SliceMoments {
    Moments slice[3][HISTOGRAM_SIDE];
};

// Counts of a box per pair of coordinates: pair (red, green), (red, blue), (green, blue), each
// 64 x 64, the lower axis first. They give every slice's moments, and the slice counts of any
// part of the box cut along one axis, so the parts of a split shrink without another scan.
constexpr int PAIR_ENTRIES = 3 * HISTOGRAM_SIDE * HISTOGRAM_SIDE;

// Entry of the cells at coordinate va on axis a and vb on axis b (a and b differ).
int pairIndex(int a, int va, int b, int vb) {
    if (a > b) {
        std::swap(a, b);
        std::swap(va, vb);
    }
    return ((a + b - 1) * HISTOGRAM_SIDE + va) * HISTOGRAM_SIDE + vb;
}

// One scan of a box: the pair counts and the occupied cells of every slice; the moments of every
// slice follow from the pair counts. Only the occupied cells inside the box are visited.
void measureSlices(const OccupiedCells& cells, const ColourBox& box, SliceMoments& out,
                   int64_t* pairs) {
    int64_t occupied[3][HISTOGRAM_SIDE];
    for (int axis = 0; axis < 3; ++axis)
        for (int v = box.low[axis]; v <= box.high[axis]; ++v) occupied[axis][v] = 0;
    for (int a = 0; a < 2; ++a)
        for (int b = a + 1; b < 3; ++b)
            for (int va = box.low[a]; va <= box.high[a]; ++va)
                for (int vb = box.low[b]; vb <= box.high[b]; ++vb)
                    pairs[pairIndex(a, va, b, vb)] = 0;
    forEachOccupiedCell(cells, box, [&](int r, int g, int b, int32_t count) {
        pairs[pairIndex(0, r, 1, g)] += count;
        pairs[pairIndex(0, r, 2, b)] += count;
        pairs[pairIndex(1, g, 2, b)] += count;
        ++occupied[0][r];
        ++occupied[1][g];
        ++occupied[2][b];
    });
    for (int axis = 0; axis < 3; ++axis)
        for (int v = box.low[axis]; v <= box.high[axis]; ++v) {
            Moments& m = out.slice[axis][v];
            m = Moments{};
            m.occupied = occupied[axis][v];
            for (int other = 0; other < 3; ++other) {
                if (other == axis) continue;
                int64_t count = 0, first = 0, second = 0;
                for (int w = box.low[other]; w <= box.high[other]; ++w) {
                    const int64_t n = pairs[pairIndex(axis, v, other, w)];
                    count += n;
                    first += n * w;
                    second += n * w * w;
                }
                m.count = count;  // the same through either other axis
                m.first[other] = first;
                m.second[other] = second;
            }
            m.first[axis] = m.count * v;
            m.second[axis] = m.count * v * v;
        }
}

Moments boxTotal(const SliceMoments& slices, const ColourBox& box) {
    Moments total;
    for (int v = box.low[0]; v <= box.high[0]; ++v) total.add(slices.slice[0][v]);
    return total;
}

// Moves each bound inwards over empty side slices, never past the opposite bound, in the order
// red low, red high, green low, green high, blue low, blue high. `slice[axis][v]` is the count of
// the box's slice at v. Dropping an empty slice on one axis empties no slice of another axis, so
// the counts taken before shrinking decide every move. A box without any count collapses onto its
// high corner.
void shrinkBox(ColourBox& box, const int64_t slice[3][HISTOGRAM_SIDE]) {
    for (int axis = 0; axis < 3; ++axis) {
        int32_t& low = box.low[axis];
        int32_t& high = box.high[axis];
        while (low < high && slice[axis][low] == 0) ++low;
        while (high > low && slice[axis][high] == 0) --high;
    }
}

// Lower bound on the single-precision sum of the terms of a cell set whose exact integer total is
// `exact`, over `occupied` non-zero-count cells (each term rounded once, each addition once).
double lowerBoundOfSum(int64_t exact, int64_t occupied) {
    if (exact <= EXACT_FLOAT_LIMIT) return double(exact);
    const double g = double(occupied + 1) * UNIT_ROUNDOFF;
    return double(exact) * (1.0 - g / (1.0 - g));
}

// Single-precision cost of a box whose exact integer cost is known.
float costOf(const OccupiedCells& cells, const ColourBox& box, int64_t exact) {
    if (exact <= EXACT_FLOAT_LIMIT) return float(exact);  // no rounding anywhere in the sum
    return scannedCost(cells, box);
}

struct Cut {
    int axis;
    int at;  // the low part ends at this coordinate
    int64_t lowCost, highCost;
    double lowerBound;
};

ColourBox lowPart(const ColourBox& box, int axis, int at) {
    ColourBox part = box;
    part.high[axis] = at;
    return part;
}

ColourBox highPart(const ColourBox& box, int axis, int at) {
    ColourBox part = box;
    part.low[axis] = at + 1;
    return part;
}

// The cut of a box with the smallest cost(low part) + cost(high part), single precision; of
// equal ones the first in the order red, green, blue, lower cut first. False when the box has no
// cut (a single cell).
bool chooseCut(const OccupiedCells& cells, const ColourBox& box, const SliceMoments& slices,
               int& axis, int& at) {
    const Moments whole = boxTotal(slices, box);

    Cut cuts[3 * (HISTOGRAM_SIDE - 1)];
    int count = 0;
    for (int a = 0; a < 3; ++a) {
        Moments low;
        for (int c = box.low[a]; c < box.high[a]; ++c) {
            low.add(slices.slice[a][c]);
            Moments high = whole;
            high.subtract(low);
            int lowCentre[3], highCentre[3];
            for (int k = 0; k < 3; ++k) lowCentre[k] = highCentre[k] = centreOf(box, k);
            lowCentre[a] = (box.low[a] + c) / 2;
            highCentre[a] = (c + 1 + box.high[a]) / 2;
            Cut& cut = cuts[count++];
            cut.axis = a;
            cut.at = c;
            cut.lowCost = low.costAround(lowCentre);
            cut.highCost = high.costAround(highCentre);
            const double bound = lowerBoundOfSum(cut.lowCost, low.occupied) +
                                 lowerBoundOfSum(cut.highCost, high.occupied);
            cut.lowerBound = bound * (1.0 - UNIT_ROUNDOFF) * (1.0 - SAFETY);
        }
    }
    if (count == 0) return false;

    // Visit cuts by rising lower bound; once a bound exceeds the best total found, no later cut
    // can reach it. Among equal totals the earliest cut wins, as in the plain scan.
    int order[3 * (HISTOGRAM_SIDE - 1)];
    for (int i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order, order + count,
                     [&](int x, int y) { return cuts[x].lowerBound < cuts[y].lowerBound; });
    float best = NO_CUT_YET;
    int chosen = -1;
    for (int k = 0; k < count; ++k) {
        const Cut& cut = cuts[order[k]];
        if (chosen >= 0 && cut.lowerBound > double(best)) break;
        const float total = costOf(cells, lowPart(box, cut.axis, cut.at), cut.lowCost) +
                            costOf(cells, highPart(box, cut.axis, cut.at), cut.highCost);
        if (total < best || (total == best && chosen >= 0 && order[k] < chosen)) {
            best = total;
            chosen = order[k];
        }
    }
    if (chosen < 0) return false;  // every total reached the starting best
    axis = cuts[chosen].axis;
    at = cuts[chosen].at;
    return true;
}

// Shrinks a box, given its moments and its slice counts, and returns its single-precision cost.
float shrinkAndCost(const OccupiedCells& cells, ColourBox& box, const Moments& total,
                    const int64_t slice[3][HISTOGRAM_SIDE]) {
    shrinkBox(box, slice);
    const int centre[3] = {centreOf(box, 0), centreOf(box, 1), centreOf(box, 2)};
    return costOf(cells, box, total.costAround(centre));
}

// The same for a box that has not been measured yet.
float measureShrinkAndCost(const OccupiedCells& cells, ColourBox& box, int64_t* pairs) {
    SliceMoments slices;
    measureSlices(cells, box, slices, pairs);
    int64_t slice[3][HISTOGRAM_SIDE];
    for (int axis = 0; axis < 3; ++axis)
        for (int v = box.low[axis]; v <= box.high[axis]; ++v)
            slice[axis][v] = slices.slice[axis][v].count;
    return shrinkAndCost(cells, box, boxTotal(slices, box), slice);
}

// Slice counts and total moments of one part of a measured box cut on `axis`, from the box's
// slice moments and pair counts.
void measurePart(const SliceMoments& slices, const int64_t* pairs, const ColourBox& part, int axis,
                 int64_t slice[3][HISTOGRAM_SIDE], Moments& total) {
    total = Moments{};
    for (int v = part.low[axis]; v <= part.high[axis]; ++v) {
        total.add(slices.slice[axis][v]);
        slice[axis][v] = slices.slice[axis][v].count;
    }
    for (int other = 0; other < 3; ++other) {
        if (other == axis) continue;
        for (int w = part.low[other]; w <= part.high[other]; ++w) {
            int64_t count = 0;
            for (int v = part.low[axis]; v <= part.high[axis]; ++v)
                count += pairs[pairIndex(axis, v, other, w)];
            slice[other][w] = count;
        }
    }
}

}  // namespace

bool beginColourStatistics(ColourStatistics& stats) {
    if (!stats.counts) stats.counts.reset(new (std::nothrow) int32_t[HISTOGRAM_CELLS]);
    if (!stats.rowStart) stats.rowStart.reset(new (std::nothrow) int32_t[ROWS + 1]);
    if (!stats.occupiedBlue) stats.occupiedBlue.reset(new (std::nothrow) uint8_t[HISTOGRAM_CELLS]);
    if (!stats.occupiedCount)
        stats.occupiedCount.reset(new (std::nothrow) int32_t[HISTOGRAM_CELLS]);
    if (!stats.pairCounts) stats.pairCounts.reset(new (std::nothrow) int64_t[PAIR_ENTRIES]);
    if (!stats.counts || !stats.rowStart || !stats.occupiedBlue || !stats.occupiedCount ||
        !stats.pairCounts) {
        endColourStatistics(stats);
        return false;
    }
    std::memset(stats.counts.get(), 0, sizeof(int32_t) * HISTOGRAM_CELLS);
    return true;
}

void addColourStatistics(ColourStatistics& stats, const uint8_t* picture, size_t byteLength) {
    if (!stats.counts) return;
    int32_t* counts = stats.counts.get();
    for (size_t i = 0; i + 3 <= byteLength; i += 3) {
        int32_t& cell = counts[histogramCell(picture[i], picture[i + 1], picture[i + 2])];
        if (cell != std::numeric_limits<int32_t>::max()) ++cell;
    }
}

void endColourStatistics(ColourStatistics& stats) {
    stats.counts.reset();
    stats.rowStart.reset();
    stats.occupiedBlue.reset();
    stats.occupiedCount.reset();
    stats.pairCounts.reset();
}

int32_t clampColourStatistics(ColourStatistics& stats) {
    int32_t* counts = stats.counts.get();
    if (!counts) return 0;
    const float scale = 1.0f / float(HISTOGRAM_CELLS);  // 2^-18, exact
    float sum = 0.0f;
    for (int i = 0; i < HISTOGRAM_CELLS; ++i) sum = sum + float(counts[i]);
    const float mean = sum * scale;
    float deviation = 0.0f;
    for (int i = 0; i < HISTOGRAM_CELLS; ++i) {
        const float d = float(counts[i]) - mean;
        const float square = d * d;
        deviation = deviation + square;
    }
    const float spread = std::sqrt(deviation) * scale;
    const float threeSpreads = 3.0f * spread;
    const float limit = (mean + threeSpreads) + 4.0f;
    // Truncation toward zero; a limit beyond the 32-bit range (possible only with saturated
    // counts) is taken as the largest count.
    const int32_t cap =
        limit >= 2147483648.0f ? std::numeric_limits<int32_t>::max() : int32_t(limit);
    for (int i = 0; i < HISTOGRAM_CELLS; ++i)
        if (counts[i] > cap) counts[i] = cap;
    return cap;
}

void splitColourBoxes(ColourStatistics& stats, ColourBox boxes[PALETTE_ENTRIES]) {
    for (int i = 0; i < PALETTE_ENTRIES; ++i) boxes[i] = ColourBox{{0, 0, 0}, {0, 0, 0}};
    if (!stats.counts || !stats.rowStart || !stats.occupiedBlue || !stats.occupiedCount ||
        !stats.pairCounts) {
        // As an empty histogram: box 0 collapses onto its high corner.
        boxes[0] = ColourBox{{63, 63, 63}, {63, 63, 63}};
        return;
    }

    // Gather the occupied cells, row by row.
    const int32_t* counts = stats.counts.get();
    int32_t* rowStart = stats.rowStart.get();
    uint8_t* blue = stats.occupiedBlue.get();
    int32_t* occupiedCount = stats.occupiedCount.get();
    int32_t occupied = 0;
    for (int row = 0; row < ROWS; ++row) {
        rowStart[row] = occupied;
        const int32_t* cell = counts + row * HISTOGRAM_SIDE;
        for (int b = 0; b < HISTOGRAM_SIDE; ++b)
            if (cell[b] != 0) {
                blue[occupied] = uint8_t(b);
                occupiedCount[occupied] = cell[b];
                ++occupied;
            }
    }
    rowStart[ROWS] = occupied;
    const OccupiedCells cells{rowStart, blue, occupiedCount};

    int64_t* pairs = stats.pairCounts.get();
    // A box's cost is a function of the box alone, so each is computed once, when the box is
    // made; recomputing every cost before every split would change nothing.
    float cost[PALETTE_ENTRIES] = {};
    boxes[0] = ColourBox{{0, 0, 0}, {HISTOGRAM_SIDE - 1, HISTOGRAM_SIDE - 1, HISTOGRAM_SIDE - 1}};
    cost[0] = measureShrinkAndCost(cells, boxes[0], pairs);
    SliceMoments slices;
    for (int n = 1; n < PALETTE_ENTRIES; ++n) {
        // The box of largest cost; the first of equal ones, box 0 when all are 0.
        int a = 0;
        float largest = 0.0f;
        for (int i = 0; i < n; ++i)
            if (cost[i] > largest) {
                largest = cost[i];
                a = i;
            }
        measureSlices(cells, boxes[a], slices, pairs);
        int axis = 0, at = 0;
        if (chooseCut(cells, boxes[a], slices, axis, at)) {
            const ColourBox box = boxes[a];
            boxes[n] = lowPart(box, axis, at);
            boxes[a] = highPart(box, axis, at);
            int64_t slice[3][HISTOGRAM_SIDE];
            Moments total;
            measurePart(slices, pairs, boxes[n], axis, slice, total);
            cost[n] = shrinkAndCost(cells, boxes[n], total, slice);
            measurePart(slices, pairs, boxes[a], axis, slice, total);
            cost[a] = shrinkAndCost(cells, boxes[a], total, slice);
        } else {
            // No cut: box a is a single cell (being tight, it has cuts otherwise, and every
            // total is far below the starting best) and stays; box n keeps its initial single
            // cell (0, 0, 0).
            cost[a] = measureShrinkAndCost(cells, boxes[a], pairs);
            cost[n] = measureShrinkAndCost(cells, boxes[n], pairs);
        }
    }
}

void paletteFromBoxes(const ColourBox boxes[PALETTE_ENTRIES], uint8_t palette[PALETTE_SIZE]) {
    for (int i = 0; i < PALETTE_ENTRIES; ++i)
        for (int axis = 0; axis < 3; ++axis)
            palette[3 * i + axis] = uint8_t((boxes[i].low[axis] + boxes[i].high[axis]) * 2);
}

void sortPaletteDarkToBright(uint8_t palette[PALETTE_SIZE]) {
    uint8_t sorted[PALETTE_SIZE];
    bool taken[PALETTE_ENTRIES] = {};
    for (int k = 0; k < PALETTE_ENTRIES; ++k) {
        int best = -1, bestBrightness = 0;
        for (int i = 0; i < PALETTE_ENTRIES; ++i) {
            if (taken[i]) continue;
            const int r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
            const int brightness = r * r + g * g + b * b;
            if (best < 0 || brightness < bestBrightness) {
                best = i;
                bestBrightness = brightness;
            }
        }
        taken[best] = true;
        std::memcpy(sorted + 3 * k, palette + 3 * best, 3);
    }
    std::memcpy(palette, sorted, sizeof sorted);
}

void buildOptimizedPalette(ColourStatistics& stats, uint8_t palette[PALETTE_SIZE]) {
    clampColourStatistics(stats);
    ColourBox boxes[PALETTE_ENTRIES];
    splitColourBoxes(stats, boxes);
    paletteFromBoxes(boxes, palette);
    sortPaletteDarkToBright(palette);
}

void buildFixedPalette(uint8_t palette[PALETTE_SIZE]) {
    for (int i = 0; i < PALETTE_ENTRIES; ++i) {
        palette[3 * i] = uint8_t((i / 6) % 6 * 255 / 5);
        palette[3 * i + 1] = uint8_t((i / 36) % 6 * 255 / 5);
        palette[3 * i + 2] = uint8_t(i % 6 * 255 / 5);
    }
}

int nearestPaletteIndex(PaletteView palette, int red, int green, int blue) {
    int best = 0, bestDistance = std::numeric_limits<int>::max();
    for (int k = 0; k < PALETTE_ENTRIES; ++k) {
        const uint8_t* entry = palette.colour(k);
        const int dr = red - entry[0], dg = green - entry[1], db = blue - entry[2];
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace vyx
