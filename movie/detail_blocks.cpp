#include "movie/detail_blocks.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "movie/block_walk.h"
#include "movie/byte_ops.h"
#include "movie/bytes.h"
#include "movie/format_tables.h"

namespace vyx {

namespace {

inline void copyPixel(uint8_t* to, const uint8_t* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// The picked colours: the block's pixels `light`, `dark` and `far`.
inline PickedColours pickedPixels(const RgbBlock& block, int light, int dark, int far) {
    PickedColours colours;
    copyPixel(colours.light, block.bytes + 3 * light);
    copyPixel(colours.dark, block.bytes + 3 * dark);
    copyPixel(colours.far, block.bytes + 3 * far);
    return colours;
}

inline void averagePixel(uint8_t* to, const uint8_t* p, const uint8_t* q) {
    to[0] = uint8_t((p[0] + q[0]) >> 1);
    to[1] = uint8_t((p[1] + q[1]) >> 1);
    to[2] = uint8_t((p[2] + q[2]) >> 1);
}

inline void copyBlock(RgbBlock& to, const RgbBlock& from) {
    if (&to != &from) std::memcpy(to.bytes, from.bytes, RGB_BLOCK_BYTES);
}

inline int distance(int x, int c) { return x >= c ? x - c : -x - c; }

// The two-bit selector of pixel p (raster order) from the 16 selector bytes.
inline int selectorOf(const uint8_t* selectors, int p) {
    return (selectors[p >> 2] >> (2 * (p & 3))) & 3;
}

// The blocks one detail code reads: every code but those that leave the block as it is writes all
// of it, from B, from A, or from neither.
struct DetailNeeds {
    bool destination = false, base = false, frameA = false;
    bool keepsBase = false;  // code 15, 0xC0: the block becomes B
};

DetailNeeds detailNeeds(int code, const uint8_t* data) {
    DetailNeeds needs;
    if (code <= 13) {
        needs.base = true;
    } else if (code == 14) {
        if (data[0] != CODE14_ESCAPE) return needs;  // palette colours only
        if (data[1] == CODE14_DELTA_FORM)
            needs.frameA = true;
        else
            needs.destination = true;  // stays as it is
    } else {
        switch (data[0] >> 6) {
            case 0:  // displaced copy: reads frame A in place
                break;
            case 1:
            case 2:
                needs.frameA = true;
                break;
            default:
                if ((data[0] & 15) == 0) {
                    needs.base = true;
                    needs.keepsBase = true;
                } else if ((data[0] & 15) == 1) {
                    needs.frameA = true;
                } else {
                    needs.destination = true;
                }
                break;
        }
    }
    return needs;
}

}  // namespace

PickedColours plainPickColours(const RgbBlock& block) {
    // The light and dark pixels are followed by position, their channels kept at hand.
    int light = 0, dark = 1, far = 2;
    int l0 = block.bytes[0], l1 = block.bytes[1], l2 = block.bytes[2];
    int d0 = block.bytes[3], d1 = block.bytes[4], d2 = block.bytes[5];
    int lightSum = l0 + l1 + l2;
    int darkSum = d0 + d1 + d2;
    int best = 0;
    for (int p = 0; p < BLOCK_PIXELS; ++p) {
        const uint8_t* px = block.bytes + 3 * p;
        const int x0 = px[0], x1 = px[1], x2 = px[2];
        const int sum = x0 + x1 + x2;
        if (lightSum < sum) {
            light = p;
            lightSum = sum;
            l0 = x0;
            l1 = x1;
            l2 = x2;
        }
        if (sum < darkSum) {
            dark = p;
            darkSum = sum;
            d0 = x0;
            d1 = x1;
            d2 = x2;
        }
        const int score = distance(x0, l0) + distance(x0, d0) + distance(x1, l1) +
                          distance(x1, d1) + distance(x2, l2) + distance(x2, d2);
        if (score > best) {
            far = p;
            best = score;
        }
    }
    return pickedPixels(block, light, dark, far);
}

PickedColours plainPickLightAndDark(const RgbBlock& block) {
    int light = 0, dark = 1;
    int lightSum = block.bytes[0] + block.bytes[1] + block.bytes[2];
    int darkSum = block.bytes[3] + block.bytes[4] + block.bytes[5];
    for (int p = 0; p < BLOCK_PIXELS; ++p) {
        const uint8_t* px = block.bytes + 3 * p;
        const int sum = px[0] + px[1] + px[2];
        if (lightSum < sum) {
            light = p;
            lightSum = sum;
        }
        if (sum < darkSum) {
            dark = p;
            darkSum = sum;
        }
    }
    return pickedPixels(block, light, dark, light);
}

void plainApplyHalfWidthColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]) {
    for (int r = 0; r < BLOCK_SIDE; ++r) {
        const int bits = data[r >> 1] >> (4 * (r & 1));
        for (int m = 0; m < 4; ++m) {
            const uint8_t* colour = (bits >> m) & 1 ? colours.dark : colours.light;
            copyPixel(D.pixel(r, 2 * m), colour);
            copyPixel(D.pixel(r, 2 * m + 1), colour);
        }
        for (int m = 0; m < 3; ++m)
            averagePixel(D.pixel(r, 2 * m + 1), D.pixel(r, 2 * m), D.pixel(r, 2 * m + 2));
    }
}

void plainApplyHalfHeightColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]) {
    for (int i = 0; i < 4; ++i) {
        for (int c = 0; c < BLOCK_SIDE; ++c) {
            const uint8_t* colour = (data[i] >> c) & 1 ? colours.dark : colours.light;
            copyPixel(D.pixel(2 * i, c), colour);
            copyPixel(D.pixel(2 * i + 1, c), colour);
        }
    }
    for (int r = 0; r < 6; r += 2)
        for (int c = 0; c < BLOCK_SIDE; ++c)
            averagePixel(D.pixel(r + 1, c), D.pixel(r, c), D.pixel(r + 2, c));
}

#if defined(__SSE2__)
namespace {

inline __m128i load16(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// A block's pixels as 16-bit planes, eight pixels a vector: the channels and their sums, and the
// two keys that order the pixels for light and for dark (larger key first). Light key:
// (sum - 512) << 6 | (63 - p), the largest sum and the first of equal sums; dark key:
// (253 - sum) << 6 | (63 - rank), the smallest sum and among equal sums the lowest rank, where
// pixel 1 ranks before pixel 0 (dark starts out as pixel 1 and pixel 0 takes it only with a
// smaller sum) and every other pixel ranks as its position. Both keys fit in int16.
struct BlockPlanes {
    __m128i x[3][8];
    __m128i lightKey[8];
    __m128i darkKey[8];
};

// Pixels 16g to 16g + 15 as red, green and blue planes of bytes: four rounds of pairing the low
// halves with the high halves turn the 48 interleaved bytes into the three planes.
inline void splitSixteen(const RgbBlock& block, int g, __m128i channels[3]) {
    __m128i a = load16(block.bytes + 48 * g), b = load16(block.bytes + 48 * g + 16),
            c = load16(block.bytes + 48 * g + 32);
    for (int round = 0; round < 4; ++round) {
        const __m128i t0 = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
        const __m128i t1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
        const __m128i t2 = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
        a = t0;
        b = t1;
        c = t2;
    }
    channels[0] = a;
    channels[1] = b;
    channels[2] = c;
}

// The light and dark keys of eight pixels from their channels.
inline void pixelKeys(__m128i x0, __m128i x1, __m128i x2, int v, __m128i& lightKey,
                      __m128i& darkKey) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(x0, x1), x2);
    const int16_t top = int16_t(63 - 8 * v);
    const __m128i lightOrder =
        _mm_setr_epi16(top, top - 1, top - 2, top - 3, top - 4, top - 5, top - 6, top - 7);
    const __m128i darkOrder = v == 0 ? _mm_setr_epi16(62, 63, 61, 60, 59, 58, 57, 56) : lightOrder;
    lightKey =
        _mm_or_si128(_mm_slli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(-512)), 6), lightOrder);
    darkKey = _mm_or_si128(_mm_slli_epi16(_mm_sub_epi16(_mm_set1_epi16(253), sum), 6), darkOrder);
}

void splitBlock(const RgbBlock& block, BlockPlanes& planes) {
    const __m128i zero = _mm_setzero_si128();
    for (int g = 0; g < 4; ++g) {
        __m128i channels[3];
        splitSixteen(block, g, channels);
        for (int ch = 0; ch < 3; ++ch) {
            planes.x[ch][2 * g] = _mm_unpacklo_epi8(channels[ch], zero);
            planes.x[ch][2 * g + 1] = _mm_unpackhi_epi8(channels[ch], zero);
        }
    }
    for (int v = 0; v < 8; ++v)
        pixelKeys(planes.x[0][v], planes.x[1][v], planes.x[2][v], v, planes.lightKey[v],
                  planes.darkKey[v]);
}

// The largest of eight 16-bit lanes, in every lane.
inline __m128i widest(__m128i v) {
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_max_epi16(v, _mm_shufflelo_epi16(_mm_shufflehi_epi16(v, 0xB1), 0xB1));
}

// The pixels whose key is above every earlier pixel's: bit p set when pixel p is one (bit 0
// always is). A running maximum through the lanes and from vector to vector.
uint64_t recordPixels(const __m128i keys[8]) {
    const __m128i lowest = _mm_set1_epi16(INT16_MIN);
    const __m128i fill1 = _mm_srli_si128(lowest, 14), fill2 = _mm_srli_si128(lowest, 12),
                  fill4 = _mm_srli_si128(lowest, 8);
    __m128i carry = lowest;
    uint64_t records = 0;
    __m128i hits[2];
    for (int v = 0; v < 8; ++v) {
        __m128i k = keys[v];
        k = _mm_max_epi16(k, _mm_or_si128(_mm_slli_si128(k, 2), fill1));
        k = _mm_max_epi16(k, _mm_or_si128(_mm_slli_si128(k, 4), fill2));
        k = _mm_max_epi16(k, _mm_or_si128(_mm_slli_si128(k, 8), fill4));
        k = _mm_max_epi16(k, carry);
        const __m128i last = _mm_shufflehi_epi16(k, 0xFF);
        carry = _mm_unpackhi_epi64(last, last);
        hits[v & 1] = _mm_cmpeq_epi16(keys[v], k);
        if (v & 1)
            records |= uint64_t(unsigned(_mm_movemask_epi8(_mm_packs_epi16(hits[0], hits[1]))))
                       << (8 * (v - 1));
    }
    return records;
}

// Pixel 1 while pixel 0's sum is not below it (dark's first pixel), else pixel 0.
inline int firstDark(const RgbBlock& block) {
    const uint8_t* b = block.bytes;
    return b[0] + b[1] + b[2] < b[3] + b[4] + b[5] ? 0 : 1;
}

// Writes into three planes (72 values each, the last 8 spare) the colour of the pixel that holds
// the role from each record on: from record p to the next, pixel p's colour (pixel `first` for
// the record at 0).
void fillRoles(const RgbBlock& block, uint64_t records, int first, int16_t planes[3][72]) {
    while (records) {
        const int p = __builtin_ctzll(records);
        records &= records - 1;
        const int end = records ? __builtin_ctzll(records) : BLOCK_PIXELS;
        const uint8_t* colour = block.bytes + 3 * (p == 0 ? first : p);
        for (int ch = 0; ch < 3; ++ch) {
            const __m128i v = _mm_set1_epi16(int16_t(colour[ch]));
            for (int i = p; i < end; i += 8)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[ch] + i), v);
        }
    }
}

}  // namespace

// The vector form: the records of light and dark are found with running maxima of the keys
// above; light and dark at every pixel are filled in from them; the scores are then taken eight
// pixels at a time. One channel's score d(x, l) + d(x, d) is 2x - l - d where x is at least both,
// -2x - l - d where x is below both and -l - d otherwise (every score lies within -3,060 ..
// 1,530).
PickedColours pickColours(const RgbBlock& block) {
    BlockPlanes planes;
    splitBlock(block, planes);
    const uint64_t lightRecords = recordPixels(planes.lightKey);
    const uint64_t darkRecords = recordPixels(planes.darkKey);
    alignas(16) int16_t l[3][72], d[3][72];
    const int dark0 = firstDark(block);
    fillRoles(block, lightRecords, 0, l);
    fillRoles(block, darkRecords, dark0, d);
    const auto load = [](const int16_t* at) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i scores[BLOCK_PIXELS / 8];
    __m128i highest = _mm_setzero_si128();  // far needs a score above 0
    for (int v = 0; v < BLOCK_PIXELS / 8; ++v) {
        __m128i twice = _mm_setzero_si128(), ends = _mm_setzero_si128();
        for (int ch = 0; ch < 3; ++ch) {
            const __m128i x = planes.x[ch][v];
            const __m128i lc = load(l[ch] + 8 * v), dc = load(d[ch] + 8 * v);
            const __m128i belowHigher = _mm_cmpgt_epi16(_mm_max_epi16(lc, dc), x);
            const __m128i belowBoth = _mm_cmpgt_epi16(_mm_min_epi16(lc, dc), x);
            twice = _mm_add_epi16(twice, _mm_sub_epi16(_mm_andnot_si128(belowHigher, x),
                                                       _mm_and_si128(belowBoth, x)));
            ends = _mm_add_epi16(ends, _mm_add_epi16(lc, dc));
        }
        const __m128i score = _mm_sub_epi16(_mm_add_epi16(twice, twice), ends);
        scores[v] = score;
        highest = _mm_max_epi16(highest, score);
    }
    highest = widest(highest);
    int far = 2;
    if (_mm_cvtsi128_si32(highest) & 0xFFFF) {  // some score is above 0
        for (int v = 0; v < BLOCK_PIXELS / 8; ++v)
            if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(scores[v], highest))) {
                far = 8 * v + __builtin_ctz(unsigned(hits)) / 2;
                break;
            }
    }
    const int light = 63 - __builtin_clzll(lightRecords);
    const int lastDark = 63 - __builtin_clzll(darkRecords);
    return pickedPixels(block, light, lastDark == 0 ? dark0 : lastDark, far);
}

// Light and dark are the pixels of the largest keys.
PickedColours pickLightAndDark(const RgbBlock& block) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lightKey = _mm_set1_epi16(INT16_MIN), darkKey = lightKey;
    for (int g = 0; g < 4; ++g) {
        __m128i x[3];
        splitSixteen(block, g, x);
        for (int half = 0; half < 2; ++half) {
            const auto widen = [&](__m128i v) {
                return half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero);
            };
            __m128i light, dark;
            pixelKeys(widen(x[0]), widen(x[1]), widen(x[2]), 2 * g + half, light, dark);
            lightKey = _mm_max_epi16(lightKey, light);
            darkKey = _mm_max_epi16(darkKey, dark);
        }
    }
    const int light = 63 - (_mm_cvtsi128_si32(widest(lightKey)) & 63);
    const int darkRank = 63 - (_mm_cvtsi128_si32(widest(darkKey)) & 63);
    const int dark = darkRank < 2 ? darkRank ^ 1 : darkRank;
    return pickedPixels(block, light, dark, light);
}
#else
PickedColours pickColours(const RgbBlock& block) { return plainPickColours(block); }
PickedColours pickLightAndDark(const RgbBlock& block) { return plainPickLightAndDark(block); }
#endif

void applyPatternCode(int code, RgbBlock& D, const RgbBlock& B, const uint8_t data[4]) {
    copyBlock(D, B);
    const int w = PATTERN_WIDTHS[code];
    const int h = PATTERN_HEIGHTS[code];
    const int w4 = w < 4 ? w : 4;
    const int h4 = h < 4 ? h : 4;
    const int widths[4] = {w, w, w4, w4};
    const int heights[4] = {h, h4, h, h4};
    const auto& group = PATTERN_TABLE[code >> 2];
    for (int j = 0; j < 4; ++j) {
        const uint8_t byte = data[j];
        const auto& pattern = group[byte & 15];
        const int shift = (byte >> 4) & 1;
        const bool subtract = (byte & 0x20) != 0;
        const int channel = byte >> 6;
        for (int r = 0; r < heights[j]; ++r) {
            uint8_t* row = D.bytes + 24 * r;
            for (int c = 0; c < widths[j]; ++c) {
                int v = pattern[r][c] >> shift;
                if (subtract) v = -v;
                uint8_t* px = row + 3 * c;
                if (channel == 3) {
                    px[0] = clampByte(px[0] + v);
                    px[1] = clampByte(px[1] + v);
                    px[2] = clampByte(px[2] + v);
                } else {
                    px[channel] = clampByte(px[channel] + v);
                }
            }
        }
    }
}

namespace {

// Light and dark as words, and their average: the colour every averaged pixel of codes 11 and 12
// takes between a light and a dark pixel (between two of the same it is that colour).
struct TwoColourWords {
    uint32_t colour[2];  // light, dark
    uint32_t between;
    explicit TwoColourWords(const PickedColours& colours) {
        const uint32_t l = pixelWord(colours.light), d = pixelWord(colours.dark);
        colour[0] = l;
        colour[1] = d;
        between = averageWords(l, d);
    }
};

// One 24-byte row of eight pixels given as words, each store four bytes wide (the fourth written
// again by the next pixel) but the last.
inline void putRow(uint8_t* row, const uint32_t pixels[8]) {
    for (int c = 0; c < 7; ++c) std::memcpy(row + 3 * c, &pixels[c], 4);
    std::memcpy(row + 21, &pixels[7], 3);
}

}  // namespace

void applyHalfWidthColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]) {
    const TwoColourWords words(colours);
    for (int r = 0; r < BLOCK_SIDE; ++r) {
        const int bits = data[r >> 1] >> (4 * (r & 1));
        uint32_t pixels[8];
        for (int m = 0; m < 4; ++m) {
            const int dark = (bits >> m) & 1;
            pixels[2 * m] = pixels[2 * m + 1] = words.colour[dark];
            if (m < 3 && dark != ((bits >> (m + 1)) & 1)) pixels[2 * m + 1] = words.between;
        }
        putRow(D.bytes + 24 * r, pixels);
    }
}

void applyHalfHeightColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]) {
    const TwoColourWords words(colours);
    for (int i = 0; i < 4; ++i) {
        uint32_t pixels[8], below[8];
        for (int c = 0; c < BLOCK_SIDE; ++c) {
            const int dark = (data[i] >> c) & 1;
            pixels[c] = below[c] = words.colour[dark];
            if (i < 3 && dark != ((data[i + 1] >> c) & 1)) below[c] = words.between;
        }
        putRow(D.bytes + 48 * i, pixels);
        putRow(D.bytes + 48 * i + 24, below);
    }
}

void applyHalfWidthColours(RgbBlock& D, const RgbBlock& B, const uint8_t data[4]) {
    applyHalfWidthColours(D, pickLightAndDark(B), data);
}

void applyHalfHeightColours(RgbBlock& D, const RgbBlock& B, const uint8_t data[4]) {
    applyHalfHeightColours(D, pickLightAndDark(B), data);
}

void applyCellColours(RgbBlock& D, const RgbBlock& B, const PickedColours& colours,
                      const uint8_t data[4]) {
    const bool sameBlock = &D == &B;
    for (int i = 0; i < 4; ++i) {
        for (int m = 0; m < 4; ++m) {
            const int selector = (data[i] >> (2 * m)) & 3;
            uint8_t* top = D.pixel(2 * i, 2 * m);
            uint8_t* bottom = D.pixel(2 * i + 1, 2 * m);
            if (selector == 0) {
                if (!sameBlock) {
                    std::memcpy(top, B.pixel(2 * i, 2 * m), 6);
                    std::memcpy(bottom, B.pixel(2 * i + 1, 2 * m), 6);
                }
                continue;
            }
            const uint8_t* colour = selector == 1   ? colours.light
                                    : selector == 2 ? colours.dark
                                                    : colours.far;
            copyPixel(top, colour);
            copyPixel(top + 3, colour);
            copyPixel(bottom, colour);
            copyPixel(bottom + 3, colour);
        }
    }
    // Outer loop over cell rows, inner over cell columns: (i + 2, j + 1) is read before the
    // cell below is smoothed.
    for (int i = 0; i < 6; i += 2) {
        for (int j = 0; j < 6; j += 2) {
            const uint8_t* corner = D.pixel(i, j);
            averagePixel(D.pixel(i, j + 1), corner, D.pixel(i, j + 2));
            averagePixel(D.pixel(i + 1, j), corner, D.pixel(i + 2, j));
            averagePixel(D.pixel(i + 1, j + 1), corner, D.pixel(i + 2, j + 1));
        }
    }
}

void applyCellColours(RgbBlock& D, const RgbBlock& B, const uint8_t data[4]) {
    applyCellColours(D, B, pickCellColours(B, data), data);
}

void applyPaletteColours(RgbBlock& D, const uint8_t data[20], PaletteView palette) {
    const uint8_t* colours[4] = {palette.colour(data[0]), palette.colour(data[1]),
                                 palette.colour(data[2]), palette.colour(data[3])};
    for (int p = 0; p < BLOCK_PIXELS; ++p)
        copyPixel(D.bytes + 3 * p, colours[selectorOf(data + 4, p)]);
}

void applyDeltaColours(RgbBlock& D, const RgbBlock& reference, const uint8_t data[20]) {
    const int deltas[4] = {DELTA_STEPS[data[2] & 15], DELTA_STEPS[data[2] >> 4],
                           DELTA_STEPS[data[3] & 15], DELTA_STEPS[data[3] >> 4]};
    for (int p = 0; p < BLOCK_PIXELS; ++p) {
        const int delta = deltas[selectorOf(data + 4, p)];
        const uint8_t* from = reference.bytes + 3 * p;
        uint8_t* to = D.bytes + 3 * p;
        to[0] = clampByte(from[0] + delta);
        to[1] = clampByte(from[1] + delta);
        to[2] = clampByte(from[2] + delta);
    }
}

void applyFourColourOrDelta(RgbBlock& D, const RgbBlock& A, const uint8_t data[20],
                            PaletteView palette) {
    if (data[0] != CODE14_ESCAPE)
        applyPaletteColours(D, data, palette);
    else if (data[1] == CODE14_DELTA_FORM)
        applyDeltaColours(D, A, data);
    // The escape followed by anything but the delta form: the block stays as it is.
}

namespace {

// applyDisplacedCopy into rows `toStride` bytes apart.
void displacedCopyRows(uint8_t* to, size_t toStride, ConstRgbPicture frameA, int left, int top,
                       uint8_t byte0, uint8_t byte1, bool* malformed) {
    const int f = BRIGHTNESS_STEPS[byte0 & 3];
    int x = left + MOTION_STEPS[byte1 & 15];
    int y = top + MOTION_STEPS[byte1 >> 4];
    // Bits 2-5 are zero in a valid movie.
    const bool inside = clampBlockOrigin(frameA.width, frameA.height, x, y);
    if ((!inside || (byte0 & 0x3C) != 0) && malformed) *malformed = true;
    const size_t stride = frameA.stride();
    const uint8_t* src = frameA.pixel(y, x);
    if (f != 0) {
        brightenBlockRows(src, stride, to, toStride, f);
        return;
    }
    copyBlockRows(src, stride, to, toStride);
}

}  // namespace

void applyDisplacedCopy(RgbBlock& D, ConstRgbPicture frameA, int left, int top, uint8_t byte0,
                        uint8_t byte1, bool* malformed) {
    displacedCopyRows(D.bytes, 24, frameA, left, top, byte0, byte1, malformed);
}

void applyEdgeSplit(RgbBlock& D, const RgbBlock& A, uint8_t byte0) {
    const int s0 = byte0 & 7;
    const int s1 = (byte0 >> 3) & 7;
    const bool rows = (byte0 >> 6) == 2;  // mode 2 splits each row between its end pixels
    for (int i = 0; i < BLOCK_SIDE; ++i) {
        const int t = s0 + (s1 - s0) * i / 8;  // C++ division truncates toward zero
        uint8_t first[3], second[3];
        copyPixel(first, rows ? A.pixel(i, 0) : A.pixel(0, i));
        copyPixel(second, rows ? A.pixel(i, 7) : A.pixel(7, i));
        for (int k = 0; k < BLOCK_SIDE; ++k)
            copyPixel(rows ? D.pixel(i, k) : D.pixel(k, i), k < t ? first : second);
    }
}

void applyFrameACode(RgbBlock& D, const DetailInputs& from, const uint8_t* data, bool* malformed) {
    const uint8_t byte0 = data[0];
    switch (byte0 >> 6) {
        case 0:
            applyDisplacedCopy(D, from.frameA, from.left, from.top, byte0, data[1], malformed);
            break;
        case 1:
        case 2:
            applyEdgeSplit(D, from.A, byte0);
            break;
        default:
            if ((byte0 & 15) == 0)
                copyBlock(D, from.B);
            else if ((byte0 & 15) == 1)
                copyBlock(D, from.A);
            break;
    }
}

void applyDetailCode(int code, RgbBlock& D, const DetailInputs& from, const uint8_t* data,
                     PaletteView palette, bool* malformed) {
    switch (code) {
        case 11:
            applyHalfWidthColours(D, from.B, data);
            break;
        case 12:
            applyHalfHeightColours(D, from.B, data);
            break;
        case 13:
            applyCellColours(D, from.B, data);
            break;
        case 14:
            applyFourColourOrDelta(D, from.A, data, palette);
            break;
        case 15:
            applyFrameACode(D, from, data, malformed);
            break;
        default:
            applyPatternCode(code & 15, D, from.B, data);
            break;
    }
}

size_t decodeDetailChunk(std::span<const uint8_t> payload, RgbPicture destination,
                         ConstRgbPicture frameA, ConstRgbPicture baseFrame, PaletteView palette,
                         bool* malformed) {
    if (destination.width < BLOCK_SIDE || destination.height < BLOCK_SIDE ||
        !destination.sameSize(frameA) || !destination.sameSize(baseFrame))
        return 0;
    const int blocksPerRow = destination.blocksPerRow();
    BlockCodeWalker walker(payload.data(), payload.size(), destination.blockCount(),
                           BlockCoding::Detail);
    BlockCodeRef ref;
    RgbBlock D, B, A;
    // The player decodes over its base picture: a block that keeps the base is then done.
    const bool overBase = destination.pixels == baseFrame.pixels;
    while (walker.next(ref)) {
        const int bx = ref.block % blocksPerRow;
        const int by = ref.block / blocksPerRow;
        const uint8_t* data = payload.data() + ref.dataOffset;
        if (ref.code == 15 && data[0] < 64) {  // displaced copy: frame A in, destination out
            displacedCopyRows(destination.pixel(by * BLOCK_SIDE, bx * BLOCK_SIDE),
                              destination.stride(), frameA, bx * BLOCK_SIDE, by * BLOCK_SIDE,
                              data[0], data[1], malformed);
            continue;
        }
        const DetailNeeds needs = detailNeeds(ref.code, data);
        if (needs.keepsBase && overBase) continue;
        if (needs.destination) loadBlock(destination, bx, by, D);
        if (needs.base) loadBlock(baseFrame, bx, by, B);
        if (needs.frameA) loadBlock(frameA, bx, by, A);
        const DetailInputs from{B, A, frameA, bx * BLOCK_SIDE, by * BLOCK_SIDE};
        applyDetailCode(ref.code, D, from, data, palette, malformed);
        storeBlock(destination, bx, by, D);
    }
    if (walker.truncated() && malformed) *malformed = true;
    return walker.position();
}

}  // namespace vyx
