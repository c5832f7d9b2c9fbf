// Block errors: every error the encoder measures between pixels is a sum of squared channel
// differences read from SQUARES. The sums over whole rows and blocks have an SSE2 form (present on
// every x86-64) beside the plain one; both give the same integers. (The brightness changes of
// the searches are in movie/byte_ops.h.)
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoder/encoder_state.h"
#include "movie/byte_ops.h"
#include "movie/picture.h"

namespace vyx {

// (a - b)^2 for two channel values 0..255.
inline int32_t squaredDifference(int a, int b) { return SQUARES[size_t(a - b + 256)]; }

// Squared distance of two RGB pixels.
inline int32_t pixelError(const uint8_t* p, const uint8_t* q) {
    return squaredDifference(p[0], q[0]) + squaredDifference(p[1], q[1]) +
           squaredDifference(p[2], q[2]);
}

// The sum of the squared differences of `bytes` channel values.
inline int32_t plainSquaredError(const uint8_t* p, const uint8_t* q, int bytes) {
    int32_t error = 0;
    for (int i = 0; i < bytes; ++i) error += squaredDifference(p[i], q[i]);
    return error;
}

// The error of one 24-byte block row (eight pixels).
inline int32_t plainRowError(const uint8_t* p, const uint8_t* q) {
    return plainSquaredError(p, q, 24);
}

// The sum over the 64 pixels and three channels of the squared differences of two blocks
// (at most 12,484,800).
inline int32_t plainBlockError(const RgbBlock& a, const RgbBlock& b) {
    return plainSquaredError(a.bytes, b.bytes, RGB_BLOCK_BYTES);
}

#if defined(__SSE2__)
namespace sse2 {

// Sums of squared differences of 16 channel values, as four 32-bit partial sums.
inline __m128i squares16(__m128i p, __m128i q) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
    return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}

inline int32_t horizontalSum(__m128i sum) {
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
}

inline int32_t rowError(const uint8_t* p, const uint8_t* q) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i p8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i q8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 16));
    const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(p8, zero), _mm_unpacklo_epi8(q8, zero));
    const __m128i sum =
        _mm_add_epi32(squares16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                      _mm_madd_epi16(d, d));
    return horizontalSum(sum);
}

inline int32_t blockError(const RgbBlock& a, const RgbBlock& b) {
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < RGB_BLOCK_BYTES; i += 16)
        sum = _mm_add_epi32(
            sum, squares16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.bytes + i)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.bytes + i))));
    return horizontalSum(sum);
}

}  // namespace sse2

inline int32_t rowError(const uint8_t* p, const uint8_t* q) { return sse2::rowError(p, q); }
inline int32_t blockError(const RgbBlock& a, const RgbBlock& b) { return sse2::blockError(a, b); }
#else
inline int32_t rowError(const uint8_t* p, const uint8_t* q) { return plainRowError(p, q); }
inline int32_t blockError(const RgbBlock& a, const RgbBlock& b) { return plainBlockError(a, b); }
#endif

}  // namespace vyx
