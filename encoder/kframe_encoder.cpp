#include "encoder/kframe_encoder.h"

#include <cstring>

#include "encoder/base_layer.h"
#include "encoder/detail_layer.h"
#include "encoder/nearest_colours.h"
#include "movie/resample.h"

namespace vyx {

void reduceByFour(const uint8_t* source, int W, int H, uint8_t* out) {
    const size_t stride = size_t(W) * 3;
    for (int y = 0; y < H / 4; ++y) {
        const int top = y == 0 ? 0 : 4 * y - 2;
        const int bottom = 4 * y + 1;
        for (int x = 0; x < W / 4; ++x) {
            const int left = x == 0 ? 0 : 4 * x - 2;
            const int right = 4 * x + 1;
            int sum[3] = {0, 0, 0};
            for (int r = top; r <= bottom; ++r) {
                const uint8_t* px = source + size_t(r) * stride + size_t(left) * 3;
                for (int c = left; c <= right; ++c, px += 3) {
                    sum[0] += px[0];
                    sum[1] += px[1];
                    sum[2] += px[2];
                }
            }
            const int count = (bottom - top + 1) * (right - left + 1);
            for (int ch = 0; ch < 3; ++ch) *out++ = uint8_t(sum[ch] / count);
        }
    }
}

void encodeKFrame(EncoderState& state, uint8_t* current, const uint8_t* previous,
                  const uint8_t palette[PALETTE_SIZE], int width, int height, uint8_t* baseOut,
                  uint8_t* detailOut, int32_t& baseLength, int32_t& detailLength, int32_t budget,
                  int32_t acdLevel, int32_t improveLevel) {
    detailLength = 0;
    if (!state.previousBase || !state.workBase || !state.blockErrors || width != state.width ||
        height != state.height) {
        baseLength = -1;
        return;
    }
    const int w = width / 4, h = height / 4;

    // The current base picture, in the working buffer: reduced, then palette indices in place
    // (index i overwrites bytes that pixel i and those before it held).
    uint8_t* base = state.workBase.get();
    reduceByFour(current, width, height, base);
    nearestPaletteIndices(palette, base, size_t(w) * size_t(h), base);

    baseLength = encodeBaseLayer(state, palette, w, h, base, state.previousBase.get(), baseOut);
    if (baseLength < 0) return;

    // The rebuilt base picture is now the previous one; the other buffer takes the enlarged base.
    exchangeBaseBuffers(state);
    const uint8_t* indices = state.previousBase.get();
    uint8_t* enlarged = state.workBase.get();
    for (int i = 0; i < w * h; ++i)
        std::memcpy(enlarged + 3 * size_t(i), palette + 3 * indices[i], 3);
    enlargeBasePicture(enlarged, width, height);

    detailLength = encodeDetailLayer(*state.paletteDistances, detailOut, current, previous, width,
                                     height, enlarged, palette, budget, state.blockErrors.get(),
                                     acdLevel, improveLevel);
}

}  // namespace vyx
