// Resampling of source pictures (3 bytes per pixel) to the movie's size.
#pragma once

#include <cstdint>

namespace vyx {

// Box-average resampling of a sourceWidth x sourceHeight picture (3 bytes per pixel) into
// targetWidth x targetHeight; empty boxes give 0. While an AreaReductionScope is on for this
// thread (the quality-tuned job), it is reduceByArea instead (compressor/area_reduction.h).
void resampleBoxAverage(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                        int targetWidth, int targetHeight);

// The resampling BMP frames get, for a picture decoded with its rows from the bottom (as a BMP
// file stores them): box-average resampling, then the rows turned the right way up. Other source
// formats go through it too, so that the same picture gives the same movie from any of them.
void resampleFromBottomUp(const uint8_t* bottomUp, int sourceWidth, int sourceHeight,
                          uint8_t* picture, int width, int height);

}  // namespace vyx
