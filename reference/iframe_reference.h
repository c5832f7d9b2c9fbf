// The I-frame encoder's searches written plainly, loop for loop as the rules read, with every
// error summed from SQUARES: the yardstick the faster searches of the encoder are held to.
#pragma once

#include <cstdint>
#include <cstring>

#include "encoder/block_error.h"
#include "encoder/detail_layer.h"
#include "movie/detail_blocks.h"
#include "movie/format_tables.h"
#include "movie/iframe_blocks.h"
#include "movie/picture.h"

namespace vyx::reference {

// Code 0 with four zero bytes is the answer when no candidate beats the plain blends.
struct PlainChoice {
    int code = 0;
    uint8_t data[4] = {0, 0, 0, 0};
    int32_t error = 0;
};

inline int32_t plainGroupError(const IFrameBlocks& s, const IFrameBlocks& i) {
    return blockError(s[0], i[0]) + blockError(s[1], i[1]) + blockError(s[2], i[2]);
}

// Code 5: every palette entry, every I frame, every quadrant, four options each.
inline int32_t plainQuadrantSearch(const RgbBlock& a, const IFrameBlocks& t, const IFrameBlocks& s,
                                   const uint8_t palette[PALETTE_SIZE], uint8_t data[4]) {
    const PickedColours colours = pickColours(a);
    int32_t best = 200000000;
    // One palette entry serves all twelve quadrants of a candidate, so the quadrants can be
    // settled independently once c is fixed. Equal totals keep the lowest entry.
    for (int c = 0; c < 256; ++c) {
        const uint8_t* P = palette + 3 * c;
        uint8_t bytes[3] = {0, 0, 0};
        int32_t total = 0;
        for (int f = 0; f < 3; ++f)
            for (int q = 0; q < 4; ++q) {
                int32_t cost[4] = {0, 0, 0, 0};
                for (int r = (q / 2) * 4; r < (q / 2) * 4 + 4; ++r)
                    for (int col = (q % 2) * 4; col < (q % 2) * 4 + 4; ++col) {
                        const uint8_t* px = s[f].pixel(r, col);
                        // Option 0 repeats the top left pixel of each 2 x 2 cell of the blend:
                        // pixel (5, 7) is compared with (4, 6).
                        cost[0] += pixelError(px, t[f].pixel(r - r % 2, col - col % 2));
                        cost[1] += pixelError(px, colours.light);
                        cost[2] += pixelError(px, colours.dark);
                        cost[3] += pixelError(px, P);
                    }
                int option = 0;
                for (int o = 1; o < 4; ++o)
                    if (cost[o] < cost[option]) option = o;
                // Two bits per quadrant, quadrant 0 lowest: option 2 in quadrant 3 (rows and
                // columns 4 to 7) sets 2 << 6 = 0x80. Ties above went to the lower option.
                bytes[f] = uint8_t(bytes[f] | option << (2 * q));
                total += cost[option];
            }
        if (total < best) {
            best = total;
            data[0] = uint8_t(c);
            std::memcpy(data + 1, bytes, 3);
        }
    }
    return best;
}

// Codes 1 to 4 (type = code - 1): every scale, I frame, variant and displacement inside the
// picture, the window drawn and judged whole.
inline int32_t plainMotionSearch(int type, const IFrameInputs& at, const IFrameBlocks& s,
                                 uint8_t data[4]) {
    const int left = at.left, top = at.top, W = at.frameA.width, H = at.frameA.height;
    int32_t bestSum = 2000000000;
    uint8_t work[4] = {0, 0, 0, 0};
    for (int scale = 0; scale < 4; ++scale) {
        int32_t sum = 0;
        for (int f = 1; f <= 3; ++f) {
            // Type 0 takes all three windows from frame A, type 1 the third from B, type 2 the
            // second and third, and type 3 all of them.
            const bool fromB = (type == 1 && f == 3) || (type == 2 && f >= 2) || type == 3;
            const uint8_t* source = fromB ? at.frameB.pixels : at.frameA.pixels;
            int32_t best = 2000000000;
            for (int u = 0; u < 4; ++u)
                for (int m = 0; m < 256; ++m) {
                    const int x = left + IFRAME_MOTION_STEPS[m & 15];
                    const int y = top + IFRAME_MOTION_STEPS[m / 16];
                    if (x < 0 || x + 8 > W || y < 0 || y + 8 > H) continue;
                    RgbBlock window;
                    for (int r = 0; r < 8; ++r)
                        for (int i = 0; i < 24; ++i) {
                            const int v =
                                source[(size_t(y + r) * size_t(W) + size_t(x)) * 3 + size_t(i)];
                            // The step depends on which of eight bands of 32 values the source
                            // byte falls in, so v = 100 uses entry 3. The sum is clamped to 0..255
                            // before it is stored.
                            const int w = v + CONTRAST_STEPS[scale][u][v / 32];
                            window.bytes[24 * r + i] = uint8_t(w < 0 ? 0 : w > 255 ? 255 : w);
                        }
                    const int32_t error = blockError(window, s[f - 1]);
                    if (error < best) {
                        best = error;
                        work[f] = uint8_t(m);
                        work[0] = uint8_t((work[0] & ~(3 << (2 * (f - 1)))) | u << (2 * (f - 1)));
                    }
                }
            sum += best;
        }
        // The three windows are chosen independently, so their errors add up to the best sum for
        // this scale. The bytes in work are copied out only on improvement, as the next scale
        // overwrites them; scale goes in the top two bits, 2 giving 0x80.
        if (sum < bestSum) {
            bestSum = sum;
            work[0] = uint8_t((work[0] & 0x3F) | scale << 6);
            std::memcpy(data, work, 4);
        }
    }
    return bestSum;
}

// The whole candidate list of one block position.
inline PlainChoice plainChooseIFrameCode(const IFrameInputs& at, const IFrameBlocks& s,
                                         const uint8_t palette[PALETTE_SIZE],
                                         int32_t ioffsetLevel) {
    const RgbBlock &a = at.A, &b = at.B;
    IFrameBlocks t;
    iframeBlends(a, b, t);
    PlainChoice best;
    best.error = plainGroupError(s, t);
    uint8_t data[4];
    if (best.error != 0) {
        const int32_t e = plainQuadrantSearch(a, t, s, palette, data);
        if (e < best.error) best = {5, {data[0], data[1], data[2], data[3]}, e};
    }
    // Codes 6 to 14: the redrawn I frame and the detail code of its bitmap.
    const int frames[9] = {0, 0, 0, 2, 2, 2, 1, 1, 1};
    const int detailCodes[9] = {13, 12, 11, 13, 12, 11, 13, 12, 11};
    for (int code = 6; code <= 14; ++code) {
        if (best.error == 0) break;
        const int f = frames[code - 6];
        chooseBitmap(detailCodes[code - 6], s[f], t[f], pickColours(t[f]), data);
        IFrameBlocks r;
        applyRedrawnIFrame(code, a, b, data, r);
        const int32_t e = plainGroupError(s, r);
        // A tie goes to the later candidate here, unlike the quadrant and motion searches, which
        // must be strictly better.
        if (e <= best.error) best = {code, {data[0], data[1], data[2], data[3]}, e};
    }
    for (int type = 0; type < 4; ++type) {
        // Checked again before each type, so one motion search that brings the error down to
        // ioffsetLevel spares the remaining ones.
        if (best.error == 0 || best.error <= ioffsetLevel) break;
        const int32_t e = plainMotionSearch(type, at, s, data);
        if (e < best.error) best = {type + 1, {data[0], data[1], data[2], data[3]}, e};
    }
    return best;
}

}  // namespace vyx::reference
