/*
 * Averages a box of source pixels into each target pixel, unless area reduction is on for the
 * thread and succeeds. Bottom-up pictures take the same path, then have their rows reversed in
 * place.
 */
#include "compressor/box_resampling.h"

#include <algorithm>
#include <cstddef>

#include "compressor/area_reduction.h"

namespace vyx {

void resampleBoxAverage(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                        int targetWidth, int targetHeight) {
    // When reduceByArea fails it has left the target untouched, and the boxes below fill it
    // instead.
    if (areaReductionInEffect() &&
        reduceByArea(source, sourceWidth, sourceHeight, target, targetWidth, targetHeight))
        return;
    for (int i = 0; i < targetHeight; ++i) {
        // Each box ends where the next begins: 5 rows into 3 give [0, 1), [1, 3) and [3, 5).
        const int64_t firstRow = int64_t(sourceHeight) * i / targetHeight;
        const int64_t endRow = int64_t(sourceHeight) * (i + 1) / targetHeight;
        for (int j = 0; j < targetWidth; ++j) {
            const int64_t firstColumn = int64_t(sourceWidth) * j / targetWidth;
            const int64_t endColumn = int64_t(sourceWidth) * (j + 1) / targetWidth;
            uint32_t sum[3] = {0, 0, 0};
            uint32_t count = 0;
            for (int64_t l = firstRow; l < endRow; ++l) {
                const int64_t row = std::min<int64_t>(std::max<int64_t>(l, 0), sourceHeight - 1);
                for (int64_t m = firstColumn; m < endColumn; ++m) {
                    const int64_t column =
                        std::min<int64_t>(std::max<int64_t>(m, 0), sourceWidth - 1);
                    const uint8_t* px =
                        source + (size_t(row) * size_t(sourceWidth) + size_t(column)) * 3;
                    sum[0] += px[0];
                    sum[1] += px[1];
                    sum[2] += px[2];
                    ++count;
                }
            }
            // Enlarging leaves some boxes empty, as 2 columns into 4 do for j = 0 and 2; the
            // divisor 1 then gives 0.
            if (count == 0) count = 1;
            uint8_t* out = target + (size_t(i) * size_t(targetWidth) + size_t(j)) * 3;
            for (int ch = 0; ch < 3; ++ch) out[ch] = uint8_t(sum[ch] / count);
        }
    }
}

void resampleFromBottomUp(const uint8_t* bottomUp, int sourceWidth, int sourceHeight,
                          uint8_t* picture, int width, int height) {
    // Turning the rows first would move the box edges, which round down from the first stored row:
    // 5 rows into 3 average one source row for the picture's bottom row, two for its top.
    resampleBoxAverage(bottomUp, sourceWidth, sourceHeight, picture, width, height);
    const size_t stride = size_t(width) * 3;
    for (int i = 0; i < height / 2; ++i)
        std::swap_ranges(picture + size_t(i) * stride, picture + size_t(i + 1) * stride,
                         picture + size_t(height - 1 - i) * stride);
}

}  // namespace vyx
