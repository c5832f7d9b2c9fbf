/*
 * Rebuilds the three pictures I1, I2 and I3 from two K frames, one 8x8 block position at a time.
 * decodeIFrameChunk takes block number, code and data offset from a BlockCodeWalker. Codes 1 to 4
 * then copy rows straight from the frames into the output pictures; other codes work on block
 * copies A and B through applyIFrameCode, and the result is stored afterwards. The single-block
 * functions use the same row helpers as the chunk walk. The blends are chained averages, so their
 * order matters. The one piece of shared state is a contrast table that is built once and then
 * only read.
 */
#include "movie/iframe_blocks.h"

#include <cstring>

#include "movie/block_walk.h"
#include "movie/byte_ops.h"
#include "movie/bytes.h"
#include "movie/format_tables.h"

namespace vyx {

namespace {

// Bit 1 of quadrant picks the lower half and bit 0 the right half: quadrant 2 starts at row 4,
// column 0, the bottom-left.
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
                         PaletteView palette) {
    // The palette form does not use `reference`; only the delta form reads it.
    if (part[0] != CODE14_ESCAPE) {
        applyPaletteColours(out, part, palette);
        return true;
    }
    if (part[1] != CODE14_DELTA_FORM) return false;
    applyDeltaColours(out, reference, part);
    return true;
}

}  // namespace

void averageBlocks(const RgbBlock& p, const RgbBlock& q, RgbBlock& out) {
    averageBytes(p.bytes, q.bytes, out.bytes, RGB_BLOCK_BYTES);
}

// out[1] must come first because both other frames are averaged from it. Each average rounds down:
// bytes 0 in A and 10 in B give I2 = 5, I1 = 2 and I3 = 7.
void iframeBlends(const RgbBlock& A, const RgbBlock& B, IFrameBlocks& out) {
    averageBlocks(A, B, out[1]);
    averageBlocks(A, out[1], out[0]);
    averageBlocks(out[1], B, out[2]);
}

namespace {

// Every contrast change of CONTRAST_STEPS as a table: v -> v + step[v >> 5], clamped.
struct ContrastTables {
    // Indexed by scale, variant and input byte, so a lookup needs neither the band shift nor the
    // clamp.
    uint8_t table[4][4][256];
    bool unchanged[4][4];  // the table maps every value to itself
    // The change's step when its row is step x (v >> 5) throughout (brightenBytes applies), else 0.
    int linearStep[4][4];
    ContrastTables() {
        for (int s = 0; s < 4; ++s)
            for (int u = 0; u < 4; ++u) {
                const int16_t* row = CONTRAST_STEPS[s][u];
                unchanged[s][u] = true;
                for (int v = 0; v < 256; ++v) {
                    // The top three bits of v choose its band: 250 lies in band 7, where a step of
                    // 10 would give 260 and is stored as 255.
                    table[s][u][v] = clampByte(v + row[v >> 5]);
                    if (table[s][u][v] != v) unchanged[s][u] = false;
                }
                // row[1] is the candidate step, and the loop drops it unless entry i equals i
                // times that step, which also forces row[0] to be 0. A row 0, 2, 4 ... 14 yields
                // 2; with a last entry of 15 it yields 0 and the table is used.
                linearStep[s][u] = row[1] >= -64 && row[1] <= 64 ? row[1] : 0;
                for (int i = 0; i < 8; ++i)
                    if (row[i] != i * row[1]) linearStep[s][u] = 0;
            }
    }
};

// Built on the first call, with initialisation the language makes thread-safe; later calls return
// the same constant object.
const ContrastTables& contrastTables() {
    static const ContrastTables tables;
    return tables;
}

}  // namespace

namespace {

// applyContrastCopy into rows `toStride` bytes apart.
void contrastCopyRows(const ContrastTables& tables, uint8_t* to, size_t toStride,
                      ConstRgbPicture source, int left, int top, int scale, int variant,
                      uint8_t displacement, bool* malformed) {
    int x = left + IFRAME_MOTION_STEPS[displacement & 15];
    int y = top + IFRAME_MOTION_STEPS[displacement >> 4];
    // The clamp adjusts x and y in place, so it has to stand before the `malformed` test: with a
    // null pointer the origin must still be corrected before src is taken from it.
    if (!clampBlockOrigin(source.width, source.height, x, y) && malformed) *malformed = true;
    const size_t stride = source.stride();
    const uint8_t* src = source.pixel(y, x);
    // The three branches differ only in speed. `unchanged` is tested first because an all-zero row
    // also has linearStep 0 and would otherwise go through the table. Masking with 3 keeps both
    // indices inside the tables.
    if (tables.unchanged[scale & 3][variant & 3]) {
        copyBlockRows(src, stride, to, toStride);
    } else if (const int step = tables.linearStep[scale & 3][variant & 3]; step != 0) {
        brightenBlockRows(src, stride, to, toStride, step);
    } else {
        const uint8_t* table = tables.table[scale & 3][variant & 3];
        // 24 is one row of eight three-byte pixels; source and target each advance by their own
        // stride.
        for (int r = 0; r < BLOCK_SIDE; ++r, src += stride, to += toStride)
            for (int i = 0; i < 24; ++i) to[i] = table[src[i]];
    }
}

// Codes 1 to 4: I frame f's contrast copy into the rows at to[f], toStride[f] bytes apart.
void motionCodeRows(const ContrastTables& tables, int code, const IFrameInputs& from,
                    const uint8_t data[4], uint8_t* const to[3], const size_t toStride[3],
                    bool* malformed) {
    // One scale serves all three frames, while variant and displacement are per frame. Byte 0 =
    // 0xB4 is 10 11 01 00 in binary: scale 2, then variants 0, 1 and 3 for I1, I2 and I3.
    const int scale = data[0] >> 6;
    for (int f = 0; f < 3; ++f) {
        const ConstRgbPicture source = motionCopiesFromB(code, f) ? from.frameB : from.frameA;
        const int variant = (data[0] >> (2 * f)) & 3;
        contrastCopyRows(tables, to[f], toStride[f], source, from.left, from.top, scale, variant,
                         data[f + 1], malformed);
    }
}

}  // namespace

void applyContrastCopy(RgbBlock& out, ConstRgbPicture source, int left, int top, int scale,
                       int variant, uint8_t displacement, bool* malformed) {
    contrastCopyRows(contrastTables(), out.bytes, 24, source, left, top, scale, variant,
                     displacement, malformed);
}

void applyIFrameMotionCode(int code, const IFrameInputs& from, const uint8_t data[4],
                           IFrameBlocks& out, bool* malformed) {
    // Same routine as the chunk walk, but aimed at packed blocks, hence the 24-byte strides.
    uint8_t* const to[3] = {out[0].bytes, out[1].bytes, out[2].bytes};
    const size_t strides[3] = {24, 24, 24};
    motionCodeRows(contrastTables(), code, from, data, to, strides, malformed);
}

void applyQuadrantColours(const RgbBlock& A, const RgbBlock& B, const uint8_t data[4],
                          PaletteView palette, IFrameBlocks& out) {
    // The blends go in first because selector 0 simply leaves its quadrant as it is.
    iframeBlends(A, B, out);
    const PickedColours colours = pickLightAndDark(A);
    // Light and dark come from A alone, so all three frames share them. The null entry is never
    // dereferenced, since choice 0 is skipped below.
    const uint8_t* choices[4] = {nullptr, colours.light, colours.dark, palette.colour(data[0])};
    for (int f = 0; f < 3; ++f) {
        const uint8_t selectors = data[f + 1];
        for (int q = 0; q < 4; ++q) {
            // Selector byte 0x1B gives quadrant 0 the palette colour (3), quadrant 1 dark (2),
            // quadrant 2 light (1), and quadrant 3 keeps its blend (0).
            const int choice = (selectors >> (2 * q)) & 3;
            if (choice != 0) fillQuadrant(out[f], q, choices[choice]);
        }
    }
}

void applyRedrawnIFrame(int code, const RgbBlock& A, const RgbBlock& B, const uint8_t data[4],
                        IFrameBlocks& out) {
    // Holds for codes 6 to 14 only. Code 10 gives group 1 and form 1: I3 is redrawn with detail
    // code 12.
    const int group = (code - 6) / 3;  // 0: I1 redrawn, 1: I3, 2: I2
    const int form = (code - 6) % 3;   // 0: detail code 13, 1: 12, 2: 11
    // Only the redrawn frame's blend is drawn on (the others are all rewritten below): I2's
    // blend, then I1's or I3's from it.
    averageBlocks(A, B, out[1]);
    if (group == 0) averageBlocks(A, out[1], out[0]);
    if (group == 1) averageBlocks(out[1], B, out[2]);
    RgbBlock& target = out[group == 0 ? 0 : group == 1 ? 2 : 1];
    // Picked before any drawing, because the target is both the source of the colours and the
    // block being overwritten.
    const PickedColours colours =
        form == 0 ? pickCellColours(target, data) : pickLightAndDark(target);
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
    // The redrawn frame now replaces its blend as a source, and I2 is recomputed before the frame
    // on its far side. With A = 0, B = 100 and an I1 byte redrawn to 80, I2 becomes 90 and I3
    // becomes 95.
    switch (group) {
        case 0:
            averageBlocks(out[0], B, out[1]);
            averageBlocks(out[1], B, out[2]);
            break;
        case 1:
            averageBlocks(A, out[2], out[1]);
            averageBlocks(A, out[1], out[0]);
            break;
        // I2 itself was redrawn, so I1 and I3 each depend on it alone and their order is free.
        default:
            averageBlocks(A, out[1], out[0]);
            averageBlocks(out[1], B, out[2]);
            break;
    }
}

void applyIFrameFourColour(const RgbBlock& A, const RgbBlock& B, const uint8_t data[60],
                           PaletteView palette, IFrameBlocks& out, bool* malformed) {
    // All three parts are decoded even if an earlier one fails, so one bad part does not cost the
    // other frames their data.
    const bool ok[3] = {applyFourColourPart(out[0], A, data, palette),
                        applyFourColourPart(out[1], A, data + 20, palette),
                        applyFourColourPart(out[2], B, data + 40, palette)};
    if (ok[0] && ok[1] && ok[2]) return;
    if (malformed) *malformed = true;
    // Blended into a separate array, since writing to `out` directly would destroy the parts that
    // decoded well.
    IFrameBlocks blends;
    iframeBlends(A, B, blends);
    for (int f = 0; f < 3; ++f)
        if (!ok[f]) out[f] = blends[f];
}

void applyIFrameCode(int code, const IFrameInputs& from, const uint8_t* data, PaletteView palette,
                     IFrameBlocks& out, bool* malformed) {
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
            applyIFrameMotionCode(code, from, data, out, malformed);
            break;
        case 5:
            applyQuadrantColours(from.A, from.B, data, palette, out);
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
            applyRedrawnIFrame(code, from.A, from.B, data, out);
            break;
        case 15:
            applyIFrameFourColour(from.A, from.B, data, palette, out, malformed);
            break;
        // Code 0 and values above 15 end here; `data` is not touched, so it may be null.
        default:
            iframeBlends(from.A, from.B, out);
            break;
    }
}

size_t decodeIFrameChunk(std::span<const uint8_t> payload, ConstRgbPicture frameA,
                         ConstRgbPicture frameB, PaletteView palette, const IFramePictures& out,
                         bool* malformed) {
    // Refused before anything is written, and without setting *malformed. The minimum size also
    // keeps blocksPerRow, a divisor below, from being zero.
    if (frameA.width < BLOCK_SIDE || frameA.height < BLOCK_SIDE || !frameA.sameSize(frameB))
        return 0;
    for (const RgbPicture& picture : out)
        if (!picture.sameSize(frameA)) return 0;
    const int blocksPerRow = frameA.blocksPerRow();
    const int blockCount = frameA.blockCount();
    BlockCodeWalker walker(payload.data(), payload.size(), blockCount, BlockCoding::IFrame);
    const ContrastTables& tables = contrastTables();
    BlockCodeRef ref;
    RgbBlock A, B;
    IFrameBlocks blocks;
    // Writes whatever `blocks` holds at the time of the call. Block 23 with 10 blocks per row
    // lands at column 3, row 2.
    auto store = [&](int block) {
        const int bx = block % blocksPerRow, by = block / blocksPerRow;
        for (int f = 0; f < 3; ++f) storeBlock(out[f], bx, by, blocks[f]);
    };
    while (walker.next(ref)) {
        const int bx = ref.block % blocksPerRow, by = ref.block / blocksPerRow;
        // Holds references to A and B, so the loads further down show through it. For codes 1 to 4
        // those blocks still have an earlier position's pixels, which is harmless as only the
        // frames are read.
        const IFrameInputs from{A, B, frameA, frameB, bx * BLOCK_SIDE, by * BLOCK_SIDE};
        const uint8_t* data = payload.data() + ref.dataOffset;
        if (ref.code >= 1 && ref.code <= 4) {  // contrast copies: frames in, pictures out
            uint8_t* const to[3] = {out[0].pixel(from.top, from.left),
                                    out[1].pixel(from.top, from.left),
                                    out[2].pixel(from.top, from.left)};
            const size_t strides[3] = {out[0].stride(), out[1].stride(), out[2].stride()};
            motionCodeRows(tables, ref.code, from, data, to, strides, malformed);
            // Skips the store, which would overwrite the finished pixels with stale `blocks`.
            continue;
        }
        loadBlock(frameA, bx, by, A);
        loadBlock(frameB, bx, by, B);
        applyIFrameCode(ref.code, from, data, palette, blocks, malformed);
        store(ref.block);
    }
    // Blocks before nextBlock() keep what was decoded; the rest are blended so that no output
    // block is left unwritten.
    if (walker.truncated()) {
        if (malformed) *malformed = true;
        for (int block = walker.nextBlock(); block < blockCount; ++block) {
            const int bx = block % blocksPerRow, by = block / blocksPerRow;
            loadBlock(frameA, bx, by, A);
            loadBlock(frameB, bx, by, B);
            iframeBlends(A, B, blocks);
            store(block);
        }
    }
    return walker.position();
}

}  // namespace vyx
