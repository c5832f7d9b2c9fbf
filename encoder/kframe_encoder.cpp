/*
 * Codes a K frame in two layers. The picture is averaged down to a quarter of its width and
 * height, optionally sharpened, mapped to palette indices and coded as the base layer; the rebuilt
 * base is then enlarged and handed to the detail coder with the current and previous pictures. The
 * base step has to come first, because it exchanges the state's two base buffers and leaves the
 * enlarged picture in one of them.
 */
#include "encoder/kframe_encoder.h"

#include <cstring>

#include "encoder/base_layer.h"
#include "encoder/detail_layer.h"
#include "encoder/nearest_colours.h"
#include "movie/bytes.h"
#include "movie/resample.h"

namespace vyx {

void reduceByFour(ConstRgbPicture source, uint8_t* out) {
    const int W = source.width, H = source.height;
    for (int y = 0; y < H / 4; ++y) {
        // The window reaches two pixels up and left of the cell and is cut at the picture's edge:
        // y = 1 averages rows 2 to 5, y = 0 only rows 0 and 1. The divisor is therefore 16 inside,
        // 8 along the top or left edge and 4 in the corner.
        const int top = y == 0 ? 0 : 4 * y - 2;
        const int bottom = 4 * y + 1;
        for (int x = 0; x < W / 4; ++x) {
            const int left = x == 0 ? 0 : 4 * x - 2;
            const int right = 4 * x + 1;
            int sum[3] = {0, 0, 0};
            for (int r = top; r <= bottom; ++r) {
                const uint8_t* px = source.pixel(r, left);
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

void sharpenBase(ConstRgbPicture source, uint8_t* base, int passes, uint8_t* difference,
                 uint8_t* reduced) {
    const int w = source.width / 4, h = source.height / 4;
    const size_t pictureBytes = size_t(source.width) * size_t(source.height) * 3;
    const size_t baseBytes = size_t(w) * size_t(h) * 3;
    for (int pass = 0; pass < passes; ++pass) {
        // Enlarging works in place from a small picture packed at the front of the buffer, so a
        // copy is used and `base` survives for the correction below.
        std::memcpy(difference, base, baseBytes);
        enlargeBasePicture({difference, source.width, source.height});
        for (size_t i = 0; i < pictureBytes; ++i)
            difference[i] = clampByte(int(source.pixels[i]) - int(difference[i]) + 128);
        reduceByFour({difference, source.width, source.height}, reduced);
        // The 128 bias lets signed differences fit in bytes: source 200 against enlarged 190 is
        // stored as 138, and an average of 138 raises the base by 10.
        for (size_t i = 0; i < baseBytes; ++i) base[i] = clampByte(base[i] + reduced[i] - 128);
    }
}

bool encodeKFrameBase(EncoderState& state, RgbPicture current, ConstRgbPicture previous,
                      PaletteView palette, KFramePayloads& out, RgbPicture& enlarged,
                      int sharpenPasses) {
    const int width = state.width, height = state.height;
    const size_t pictureBytes = size_t(width) * size_t(height) * 3;
    // Set before the checks, so an early return already reports failure.
    out.baseLength = ENCODE_FAILED;
    out.detailLength = 0;
    if (!state.previousBase || !state.workBase || !state.blockErrors || current.width != width ||
        current.height != height || !current.sameSize(previous) || out.base.size() < pictureBytes ||
        out.detail.size() < pictureBytes)
        return false;
    const int w = width / 4, h = height / 4;

    // The current base picture, in the working buffer: reduced, then palette indices in place
    // (index i overwrites bytes that pixel i and those before it held).
    uint8_t* base = state.workBase.get();
    reduceByFour(current, base);
    // Both payload buffers are free until the layers are coded.
    if (sharpenPasses > 0)
        sharpenBase(current, base, sharpenPasses, out.detail.data(), out.base.data());
    // Must follow sharpening, which needs colours, not indices.
    nearestPaletteIndices(palette, base, size_t(w) * size_t(h), base);

    out.baseLength = encodeBaseLayer(state, palette.bytes, w, h, base, state.previousBase.get(),
                                     out.base.data());
    // Returning before the exchange keeps the previous base buffer in its role.
    if (out.baseLength < 0) return false;

    // The rebuilt base picture is now the previous one; the other buffer takes the enlarged base.
    exchangeBaseBuffers(state);
    const uint8_t* indices = state.previousBase.get();
    // `enlarged` borrows the state's working buffer, so it holds only until that buffer is written
    // again.
    enlarged = {state.workBase.get(), width, height};
    for (int i = 0; i < w * h; ++i)
        std::memcpy(enlarged.pixels + 3 * size_t(i), palette.colour(indices[i]), 3);
    enlargeBasePicture(enlarged);
    return true;
}

bool encodeKFrame(EncoderState& state, RgbPicture current, ConstRgbPicture previous,
                  PaletteView palette, int32_t budget, const SearchLevels& levels,
                  KFramePayloads& out) {
    RgbPicture enlarged{};
    if (!encodeKFrameBase(state, current, previous, palette, out, enlarged)) return false;
    const int width = state.width, height = state.height;
    const size_t pictureBytes = size_t(width) * size_t(height) * 3;
    // One error per 8x8 block: 320 x 240 gives 40 x 30 = 1200 entries.
    const std::span<int32_t> blockErrors(state.blockErrors.get(),
                                         size_t(width / 8) * size_t(height / 8));
    out.detailLength = encodeDetailLayer({current, previous, enlarged}, palette,
                                         *state.paletteDistances, blockErrors, budget, levels,
                                         out.detail.first(pictureBytes), state.threads);
    return out.detailLength >= 0;
}

}  // namespace vyx
