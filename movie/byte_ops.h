// Operations on runs of channel bytes shared by the decoder and the compressor: the brightness
// and contrast changes of the format (v + (v >> 5) x step, clamped) and the average of two runs.
// Each has an SSE2 form (present on every x86-64) beside the plain one; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyx {

// to[i] = from[i] + (from[i] >> 5) x step, clamped to 0..255, for `bytes` values: the brightness
// and contrast changes whose step grows by the same amount with every 32 of the value
// (|step| <= 64).
inline void plainBrightenBytes(const uint8_t* from, uint8_t* to, int bytes, int step) {
    for (int i = 0; i < bytes; ++i) {
        const int v = from[i] + (from[i] >> 5) * step;
        to[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// out[i] = (a[i] + b[i]) >> 1 for `bytes` values; out may be a or b.
inline void plainAverageBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t((a[i] + b[i]) >> 1);
}

#if defined(__SSE2__)
namespace sse2 {

// Sixteen values at a time in 16-bit lanes (|step| <= 64 keeps every sum in range); the
// saturating pack is the clamp.
inline void brightenBytes(const uint8_t* from, uint8_t* to, int bytes, int step) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(int16_t(step));
    int i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_srli_epi16(lo, 5), factor));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_srli_epi16(hi, 5), factor));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(lo, hi));
    }
    plainBrightenBytes(from + i, to + i, bytes - i, step);
}

// The rounding-up average of the instruction less the lowest bit of a + b: the truncated one.
inline void averageBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes) {
    const __m128i one = _mm_set1_epi8(1);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i odd = _mm_and_si128(_mm_xor_si128(p, q), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(_mm_avg_epu8(p, q), odd));
    }
    plainAverageBytes(a + i, b + i, out + i, bytes - i);
}

}  // namespace sse2

inline void brightenBytes(const uint8_t* from, uint8_t* to, int bytes, int step) {
    sse2::brightenBytes(from, to, bytes, step);
}
inline void averageBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes) {
    sse2::averageBytes(a, b, out, bytes);
}
#else
inline void brightenBytes(const uint8_t* from, uint8_t* to, int bytes, int step) {
    plainBrightenBytes(from, to, bytes, step);
}
inline void averageBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes) {
    plainAverageBytes(a, b, out, bytes);
}
#endif

}  // namespace vyx
