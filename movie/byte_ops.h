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

// A pixel's three bytes as the low three bytes of a word.
inline uint32_t pixelWord(const uint8_t* pixel) {
    return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16;
}

// avg of two pixels given as words, each byte (p + q) >> 1.
inline uint32_t averageWords(uint32_t p, uint32_t q) {
    return (p & q) + (((p ^ q) & 0xFEFEFEFEu) >> 1);
}

// The eight 24-byte rows of an 8x8 RGB block from `from` (rows fromStride apart) to `to` (rows
// toStride apart), each value brightened as brightenBytes does. The rows must not overlap.
inline void plainBrightenBlockRows(const uint8_t* from, size_t fromStride, uint8_t* to,
                                   size_t toStride, int step) {
    for (int r = 0; r < 8; ++r, from += fromStride, to += toStride)
        plainBrightenBytes(from, to, 24, step);
}

#if defined(__SSE2__)
namespace sse2 {

// Each byte of v as its top three bits moved down to bits j..j+2 (j from 0 to 5): (v >> 5) x 2^j.
inline __m128i topBitsAt(__m128i v, int j) {
#if defined(__wasm_simd128__)
    // WebAssembly: a 16-bit multiply by 2^j of the top bits shifted down by a constant, as
    // emscripten's form of the shift by a count in a vector becomes eight lane-by-lane shifts
    // when the count is set up outside the loop. The bits of the two bytes of a lane stay apart
    // (bits 0-2 and 8-10, at most 5 places up).
    return _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(v, 5), _mm_set1_epi8(7)),
                           _mm_set1_epi16(int16_t(1 << j)));
#else
    return _mm_and_si128(_mm_srl_epi16(v, _mm_cvtsi32_si128(5 - j)), _mm_set1_epi8(char(7 << j)));
#endif
}

// Two rows' bytes 0-15 and their bytes 16-23 side by side, through `change`, into two rows.
template <typename Change>
inline void changeBlockRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride,
                            const Change& change) {
    for (int r = 0; r < 8; r += 2, from += 2 * fromStride, to += 2 * toStride) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + fromStride));
        const __m128i ends = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + 16)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + fromStride + 16)));
        const __m128i changedEnds = change(ends);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), change(first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + toStride), change(second));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), changedEnds);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + toStride + 16),
                         _mm_unpackhi_epi64(changedEnds, changedEnds));
    }
}

// Calls use(change) with the function that brightens sixteen values of a vector by `step`.
// A step of +-2^j (j <= 5) stays in bytes: (v >> 5) x 2^j is v's top three bits moved down to
// bits j..j+2 (at most 224), and the saturating byte addition or subtraction is the clamp. Other
// steps go through 16-bit lanes (|step| <= 64 keeps every sum in range), where the saturating
// pack is the clamp.
template <typename Use>
inline void withBrightening(int step, const Use& use) {
    const int size = step < 0 ? -step : step;
    if (size != 0 && size <= 32 && (size & (size - 1)) == 0) {
        const int j = __builtin_ctz(unsigned(size));
        if (step > 0)
            use([&](__m128i v) { return _mm_adds_epu8(v, topBitsAt(v, j)); });
        else
            use([&](__m128i v) { return _mm_subs_epu8(v, topBitsAt(v, j)); });
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16(int16_t(step));
    use([&](__m128i v) {
        __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_srli_epi16(lo, 5), factor));
        hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_srli_epi16(hi, 5), factor));
        return _mm_packus_epi16(lo, hi);
    });
}

// Sixteen values at a time, the rest plainly.
inline void brightenBytes(const uint8_t* from, uint8_t* to, int bytes, int step) {
    int i = 0;
    withBrightening(step, [&](const auto& change) {
        for (; i + 16 <= bytes; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                             change(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i))));
    });
    plainBrightenBytes(from + i, to + i, bytes - i, step);
}

// brightenBytes over the rows of one block, the rows' ends paired into whole vectors.
inline void brightenBlockRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride,
                              int step) {
    withBrightening(
        step, [&](const auto& change) { changeBlockRows(from, fromStride, to, toStride, change); });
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
inline void brightenBlockRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride,
                              int step) {
    sse2::brightenBlockRows(from, fromStride, to, toStride, step);
}
#else
inline void brightenBytes(const uint8_t* from, uint8_t* to, int bytes, int step) {
    plainBrightenBytes(from, to, bytes, step);
}
inline void averageBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes) {
    plainAverageBytes(a, b, out, bytes);
}
inline void brightenBlockRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride,
                              int step) {
    plainBrightenBlockRows(from, fromStride, to, toStride, step);
}
#endif

}  // namespace vyx
