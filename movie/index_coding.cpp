#include "movie/index_coding.h"

#include <cstring>

#include "movie/format_tables.h"

namespace vyx {

namespace {

constexpr size_t subCodeSize(uint8_t subCode) {
    switch (subCode) {
        case INDEX_HALF_RES:
        case INDEX_EVEN_EVEN:
        case INDEX_EVEN_ODD:
        case INDEX_ODD_EVEN:
        case INDEX_ODD_ODD:
            return 18;
        case INDEX_SOLID:
            return 3;
        case INDEX_QUAD:
            return 22;
        default:
            return 2;  // 7, 9, and sub-codes the coder never writes
    }
}

void decodeFourColour(const uint8_t* p, uint8_t* block) {
    for (int i = 0; i < BLOCK_PIXELS; ++i) block[i] = p[(p[4 + i / 4] >> (2 * (i % 4))) & 3];
}

void decodeHalfRes(const uint8_t* values, uint8_t* block) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint8_t v = values[4 * r + c];
            uint8_t* cell = block + 16 * r + 2 * c;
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
            if (side == 1 && !hasRight) continue;
            uint8_t* block = frame.block(k + half * n + side);
            for (int i = 0; i < 4; ++i) {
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
    px[0] = p[0];
    size_t pos = 1;
    int at = 1;
    while (at < BLOCK_PIXELS) {
        if (pos >= available) return 0;
        const int hi = p[pos] >> 4, lo = p[pos] & 15;
        ++pos;
        if (hi == 15) {
            const size_t run = size_t(lo) + 1;
            if (available - pos < run) return 0;
            for (size_t i = 0; i < run; ++i, ++at) {
                if (at < BLOCK_PIXELS)
                    px[at] = p[pos + i];
                else
                    malformed = true;
            }
            pos += run;
        } else if (hi == 14) {
            at += LZ_LENGTHS[lo];
        } else {
            const int distance = LZ_DISTANCES[hi];
            const int end = at + LZ_LENGTHS[lo];
            if (distance > at) {
                malformed = true;
                at = end;
                continue;
            }
            for (; at < end && at < BLOCK_PIXELS; ++at) px[at] = px[at - distance];
        }
    }
    std::memcpy(block, px, BLOCK_PIXELS);
    return pos;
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
        if (p[0] != 0xFF) {
            if (available < FOUR_COLOUR_BLOCK_BYTES) {
                bad = true;
                break;
            }
            decodeFourColour(p, block);
            pos += FOUR_COLOUR_BLOCK_BYTES;
            ++k;
            continue;
        }
        if (available < 2) {
            bad = true;
            break;
        }
        const uint8_t subCode = p[1];
        if (subCode == INDEX_RUNS) {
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
        switch (subCode) {
            case INDEX_HALF_RES:
                decodeHalfRes(p + 2, block);
                break;
            case INDEX_SOLID:
                std::memset(block, p[2], BLOCK_PIXELS);
                break;
            case INDEX_EVEN_EVEN:
                decodeInterleaved(p + 2, 0, 0, block);
                break;
            case INDEX_EVEN_ODD:
                decodeInterleaved(p + 2, 0, 1, block);
                break;
            case INDEX_ODD_EVEN:
                decodeInterleaved(p + 2, 1, 0, block);
                break;
            case INDEX_ODD_ODD:
                decodeInterleaved(p + 2, 1, 1, block);
                break;
            case INDEX_UNCHANGED:
            case INDEX_QUAD_BELOW:
                break;
            case INDEX_QUAD: {
                const int n = frame.blocksPerRow();
                if (k % n + 1 >= n || k / n + 1 >= frame.blockRows()) bad = true;
                decodeQuad(p, frame, k);
                break;
            }
            default:
                bad = true;
                break;
        }
        pos += size;
        k += (subCode == INDEX_QUAD || subCode == INDEX_QUAD_BELOW) ? 2 : 1;
    }
    if (malformed && bad) *malformed = true;
    return pos;
}

}  // namespace vyx
