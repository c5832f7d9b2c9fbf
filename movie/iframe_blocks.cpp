#include "movie/iframe_blocks.h"

#include <cstring>

#include "movie/block_walk.h"
#include "movie/bytes.h"
#include "movie/format_tables.h"

namespace vyx {

namespace {

void fillQuadrant(RgbBlock& block, int quadrant, const uint8_t colour[3]) {
    const int row0 = (quadrant >> 1) * 4;
    const int column0 = (quadrant & 1) * 4;
    for (int r = row0; r < row0 + 4; ++r)
        for (int c = column0; c < column0 + 4; ++c) {
            uint8_t* px = block.pixel(r, c);
            px[0] = colour[0];
            px[1] = colour[1];
            px[2] = colour[2];
        }
}

// One 20-byte part of code 15: palette form, or delta form on `reference`. Returns false for the
// form a valid movie never holds here (0xFF then not 0x00), leaving `out` untouched.
bool applyFourColourPart(RgbBlock& out, const RgbBlock& reference, const uint8_t* part,
                         const uint8_t palette[PALETTE_SIZE]) {
    if (part[0] != 0xFF) {
        applyPaletteColours(out, part, palette);
        return true;
    }
    if (part[1] != 0x00) return false;
    applyDeltaColours(out, reference, part);
    return true;
}

}  // namespace

void averageBlocks(const RgbBlock& p, const RgbBlock& q, RgbBlock& out) {
    for (int i = 0; i < RGB_BLOCK_BYTES; ++i)
        out.bytes[i] = uint8_t((p.bytes[i] + q.bytes[i]) >> 1);
}

void iframeBlends(const RgbBlock& A, const RgbBlock& B, RgbBlock& I1, RgbBlock& I2, RgbBlock& I3) {
    averageBlocks(A, B, I2);
    averageBlocks(A, I2, I1);
    averageBlocks(I2, B, I3);
}

void applyContrastCopy(RgbBlock& out, const uint8_t* source, int W, int H, int left, int top,
                       int scale, int variant, uint8_t displacement, bool* malformed) {
    int x = left + IFRAME_MOTION_STEPS[displacement & 15];
    int y = top + IFRAME_MOTION_STEPS[displacement >> 4];
    if (!clampBlockOrigin(W, H, x, y) && malformed) *malformed = true;
    const int16_t* steps = CONTRAST_STEPS[scale & 3][variant & 3];
    const size_t stride = size_t(W) * 3;
    const uint8_t* src = source + size_t(y) * stride + size_t(x) * 3;
    for (int r = 0; r < BLOCK_SIDE; ++r, src += stride) {
        uint8_t* row = out.bytes + 24 * r;
        for (int i = 0; i < 24; ++i) row[i] = clampByte(src[i] + steps[src[i] >> 5]);
    }
}

void applyIFrameMotionCode(int code, const uint8_t* frameA, const uint8_t* frameB, int W, int H,
                           int left, int top, const uint8_t data[4], RgbBlock& I1, RgbBlock& I2,
                           RgbBlock& I3, bool* malformed) {
    RgbBlock* outputs[3] = {&I1, &I2, &I3};
    const int scale = data[0] >> 6;
    for (int f = 1; f <= 3; ++f) {
        // Code 1 takes every I frame from A, code 4 every one from B; codes 2 and 3 switch to B
        // from I3 and I2 on.
        const uint8_t* source = f > 4 - code ? frameB : frameA;
        const int variant = (data[0] >> (2 * (f - 1))) & 3;
        applyContrastCopy(*outputs[f - 1], source, W, H, left, top, scale, variant, data[f],
                          malformed);
    }
}

void applyQuadrantColours(const RgbBlock& A, const RgbBlock& B, const uint8_t data[4],
                          const uint8_t palette[PALETTE_SIZE], RgbBlock& I1, RgbBlock& I2, RgbBlock& I3) {
    iframeBlends(A, B, I1, I2, I3);
    const PickedColours colours = pickColours(A);
    const uint8_t* choices[4] = {nullptr, colours.light, colours.dark, palette + 3 * data[0]};
    RgbBlock* outputs[3] = {&I1, &I2, &I3};
    for (int f = 0; f < 3; ++f) {
        const uint8_t selectors = data[f + 1];
        for (int q = 0; q < 4; ++q) {
            const int choice = (selectors >> (2 * q)) & 3;
            if (choice != 0) fillQuadrant(*outputs[f], q, choices[choice]);
        }
    }
}

void applyRedrawnIFrame(int code, const RgbBlock& A, const RgbBlock& B, const uint8_t data[4],
                        RgbBlock& I1, RgbBlock& I2, RgbBlock& I3) {
    iframeBlends(A, B, I1, I2, I3);
    const int group = (code - 6) / 3;  // 0: I1 redrawn, 1: I3, 2: I2
    const int form = (code - 6) % 3;   // 0: detail code 13, 1: 12, 2: 11
    RgbBlock& target = group == 0 ? I1 : group == 1 ? I3 : I2;
    const PickedColours colours = pickColours(target);
    switch (form) {
        case 0:
            applyCellColours(target, target, colours, data);
            break;
        case 1:
            applyHalfHeightColours(target, colours, data);
            break;
        default:
            applyHalfWidthColours(target, colours, data);
            break;
    }
    switch (group) {
        case 0:
            averageBlocks(I1, B, I2);
            averageBlocks(I2, B, I3);
            break;
        case 1:
            averageBlocks(A, I3, I2);
            averageBlocks(A, I2, I1);
            break;
        default:
            averageBlocks(A, I2, I1);
            averageBlocks(I2, B, I3);
            break;
    }
}

void applyIFrameFourColour(const RgbBlock& A, const RgbBlock& B, const uint8_t data[60],
                           const uint8_t palette[PALETTE_SIZE], RgbBlock& I1, RgbBlock& I2, RgbBlock& I3,
                           bool* malformed) {
    const bool ok1 = applyFourColourPart(I1, A, data, palette);
    const bool ok2 = applyFourColourPart(I2, A, data + 20, palette);
    const bool ok3 = applyFourColourPart(I3, B, data + 40, palette);
    if (ok1 && ok2 && ok3) return;
    if (malformed) *malformed = true;
    RgbBlock blend1, blend2, blend3;
    iframeBlends(A, B, blend1, blend2, blend3);
    if (!ok1) I1 = blend1;
    if (!ok2) I2 = blend2;
    if (!ok3) I3 = blend3;
}

void applyIFrameCode(int code, const RgbBlock& A, const RgbBlock& B, const uint8_t* frameA,
                     const uint8_t* frameB, int W, int H, int left, int top, const uint8_t* data,
                     const uint8_t palette[PALETTE_SIZE], RgbBlock& I1, RgbBlock& I2, RgbBlock& I3,
                     bool* malformed) {
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
            applyIFrameMotionCode(code, frameA, frameB, W, H, left, top, data, I1, I2, I3,
                                  malformed);
            break;
        case 5:
            applyQuadrantColours(A, B, data, palette, I1, I2, I3);
            break;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
            applyRedrawnIFrame(code, A, B, data, I1, I2, I3);
            break;
        case 15:
            applyIFrameFourColour(A, B, data, palette, I1, I2, I3, malformed);
            break;
        default:
            iframeBlends(A, B, I1, I2, I3);
            break;
    }
}

size_t decodeIFrameChunk(const uint8_t* payload, size_t length, int W, int H, const uint8_t* frameA,
                         const uint8_t* frameB, const uint8_t palette[PALETTE_SIZE], uint8_t* i1,
                         uint8_t* i2, uint8_t* i3, bool* malformed) {
    if (W < BLOCK_SIDE || H < BLOCK_SIDE) return 0;
    const int blocksPerRow = W / BLOCK_SIDE;
    const int blockCount = blocksPerRow * (H / BLOCK_SIDE);
    BlockCodeWalker walker(payload, length, blockCount, BlockCoding::IFrame);
    BlockCodeRef ref;
    RgbBlock A, B, I1, I2, I3;
    auto store = [&](int block) {
        const int bx = block % blocksPerRow, by = block / blocksPerRow;
        storeBlock(i1, W, bx, by, I1);
        storeBlock(i2, W, bx, by, I2);
        storeBlock(i3, W, bx, by, I3);
    };
    while (walker.next(ref)) {
        const int bx = ref.block % blocksPerRow, by = ref.block / blocksPerRow;
        if (ref.code < 1 || ref.code > 4) {  // displaced copies read the frames in place
            loadBlock(frameA, W, bx, by, A);
            loadBlock(frameB, W, bx, by, B);
        }
        applyIFrameCode(ref.code, A, B, frameA, frameB, W, H, bx * BLOCK_SIDE, by * BLOCK_SIDE,
                        payload + ref.dataOffset, palette, I1, I2, I3, malformed);
        store(ref.block);
    }
    if (walker.truncated()) {
        if (malformed) *malformed = true;
        for (int block = walker.nextBlock(); block < blockCount; ++block) {
            const int bx = block % blocksPerRow, by = block / blocksPerRow;
            loadBlock(frameA, W, bx, by, A);
            loadBlock(frameB, W, bx, by, B);
            iframeBlends(A, B, I1, I2, I3);
            store(block);
        }
    }
    return walker.position();
}

}  // namespace vyx
