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
    PickedColours colours;
    copyPixel(colours.light, block.bytes + 3 * light);
    copyPixel(colours.dark, block.bytes + 3 * dark);
    copyPixel(colours.far, block.bytes + 3 * far);
    return colours;
}

#if defined(__SSE2__)
// Two passes: the first follows light and dark through the pixels as the plain loop does and
// writes, per pixel, its channels and the light and dark colours of that moment into 16-bit
// planes; the second scores eight pixels at a time from the planes (every score lies within
// -3,060 .. 1,530) and finds the first of the highest.
PickedColours pickColours(const RgbBlock& block) {
    alignas(16) int16_t x[3][BLOCK_PIXELS], l[3][BLOCK_PIXELS], d[3][BLOCK_PIXELS];
    int light = 0, dark = 1;
    int l0 = block.bytes[0], l1 = block.bytes[1], l2 = block.bytes[2];
    int d0 = block.bytes[3], d1 = block.bytes[4], d2 = block.bytes[5];
    int lightSum = l0 + l1 + l2;
    int darkSum = d0 + d1 + d2;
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
        x[0][p] = int16_t(x0);
        x[1][p] = int16_t(x1);
        x[2][p] = int16_t(x2);
        l[0][p] = int16_t(l0);
        l[1][p] = int16_t(l1);
        l[2][p] = int16_t(l2);
        d[0][p] = int16_t(d0);
        d[1][p] = int16_t(d1);
        d[2][p] = int16_t(d2);
    }
    // d(x, c) = x - c, or -x - c where x < c.
    const auto distance = [](__m128i v, __m128i c) {
        const __m128i below = _mm_cmpgt_epi16(c, v);
        const __m128i up = _mm_sub_epi16(v, c);
        const __m128i down = _mm_sub_epi16(_mm_setzero_si128(), _mm_add_epi16(v, c));
        return _mm_or_si128(_mm_and_si128(below, down), _mm_andnot_si128(below, up));
    };
    const auto load = [](const int16_t* at) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(at));
    };
    __m128i scores[BLOCK_PIXELS / 8];
    __m128i highest = _mm_setzero_si128();  // far needs a score above 0
    for (int g = 0; g < BLOCK_PIXELS / 8; ++g) {
        __m128i score = _mm_setzero_si128();
        for (int ch = 0; ch < 3; ++ch) {
            const __m128i v = load(x[ch] + 8 * g);
            score = _mm_add_epi16(score, _mm_add_epi16(distance(v, load(l[ch] + 8 * g)),
                                                       distance(v, load(d[ch] + 8 * g))));
        }
        scores[g] = score;
        highest = _mm_max_epi16(highest, score);
    }
    highest = _mm_max_epi16(highest, _mm_shuffle_epi32(highest, 0x4E));
    highest = _mm_max_epi16(highest, _mm_shuffle_epi32(highest, 0xB1));
    highest = _mm_max_epi16(highest, _mm_shufflelo_epi16(highest, 0xB1));
    highest = _mm_shuffle_epi32(highest, 0);
    int far = 2;
    if (_mm_cvtsi128_si32(highest) & 0xFFFF) {  // some score is above 0
        for (int g = 0; g < BLOCK_PIXELS / 8; ++g)
            if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(scores[g], highest))) {
                far = 8 * g + __builtin_ctz(unsigned(hits)) / 2;
                break;
            }
    }
    PickedColours colours;
    copyPixel(colours.light, block.bytes + 3 * light);
    copyPixel(colours.dark, block.bytes + 3 * dark);
    copyPixel(colours.far, block.bytes + 3 * far);
    return colours;
}
#else
PickedColours pickColours(const RgbBlock& block) { return plainPickColours(block); }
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

void applyHalfWidthColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]) {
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

void applyHalfWidthColours(RgbBlock& D, const RgbBlock& B, const uint8_t data[4]) {
    applyHalfWidthColours(D, pickColours(B), data);
}

void applyHalfHeightColours(RgbBlock& D, const PickedColours& colours, const uint8_t data[4]) {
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

void applyHalfHeightColours(RgbBlock& D, const RgbBlock& B, const uint8_t data[4]) {
    applyHalfHeightColours(D, pickColours(B), data);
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
    applyCellColours(D, B, pickColours(B), data);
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

void applyDisplacedCopy(RgbBlock& D, ConstRgbPicture frameA, int left, int top, uint8_t byte0,
                        uint8_t byte1, bool* malformed) {
    const int f = BRIGHTNESS_STEPS[byte0 & 3];
    int x = left + MOTION_STEPS[byte1 & 15];
    int y = top + MOTION_STEPS[byte1 >> 4];
    // Bits 2-5 are zero in a valid movie.
    const bool inside = clampBlockOrigin(frameA.width, frameA.height, x, y);
    if ((!inside || (byte0 & 0x3C) != 0) && malformed) *malformed = true;
    const size_t stride = frameA.stride();
    const uint8_t* src = frameA.pixel(y, x);
    for (int r = 0; r < BLOCK_SIDE; ++r, src += stride) std::memcpy(D.bytes + 24 * r, src, 24);
    if (f != 0) brightenBytes(D.bytes, D.bytes, RGB_BLOCK_BYTES, f);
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
