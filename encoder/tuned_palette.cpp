/*
 * Gathers the colours that occur in pictures and moves a palette towards them. ColourSums::begin
 * must succeed before add counts anything; add can then be called for one picture after another,
 * and refinePalette reads the sums without changing them. While the sums are null, add and
 * refinePalette return without doing anything. The entries stay in double precision from pass to
 * pass and are rounded once, after the last.
 */
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "encoder/palette.h"
#include "encoder/tuned_encoder.h"

namespace vyx {

bool ColourSums::begin() {
    const size_t n = size_t(HISTOGRAM_CELLS) * 4;
    if (!cells) cells.reset(new (std::nothrow) int64_t[n]);
    if (!cells) return false;
    std::memset(cells.get(), 0, n * sizeof(int64_t));
    return true;
}

void ColourSums::add(const uint8_t* picture, size_t byteLength) {
    if (!cells) return;
    for (size_t i = 0; i + 3 <= byteLength; i += 3) {
        const uint8_t* p = picture + i;
        int64_t* cell = cells.get() + size_t(histogramCell(p[0], p[1], p[2])) * 4;
        cell[0] += 1;
        cell[1] += p[0];
        cell[2] += p[1];
        cell[3] += p[2];
    }
}

void refinePalette(const ColourSums& sums, uint8_t palette[PALETTE_SIZE], int passes) {
    if (!sums.cells) return;
    struct Cell {
        double colour[3];
        double weight;
    };
    std::vector<Cell> cells;
    for (int i = 0; i < HISTOGRAM_CELLS; ++i) {
        const int64_t* c = sums.cells.get() + size_t(i) * 4;
        // An empty cell has no mean, and the division below would be by 0. A cell with count 4 and
        // red sum 402 enters at red 100.5 with weight 4.
        if (c[0] == 0) continue;
        const double n = double(c[0]);
        cells.push_back({{double(c[1]) / n, double(c[2]) / n, double(c[3]) / n}, n});
    }
    if (cells.empty()) return;
    double entries[PALETTE_ENTRIES][3];
    for (int e = 0; e < PALETTE_ENTRIES; ++e)
        for (int ch = 0; ch < 3; ++ch) entries[e][ch] = palette[3 * e + ch];
    for (int pass = 0; pass < passes; ++pass) {
        double total[PALETTE_ENTRIES][4] = {};
        for (const Cell& cell : cells) {
            int nearest = 0;
            double smallest = 1e30;
            for (int e = 0; e < PALETTE_ENTRIES; ++e) {
                const double dr = cell.colour[0] - entries[e][0];
                const double dg = cell.colour[1] - entries[e][1];
                const double db = cell.colour[2] - entries[e][2];
                const double d = dr * dr + dg * dg + db * db;
                // The strict comparison gives a tie to the entry of lower index.
                if (d < smallest) {
                    smallest = d;
                    nearest = e;
                }
            }
            for (int ch = 0; ch < 3; ++ch) total[nearest][ch] += cell.weight * cell.colour[ch];
            total[nearest][3] += cell.weight;
        }
        // An entry that no cell chose keeps its colour, as its total weight is 0. Cells of red 10
        // with weight 3 and red 20 with weight 1 move their entry to red 12.5.
        for (int e = 0; e < PALETTE_ENTRIES; ++e)
            if (total[e][3] > 0)
                for (int ch = 0; ch < 3; ++ch) entries[e][ch] = total[e][ch] / total[e][3];
    }
    for (int e = 0; e < PALETTE_ENTRIES; ++e)
        for (int ch = 0; ch < 3; ++ch) {
            const double v = std::floor(entries[e][ch] + 0.5);
            palette[3 * e + ch] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    sortPaletteDarkToBright(palette);
}

}  // namespace vyx
