// Many colours mapped to their nearest palette entries at once: the same entries
// nearestPaletteIndex gives (smallest squared RGB distance, ties to the lowest index), with the
// palette held as three planes so that the 256 distances of a colour come out of one vector loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/picture.h"

namespace vyx {

// indices[i] = nearestPaletteIndex of pixel i of `rgb` (3 bytes a pixel), for `count` pixels.
// `indices` may be `rgb` itself: index i is written after pixel i has been read, and never
// beyond it.
void nearestPaletteIndices(PaletteView palette, const uint8_t* rgb, size_t count, uint8_t* indices);

}  // namespace vyx
