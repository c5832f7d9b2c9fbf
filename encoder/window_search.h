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

// The fastest form this processor runs (the default one after usePlainWindowSearch(true)).
BestWindowSearch bestWindowSearch();

// With `plain`, bestWindowSearch, windowMomentsOf and firstBrightenedMinimum give the forms
// without AVX2 from then on, and so does the I-frame quadrant search (for tests: the results are
// the same either way).
void usePlainWindowSearch(bool plain);
bool plainWindowSearchInUse();

// ---- Window moments: what the errors of one window under every brightening v + k x (v >> 5)
// follow from. Over the window's 192 channel values v, with d = v - (the block's value) and
// h = v >> 5:
//     squares = sum(d^2), cross = sum(d h), steps = sum(h^2), largest = max(v),
// so that where no value of the window is clamped, its error brightened by k is
//     sum((d + k h)^2) = squares + 2 k cross + k^2 steps.
struct WindowMoments {
    int32_t squares[256];
    int32_t cross[256];
    int32_t steps[256];
    uint8_t largest[256];
};

// The moments of `count` windows (at most 256) laid out as for BestWindowSearch. Without
// `withSteps` only squares and cross are made (steps and largest do not depend on the block:
// they may come from another block's moments of the same windows).
using WindowMomentsOf = void (*)(const uint8_t* area, int stride, const uint16_t* offsets,
                                 int count, const RgbBlock& block, bool withSteps,
                                 WindowMoments& out);

void plainWindowMoments(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                        const RgbBlock& block, bool withSteps, WindowMoments& out);
// nullptr where the processor or the build has no AVX2.
WindowMomentsOf avx2WindowMoments();
// The fastest form this processor runs (the plain one after usePlainWindowSearch(true)).
WindowMomentsOf windowMomentsOf();

// The first of the smallest errors of `count` windows brightened by k (|k| <= 64), counting only
// windows whose largest value is below `exactBelow`: returns that window, storing its error in
// *error, or -1 when no window counts.
using FirstBrightenedMinimum = int (*)(const WindowMoments& moments, int count, int k,
                                       int exactBelow, int32_t* error);

int plainFirstBrightenedMinimum(const WindowMoments& moments, int count, int k, int exactBelow,
                                int32_t* error);
// nullptr where the processor or the build has no AVX2.
FirstBrightenedMinimum avx2FirstBrightenedMinimum();
// The fastest form this processor runs (the plain one after usePlainWindowSearch(true)).
FirstBrightenedMinimum firstBrightenedMinimum();

}  // namespace vyx
