#include "encoder/detail_layer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "encoder/block_error.h"
#include "encoder/block_replace.h"
#include "encoder/block_workers.h"
#include "encoder/refine_block.h"
#include "encoder/window_search.h"
#include "movie/block_walk.h"
#include "movie/bytes.h"
#include "movie/format_tables.h"

namespace vyx {

namespace {

constexpr int32_t SEARCH_START_ERROR = 2000000000;
constexpr int32_t PATTERN_START_ERROR = 1000000000;

}  // namespace

int32_t chooseCellBitmap(const RgbBlock& S, const RgbBlock& B, const PickedColours& colours,
                         uint8_t data[4]) {
    int32_t total = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        for (int m = 0; m < 4; ++m) {
            const uint8_t* options[4] = {B.pixel(2 * i, 2 * m), colours.light, colours.dark,
                                         colours.far};
            int32_t best = 0;
            int chosen = 0;
            for (int option = 0; option < 4; ++option) {
                const int32_t cost = pixelError(S.pixel(2 * i, 2 * m), options[option]) +
                                     pixelError(S.pixel(2 * i, 2 * m + 1), options[option]) +
                                     pixelError(S.pixel(2 * i + 1, 2 * m), options[option]) +
                                     pixelError(S.pixel(2 * i + 1, 2 * m + 1), options[option]);
                if (option == 0 || cost < best) {
                    best = cost;
                    chosen = option;
                }
            }
            byte = uint8_t(byte | chosen << (2 * m));
            total += best;
        }
        data[i] = byte;
    }
    return total;
}

int32_t chooseHalfHeightBitmap(const RgbBlock& S, const PickedColours& colours, uint8_t data[4]) {
    int32_t total = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        for (int m = 0; m < 8; ++m) {
            const uint8_t* top = S.pixel(2 * i, m);
            const uint8_t* bottom = S.pixel(2 * i + 1, m);
            const int32_t light =
                pixelError(top, colours.light) + pixelError(bottom, colours.light);
            const int32_t dark = pixelError(top, colours.dark) + pixelError(bottom, colours.dark);
            if (dark < light) {
                byte = uint8_t(byte | 1 << m);
                total += dark;
            } else {
                total += light;
            }
        }
        data[i] = byte;
    }
    return total;
}

int32_t chooseHalfWidthBitmap(const RgbBlock& S, const PickedColours& colours, uint8_t data[4]) {
    int32_t total = 0;
    for (int i = 0; i < 4; ++i) data[i] = 0;
    for (int r = 0; r < BLOCK_SIDE; ++r)
        for (int m = 0; m < 4; ++m) {
            const uint8_t* left = S.pixel(r, 2 * m);
            const uint8_t* right = S.pixel(r, 2 * m + 1);
            const int32_t light =
                pixelError(left, colours.light) + pixelError(right, colours.light);
            const int32_t dark = pixelError(left, colours.dark) + pixelError(right, colours.dark);
            if (dark < light) {
                data[r >> 1] = uint8_t(data[r >> 1] | 1 << (m + 4 * (r & 1)));
                total += dark;
            } else {
                total += light;
            }
        }
    return total;
}

int32_t chooseBitmap(int code, const RgbBlock& S, const RgbBlock& B, const PickedColours& colours,
                     uint8_t data[4]) {
    switch (code) {
        case 13:
            return chooseCellBitmap(S, B, colours, data);
        case 12:
            return chooseHalfHeightBitmap(S, colours, data);
        default:
            return chooseHalfWidthBitmap(S, colours, data);
    }
}

// ---- Edge split.
//
// Every candidate paints each column (mode 1) or row (mode 2) from two of A's edge pixels, split
// at one place, so its error is a sum of eight prefix and suffix sums: the error of the first
// t pixels of the line against the first edge pixel plus that of the rest against the second.

int32_t searchEdgeSplit(const RgbBlock& S, const RgbBlock& A, uint8_t& byte0) {
    // before[mode][line][t]: error of the line's pixels 0 .. t-1 against its first edge pixel;
    // after[mode][line][t]: error of pixels t .. 7 against its second edge pixel.
    int32_t before[2][8][9], after[2][8][9];
    for (int mode = 0; mode < 2; ++mode)
        for (int line = 0; line < 8; ++line) {
            const uint8_t* first = mode == 0 ? A.pixel(0, line) : A.pixel(line, 0);
            const uint8_t* second = mode == 0 ? A.pixel(7, line) : A.pixel(line, 7);
            before[mode][line][0] = 0;
            after[mode][line][8] = 0;
            for (int k = 0; k < 8; ++k) {
                const uint8_t* s = mode == 0 ? S.pixel(k, line) : S.pixel(line, k);
                before[mode][line][k + 1] = before[mode][line][k] + pixelError(s, first);
            }
            for (int k = 7; k >= 0; --k) {
                const uint8_t* s = mode == 0 ? S.pixel(k, line) : S.pixel(line, k);
                after[mode][line][k] = after[mode][line][k + 1] + pixelError(s, second);
            }
        }
    int32_t best = SEARCH_START_ERROR;
    byte0 = 0x40;
    for (int i = 0; i < 64; ++i) {
        const int s0 = i & 7, s1 = i >> 3;
        for (int mode = 0; mode < 2; ++mode) {
            int32_t error = 0;
            for (int line = 0; line < 8; ++line) {
                const int t = s0 + (s1 - s0) * line / 8;  // truncated toward zero, as drawn
                error += before[mode][line][t] + after[mode][line][t];
            }
            if (error < best) {
                best = error;
                byte0 = uint8_t((mode == 0 ? 0x40 : 0x80) + i);
            }
        }
    }
    return best;
}

// ---- Displaced copy.
//
// Every window of one block lies in the area 7 pixels left and above to 15 pixels right and below
// of the block's corner. That area is brightened once per brightness index (the player's
// table-free formula v + (v >> 5) x f, clamped, as a table), and the windows are read from it.
// The window that does not move at brightness index 1 (no change) is tried first: it is often
// the best or close to it, and its error bounds every other window from the start. The answer
// is the first window in (brightness, displacement) order among the smallest errors, whatever
// order the windows are tried in: a window tried after a later best must be strictly better, one
// before it only as good. The others go through bestWindowSearch in order, in runs that lie
// wholly before or wholly after the unmoved window.

namespace {

// Side of the area every window of one block position lies in: displacements -7 to +8.
constexpr int AREA_SIDE = BLOCK_SIDE + 15;
constexpr int UNMOVED = 0x77;  // MOTION_STEPS[7] = 0 in both directions

struct DisplacedSearch {
    int areaLeft, areaTop;
    size_t stride;
    uint8_t areas[4][AREA_SIDE * AREA_SIDE * 3];
};

}  // namespace

int32_t searchDisplacedCopy(const RgbBlock& S, ConstRgbPicture previous, int left, int top,
                            uint8_t data[2], int32_t acceptable) {
    const int W = previous.width, H = previous.height;
    DisplacedSearch search;
    search.areaLeft = std::max(left - 7, 0);
    search.areaTop = std::max(top - 7, 0);
    const int areaWidth = std::min(left + 16, W) - search.areaLeft;
    const int areaHeight = std::min(top + 16, H) - search.areaTop;
    search.stride = size_t(areaWidth) * 3;
    // Brightness indices 0 to 3: BRIGHTNESS_STEPS 1, 0, -1, -2.
    for (int b = 0; b < 4; ++b) {
        const int f = BRIGHTNESS_STEPS[b];
        for (int y = 0; y < areaHeight; ++y) {
            const uint8_t* from = previous.pixel(search.areaTop + y, search.areaLeft);
            uint8_t* to = search.areas[b] + size_t(y) * search.stride;
            if (f == 0)
                std::memcpy(to, from, search.stride);
            else
                brightenBytes(from, to, int(search.stride), f);
        }
    }
    // The windows inside the picture in displacement order; `before` of them come before the
    // unmoved one.
    uint16_t offsets[256];
    uint8_t displacements[256];
    int count = 0, before = 0, unmoved = -1;
    for (int m = 0; m < 256; ++m) {
        const int dx = MOTION_STEPS[m & 15], dy = MOTION_STEPS[m >> 4];
        if (!displacedBlockInside(W, H, left, top, dx, dy)) continue;
        if (m < UNMOVED) before = count + 1;
        if (m == UNMOVED) unmoved = count;
        const int x = left + dx - search.areaLeft, y = top + dy - search.areaTop;
        offsets[count] = uint16_t(size_t(y) * search.stride + size_t(x) * 3);
        displacements[count] = uint8_t(m);
        ++count;
    }
    // Windows are found only below `best`: errors up to `acceptable`.
    int32_t best = acceptable < SEARCH_START_ERROR ? acceptable + 1 : SEARCH_START_ERROR;
    int bestKey = -1;  // brightness index x 256 + displacement; -1 while nothing is below best
    const int unmovedKey = 256 + UNMOVED;
    const BestWindowSearch find = bestWindowSearch();
    if (unmoved >= 0) {
        int32_t error = 0;
        if (find(search.areas[1], int(search.stride), offsets + unmoved, 1, S, best, &error) >= 0) {
            best = error;
            bestKey = unmovedKey;
        }
    }
    // Windows first .. end - 1 of brightness index b, all before the unmoved one in the search
    // order or all after it.
    const auto run = [&](int b, int first, int end, bool beforeUnmoved) {
        if (first >= end) return;
        // Before the unmoved window a window as good as it wins; after the first such window
        // only strictly better ones do.
        const int32_t bound = beforeUnmoved && bestKey == unmovedKey ? best + 1 : best;
        int32_t error = 0;
        const int w = find(search.areas[b], int(search.stride), offsets + first, end - first, S,
                           bound, &error);
        if (w >= 0) {
            best = error;
            bestKey = b * 256 + displacements[first + w];
        }
    };
    run(0, 0, count, true);
    run(1, 0, unmoved >= 0 ? unmoved : before, true);
    run(1, unmoved >= 0 ? unmoved + 1 : before, count, false);
    run(2, 0, count, false);
    run(3, 0, count, false);
    if (bestKey < 0) {
        data[0] = 1;
        data[1] = UNMOVED;
        return SEARCH_START_ERROR;
    }
    data[0] = uint8_t(bestKey >> 8);
    data[1] = uint8_t(bestKey & 255);
    return best;
}

// ---- Additive patterns.
//
// While one position of the four bytes is searched the other three stay fixed, so every channel
// value of the block goes through the same additions before that position (a fixed start value)
// and after it (a fixed chain of clamped additions). A candidate byte changes only the channel
// values inside its extent by at most the group's largest pattern value; its error is the error
// of the block without that byte's addition plus, for each value it touches, the change that
// addition makes at the end of the chain. Those changes are tabulated once per position for
// every possible addition, then summed per pattern, halving and sign; a byte on all three
// channels is the sum of the three one-channel bytes. The errors are exactly those of the
// blocks applyPatternCode draws.

namespace {

constexpr int MAX_ADDITION = 10;  // largest pattern value of any group

struct PatternGeometry {
    int width[4], height[4];  // extent of each byte's addition
    int largest;              // largest value of the code's group
};

PatternGeometry makePatternGeometry(int code) {
    const int w = PATTERN_WIDTHS[code], h = PATTERN_HEIGHTS[code];
    const int w4 = std::min(w, 4), h4 = std::min(h, 4);
    PatternGeometry g{{w, w, w4, w4}, {h, h4, h, h4}, 0};
    for (const auto& pattern : PATTERN_TABLE[code >> 2])
        for (const auto& row : pattern)
            for (uint8_t v : row) g.largest = std::max<int>(g.largest, v);
    return g;
}

// The geometry of codes 0 to 10, worked out once.
const PatternGeometry& patternGeometry(int code) {
    static const struct Geometries {
        PatternGeometry of[11];
        Geometries() {
            for (int t = 0; t <= 10; ++t) of[t] = makePatternGeometry(t);
        }
    } geometries;
    return geometries.of[code];
}

// The addition pattern byte `byte` of code `code` makes at (r, c) to channel ch within extent
// w x h; 0 outside it or on another channel.
inline int patternAddition(int code, uint8_t byte, int w, int h, int r, int c, int ch) {
    if (r >= h || c >= w) return 0;
    const int channel = byte >> 6;
    if (channel != 3 && channel != ch) return 0;
    const int v = PATTERN_TABLE[code >> 2][byte & 15][r][c] >> ((byte >> 4) & 1);
    return byte & 0x20 ? -v : v;
}

// change[q][ch][v][variant]: how the error of channel ch of pixel q (r * w + c) of a position's
// extent changes when that position adds v, v >> 1, -v or -(v >> 1) to it (the four variants of
// bits 4 and 5 of the byte: plain, halved, subtracted, halved and subtracted).
using AdditionChanges = int32_t[36][3][MAX_ADDITION + 1][4];
// The additions of the fixed bytes over the first extent, [byte][r * W0 + c][ch].
using FixedAdditions = int8_t[4][36][3];

void tabulateFixedAdditions(int code, const PatternGeometry& g, int position,
                            const uint8_t bytes[4], FixedAdditions& additions) {
    const int W0 = g.width[0], H0 = g.height[0];
    for (int k = 0; k < 4; ++k) {
        if (k == position) continue;
        for (int r = 0; r < H0; ++r)
            for (int c = 0; c < W0; ++c)
                for (int ch = 0; ch < 3; ++ch)
                    additions[k][r * W0 + c][ch] =
                        int8_t(patternAddition(code, bytes[k], g.width[k], g.height[k], r, c, ch));
    }
}

// One channel value inside the position's extent: `x` its value before the position, `later`
// the additions after it, `s` the source value. The value at the end of the chain is worked out
// for every addition -M .. M of this position (y[M] is the value without it), in straight loops
// over the additions; `out` receives the changes against that value, whose error is returned.
inline int32_t tabulateValueChanges(int x, const int later[3], int laterCount, int s, int M,
                                    int32_t (&out)[MAX_ADDITION + 1][4]) {
    int y[2 * MAX_ADDITION + 1];
    for (int a = 0; a <= 2 * M; ++a) {
        const int v = x + a - M;
        y[a] = v < 0 ? 0 : v > 255 ? 255 : v;
    }
    for (int i = 0; i < laterCount; ++i)
        for (int a = 0; a <= 2 * M; ++a) {
            const int v = y[a] + later[i];
            y[a] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
    const int32_t unchanged = (y[M] - s) * (y[M] - s);
    int32_t byAddition[2 * MAX_ADDITION + 1];
    for (int a = 0; a <= 2 * M; ++a) byAddition[a] = (y[a] - s) * (y[a] - s) - unchanged;
    const int32_t* d = byAddition + M;
    for (int v = 0; v <= M; ++v) {
        out[v][0] = d[v];
        out[v][1] = d[v >> 1];
        out[v][2] = d[-v];
        out[v][3] = d[-(v >> 1)];
    }
    return unchanged;
}

// Fills `change` for the position's extent and returns the error of the block without the
// position's addition (`outsideError` being that outside the first extent).
int32_t tabulateChanges(const RgbBlock& S, const RgbBlock& B, const PatternGeometry& g,
                        int position, const FixedAdditions& additions, int32_t outsideError,
                        AdditionChanges& change) {
    const int W0 = g.width[0], H0 = g.height[0];
    const int w = g.width[position], h = g.height[position];
    const int M = g.largest;
    int32_t without = outsideError;
    for (int r = 0; r < H0; ++r)
        for (int c = 0; c < W0; ++c)
            for (int ch = 0; ch < 3; ++ch) {
                const int at = r * W0 + c;
                int x = B.pixel(r, c)[ch];
                for (int k = 0; k < position; ++k) x = clampByte(x + additions[k][at][ch]);
                int later[3], laterCount = 0;
                for (int k = position + 1; k < 4; ++k)
                    if (additions[k][at][ch] != 0) later[laterCount++] = additions[k][at][ch];
                const int s = S.pixel(r, c)[ch];
                if (r >= h || c >= w) {
                    int y = x;
                    for (int i = 0; i < laterCount; ++i) y = clampByte(y + later[i]);
                    without += squaredDifference(y, s);
                    continue;
                }
                without += tabulateValueChanges(x, later, laterCount, s, M, change[r * w + c][ch]);
            }
    return without;
}

// The error change of every byte value in the byte's own order (channel in bits 6-7, variant in
// bits 4-5, pattern in bits 0-3); a byte on all three channels changes all three.
void sumByByteValue(int code, const PatternGeometry& g, int position, const AdditionChanges& change,
                    int32_t byValue[256]) {
    const int w = g.width[position], h = g.height[position];
    // sums[ch][p][variant]: the error change of pattern p on channel ch, gathered pixel by pixel
    // (each pixel's small table stays at hand for all sixteen patterns).
    int32_t sums[3][16][4] = {};
    const auto& group = PATTERN_TABLE[code >> 2];
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            uint8_t values[16];
            for (int p = 0; p < 16; ++p) values[p] = group[p][r][c];
            for (int ch = 0; ch < 3; ++ch) {
                const auto& table = change[r * w + c][ch];
                for (int p = 0; p < 16; ++p)
                    for (int k = 0; k < 4; ++k) sums[ch][p][k] += table[values[p]][k];
            }
        }
    for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < 4; ++k)
            for (int p = 0; p < 16; ++p) byValue[64 * ch + 16 * k + p] = sums[ch][p][k];
    for (int k = 0; k < 4; ++k)
        for (int p = 0; p < 16; ++p)
            byValue[192 + 16 * k + p] = sums[0][p][k] + sums[1][p][k] + sums[2][p][k];
}

// Tries every value of bytes[position] of code `code`, the other bytes as given: returns the
// first value of smallest error and sets `error` to that error. `outsideError` is the error of B
// against S outside the code's first extent.
int scanPatternPosition(const RgbBlock& S, const RgbBlock& B, int code, const PatternGeometry& g,
                        int position, const uint8_t bytes[4], int32_t outsideError,
                        int32_t& error) {
    FixedAdditions additions;
    tabulateFixedAdditions(code, g, position, bytes, additions);
    AdditionChanges change;
    const int32_t without = tabulateChanges(S, B, g, position, additions, outsideError, change);
    int32_t byValue[256];
    sumByByteValue(code, g, position, change, byValue);
    // The first of the smallest: the smallest value in one straight pass, then its first place.
    int32_t smallest = byValue[0];
    for (int v = 1; v < 256; ++v) smallest = std::min(smallest, byValue[v]);
    int v = 0;
    while (byValue[v] != smallest) ++v;
    error = without + smallest;
    return v;
}

// The three bytes other than `position`, as one number.
inline uint32_t otherBytes(const uint8_t bytes[4], int position) {
    uint32_t key = 0;
    for (int k = 0; k < 4; ++k) key = key << 8 | (k == position ? 0 : bytes[k]);
    return key;
}

}  // namespace

int32_t searchPatterns(const RgbBlock& S, const RgbBlock& B, int& code, uint8_t data[4],
                       int32_t acceptable) {
    int32_t channelErrors[RGB_BLOCK_BYTES];
    int32_t total = 0;
    for (int i = 0; i < RGB_BLOCK_BYTES; ++i)
        total += channelErrors[i] = squaredDifference(B.bytes[i], S.bytes[i]);

    // A bound below every error a code can reach, whatever its bytes: outside the first extent
    // the block stays B; inside it, a channel value covered by n of the four extents ends within
    // n x (largest pattern value) of B's value (each addition moves it by at most that, and
    // clamping only brings it closer), so its error is at least that of the nearest such value.
    int32_t outsideErrors[11], lowest[11];
    int32_t lowestOfAll = INT32_MAX;
    for (int t = 0; t <= 10; ++t) {
        const PatternGeometry g = patternGeometry(t);
        int32_t outside = total, inside = 0;
        for (int r = 0; r < g.height[0]; ++r)
            for (int c = 0; c < g.width[0]; ++c) {
                int covering = 0;
                for (int k = 0; k < 4; ++k) covering += r < g.height[k] && c < g.width[k];
                const int reach = covering * g.largest;
                for (int ch = 0; ch < 3; ++ch) {
                    const int i = 24 * r + 3 * c + ch;
                    outside -= channelErrors[i];
                    const int gap = std::abs(B.bytes[i] - S.bytes[i]) - reach;
                    if (gap > 0) inside += gap * gap;
                }
            }
        outsideErrors[t] = outside;
        lowest[t] = outside + inside;
        lowestOfAll = std::min(lowestOfAll, lowest[t]);
    }
    // No code can come within `acceptable`: the search is not needed.
    if (lowestOfAll > acceptable) {
        code = 0;
        for (int i = 0; i < 4; ++i) data[i] = 0;
        return PATTERN_START_ERROR;
    }

    int32_t best = PATTERN_START_ERROR;
    uint8_t bytes[4] = {0, 0, 0, 0};
    int bestCode = 0;
    for (int t = 0; t <= 10; ++t) {
        // A code that cannot go below the best error changes neither it nor the bytes.
        if (lowest[t] >= best) continue;
        const PatternGeometry g = patternGeometry(t);
        const int32_t outside = outsideErrors[t];
        // A position whose other three bytes are as at its last scan for this code would give
        // the same 256 errors again, none below the best error (which has only fallen since):
        // that scan is left out.
        bool scanned[4] = {false, false, false, false};
        uint32_t scannedWith[4] = {0, 0, 0, 0};
        const int32_t before = best;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1 && best >= before) break;  // the first pass found nothing better
            for (int position = 0; position < 4; ++position) {
                const uint32_t others = otherBytes(bytes, position);
                if (scanned[position] && scannedWith[position] == others) continue;
                scanned[position] = true;
                scannedWith[position] = others;
                int32_t error;
                const int v = scanPatternPosition(S, B, t, g, position, bytes, outside, error);
                if (error < best) {
                    best = error;
                    bytes[position] = uint8_t(v);
                    bestCode = t;
                }
            }
        }
    }
    code = bestCode;
    for (int i = 0; i < 4; ++i) data[i] = bytes[i];
    return best;
}

// ---- The chain.

DetailChoice chooseDetailCode(const RgbBlock& S, const DetailInputs& at, int32_t acdLevel) {
    const RgbBlock &A = at.A, &B = at.B;
    DetailChoice best;  // keep the enlarged base
    best.error = blockError(S, B);
    if (best.error == 0) return best;
    static const uint8_t copyA = CODE15_COPY_PREVIOUS;
    best.offer(DETAIL_FRAME_A_CODE, &copyA, 1, blockError(S, A));
    if (best.error == 0) return best;

    uint8_t split;
    const int32_t splitError = searchEdgeSplit(S, A, split);
    best.offer(15, &split, 1, splitError);
    if (best.error == 0) return best;

    uint8_t motion[2];
    // Only a displacement as good as the best so far can be taken, so the search may give up
    // on windows that are worse.
    const int32_t motionError =
        searchDisplacedCopy(S, at.frameA, at.left, at.top, motion, best.error);
    best.offer(15, motion, 2, motionError);
    if (best.error == 0) return best;

    const PickedColours colours = pickColours(B);
    for (int code = 13; code >= 11; --code) {
        uint8_t bitmap[4];
        const int32_t bitmapError = chooseBitmap(code, S, B, colours, bitmap);
        best.offer(code, bitmap, 4, bitmapError);
        if (best.error == 0) return best;
    }

    if (best.error >= acdLevel) {
        int code;
        uint8_t bytes[4];
        // Only patterns as good as the best so far can be taken.
        const int32_t patternError = searchPatterns(S, B, code, bytes, best.error);
        best.offer(code, bytes, 4, patternError);
    }
    return best;
}

// ---- The coder.

int32_t encodeDetailLayer(const DetailPictures& pictures, PaletteView palette,
                          const PaletteDistances& distances, std::span<int32_t> blockErrors,
                          int32_t budget, const SearchLevels& levels, std::span<uint8_t> out,
                          int threads) {
    const RgbPicture current = pictures.current;
    const ConstRgbPicture previous = pictures.previous, enlargedBase = pictures.enlargedBase;
    const int W = current.width, H = current.height;
    if (W < BLOCK_SIDE || H < BLOCK_SIDE || W % BLOCK_SIDE != 0 || H % BLOCK_SIDE != 0 ||
        !current.sameSize(previous) || !current.sameSize(enlargedBase))
        return ENCODE_FAILED;
    const int blocksPerRow = current.blocksPerRow();
    const int blockCount = current.blockCount();
    if (blockErrors.size() < size_t(blockCount) ||
        out.size() < maxPayloadSize(BlockCoding::Detail, blockCount))
        return ENCODE_FAILED;
    blockErrors = blockErrors.first(size_t(blockCount));

    // Pass 1: every block's best code from the chain. The blocks' choices depend only on the
    // pictures, which this pass does not change: with more than one thread they are made in any
    // order into one slot per block, then written in block order.
    const auto choose = [&](int k) {
        const int bx = k % blocksPerRow, by = k / blocksPerRow;
        RgbBlock S, A, B;
        loadBlock(current, bx, by, S);
        loadBlock(previous, bx, by, A);
        loadBlock(enlargedBase, bx, by, B);
        const DetailInputs at{B, A, previous, bx * BLOCK_SIDE, by * BLOCK_SIDE};
        return chooseDetailCode(S, at, levels.acd);
    };
    BlockCodeWriter writer(out.data(), out.size());
    threads = resolveThreadCount(threads);
    std::unique_ptr<DetailChoice[]> choices;
    if (threads > 1) choices.reset(new (std::nothrow) DetailChoice[size_t(blockCount)]);
    if (choices) {
        forEachBlockRange(blockCount, threads, [&](int begin, int end) {
            for (int k = begin; k < end; ++k) choices[size_t(k)] = choose(k);
        });
        for (int k = 0; k < blockCount; ++k) {
            const DetailChoice& choice = choices[size_t(k)];
            if (!writer.add(choice.code, choice.data, choice.length)) return ENCODE_FAILED;
            blockErrors[size_t(k)] = choice.error;
        }
    } else {
        for (int k = 0; k < blockCount; ++k) {
            const DetailChoice choice = choose(k);
            if (!writer.add(choice.code, choice.data, choice.length)) return ENCODE_FAILED;
            blockErrors[size_t(k)] = choice.error;
        }
    }
    size_t length = writer.length();

    // Pass 2: code 14 for the worst blocks while the budget lasts, each block at most once.
    RgbBlock S, A;
    const auto hasRoom = [&] { return int64_t(length) < int64_t(budget); };
    const auto refine = [&](const WorstBlock& worst) {
        const int bx = worst.block % blocksPerRow, by = worst.block / blocksPerRow;
        loadBlock(current, bx, by, S);
        loadBlock(previous, bx, by, A);
        uint8_t refined[REFINED_BLOCK_BYTES];
        if (!refineBlock(distances, refined, S, A, palette, worst.error)) return true;
        return replaceBlockCode(out, length, blockCount, BlockCoding::Detail, worst.block, 14,
                                refined);
    };
    if (!refineWorstBlocks(blockErrors, levels.improve, hasRoom, refine)) return ENCODE_FAILED;

    // What the player will show: every code rewrites its whole block.
    if (decodeDetailChunk(out.first(length), current, previous, enlargedBase, palette) != length)
        return ENCODE_FAILED;
    return int32_t(length);
}

}  // namespace vyx
