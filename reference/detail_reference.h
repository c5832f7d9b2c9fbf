// Plain implementations of the detail-layer coder's searches and candidate chain, written
// straight from their rules: every candidate is drawn with the player's per-code operations and
// measured with blockError. The coder's faster searches must give exactly these results.
#pragma once

#include <cstdint>

#include "encoder/block_error.h"
#include "encoder/detail_layer.h"
#include "movie/detail_blocks.h"
#include "movie/format_tables.h"

namespace vyx::reference {

// Draws all 128 candidates and keeps the first one with the lowest error. For each i the byte 0x40
// + i is tried before 0x80 + i, so when 0x41 and 0x80 tie, 0x80 is kept because it belongs to i =
// 0. A faster search has to settle ties the same way to return the same byte.
inline int32_t plainEdgeSplit(const RgbBlock& S, const RgbBlock& A, uint8_t& byte0) {
    int32_t best = 2000000000;
    for (int i = 0; i < 64; ++i)
        for (uint8_t byte : {uint8_t(0x40 + i), uint8_t(0x80 + i)}) {
            RgbBlock D;
            applyEdgeSplit(D, A, byte);
            const int32_t e = blockError(D, S);
            if (e < best) {
                best = e;
                byte0 = byte;
            }
        }
    return best;
}

// `tried` (when given) counts the windows drawn.
inline int32_t plainDisplacedCopy(const RgbBlock& S, ConstRgbPicture previous, int left, int top,
                                  uint8_t data[2], int* tried = nullptr) {
    const int W = previous.width, H = previous.height;
    int32_t best = 2000000000;
    for (int b = 0; b < 4; ++b)
        for (int m = 0; m < 256; ++m) {
            // A window reaching outside the picture is skipped before it is drawn or counted. If
            // none fits, data stays as the caller set it and the result stays 2000000000.
            if (!displacedBlockInside(W, H, left, top, MOTION_STEPS[m & 15], MOTION_STEPS[m >> 4]))
                continue;
            if (tried) ++*tried;
            RgbBlock D;
            bool malformed = false;
            applyDisplacedCopy(D, previous, left, top, uint8_t(b), uint8_t(m), &malformed);
            const int32_t e = blockError(D, S);
            if (e < best) {
                best = e;
                data[0] = uint8_t(b);
                data[1] = uint8_t(m);
            }
        }
    return best;
}

// Improves the four bytes one position at a time instead of trying every combination. The best
// error, bytes and code carry over from one t to the next, so a later code starts from the bytes
// found so far and has to beat them strictly. After each step best is the error of bestCode drawn
// with bytes.
inline int32_t plainPatterns(const RgbBlock& S, const RgbBlock& B, int& code, uint8_t data[4]) {
    int32_t best = 1000000000;
    uint8_t bytes[4] = {0, 0, 0, 0};
    int bestCode = 0;
    for (int t = 0; t <= 10; ++t) {
        const int32_t before = best;
        for (int pass = 0; pass < 2; ++pass) {
            // The second pass runs only if the first lowered the error under this t, so a code
            // costs 1024 or 2048 drawn blocks.
            if (pass == 1 && !(best < before)) break;
            for (int position = 0; position < 4; ++position)
                for (int v = 0; v < 256; ++v) {
                    uint8_t candidate[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
                    candidate[position] = uint8_t(v);
                    RgbBlock D;
                    applyPatternCode(t, D, B, candidate);
                    const int32_t e = blockError(D, S);
                    if (e < best) {
                        best = e;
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

inline DetailChoice plainChooseDetailCode(const RgbBlock& S, const DetailInputs& at,
                                          int32_t acdLevel) {
    const RgbBlock &A = at.A, &B = at.B;
    DetailChoice best;
    best.error = blockError(S, B);
    auto offer = [&](int code, const uint8_t* data, int length, int32_t e) {
        // An equal error replaces the earlier choice, so the order of the offers below decides
        // ties in favour of the later one. Once the error is 0 nothing replaces it.
        if (best.error == 0 || e > best.error) return;
        best.code = code;
        for (int i = 0; i < 4; ++i) best.data[i] = i < length ? data[i] : 0;
        best.length = length;
        best.error = e;
    };
    const uint8_t copyA = 0xC1;
    offer(15, &copyA, 1, blockError(S, A));
    uint8_t split = 0;
    // The search fills split while the arguments are evaluated, before offer reads it through the
    // pointer.
    offer(15, &split, 1, plainEdgeSplit(S, A, split));
    uint8_t motion[2] = {0, 0};
    offer(15, motion, 2, plainDisplacedCopy(S, at.frameA, at.left, at.top, motion));
    const PickedColours colours = pickColours(B);
    uint8_t bitmap[4];
    offer(13, bitmap, 4, chooseCellBitmap(S, B, colours, bitmap));
    offer(12, bitmap, 4, chooseHalfHeightBitmap(S, colours, bitmap));
    offer(11, bitmap, 4, chooseHalfWidthBitmap(S, colours, bitmap));
    // The long pattern search is left out when the error is already below acdLevel.
    if (best.error != 0 && best.error >= acdLevel) {
        int code;
        uint8_t bytes[4];
        const int32_t e = plainPatterns(S, B, code, bytes);
        offer(code, bytes, 4, e);
    }
    return best;
}

}  // namespace vyx::reference
