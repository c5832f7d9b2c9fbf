// The quality-tuned mode's picture of a source frame at the movie's size: every movie pixel the
// mean of the source area it covers, source pixels weighted by the fraction of them inside it
// (the default mode keeps its integer boxes, whose truncated edges drop or repeat whole source
// rows and columns).
#pragma once

#include <cstdint>

namespace vyx {

// Reduces (or enlarges) a sourceWidth x sourceHeight picture, 3 bytes per pixel, into
// targetWidth x targetHeight: target pixel (j, i) covers source columns [j sw / tw, (j + 1) sw /
// tw) and rows [i sh / th, (i + 1) sh / th) exactly, and each channel is the coverage-weighted
// mean of the bytes, rounded to nearest. False, with the target untouched, for sides of 0 or
// less or without memory for the working rows.
[[nodiscard]] bool reduceByArea(const uint8_t* source, int sourceWidth, int sourceHeight,
                                uint8_t* target, int targetWidth, int targetHeight);

// While one made with `on` lives on a thread, the source reader's resampling on that thread is
// reduceByArea; while one made without it lives, the default mode's boxes (the innermost
// decides). The compression job of the tuned mode holds them.
class AreaReductionScope {
public:
    explicit AreaReductionScope(bool on);
    ~AreaReductionScope();
    AreaReductionScope(const AreaReductionScope&) = delete;
    AreaReductionScope& operator=(const AreaReductionScope&) = delete;

private:
    bool before_;
};

// Whether an AreaReductionScope lives on this thread.
bool areaReductionInEffect();

}  // namespace vyx
