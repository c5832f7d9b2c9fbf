#include "encoder/window_search.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VYX_HAVE_AVX2_SEARCH 1
#endif

#include "encoder/block_error.h"

namespace vyx {

namespace {

// One search loop over any row error. A window is given up as soon as its rows summed so far
// reach the best error so far: it could not replace it, since only a strictly smaller error does.
template <int32_t (*rowErrorOf)(const uint8_t*, const uint8_t*)>
int searchRows(const uint8_t* area, int stride, const uint16_t* offsets, int count,
               const RgbBlock& block, int32_t bound, int32_t* error) {
    int32_t best = bound;
    int found = -1;
    for (int w = 0; w < count; ++w) {
        const uint8_t* window = area + offsets[w];
        int32_t sum = 0;
        for (int r = 0; r < BLOCK_SIDE && sum < best; ++r)
            sum += rowErrorOf(window + r * stride, block.bytes + 24 * r);
        if (sum < best) {
            best = sum;
            found = w;
        }
    }
    if (found >= 0) *error = best;
    return found;
}

#if defined(VYX_HAVE_AVX2_SEARCH)

// The block as 16-bit values, two rows to a group of three vectors: the first 16 bytes of the
// upper row, those of the lower row, then the last 8 bytes of each.
struct WideBlock {
    __m256i parts[4][3];
};

__attribute__((target("avx2"))) inline __m256i widen(__m128i bytes) {
    return _mm256_cvtepu8_epi16(bytes);
}

__attribute__((target("avx2"))) inline __m128i loadTails(const uint8_t* upper,
                                                         const uint8_t* lower) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + 16)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + 16)));
}

__attribute__((target("avx2"))) inline __m256i squares(__m256i p, __m256i q) {
    const __m256i d = _mm256_sub_epi16(p, q);
    return _mm256_madd_epi16(d, d);
}

__attribute__((target("avx2"))) inline int32_t sumLanes(__m256i v) {
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
}

// Every window summed whole, two rows at a time: giving windows up early costs more here in
// mispredicted branches than the rows it saves.
__attribute__((target("avx2"))) int avx2Search(const uint8_t* area, int stride,
                                               const uint16_t* offsets, int count,
                                               const RgbBlock& block, int32_t bound,
                                               int32_t* error) {
    WideBlock wide;
    for (int pair = 0; pair < 4; ++pair) {
        const uint8_t* upper = block.bytes + 48 * pair;
        const uint8_t* lower = upper + 24;
        wide.parts[pair][0] = widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper)));
        wide.parts[pair][1] = widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower)));
        wide.parts[pair][2] = widen(loadTails(upper, lower));
    }
    int32_t best = bound;
    int found = -1;
    for (int w = 0; w < count; ++w) {
        const uint8_t* window = area + offsets[w];
        __m256i sums = _mm256_setzero_si256();
        for (int pair = 0; pair < 4; ++pair) {
            const uint8_t* upper = window + 2 * pair * stride;
            const uint8_t* lower = upper + stride;
            const __m256i* s = wide.parts[pair];
            sums = _mm256_add_epi32(
                sums,
                squares(widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper))), s[0]));
            sums = _mm256_add_epi32(
                sums,
                squares(widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower))), s[1]));
            sums = _mm256_add_epi32(sums, squares(widen(loadTails(upper, lower)), s[2]));
        }
        const int32_t sum = sumLanes(sums);
        if (sum < best) {
            best = sum;
            found = w;
        }
    }
    if (found >= 0) *error = best;
    return found;
}

#endif

}  // namespace

int plainBestWindow(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                    const RgbBlock& block, int32_t bound, int32_t* error) {
    return searchRows<plainRowError>(area, stride, offsets, count, block, bound, error);
}

int defaultBestWindow(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                      const RgbBlock& block, int32_t bound, int32_t* error) {
    return searchRows<rowError>(area, stride, offsets, count, block, bound, error);
}

BestWindowSearch avx2BestWindow() {
#if defined(VYX_HAVE_AVX2_SEARCH)
    if (__builtin_cpu_supports("avx2")) return avx2Search;
#endif
    return nullptr;
}

BestWindowSearch bestWindowSearch() {
    static const BestWindowSearch chosen = [] {
        const BestWindowSearch avx2 = avx2BestWindow();
        return avx2 ? avx2 : defaultBestWindow;
    }();
    return chosen;
}

}  // namespace vyx
