// The movie palette: the fixed 6x6x6 colour cube, or a palette built from the colours of the
// source pictures by a variance-driven split of a 64x64x64 colour histogram; and the rule that
// maps a colour to its nearest palette entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "movie/picture.h"

namespace vyx {

constexpr int PALETTE_ENTRIES = 256;
constexpr int HISTOGRAM_SIDE = 64;
constexpr int HISTOGRAM_CELLS = HISTOGRAM_SIDE * HISTOGRAM_SIDE * HISTOGRAM_SIDE;

// Cell of a colour: each component reduced to its top 6 bits, red outermost.
constexpr int histogramCell(int red, int green, int blue) {
    return (red >> 2) * 4096 + (green >> 2) * 64 + (blue >> 2);
}

// Colour statistics of one compression job, owned by the caller: the histogram of signed 32-bit
// counts and the working memory of buildOptimizedPalette (the occupied cells, grouped by their
// (red, green) row, and per-box count tables), all allocated by beginColourStatistics and
// released by endColourStatistics or when the record goes.
struct ColourStatistics {
    std::unique_ptr<int32_t[]> counts;         // HISTOGRAM_CELLS entries
    std::unique_ptr<int32_t[]> rowStart;       // 4097 entries: occupied cells of row r*64+g
    std::unique_ptr<uint8_t[]> occupiedBlue;   // blue coordinate of each occupied cell
    std::unique_ptr<int32_t[]> occupiedCount;  // count of each occupied cell
    std::unique_ptr<int64_t[]> pairCounts;     // counts of a box per pair of axes, 3 x 64 x 64
};

// Allocates the statistics (if not yet allocated) and sets every count to 0; false when the
// memory cannot be had.
[[nodiscard]] bool beginColourStatistics(ColourStatistics& stats);

// Counts every whole 3-byte pixel (red, green, blue) of the picture. Counts saturate at the
// largest 32-bit value instead of overflowing.
void addColourStatistics(ColourStatistics& stats, const uint8_t* picture, size_t byteLength);

// Releases the statistics.
void endColourStatistics(ColourStatistics& stats);

// Clamps the histogram, splits it into 256 boxes, writes one entry per box and sorts the entries
// from dark to bright. The histogram is left clamped. Statistics that were never begun count as
// an empty histogram.
void buildOptimizedPalette(ColourStatistics& stats, uint8_t palette[PALETTE_SIZE]);

// Entry i: red ((i / 6) mod 6) x 51, green ((i / 36) mod 6) x 51, blue (i mod 6) x 51.
void buildFixedPalette(uint8_t palette[PALETTE_SIZE]);

// The entry with the smallest squared RGB distance to (red, green, blue); ties go to the lowest
// index.
int nearestPaletteIndex(PaletteView palette, int red, int green, int blue);

// ---- The steps of buildOptimizedPalette, for callers that need them one by one.

// A box of histogram cells, bounds inclusive, in the order red, green, blue.
struct ColourBox {
    int32_t low[3];
    int32_t high[3];
};

// Limits every count to mean + 3 x spread + 4 (computed in single precision, spread being the
// square root of the summed squared deviations divided by the number of cells) and returns
// that limit.
int32_t clampColourStatistics(ColourStatistics& stats);

// Splits the (clamped) histogram into 256 boxes, largest cost first. Boxes that were never made
// stay (0, 0, 0, 0, 0, 0).
void splitColourBoxes(ColourStatistics& stats, ColourBox boxes[PALETTE_ENTRIES]);

// Entry i = twice the sum of the two bounds of box i on each axis.
void paletteFromBoxes(const ColourBox boxes[PALETTE_ENTRIES], uint8_t palette[PALETTE_SIZE]);

// Stable sort by red^2 + green^2 + blue^2, smallest first.
void sortPaletteDarkToBright(uint8_t palette[PALETTE_SIZE]);

}  // namespace vyx
