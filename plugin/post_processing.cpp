#include "plugin/post_processing.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "movie/resample.h"

namespace vyx::plugin {

int ditherAmplitude(int32_t snr) { return int(std::clamp<int32_t>(snr, 0, MAX_DITHER_AMPLITUDE)); }

void flipCopy(const uint8_t* in, uint8_t* out, int w, int h) {
    const size_t stride = size_t(w) * 3;
    for (int r = 0; r < h; ++r)
        std::memcpy(out + size_t(r) * stride, in + size_t(h - 1 - r) * stride, stride);
}

void enlargePicture(uint8_t* picture, int w, int h) {
    doubleWidth(picture, w, h);
    doubleHeight(picture, 2 * w, h);
}

DitherNoise::DitherNoise() {
    for (int v = 0; v < int(sizeof clamp_); ++v)
        clamp_[v] = uint8_t(std::clamp(v - CLAMP_OFFSET, 0, 255));
}

void DitherNoise::build(int a) {
    // N[i] = (((i >> (i & 7)) ^ i) + 16 i) mod a - a / 2: every term is non-negative, so N lies
    // from -(a / 2) to a - 1 - a / 2.
    for (int x = 0; x < DITHER_TABLE_SIZE + 256; ++x) {
        const int i = x & (DITHER_TABLE_SIZE - 1);
        const int noise = (((i >> (i & 7)) ^ i) + 16 * i) % a - (a >> 1);
        biasedNoise_[1 + x] = uint16_t(noise + CLAMP_OFFSET);
    }
    amplitude_ = a;
}

void DitherNoise::apply(uint8_t* picture, size_t byteCount, int32_t snr) {
    const int a = ditherAmplitude(snr);
    if (a == 0 || byteCount == 0) return;
    if (a != amplitude_) build(a);
    // Byte j takes N[(b + k) AND 2047] with k = byteCount - 1 - j. Within a run of bytes where
    // m = k AND 2047 counts down to 0 without wrapping, that is entry b + m of the table.
    size_t k = byteCount - 1;
    for (size_t j = 0; j < byteCount;) {
        const size_t m = k & (DITHER_TABLE_SIZE - 1);
        const size_t run = std::min(byteCount - j, m + 1);
        const uint16_t* noise = biasedNoise_ + 1 + m;
        uint8_t* const end = picture + j + run;
        for (uint8_t* p = picture + j; p != end; ++p, --noise) *p = clamp_[*p + noise[*p]];
        j += run;
        k -= run;
    }
}

PictureSize preparePicture(const uint8_t* displayFrame, int w, int h, uint8_t* work, bool enlarge,
                           int32_t snr, DitherNoise& dither) {
    flipCopy(displayFrame, work, w, h);
    PictureSize size{w, h};
    if (enlarge) {
        enlargePicture(work, w, h);
        size = {2 * w, 2 * h};
    }
    dither.apply(work, size.bytes(), snr);
    return size;
}

}  // namespace vyx::plugin
