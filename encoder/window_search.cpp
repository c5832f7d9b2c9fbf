/*
 * Compares 8 by 8 blocks of RGB bytes with candidate windows inside a larger pixel area, each
 * window given by the offset of its first byte. One search returns the window with the smallest
 * sum of squared differences; the other route first reduces each window to a few sums
 * (WindowMoments), from which the error after brightening by any step k follows without reading
 * the pixels again. Both routes have a scalar form and, where it is built, an AVX2 form that works
 * on values widened to 16 bits. Callers take a function pointer from the getters at the end, which
 * choose by processor and by the shared plainOnly flag.
 */
#include "encoder/window_search.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The forms below carry a per-function avx2 target, so the rest of the code still runs on
// processors without it. They may therefore be called only after the processor check in
// VYX_AVX2_FORM.
#define VYX_HAVE_AVX2_SEARCH 1
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "encoder/block_error.h"

namespace vyx {

namespace {

// One search loop over any row error. A window is given up as soon as its rows summed so far
// reach the best error so far: it could not replace it, since only a strictly smaller error does.
template <int32_t (*rowErrorOf)(const uint8_t*, const uint8_t*)>
int searchRows(const uint8_t* area, int stride, const uint16_t* offsets, int count,
               const RgbBlock& block, int32_t bound, int32_t* error) {
    // Starting from bound makes it an exclusive limit: a window whose error equals it is not
    // found, and with a bound of 0 no row is summed at all.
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
    // error is written only when a window was found, so the caller's value survives a result of
    // -1.
    if (found >= 0) *error = best;
    return found;
}

#if defined(VYX_HAVE_AVX2_SEARCH)

// The largest area the AVX2 form widens (the motion search's is at most 23 x 23 pixels); a
// larger one goes to the default form.
constexpr int WIDE_AREA_VALUES = 1600;

__attribute__((target("avx2"))) inline __m256i load16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Values 16 to 23 of two rows in one vector.
__attribute__((target("avx2"))) inline __m256i loadTails(const int16_t* upper,
                                                         const int16_t* lower) {
    // Only 8 values are read from each row, so a load never passes the row's 24th value. The upper
    // row lands in the low half and the lower row in the high half, for window and block alike,
    // which keeps their lanes matched.
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 16))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 16)), 1);
}

// Differences of byte values lie within -255 to 255, so they fit 16 bits, and each 32-bit lane
// receives the sum of two squares, at most 130050.
__attribute__((target("avx2"))) inline __m256i squares(__m256i p, __m256i q) {
    const __m256i d = _mm256_sub_epi16(p, q);
    return _mm256_madd_epi16(d, d);
}

// Folds the vector in half three times. Lanes 1 to 8 become 6, 8, 10, 12, then 16, 20, 16, 20, and
// the lowest lane ends as 36.
__attribute__((target("avx2"))) inline int32_t sumLanes(__m256i v) {
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
}

// The area and the block in 16-bit values: the area up to the end of its last window; the block
// per pair of rows as the upper row's first 16 values, the lower row's, and both rows' tails.
struct WideInputs {
    // The alignment is required by the aligned stores in widen.
    alignas(32) int16_t area[WIDE_AREA_VALUES];
    __m256i block[4][3];
};

// Widens the inputs of a window search; false (nothing made) when the area is wider than
// WIDE_AREA_VALUES.
__attribute__((target("avx2"))) bool widen(const uint8_t* area, int stride, const uint16_t* offsets,
                                           int count, const RgbBlock& block, WideInputs& wide) {
    // The furthest offset decides how much has to be widened, since its window ends last: 7 full
    // strides down plus the 24 values of its last row. For 23 by 23 packed pixels the stride is 69
    // and the last offset 15 * 69 + 45 = 1080, giving 1080 + 483 + 24 = 1587, which fits.
    int extent = 0;
    for (int w = 0; w < count; ++w) extent = std::max(extent, int(offsets[w]));
    extent += 7 * stride + 24;
    if (extent > WIDE_AREA_VALUES) return false;
    int i = 0;
    for (; i + 16 <= extent; i += 16)
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(wide.area + i),
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(area + i))));
    // The remaining values go one by one, because a further 16-byte load would read beyond the end
    // of the last window.
    for (; i < extent; ++i) wide.area[i] = area[i];
    alignas(32) int16_t blockValues[RGB_BLOCK_BYTES];
    for (int v = 0; v < RGB_BLOCK_BYTES; ++v) blockValues[v] = block.bytes[v];
    for (int pair = 0; pair < 4; ++pair) {
        // Two rows of 24 values make 48, so pair 1 starts at value 48 and covers rows 2 and 3.
        const int16_t* upper = blockValues + 48 * pair;
        wide.block[pair][0] = load16(upper);
        wide.block[pair][1] = load16(upper + 24);
        wide.block[pair][2] = loadTails(upper, upper + 24);
    }
    return true;
}

// Every window summed whole, two rows at a time (giving windows up early costs more here in
// mispredicted branches than the rows it saves).
__attribute__((target("avx2"))) int avx2Search(const uint8_t* area, int stride,
                                               const uint16_t* offsets, int count,
                                               const RgbBlock& block, int32_t bound,
                                               int32_t* error) {
    WideInputs wide;
    // The fallback returns the same kind of result under the same bound, so the caller cannot tell
    // which form ran.
    if (!widen(area, stride, offsets, count, block, wide))
        return defaultBestWindow(area, stride, offsets, count, block, bound, error);
    const auto& s = wide.block;

    int32_t best = bound;
    int found = -1;
    for (int w = 0; w < count; ++w) {
        const int16_t* window = wide.area + offsets[w];
        __m256i sums = _mm256_setzero_si256();
        for (int pair = 0; pair < 4; ++pair) {
            const int16_t* upper = window + 2 * pair * stride;
            const int16_t* lower = upper + stride;
            sums = _mm256_add_epi32(sums, squares(s[pair][0], load16(upper)));
            sums = _mm256_add_epi32(sums, squares(s[pair][1], load16(lower)));
            sums = _mm256_add_epi32(sums, squares(s[pair][2], loadTails(upper, lower)));
        }
        const int32_t sum = sumLanes(sums);
        // The strict comparison keeps the first of equal windows, as searchRows does. Summing
        // whole windows does not change the outcome: squares only add, so a window given up there
        // would not pass here either.
        if (sum < best) {
            best = sum;
            found = w;
        }
    }
    if (found >= 0) *error = best;
    return found;
}

// Sums of two 16-bit vectors' lane products, into 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i products(__m256i p, __m256i q) {
    return _mm256_madd_epi16(p, q);
}

// withSteps is a template parameter so that its tests inside the innermost loop are settled at
// compile time.
template <bool withSteps>
__attribute__((target("avx2"))) void avx2MomentsOf(const uint8_t* area, int stride,
                                                   const uint16_t* offsets, int count,
                                                   const RgbBlock& block, WindowMoments& out) {
    WideInputs wide;
    if (!widen(area, stride, offsets, count, block, wide)) {
        plainWindowMoments(area, stride, offsets, count, block, withSteps, out);
        return;
    }
    const auto& s = wide.block;
    for (int w = 0; w < count; ++w) {
        const int16_t* window = wide.area + offsets[w];
        // These locals hide the function squares within the loop, which is why the squaring below
        // goes through products.
        __m256i squares = _mm256_setzero_si256(), cross = squares, steps = squares;
        __m256i largest = squares;
        for (int pair = 0; pair < 4; ++pair) {
            const int16_t* upper = window + 2 * pair * stride;
            const int16_t* lower = upper + stride;
            const __m256i values[3] = {load16(upper), load16(lower), loadTails(upper, lower)};
            for (int part = 0; part < 3; ++part) {
                const __m256i v = values[part];
                const __m256i d = _mm256_sub_epi16(v, s[pair][part]);
                // The shift gives each value's brightening step, 0 to 7. It must match the v >> 5
                // of plainWindowMoments, or the two forms would yield different moments.
                const __m256i h = _mm256_srli_epi16(v, 5);
                squares = _mm256_add_epi32(squares, products(d, d));
                cross = _mm256_add_epi32(cross, products(d, h));
                if (withSteps) {
                    steps = _mm256_add_epi32(steps, products(h, h));
                    largest = _mm256_max_epi16(largest, v);
                }
            }
        }
        out.squares[w] = sumLanes(squares);
        out.cross[w] = sumLanes(cross);
        // Without steps, out.steps and out.largest keep whatever they held, so such moments must
        // not be passed to a brightened minimum search.
        if (!withSteps) continue;
        out.steps[w] = sumLanes(steps);
        __m128i top =
            _mm_max_epi16(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
        // Halves, then neighbouring 32-bit lanes, then the two 16-bit values within a lane are
        // folded, leaving the maximum in the lowest 16 bits. It came from bytes, so the cast to
        // uint8_t loses nothing.
        top = _mm_max_epi16(top, _mm_shuffle_epi32(top, 0x4E));
        top = _mm_max_epi16(top, _mm_shuffle_epi32(top, 0xB1));
        top = _mm_max_epi16(top, _mm_srli_epi32(top, 16));
        out.largest[w] = uint8_t(_mm_cvtsi128_si32(top));
    }
}

// Turns the run-time flag into the template argument and gives both variants one signature, so
// that a single function pointer can stand for them.
void avx2Moments(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                 const RgbBlock& block, bool withSteps, WindowMoments& out) {
    if (withSteps)
        avx2MomentsOf<true>(area, stride, offsets, count, block, out);
    else
        avx2MomentsOf<false>(area, stride, offsets, count, block, out);
}

__attribute__((target("avx2"))) inline __m256i load32(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight windows at a time; the smallest error, then the first window with it.
__attribute__((target("avx2"))) int avx2BrightenedMinimum(const WindowMoments& moments, int count,
                                                          int k, int exactBelow, int32_t* error) {
    // Holds one error per window for the second pass, so count must not exceed 256.
    alignas(32) int32_t errors[256];
    const __m256i twiceK = _mm256_set1_epi32(2 * k), kSquared = _mm256_set1_epi32(k * k);
    const __m256i below = _mm256_set1_epi32(exactBelow), none = _mm256_set1_epi32(INT32_MAX);
    __m256i smallest = none;
    int w = 0;
    for (; w + 8 <= count; w += 8) {
        const __m256i largest = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(moments.largest + w)));
        const __m256i sum = _mm256_add_epi32(
            _mm256_add_epi32(load32(moments.squares + w),
                             _mm256_mullo_epi32(load32(moments.cross + w), twiceK)),
            _mm256_mullo_epi32(load32(moments.steps + w), kSquared));
        // Windows whose largest value is not below exactBelow get INT32_MAX, which takes them out
        // of the minimum without a branch.
        const __m256i errorsHere =
            _mm256_blendv_epi8(none, sum, _mm256_cmpgt_epi32(below, largest));
        _mm256_store_si256(reinterpret_cast<__m256i*>(errors + w), errorsHere);
        smallest = _mm256_min_epi32(smallest, errorsHere);
    }
    __m128i low =
        _mm_min_epi32(_mm256_castsi256_si128(smallest), _mm256_extracti128_si256(smallest, 1));
    low = _mm_min_epi32(low, _mm_shuffle_epi32(low, 0x4E));
    low = _mm_min_epi32(low, _mm_shuffle_epi32(low, 0xB1));
    int32_t best = _mm_cvtsi128_si32(low);
    // The last count % 8 windows are handled singly, with the same formula and the same exclusion
    // value.
    for (; w < count; ++w) {
        errors[w] = moments.largest[w] < exactBelow
                        ? moments.squares[w] + 2 * k * moments.cross[w] + k * k * moments.steps[w]
                        : INT32_MAX;
        best = std::min(best, errors[w]);
    }
    // Real errors stay far below INT32_MAX, so this value means that no window qualified (or count
    // was 0); error is then left alone.
    if (best == INT32_MAX) return -1;
    const __m256i target = _mm256_set1_epi32(best);
    int v = 0;
    for (; v + 8 <= count; v += 8) {
        // The mask has one bit per window, lowest first, so its lowest set bit is the earliest
        // match: 0b00100100 gives v + 2. When no full group of eight matches, the minimum lies in
        // the tail and the scalar loop after this one is certain to meet it.
        const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(errors + v)), target)));
        if (mask != 0) {
            *error = best;
            return v + __builtin_ctz(unsigned(mask));
        }
    }
    while (errors[v] != best) ++v;
    *error = best;
    return v;
}

#endif

}  // namespace

namespace {

// Relaxed access is enough, as the flag guards no other data.
std::atomic<bool> plainOnly{false};

// The AVX2 form Avx2() gives where the processor has one (looked up once), else `other`; always
// `other` once the tests asked for the forms without AVX2.
template <auto Avx2>
auto fastest(decltype(Avx2()) other) {
    // Each getter passed as Avx2 has its own static, so the processor is asked once per kind of
    // function, while the flag is read on every call.
    static const auto found = Avx2();
    return found && !plainOnly.load(std::memory_order_relaxed) ? found : other;
}

}  // namespace

// Takes effect the next time a getter is called; a function pointer obtained earlier stays as it
// was.
void usePlainWindowSearch(bool plain) { plainOnly.store(plain, std::memory_order_relaxed); }

// Tells what was requested, not whether the processor has AVX2.
bool plainWindowSearchInUse() { return plainOnly.load(std::memory_order_relaxed); }

int plainBestWindow(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                    const RgbBlock& block, int32_t bound, int32_t* error) {
    return searchRows<plainRowError>(area, stride, offsets, count, block, bound, error);
}

int defaultBestWindow(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                      const RgbBlock& block, int32_t bound, int32_t* error) {
    return searchRows<rowError>(area, stride, offsets, count, block, bound, error);
}

void plainWindowMoments(const uint8_t* area, int stride, const uint16_t* offsets, int count,
                        const RgbBlock& block, bool withSteps, WindowMoments& out) {
    for (int w = 0; w < count; ++w) {
        int32_t squares = 0, cross = 0, steps = 0;
        int largest = 0;
        for (int r = 0; r < BLOCK_SIDE; ++r) {
            const uint8_t* row = area + offsets[w] + r * stride;
            for (int i = 0; i < 24; ++i) {
                // d is signed, window minus block, so cross can be negative; that is how
                // brightening a window that is too dark lowers its error.
                const int v = row[i], d = v - block.bytes[24 * r + i], h = v >> 5;
                squares += d * d;
                cross += d * h;
                steps += h * h;
                largest = std::max(largest, v);
            }
        }
        out.squares[w] = squares;
        out.cross[w] = cross;
        if (!withSteps) continue;
        out.steps[w] = steps;
        out.largest[w] = uint8_t(largest);
    }
}

int plainFirstBrightenedMinimum(const WindowMoments& moments, int count, int k, int exactBelow,
                                int32_t* error) {
    int found = -1;
    int32_t best = 0;
    for (int w = 0; w < count; ++w) {
        // The formula below has no clamping at the top of the byte range, so windows with values
        // at or above the caller's limit are left out.
        if (moments.largest[w] >= exactBelow) continue;
        // Expands the sum of (d + k * h) squared, the error once each value v has become v + k *
        // (v >> 5). For v = 100 against 110 with k = 2: d = -10, h = 3, and 100 - 120 + 36 = 16,
        // the square of 106 - 110.
        const int32_t sum =
            moments.squares[w] + 2 * k * moments.cross[w] + k * k * moments.steps[w];
        // The test of found lets the first admitted window in whatever its error, so the initial 0
        // in best is never compared.
        if (found < 0 || sum < best) {
            best = sum;
            found = w;
        }
    }
    if (found >= 0) *error = best;
    return found;
}

// `form` where the processor runs AVX2, else null; null wherever the forms are not built.
#if defined(VYX_HAVE_AVX2_SEARCH)
#define VYX_AVX2_FORM(form) (__builtin_cpu_supports("avx2") ? (form) : nullptr)
#else
// The argument is dropped by the preprocessor, so the getters compile even though the AVX2
// functions they name do not exist here.
#define VYX_AVX2_FORM(form) nullptr
#endif

FirstBrightenedMinimum avx2FirstBrightenedMinimum() { return VYX_AVX2_FORM(avx2BrightenedMinimum); }

WindowMomentsOf avx2WindowMoments() { return VYX_AVX2_FORM(avx2Moments); }

BestWindowSearch avx2BestWindow() { return VYX_AVX2_FORM(avx2Search); }

FirstBrightenedMinimum firstBrightenedMinimum() {
    return fastest<avx2FirstBrightenedMinimum>(plainFirstBrightenedMinimum);
}

WindowMomentsOf windowMomentsOf() { return fastest<avx2WindowMoments>(plainWindowMoments); }

// Falls back to the form built on rowError, not to plainBestWindow, which has to be called by
// name.
BestWindowSearch bestWindowSearch() { return fastest<avx2BestWindow>(defaultBestWindow); }

}  // namespace vyx
