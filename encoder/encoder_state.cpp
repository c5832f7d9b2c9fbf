/*
 * Allocates and releases the buffers a compression job works in and fills its palette-distance
 * table. beginFrameEncoding either completes the whole state or leaves it empty, the condition
 * endFrameEncoding also restores.
 */
#include "encoder/encoder_state.h"

#include <algorithm>
#include <new>
#include <utility>

namespace vyx {

void fillPaletteDistances(PaletteDistances& table, PaletteView palette) {
    // Channel planes, so that a row of 256 distances is one straight vector loop.
    int32_t plane[3][256];
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) plane[c][i] = palette.colour(i)[c];
    for (int j = 0; j < 256; ++j) {
        const int32_t r = plane[0][j], g = plane[1][j], b = plane[2][j];
        uint16_t* row = table.entries + j * 256;
        for (int i = 0; i < 256; ++i) {
            const int32_t dr = plane[0][i] - r, dg = plane[1][i] - g, db = plane[2][i] - b;
            // The largest sum, 3 x 255 x 255 = 195075, does not fit 16 bits: uncapped, a
            // difference of (255, 30, 0) gives 65925, which would wrap to 389 and pass for a close
            // match.
            row[i] = uint16_t(std::min(dr * dr + dg * dg + db * db, PALETTE_DISTANCE_CAP));
        }
    }
}

bool beginFrameEncoding(EncoderState& state, int width, int height, PaletteView palette) {
    endFrameEncoding(state);
    if (width <= 0 || height <= 0 || width % 32 != 0 || height % 32 != 0) return false;
    const size_t pictureBytes = size_t(width) * size_t(height) * 3;
    const size_t blocks = size_t(width / 8) * size_t(height / 8);
    state.previousBase.reset(new (std::nothrow) uint8_t[pictureBytes]());
    state.workBase.reset(new (std::nothrow) uint8_t[pictureBytes]());
    state.blockErrors.reset(new (std::nothrow) int32_t[blocks]());
    if (!state.previousBase || !state.workBase || !state.blockErrors ||
        !ensurePaletteDistances(state)) {
        endFrameEncoding(state);
        return false;
    }
    // Set only after every allocation has succeeded, so a failed set-up keeps the zero size from
    // endFrameEncoding.
    state.width = width;
    state.height = height;
    fillPaletteDistances(*state.paletteDistances, palette);
    return true;
}

void endFrameEncoding(EncoderState& state) {
    state.previousBase.reset();
    state.workBase.reset();
    state.blockErrors.reset();
    state.paletteDistances.reset();
    state.width = state.height = 0;
}

void exchangeBaseBuffers(EncoderState& state) { std::swap(state.previousBase, state.workBase); }

bool ensurePaletteDistances(EncoderState& state) {
    // A new table's entries are uninitialised, so fillPaletteDistances must run before any lookup;
    // an existing table keeps its old distances.
    if (!state.paletteDistances) state.paletteDistances.reset(new (std::nothrow) PaletteDistances);
    return state.paletteDistances != nullptr;
}

}  // namespace vyx
