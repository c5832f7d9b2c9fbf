// The inner loop of the I-frame motion search: among many 8x8 windows of one area, the first of
// smallest block error against a block. Forms: the plain one (rows summed from SQUARES), the
// default one (rowError: SSE2 on x86-64), and on x86-64 processors with AVX2 one that sums two
// rows at a time, chosen at run time. All give the same window and error.
#pragma once

#include <cstdint>

#include "movie/picture.h"

namespace vyx {

// The windows are `count` 8x8 pictures, 3 bytes a pixel, rows `stride` bytes apart, window w
// starting at area + offsets[w]. Returns the first w of smallest block error against `block` when
// that error is below `bound`, storing it in *error; otherwise -1, leaving *error alone.
using BestWindowSearch = int (*)(const uint8_t* area, int stride, const uint16_t* offsets,
                                 int count, const RgbBlock& block, int32_t bound, int32_t* error);

int plainBestWindow(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                    const RgbBlock& block, int32_t bound, int32_t* error);
int defaultBestWindow(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                      const RgbBlock& block, int32_t bound, int32_t* error);
// nullptr where the processor or the build has no AVX2.
BestWindowSearch avx2BestWindow();

// The fastest form this processor runs.
BestWindowSearch bestWindowSearch();

}  // namespace vyx
