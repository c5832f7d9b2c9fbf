// The palette split written out in the plainest way: every box cost is a full scan of the box's
// cells, recomputed whenever it is needed, and every shrinking step recounts the box. It is slow
// and obviously faithful to the rule; the tests check the library's fast split against it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/palette.h"
#include "movie/picture.h"

namespace vyx::reference {

// Six bits per axis, red highest: (1, 2, 3) is cell 4096 + 128 + 3 = 4227.
inline int cellIndex(int r, int g, int b) { return r * 4096 + g * 64 + b; }

// Lowers in place every count above mean + 3 spreads + 4, rounded down, and returns that cap. A
// count of one in every cell gives mean 1, spread 0 and a cap of 5. The float sums run in cell
// order, and another order could round differently and move the cap.
inline int32_t clampCounts(int32_t* counts) {
    float sum = 0;
    for (int i = 0; i < HISTOGRAM_CELLS; ++i) sum += counts[i];
    const float mean = sum * (1.0f / 262144.0f);
    float dev = 0;
    for (int i = 0; i < HISTOGRAM_CELLS; ++i) {
        const float d = counts[i] - mean;
        const float dd = d * d;
        dev += dd;
    }
    const float spread = std::sqrt(dev) * (1.0f / 262144.0f);
    const float threeSpreads = 3 * spread;
    const int32_t cap = int32_t(mean + threeSpreads + 4);
    for (int i = 0; i < HISTOGRAM_CELLS; ++i)
        if (counts[i] > cap) counts[i] = cap;
    return cap;
}

// Sums count times squared distance to the box's midpoint, which is rounded down and takes no
// account of where the counts lie. On an axis from 10 to 13 the midpoint is 11, so a count of 4 at
// 13 adds 4 x 4 = 16. Both bounds are inclusive, and a single cell costs 0.
inline float boxCost(const int32_t* counts, const ColourBox& box) {
    const int cr = (box.low[0] + box.high[0]) / 2;
    const int cg = (box.low[1] + box.high[1]) / 2;
    const int cb = (box.low[2] + box.high[2]) / 2;
    float cost = 0;
    for (int r = box.low[0]; r <= box.high[0]; ++r)
        for (int g = box.low[1]; g <= box.high[1]; ++g)
            for (int b = box.low[2]; b <= box.high[2]; ++b) {
                const int dr = std::abs(r - cr), dg = std::abs(g - cg), db = std::abs(b - cb);
                cost += int64_t(counts[cellIndex(r, g, b)]) * (dr * dr + dg * dg + db * db);
            }
    return cost;
}

inline int64_t boxCount(const int32_t* counts, const ColourBox& box) {
    int64_t total = 0;
    for (int r = box.low[0]; r <= box.high[0]; ++r)
        for (int g = box.low[1]; g <= box.high[1]; ++g)
            for (int b = box.low[2]; b <= box.high[2]; ++b) total += counts[cellIndex(r, g, b)];
    return total;
}

// Moves each face inwards while the box still holds its full count. In an empty box nothing stops
// the low faces, so it collapses to the single cell at its high corner.
inline void shrink(const int32_t* counts, ColourBox& box) {
    const int64_t t = boxCount(counts, box);
    for (int axis = 0; axis < 3; ++axis) {
        while (box.low[axis] < box.high[axis]) {
            ColourBox smaller = box;
            ++smaller.low[axis];
            if (boxCount(counts, smaller) != t) break;
            box = smaller;
        }
        while (box.high[axis] > box.low[axis]) {
            ColourBox smaller = box;
            --smaller.high[axis];
            if (boxCount(counts, smaller) != t) break;
            box = smaller;
        }
    }
}

inline void splitBoxes(const int32_t* counts, ColourBox boxes[256]) {
    for (int i = 0; i < 256; ++i) boxes[i] = ColourBox{{0, 0, 0}, {0, 0, 0}};
    boxes[0] = ColourBox{{0, 0, 0}, {63, 63, 63}};
    shrink(counts, boxes[0]);
    int n = 1;
    while (n < 256) {
        int a = 0;
        float largest = 0;
        for (int i = 0; i < n; ++i) {
            const float cost = boxCost(counts, boxes[i]);
            if (cost > largest) {
                largest = cost;
                a = i;
            }
        }
        float best = 1e19f;
        int cutAxis = -1, cutAt = 0;
        for (int axis = 0; axis < 3; ++axis)
            for (int c = boxes[a].low[axis]; c < boxes[a].high[axis]; ++c) {
                ColourBox low = boxes[a], high = boxes[a];
                low.high[axis] = c;
                high.low[axis] = c + 1;
                const float total = boxCost(counts, low) + boxCost(counts, high);
                // The first axis and the lowest position win a tie.
                if (total < best) {
                    best = total;
                    cutAxis = axis;
                    cutAt = c;
                }
            }
        // The part up to the cut goes to the new box and the rest stays in a: 0..63 cut at 20
        // gives 0..20 to n and 21..63 to a. A single cell offers no cut, so cutAxis stays -1 and
        // boxes[n] keeps its initial cell (0, 0, 0).
        if (cutAxis >= 0) {
            boxes[n] = boxes[a];
            boxes[n].high[cutAxis] = cutAt;
            boxes[a].low[cutAxis] = cutAt + 1;
        }
        // Both parts are tightened at once, because later costs are measured from box midpoints
        // and empty margins would shift them.
        shrink(counts, boxes[a]);
        shrink(counts, boxes[n]);
        ++n;
    }
}

inline void buildPalette(int32_t* counts, uint8_t palette[PALETTE_SIZE]) {
    clampCounts(counts);
    ColourBox boxes[256];
    splitBoxes(counts, boxes);
    uint8_t unsorted[PALETTE_SIZE];
    // Twice the sum of the bounds is the midpoint times 4, taking 6-bit levels to bytes: 10 and 13
    // give 46, and 63 twice gives 252, the largest possible.
    for (int i = 0; i < 256; ++i)
        for (int axis = 0; axis < 3; ++axis)
            unsorted[3 * i + axis] = uint8_t((boxes[i].low[axis] + boxes[i].high[axis]) * 2);
    // Selection sort by squared length, smallest first; equal values keep box order because only a
    // smaller v replaces best.
    bool taken[256] = {};
    for (int k = 0; k < 256; ++k) {
        int best = -1, bestValue = 0;
        for (int i = 0; i < 256; ++i) {
            if (taken[i]) continue;
            const int v = unsorted[3 * i] * unsorted[3 * i] +
                          unsorted[3 * i + 1] * unsorted[3 * i + 1] +
                          unsorted[3 * i + 2] * unsorted[3 * i + 2];
            if (best < 0 || v < bestValue) {
                best = i;
                bestValue = v;
            }
        }
        taken[best] = true;
        std::memcpy(palette + 3 * k, unsorted + 3 * best, 3);
    }
}

}  // namespace vyx::reference
