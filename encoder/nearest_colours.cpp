#include "encoder/nearest_colours.h"

#include <algorithm>

namespace vyx {

void nearestPaletteIndices(PaletteView palette, const uint8_t* rgb, size_t count,
                           uint8_t* indices) {
    // Single precision holds every value here exactly (channel differences up to 255, distances
    // up to 3 x 255^2 < 2^24), so the distances are the integer ones; the distance loop
    // vectorises where 32-bit integer products do not.
    float planes[3][256];
    for (int k = 0; k < 256; ++k)
        for (int ch = 0; ch < 3; ++ch) planes[ch][k] = float(palette.colour(k)[ch]);
    int last[3] = {-1, -1, -1};
    uint8_t lastIndex = 0;
    for (size_t i = 0; i < count; ++i) {
        const int red = rgb[3 * i], green = rgb[3 * i + 1], blue = rgb[3 * i + 2];
        if (red != last[0] || green != last[1] || blue != last[2]) {
            const float r = float(red), g = float(green), b = float(blue);
            int32_t distance[256];
            for (int k = 0; k < 256; ++k) {
                const float dr = r - planes[0][k], dg = g - planes[1][k], db = b - planes[2][k];
                distance[k] = int32_t(dr * dr + dg * dg + db * db);
            }
            // The smallest distance: eight running minimums side by side, then the smallest of
            // those; then the first entry at that distance.
            int32_t lanes[8];
            for (int j = 0; j < 8; ++j) lanes[j] = distance[j];
            for (int k = 8; k < 256; k += 8)
                for (int j = 0; j < 8; ++j)
                    lanes[j] = distance[k + j] < lanes[j] ? distance[k + j] : lanes[j];
            int32_t smallest = lanes[0];
            for (int j = 1; j < 8; ++j) smallest = std::min(smallest, lanes[j]);
            int k = 0;
            while (distance[k] != smallest) ++k;
            lastIndex = uint8_t(k);
            last[0] = red;
            last[1] = green;
            last[2] = blue;
        }
        indices[i] = lastIndex;
    }
}

}  // namespace vyx
