/*
 * Turns a payload into 8x8 blocks of palette indices and back. decodeIndexFrame walks the blocks
 * in raster order, picks a helper by the first byte and sub-code, and checks that the bytes are
 * there before a fixed-size helper reads them. It draws over the previous picture, so pixels that
 * no code writes survive. IndexBlockWriter is the inverse: a call checks the room, appends one
 * coded block and advances both its length and its count of walk steps.
 */
#include "movie/index_coding.h"

#include <cstring>
#include <utility>

#include "movie/format_tables.h"

namespace vyx {

namespace {

// Sizes include the escape and the sub-code. INDEX_RUNS has no fixed size and is handled before
// this is asked.
constexpr size_t subCodeSize(uint8_t subCode) {
    switch (subCode) {
        case INDEX_HALF_RES:
        case INDEX_EVEN_EVEN:
        case INDEX_EVEN_ODD:
        case INDEX_ODD_EVEN:
        case INDEX_ODD_ODD:
            return INDEX_HALF_RES_BYTES;
        case INDEX_SOLID:
            return INDEX_SOLID_BYTES;
        case INDEX_QUAD:
            return INDEX_QUAD_BYTES;
        default:
            return INDEX_SHORT_BYTES;  // 7, 9, and sub-codes the coder never writes
    }
}

void decodeFourColour(const uint8_t* p, uint8_t* block) {
    // Four pixels share a selector byte, lowest bits first: pixel 13 reads p[7], bits 2 and 3.
    for (int i = 0; i < BLOCK_PIXELS; ++i) block[i] = p[(p[4 + i / 4] >> (2 * (i % 4))) & 3];
}

void decodeHalfRes(const uint8_t* values, uint8_t* block) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint8_t v = values[4 * r + c];
            uint8_t* cell = block + 16 * r + 2 * c;
            // Offsets 8 and 9 are the same two columns one row down. Value 6 (r = 1, c = 2) fills
            // pixels 20, 21, 28 and 29.
            cell[0] = cell[1] = cell[8] = cell[9] = v;
        }
}

// Sub-codes 3 to 6: 16 values for the pixels of one row parity and one column parity.
void decodeInterleaved(const uint8_t* values, int rowParity, int columnParity, uint8_t* block) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            block[8 * (2 * r + rowParity) + 2 * c + columnParity] = values[4 * r + c];
}

// Sub-code 8: p points at the sub-code's 22 bytes. Quadrants outside the picture are dropped.
void decodeQuad(const uint8_t* p, const IndexFrame& frame, int k) {
    const int n = frame.blocksPerRow();
    const bool hasRight = k % n + 1 < n;
    const bool hasBelow = k / n + 1 < frame.blockRows();
    const uint8_t* colours = p + 2;
    for (int half = 0; half < 2; ++half) {
        if (half == 1 && !hasBelow) break;
        for (int side = 0; side < 2; ++side) {
            // The missing right block is passed over, not the rest of the loop, since the left
            // block of the lower half may still be inside.
            if (side == 1 && !hasRight) continue;
            uint8_t* block = frame.block(k + half * n + side);
            for (int i = 0; i < 4; ++i) {
                // Each grid row has a left byte and then a right byte, and the lower half starts 8
                // bytes on: half 1, row 2, right side reads p[19].
                const uint8_t selectors = p[6 + 8 * half + 2 * i + side];
                for (int c = 0; c < 4; ++c) {
                    const uint8_t v = colours[(selectors >> (2 * c)) & 3];
                    uint8_t* cell = block + 16 * i + 2 * c;
                    cell[0] = cell[1] = cell[8] = cell[9] = v;
                }
            }
        }
    }
}

// Sub-code 10, starting at its byte 2. Decodes into a copy of the block so that a block cut off
// by the end of the payload changes nothing. Returns the bytes used (m), or 0 when cut off.
size_t decodeRuns(const uint8_t* p, size_t available, uint8_t* block, bool& malformed) {
    if (available < 1) return 0;
    uint8_t px[BLOCK_PIXELS];
    std::memcpy(px, block, BLOCK_PIXELS);
    // Pixel 0 has no control byte, so the loop starts at pixel 1 and a copy always has at least
    // one pixel behind it.
    px[0] = p[0];
    size_t pos = 1;
    int at = 1;
    while (at < BLOCK_PIXELS) {
        if (pos >= available) return 0;
        const int hi = p[pos] >> 4, lo = p[pos] & 15;
        ++pos;
        if (hi == INDEX_RUN_LITERALS) {
            const size_t run = size_t(lo) + 1;
            // Compared by subtraction, which cannot wrap because pos never exceeds available here.
            if (available - pos < run) return 0;
            for (size_t i = 0; i < run; ++i, ++at) {
                if (at < BLOCK_PIXELS)
                    px[at] = p[pos + i];
                else
                    malformed = true;
            }
            // The whole run is consumed even when part of it was dropped, so the next block is
            // read from the right byte. With at = 62 and four literals, two are stored and two
            // dropped.
            pos += run;
        } else if (hi == INDEX_RUN_SKIP) {
            at += LZ_LENGTHS[lo];
        } else {
            const int distance = LZ_DISTANCES[hi];
            const int end = at + LZ_LENGTHS[lo];
            if (distance > at) {
                malformed = true;
                at = end;
                continue;
            }
            // Must go pixel by pixel, ascending: when the distance is shorter than the length, the
            // copy reads pixels it has just written and so repeats a pattern. memcpy would not do
            // that.
            for (; at < end && at < BLOCK_PIXELS; ++at) px[at] = px[at - distance];
        }
    }
    std::memcpy(block, px, BLOCK_PIXELS);
    // At least 1 here, because pixel 0 was read, so 0 can only mean cut off.
    return pos;
}

// A block of a sub-code whose size subCodeSize gives, at `p` (its escape byte), into block `k`;
// false for a sub-code the format does not have, or a quad that reaches past the picture's edge
// (still decoded as far as it is inside).
bool decodeFixedSizeBlock(uint8_t subCode, const uint8_t* p, const IndexFrame& frame, int k) {
    uint8_t* block = frame.block(k);
    switch (subCode) {
        case INDEX_HALF_RES:
            decodeHalfRes(p + 2, block);
            return true;
        case INDEX_SOLID:
            std::memset(block, p[2], BLOCK_PIXELS);
            return true;
        case INDEX_EVEN_EVEN:
            decodeInterleaved(p + 2, 0, 0, block);
            return true;
        case INDEX_EVEN_ODD:
            decodeInterleaved(p + 2, 0, 1, block);
            return true;
        case INDEX_ODD_EVEN:
            decodeInterleaved(p + 2, 1, 0, block);
            return true;
        case INDEX_ODD_ODD:
            decodeInterleaved(p + 2, 1, 1, block);
            return true;
        case INDEX_UNCHANGED:
        case INDEX_QUAD_BELOW:
            // Nothing to write for either: a quad in the row above has already filled its lower
            // blocks.
            return true;
        case INDEX_QUAD: {
            const int n = frame.blocksPerRow();
            const bool inside = k % n + 1 < n && k / n + 1 < frame.blockRows();
            decodeQuad(p, frame, k);
            return inside;
        }
        default:
            return false;
    }
}

}  // namespace

size_t decodeIndexFrame(const uint8_t* payload, size_t length, const IndexFrame& frame,
                        bool* malformed) {
    bool bad = false;
    size_t pos = 0;
    const int count = frame.blockCount();
    int k = 0;
    while (k < count) {
        if (pos >= length) {
            bad = true;
            break;
        }
        const uint8_t* p = payload + pos;
        const size_t available = length - pos;
        uint8_t* block = frame.block(k);
        if (p[0] != INDEX_ESCAPE) {
            if (available < FOUR_COLOUR_BLOCK_BYTES) {
                bad = true;
                break;
            }
            decodeFourColour(p, block);
            pos += FOUR_COLOUR_BLOCK_BYTES;
            ++k;
            continue;
        }
        if (available < INDEX_SHORT_BYTES) {
            bad = true;
            break;
        }
        const uint8_t subCode = p[1];
        if (subCode == INDEX_RUNS) {
            // The size check above guarantees two bytes, so available - 2 cannot wrap.
            const size_t m = decodeRuns(p + 2, available - 2, block, bad);
            if (m == 0) {
                bad = true;
                break;
            }
            pos += 2 + m;
            ++k;
            continue;
        }
        const size_t size = subCodeSize(subCode);
        if (available < size) {
            bad = true;
            break;
        }
        // A false result only marks the payload; the walk goes on, since the block's size is
        // known.
        if (!decodeFixedSizeBlock(subCode, p, frame, k)) bad = true;
        pos += size;
        // A two-step code at the last block takes k to count + 1, which still ends the loop before
        // block(k) is asked for.
        k += (subCode == INDEX_QUAD || subCode == INDEX_QUAD_BELOW) ? 2 : 1;
    }
    // Set but never cleared, so a caller can gather the result of many payloads in one flag.
    if (malformed && bad) *malformed = true;
    return pos;
}

bool IndexBlockWriter::fourColours(const uint8_t colours[4],
                                   const uint8_t selectors[BLOCK_PIXELS]) {
    if (!fits(FOUR_COLOUR_BLOCK_BYTES)) return false;
    // A first colour equal to the escape byte trades places, with its selector value, with the
    // first colour that is not; when all four are, colour 1 serves every pixel.
    uint8_t c[4] = {colours[0], colours[1], colours[2], colours[3]};
    // Maps a caller's selector to the one written. Colours 255, 255, 7, 9 become 7, 255, 255, 9,
    // with selectors 0 and 2 exchanged.
    uint8_t selectorFor[4] = {0, 1, 2, 3};
    if (c[0] == INDEX_ESCAPE) {
        int j = 1;
        while (j < 4 && c[j] == INDEX_ESCAPE) ++j;
        if (j < 4) {
            std::swap(c[0], c[j]);
            selectorFor[0] = uint8_t(j);
            selectorFor[j] = 0;
        } else {
            // Any value but the escape would do, as no pixel selects colour 0 any more.
            c[0] = 0;
            selectorFor[0] = 1;
        }
    }
    uint8_t* o = out_ + length_;
    std::memcpy(o, c, 4);
    // The selectors are OR-ed in below, so these bytes must start at zero.
    std::memset(o + 4, 0, 16);
    for (int p = 0; p < BLOCK_PIXELS; ++p)
        o[4 + p / 4] = uint8_t(o[4 + p / 4] | selectorFor[selectors[p] & 3] << (2 * (p % 4)));
    length_ += FOUR_COLOUR_BLOCK_BYTES;
    ++blocks_;
    return true;
}

// Does not check for room: the caller must have called fits() for the whole block first.
void IndexBlockWriter::subCode(IndexSubCode code, int walkSteps) {
    out_[length_++] = INDEX_ESCAPE;
    out_[length_++] = code;
    blocks_ += walkSteps;
}

bool IndexBlockWriter::halfResolution(const uint8_t cells[16]) {
    if (!fits(INDEX_HALF_RES_BYTES)) return false;
    subCode(INDEX_HALF_RES, 1);
    std::memcpy(out_ + length_, cells, 16);
    length_ += 16;
    return true;
}

bool IndexBlockWriter::solid(uint8_t index) {
    if (!fits(INDEX_SOLID_BYTES)) return false;
    subCode(INDEX_SOLID, 1);
    out_[length_++] = index;
    return true;
}

bool IndexBlockWriter::quarter(int quarter, const uint8_t block[BLOCK_PIXELS]) {
    // The range check keeps the sum below within sub-codes 3 to 6; quarter 2 gives 5, odd rows and
    // even columns.
    if (quarter < 0 || quarter > 3 || !fits(INDEX_HALF_RES_BYTES)) return false;
    subCode(IndexSubCode(INDEX_EVEN_EVEN + quarter), 1);
    const int rowParity = quarter >> 1, columnParity = quarter & 1;
    for (int r = rowParity; r < BLOCK_SIDE; r += 2)
        for (int c = columnParity; c < BLOCK_SIDE; c += 2) out_[length_++] = block[8 * r + c];
    return true;
}

bool IndexBlockWriter::unchanged() {
    if (!fits(INDEX_SHORT_BYTES)) return false;
    subCode(INDEX_UNCHANGED, 1);
    return true;
}

bool IndexBlockWriter::quad(const uint8_t colours[4], const uint8_t selectors[64]) {
    if (!fits(INDEX_QUAD_BYTES)) return false;
    subCode(INDEX_QUAD, 2);
    // Colours may be 255 here without any exchange, because the escape and sub-code come first.
    std::memcpy(out_ + length_, colours, 4);
    length_ += 4;
    // Upper half, then lower half; in each, one pair of bytes (left block, right block) per row
    // of the grid, four two-bit selectors a byte, lowest bits first.
    for (int row = 0; row < 8; ++row)
        for (int side = 0; side < 2; ++side) {
            uint8_t byte = 0;
            for (int c = 0; c < 4; ++c)
                byte = uint8_t(byte | (selectors[8 * row + 4 * side + c] & 3) << (2 * c));
            out_[length_++] = byte;
        }
    return true;
}

bool IndexBlockWriter::quadBelow() {
    if (!fits(INDEX_SHORT_BYTES)) return false;
    subCode(INDEX_QUAD_BELOW, 2);
    return true;
}

bool IndexBlockWriter::runs(const uint8_t* body, size_t size) {
    // An empty body is refused because pixel 0 is required. The body is not parsed: it must cover
    // all 64 pixels exactly, or the reader would take the next block's bytes as controls.
    if (size == 0 || !fits(2 + size)) return false;
    subCode(INDEX_RUNS, 1);
    std::memcpy(out_ + length_, body, size);
    length_ += size;
    return true;
}

}  // namespace vyx
