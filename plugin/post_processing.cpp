#include "plugin/post_processing.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "movie/resample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        biasedNoiseBytes_[1 + x] = uint8_t(noise + CLAMP_OFFSET);
    }
    amplitude_ = a;
}

bool DitherNoise::prepare(size_t byteCount, int32_t snr) {
    const int a = ditherAmplitude(snr);
    if (a == 0 || byteCount == 0) return false;
    if (a != amplitude_) build(a);
    return true;
}

void DitherNoise::plainApply(uint8_t* picture, size_t byteCount, int32_t snr) {
    if (!prepare(byteCount, snr)) return;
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

#if defined(__SSE2__)
void DitherNoise::apply(uint8_t* picture, size_t byteCount, int32_t snr) {
    if (!prepare(byteCount, snr)) return;
    static_assert(CLAMP_OFFSET == 128);
    const __m128i bias = _mm_set1_epi8(char(CLAMP_OFFSET));
    size_t k = byteCount - 1;
    for (size_t j = 0; j < byteCount;) {
        const size_t m = k & (DITHER_TABLE_SIZE - 1);
        const size_t run = std::min(byteCount - j, m + 1);
        uint8_t* p = picture + j;
        const uint8_t* noise = biasedNoiseBytes_ + 1 + m;
        size_t t = 0;
        // Sixteen noise bytes are looked up one by one (byte i of the group at noise - i) and
        // gathered a pair per 16-bit lane; the biased noise splits into the part above the bias,
        // added, and the part below it, subtracted, both saturating: the clamp to 0..255.
        for (; t + 16 <= run; t += 16, p += 16, noise -= 16) {
            // Byte i's entry, from a pointer within the table (i < run <= m + 1).
            auto at = [&](int i) { return int((noise - i)[p[i]]); };
            auto pair = [&](int i) { return at(i) | at(i + 1) << 8; };
            __m128i n = _mm_cvtsi32_si128(pair(0));
            n = _mm_insert_epi16(n, pair(2), 1);
            n = _mm_insert_epi16(n, pair(4), 2);
            n = _mm_insert_epi16(n, pair(6), 3);
            n = _mm_insert_epi16(n, pair(8), 4);
            n = _mm_insert_epi16(n, pair(10), 5);
            n = _mm_insert_epi16(n, pair(12), 6);
            n = _mm_insert_epi16(n, pair(14), 7);
            const __m128i up = _mm_subs_epu8(n, bias), down = _mm_subs_epu8(bias, n);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                             _mm_subs_epu8(_mm_adds_epu8(v, up), down));
        }
        for (; t < run; ++t, ++p, --noise) *p = clamp_[*p + noise[*p]];
        j += run;
        k -= run;
    }
}
#else
void DitherNoise::apply(uint8_t* picture, size_t byteCount, int32_t snr) {
    plainApply(picture, byteCount, snr);
}
#endif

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
