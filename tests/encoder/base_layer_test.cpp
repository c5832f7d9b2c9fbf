#include "encoder/base_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/palette.h"
#include "movie/format_tables.h"
#include "movie/index_coding.h"
#include "samples/synthetic_frames.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;
using Palette = std::array<uint8_t, 768>;

Palette uniformPalette(int r, int g, int b) {
    Palette p;
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = uint8_t(r);
        p[3 * i + 1] = uint8_t(g);
        p[3 * i + 2] = uint8_t(b);
    }
    return p;
}

void setEntry(Palette& p, int i, int r, int g, int b) {
    p[3 * i] = uint8_t(r);
    p[3 * i + 1] = uint8_t(g);
    p[3 * i + 2] = uint8_t(b);
}

Palette fixedPalette() {
    Palette p;
    buildFixedPalette(p.data());
    return p;
}

Palette randomPalette(uint32_t seed) {
    Palette p;
    for (int i = 0; i < 768; ++i) p[size_t(i)] = uint8_t(samples::hash32(seed + uint32_t(i)));
    return p;
}

// Squared distance, capped as the coder caps it, computed here from the palette.
int distance(const Palette& p, int i, int j) {
    int d = 0;
    for (int a = 0; a < 3; ++a) {
        const int diff = p[size_t(3 * i + a)] - p[size_t(3 * j + a)];
        d += diff * diff;
    }
    return std::min(d, 65530);
}

// Raster picture (row stride w) to the block order of an IndexFrame.
Bytes toBlockOrder(const Bytes& raster, int w, int h) {
    Bytes out;
    for (int by = 0; by < h / 8; ++by)
        for (int bx = 0; bx < w / 8; ++bx)
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    out.push_back(raster[size_t((8 * by + r) * w + 8 * bx + c)]);
    return out;
}

// One coded block of a base payload, as a reader walks it.
struct CodedBlock {
    size_t offset, size;
    int form;  // sub-code, or 0 for a four-colour block
};

std::vector<CodedBlock> walkPayload(const Bytes& payload, int blocks) {
    std::vector<CodedBlock> out;
    size_t at = 0;
    for (int k = 0; k < blocks && at < payload.size(); ++k) {
        const uint8_t* b = payload.data() + at;
        size_t size = 20;
        int form = 0;
        if (b[0] == 0xFF) {
            form = b[1];
            if (form == 2)
                size = 3;
            else if (form == 7)
                size = 2;
            else if (form == 10) {
                size_t pos = 3;  // 0xFF, 10, first pixel
                for (int p = 1; p < 64;) {
                    const int x = payload[at + pos++];
                    if (x >> 4 == 15) {
                        pos += size_t(x & 15) + 1;
                        p += (x & 15) + 1;
                    } else {
                        p += LZ_LENGTHS[x & 15];
                    }
                }
                size = pos;
            } else {
                size = 18;
            }
        }
        out.push_back({at, size, form});
        at += size;
    }
    return out;
}

struct Coded {
    Bytes payload;
    Bytes rebuilt;  // the base picture as the coder left it
};

// Codes `current` against `previous` and checks that the player's decoding of the payload over
// the previous picture is exactly the rewritten picture.
Coded codeAndCheck(EncoderState& state, const Palette& palette, int w, int h, const Bytes& current,
                   const Bytes& previous, const std::string& what) {
    Coded c;
    c.rebuilt = current;
    c.payload.assign(size_t(w / 8) * (h / 8) * MAX_BASE_BLOCK_BYTES + 64, 0xEE);
    const int n = encodeBaseLayer(state, palette.data(), w, h, c.rebuilt.data(), previous.data(),
                                  c.payload.data());
    EXPECT_GE(n, 0) << what;
    EXPECT_LE(n, (w / 8) * (h / 8) * MAX_BASE_BLOCK_BYTES) << what;
    c.payload.resize(size_t(std::max(n, 0)));

    Bytes decoded = toBlockOrder(previous, w, h);
    bool malformed = false;
    const size_t used = decodeIndexFrame(c.payload.data(), c.payload.size(),
                                         IndexFrame{decoded.data(), w, h}, &malformed);
    EXPECT_FALSE(malformed) << what;
    EXPECT_EQ(used, c.payload.size()) << what;
    EXPECT_EQ(decoded, toBlockOrder(c.rebuilt, w, h)) << what;
    return c;
}

Bytes blockOf(const Bytes& picture, int w, int bx, int by) {
    Bytes b;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) b.push_back(picture[size_t((8 * by + r) * w + 8 * bx + c)]);
    return b;
}

// A hand-worked block: `fill` sets the block and the previous one, `expected` is what the coder
// must write for it.
struct BlockCase {
    const char* name;
    void (*fill)(uint8_t* current, uint8_t* previous);
    Bytes expected;
};

// ---- packIndexBlock

std::vector<BlockCase> handPackedBlocks() {
    return {
        {"same as previous: two same-place runs of 32",
         [](uint8_t* c, uint8_t* p) {
             for (int i = 0; i < 64; ++i) c[i] = p[i] = uint8_t(i * 3);
         },
         {0, 0xEF, 0xEF}},
        {"one value: distance 1, length 32, twice",
         [](uint8_t* c, uint8_t* p) {
             std::memset(c, 9, 64);
             std::memset(p, 1, 64);
         },
         {9, 0x0F, 0x0F}},
        {"same-place run wins over an equal back-reference",
         [](uint8_t* c, uint8_t* p) {
             std::memset(c, 9, 64);
             std::memset(p, 9, 64);
             p[0] = 1;
         },
         {9, 0xEF, 0xEF}},
        {"longer back-reference beats a same-place run of 3",
         [](uint8_t* c, uint8_t* p) {
             std::memset(c, 9, 64);
             std::memset(p, 5, 64);
             p[1] = p[2] = p[3] = 9;
         },
         {9, 0x0F, 0x0F}},
        {"same-place run of 7, a literal, then copies of it",
         [](uint8_t* c, uint8_t* p) {
             std::memset(p, 0, 64);
             c[0] = 9;
             std::memset(c + 1, 0, 7);
             std::memset(c + 8, 5, 56);
         },
         {9, 0xE5, 0xF0, 5, 0x0F, 0x0F}},
        {"period 2: distance 2 beats the equal distance 4",
         [](uint8_t* c, uint8_t* p) {
             for (int i = 0; i < 64; ++i) c[i] = i % 2 ? 4 : 3;
             std::memset(p, 0, 64);
         },
         {3, 0xF0, 4, 0x1F, 0x1F}},
        {"63 literals in runs of 16, 16, 16, 15",
         [](uint8_t* c, uint8_t* p) {
             for (int i = 0; i < 64; ++i) c[i] = uint8_t(i + 1);
             std::memset(p, 0, 64);
         },
         [] {
             Bytes e = {1, 0xFF};
             for (int v = 2; v <= 64; ++v) {
                 e.push_back(uint8_t(v));
                 if (v == 17 || v == 33) e.push_back(0xFF);
                 if (v == 49) e.push_back(0xFE);
             }
             return e;
         }()},
        {"pixel 63 alone matches: a run of 32 ends the block",
         [](uint8_t* c, uint8_t* p) {
             for (int i = 0; i < 64; ++i) c[i] = uint8_t(100 + i);
             std::memset(p, 0, 64);
             c[63] = p[63] = 0;
         },
         [] {
             Bytes e = {100};
             for (int v = 101; v <= 162; ++v) {
                 if (v == 101 || v == 117 || v == 133 || v == 149)
                     e.push_back(v == 149 ? 0xFD : 0xFF);
                 e.push_back(uint8_t(v));
             }
             e.push_back(0xEF);
             return e;
         }()},
    };
}

TEST(PackIndexBlock, HandPackedBlocks) {
    for (const BlockCase& c : handPackedBlocks()) {
        uint8_t block[64], previous[64], out[MAX_PACKED_INDEX_BLOCK_BYTES + 8];
        c.fill(block, previous);
        std::memset(out, 0xEE, sizeof out);
        const int n = packIndexBlock(block, previous, out);
        EXPECT_EQ(Bytes(out, out + std::max(n, 0)), c.expected) << c.name;
        EXPECT_EQ(out[n], 0xEE) << c.name;
    }
}

TEST(PackIndexBlock, StopsPastTheLimit) {
    uint8_t block[64], previous[64], out[MAX_PACKED_INDEX_BLOCK_BYTES];
    for (int i = 0; i < 64; ++i) block[i] = uint8_t(i + 1);
    std::memset(previous, 0, 64);
    std::memset(out, 0xEE, sizeof out);
    const int n = packIndexBlock(block, previous, out, 18);
    EXPECT_GT(n, 18);
    EXPECT_LE(n, 20);
    for (int i = 20; i < MAX_PACKED_INDEX_BLOCK_BYTES; ++i) EXPECT_EQ(out[i], 0xEE) << i;
    // Below the limit nothing changes: the 3-byte body of an unchanged block.
    for (int i = 0; i < 64; ++i) previous[i] = block[i];
    EXPECT_EQ(packIndexBlock(block, previous, out, 18), 3);
}

// ---- chooseHalfResColours and chooseFourColours

TEST(ChooseHalfResColours, CellMinimaTieToLowestIndex) {
    // Entries 0..9 on the red axis at 10 x i; entries 10 and 11 repeat 2 and 3; the rest far.
    Palette p = uniformPalette(0, 255, 255);
    for (int i = 0; i < 10; ++i) setEntry(p, i, 10 * i, 0, 0);
    setEntry(p, 10, 20, 0, 0);
    setEntry(p, 11, 30, 0, 0);
    PaletteDistances d;
    fillPaletteDistances(d, p.data());
    uint8_t block[64];
    std::memset(block, 5, 64);
    // Cell 0: 2, 2, 3, 3: entries 2, 3, 10 and 11 all give 200 -> entry 2, the lowest.
    block[0] = block[1] = 2;
    block[8] = block[9] = 3;
    // Cell 1: 11, 11, 11, 1 (reds 30, 30, 30, 10): entries 3 and 11 give 400, entries 2 and 10
    // give 3 x 100 + 100 = 400, entry 1 gives 1200 -> entry 2.
    block[2] = block[3] = block[10] = 11;
    block[11] = 1;
    // Cell 15: 9, 9, 9, 9 -> 9, error 0.
    block[54] = block[55] = block[62] = block[63] = 9;
    uint8_t cells[16];
    const int error = chooseHalfResColours(d, block, cells);
    EXPECT_EQ(cells[0], 2);
    EXPECT_EQ(cells[1], 2);
    for (int k = 2; k < 15; ++k) EXPECT_EQ(cells[k], 5) << k;
    EXPECT_EQ(cells[15], 9);
    EXPECT_EQ(error, 200 + 400);
    // With a limit of 199 the search stops after cell 0 (200).
    EXPECT_EQ(chooseHalfResColours(d, block, cells, 199), 200);
    EXPECT_EQ(chooseHalfResColours(d, block, cells, 600), 600);
}

// The four entries chooseFourColours leaves, compared whole.
using Entries = std::array<uint16_t, 4>;
Entries entriesOf(const uint16_t entries[4]) {
    return {entries[0], entries[1], entries[2], entries[3]};
}

TEST(ChooseFourColours, ExactSetsAndTheExchange) {
    // Entries 0..3 are four colours pairwise farther apart than the cap; every other entry
    // repeats entry (i mod 4).
    Palette p;
    const int colours[4][3] = {{0, 0, 0}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
    for (int i = 0; i < 256; ++i)
        setEntry(p, i, colours[i % 4][0], colours[i % 4][1], colours[i % 4][2]);
    PaletteDistances d;
    fillPaletteDistances(d, p.data());
    uint8_t block[64];
    // 30 pixels of class 3, 20 of class 1, 14 of class 2, drawn from their higher repeats.
    for (int i = 0; i < 64; ++i)
        block[i] = uint8_t(4 * (i % 60 + 1) + (i < 30 ? 3 : i < 50 ? 1 : 2));
    uint16_t entries[4] = {0, 0, 0, 0};
    EXPECT_EQ(chooseFourColours(d, block, entries), 0);
    // Most frequent first; the last position has nothing left to gain and keeps value 0.
    EXPECT_EQ(entriesOf(entries), (Entries{3, 1, 2, 0}));

    // Started from a set that already covers the block, nothing moves.
    uint16_t start[4] = {2, 3, 1, 0};
    EXPECT_EQ(chooseFourColours(d, block, start), 0);
    EXPECT_EQ(entriesOf(start), (Entries{2, 3, 1, 0}));

    // One far colour at entry 255 and black everywhere else: position 0 takes 255, the others
    // find nothing better than 0, and the result is written as (0, 255, 0, 0).
    Palette q = uniformPalette(0, 0, 0);
    setEntry(q, 255, 255, 255, 255);
    fillPaletteDistances(d, q.data());
    for (int i = 0; i < 64; ++i) block[i] = uint8_t(i % 5 == 0 ? 255 : 1 + i);
    uint16_t fresh[4] = {0, 0, 0, 0};
    EXPECT_EQ(chooseFourColours(d, block, fresh), 0);
    EXPECT_EQ(entriesOf(fresh), (Entries{0, 255, 0, 0}));
}

// Reds 100 (entry 1), 105 (entry 2) and 110 (entry 3) over black (entry 0); higher entries
// repeat 100 (even) and 110 (odd). A checkerboard of 100s and 110s: the first pass puts the
// compromise 105 in position 0, then 100 and 110 in positions 1 and 2; the second pass finds
// position 0 no longer needed and sets it to the first value of error 0, which is 0.
Palette threeReds() {
    Palette p;
    for (int i = 0; i < 256; ++i) setEntry(p, i, i % 2 ? 110 : 100, 0, 0);
    setEntry(p, 0, 0, 0, 0);
    setEntry(p, 1, 100, 0, 0);
    setEntry(p, 2, 105, 0, 0);
    setEntry(p, 3, 110, 0, 0);
    return p;
}

Bytes checkerOfTwoReds() {
    Bytes b(64);
    for (int i = 0; i < 64; ++i) b[size_t(i)] = uint8_t(4 + 2 * (i % 60) + (i / 8 + i % 8) % 2);
    return b;
}

TEST(ChooseFourColours, SecondPassRevisitsEveryPosition) {
    const Palette p = threeReds();
    PaletteDistances d;
    fillPaletteDistances(d, p.data());
    const Bytes block = checkerOfTwoReds();
    uint16_t entries[4] = {0, 0, 0, 0};
    EXPECT_EQ(chooseFourColours(d, block.data(), entries), 0);
    // Entry 0: after one pass it would still be 2.
    EXPECT_EQ(entriesOf(entries), (Entries{0, 1, 3, 0}));

    // In the base layer over a black block (the 2x2 cells cost 16 x 4 x 25): a four-colour block
    // with selector 1 on the 100s and 2 on the 110s.
    EncoderState state;
    const Coded coded = codeAndCheck(state, p, 8, 8, block, Bytes(64, 0), "checker");
    Bytes expected = {0, 1, 3, 0};
    Bytes rebuilt(64);
    for (int m = 0; m < 16; ++m) {
        int byte = 0;
        for (int s = 0; s < 4; ++s) {
            const int i = 4 * m + s;
            const bool red110 = (i / 8 + i % 8) % 2;
            byte |= (red110 ? 2 : 1) << (2 * s);
            rebuilt[size_t(i)] = red110 ? 3 : 1;
        }
        expected.push_back(uint8_t(byte));
    }
    EXPECT_EQ(coded.payload, expected);
    EXPECT_EQ(coded.rebuilt, rebuilt);
}

// ---- encodeBaseLayer: hand-worked blocks

std::vector<BlockCase> exactFormBlocks() {
    return {
        {"unchanged",
         [](uint8_t* c, uint8_t* p) {
             for (int i = 0; i < 64; ++i) c[i] = p[i] = uint8_t(i);
         },
         {0xFF, 7}},
        {"unchanged: 216..255 repeat 0..39",
         [](uint8_t* c, uint8_t* p) {
             for (int i = 0; i < 64; ++i) {
                 p[i] = uint8_t(i % 40);
                 c[i] = uint8_t(i % 2 ? 216 + i % 40 : i % 40);
             }
         },
         {0xFF, 7}},
        {"flat, whatever the previous block",
         [](uint8_t* c, uint8_t* p) {
             std::memset(c, 5, 64);
             for (int i = 0; i < 64; ++i) p[i] = uint8_t(i == 9 ? 5 : 100 + i);
         },
         {0xFF, 2, 5}},
        {"first frame: index 0 is unchanged",
         [](uint8_t* c, uint8_t* p) {
             std::memset(c, 0, 64);
             std::memset(p, 0, 64);
         },
         {0xFF, 7}},
        {"packed in 18 bytes: 14 literals and two runs of 32",
         [](uint8_t* c, uint8_t* p) {
             std::memset(p, 0, 64);
             std::memset(c, 0, 64);
             for (int i = 0; i < 15; ++i) c[i] = uint8_t(i + 1);
         },
         {0xFF, 10, 1, 0xFD, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xEF, 0xEF}},
    };
}

TEST(BaseLayer, ExactForms) {
    const Palette fixed = fixedPalette();
    for (const BlockCase& c : exactFormBlocks()) {
        Bytes current(64), previous(64);
        c.fill(current.data(), previous.data());
        EncoderState state;
        const Coded coded = codeAndCheck(state, fixed, 8, 8, current, previous, c.name);
        EXPECT_EQ(coded.payload, c.expected) << c.name;
        // Exact forms keep the picture, except that an unchanged block takes the previous
        // indices, which have the same colours.
        EXPECT_EQ(coded.rebuilt, c.expected[1] == 7 ? previous : current) << c.name;
    }
}

TEST(BaseLayer, NineteenPackedBytesGoLossy) {
    Bytes current(64, 0), previous(64, 0);
    for (int i = 0; i < 16; ++i) current[size_t(i)] = uint8_t(i + 1);  // 15 literals: 19 bytes
    uint8_t packed[MAX_PACKED_INDEX_BLOCK_BYTES];
    EXPECT_EQ(packIndexBlock(current.data(), previous.data(), packed), 19);
    EncoderState state;
    const Coded coded = codeAndCheck(state, fixedPalette(), 8, 8, current, previous, "19 bytes");
    ASSERT_GE(coded.payload.size(), 2u);
    EXPECT_FALSE(coded.payload[0] == 0xFF && coded.payload[1] == 10);
    EXPECT_TRUE(coded.payload.size() == 18 || coded.payload.size() == 20);
}

// Palette for the form-order cases: entry 2k is red 16k and entry 2k + 1 red 16k + 8 (distance
// 64 between the two), k = 0..15; every other entry is white, far from all of them. Every 2x2
// cell k of the block holds x = 2k on three pixels and y = 2k + 1 on its odd-row, odd-column
// pixel, so the best single index per cell is x with error 64 (16 x 64 = 1024 in all), while
// four colours cannot come near 32 spread-out values.
Palette redLine() {
    Palette p = uniformPalette(255, 255, 255);
    for (int k = 0; k < 16; ++k) {
        setEntry(p, 2 * k, 16 * k, 0, 0);
        setEntry(p, 2 * k + 1, 16 * k + 8, 0, 0);
    }
    return p;
}

int cellOf(int pixel) { return 4 * (pixel / 16) + (pixel % 8) / 2; }
int quarterOf(int pixel) { return 2 * ((pixel / 8) % 2) + pixel % 2; }

Bytes cellBlock() {
    Bytes c(64);
    for (int i = 0; i < 64; ++i)
        c[size_t(i)] = uint8_t(2 * cellOf(i) + (quarterOf(i) == 3 ? 1 : 0));
    return c;
}

TEST(BaseLayer, LossyFormOrderOnEqualErrors) {
    const Palette line = redLine();
    struct Case {
        const char* name;
        // Quarters (0 = even rows and even columns ... 3 = odd rows and odd columns) in which
        // the previous block holds the other index of the cell's pair.
        std::vector<int> changed;
        int subCode;
    } cases[] = {
        // S = 2048; quarters 3 and 6 leave 1024, 4 and 5 leave 2048; 2x2 cells 1024: sub-code 3.
        {"quarter 3 before quarter 6 and the 2x2 cells", {0, 3}, 3},
        // Quarters 4 and 5 leave 1024, the 2x2 cells 1024: sub-code 4.
        {"quarter 4 before quarter 5 and the 2x2 cells", {1, 2}, 4},
    };
    for (const Case& c : cases) {
        const Bytes current = cellBlock();
        Bytes previous = current;
        for (int i = 0; i < 64; ++i)
            if (std::find(c.changed.begin(), c.changed.end(), quarterOf(i)) != c.changed.end())
                previous[size_t(i)] = uint8_t(current[size_t(i)] ^ 1);
        EncoderState state;
        const Coded coded = codeAndCheck(state, line, 8, 8, current, previous, c.name);
        Bytes expected = {0xFF, uint8_t(c.subCode)};
        Bytes rebuilt = previous;
        for (int i = 0; i < 64; ++i)
            if (quarterOf(i) == c.subCode - 3) {
                expected.push_back(current[size_t(i)]);
                rebuilt[size_t(i)] = current[size_t(i)];
            }
        EXPECT_EQ(coded.payload, expected) << c.name;
        EXPECT_EQ(coded.rebuilt, rebuilt) << c.name;
    }
}

TEST(BaseLayer, HalfResolutionBeforeFourColoursOnEqualErrors) {
    // Four colours pairwise beyond the cap, and grey for the previous block. The block is 2x2
    // cells of a Latin square of the four, which no copy packs into 18 bytes: four colours and
    // the 2x2 cells are both exact, and the 2x2 cells come first.
    Palette p = uniformPalette(255, 255, 255);
    setEntry(p, 0, 0, 0, 0);
    setEntry(p, 1, 255, 255, 0);
    setEntry(p, 2, 255, 0, 255);
    setEntry(p, 3, 0, 255, 255);
    setEntry(p, 4, 128, 128, 128);
    Bytes current(64), previous(64, 4);
    for (int i = 0; i < 64; ++i) current[size_t(i)] = uint8_t((cellOf(i) / 4 + cellOf(i) % 4) % 4);
    EncoderState state;
    const Coded coded = codeAndCheck(state, p, 8, 8, current, previous, "latin");
    const Bytes expected = {0xFF, 1, 0, 1, 2, 3, 1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2};
    EXPECT_EQ(coded.payload, expected);
    EXPECT_EQ(coded.rebuilt, current);
}

TEST(BaseLayer, FirstEntry255IsExchangedWithTheSecond) {
    // Entry 255 white, all others black. Black pixels use distinct indices 1 + i, so nothing
    // packs; white pixels sit at every fifth position.
    Palette p = uniformPalette(0, 0, 0);
    setEntry(p, 255, 255, 255, 255);
    Bytes current(64), previous(64, 0);
    for (int i = 0; i < 64; ++i) current[size_t(i)] = uint8_t(i % 5 == 0 ? 255 : 1 + i);
    EncoderState state;
    const Coded coded = codeAndCheck(state, p, 8, 8, current, previous, "e0 = 255");
    Bytes expected = {0, 255, 0, 0};
    Bytes rebuilt(64);
    for (int m = 0; m < 16; ++m) {
        int byte = 0;
        for (int s = 0; s < 4; ++s) {
            const int i = 4 * m + s;
            if (i % 5 == 0) byte |= 1 << (2 * s);
            rebuilt[size_t(i)] = i % 5 == 0 ? 255 : 0;
        }
        expected.push_back(uint8_t(byte));
    }
    EXPECT_EQ(coded.payload, expected);
    EXPECT_EQ(coded.rebuilt, rebuilt);
}

// The four-colour search of a block starts from the set the previous search of the same call
// left; every call starts from (0, 0, 0, 0).
TEST(BaseLayer, FourColourStartSetIsCarriedWithinOneCall) {
    Palette p;
    const int colours[4][3] = {{0, 0, 0}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
    for (int i = 0; i < 256; ++i)
        setEntry(p, i, colours[i % 4][0], colours[i % 4][1], colours[i % 4][2]);
    // Pixel i of a block has colour class first (i < 30), second (30 <= i < 50) or third; its
    // index is a repeat of the class's entry that differs from all its neighbours.
    auto pattern = [](int first, int second, int third) {
        Bytes b(64);
        for (int i = 0; i < 64; ++i)
            b[size_t(i)] = uint8_t(4 * (i % 63 + 1) + (i < 30 ? first : i < 50 ? second : third));
        return b;
    };
    auto fourColourBlock = [](std::array<int, 4> entries, const Bytes& block) {
        Bytes e(entries.begin(), entries.end());
        for (int m = 0; m < 16; ++m) {
            int byte = 0;
            for (int s = 0; s < 4; ++s) {
                const int cls = block[size_t(4 * m + s)] % 4;
                byte |= int(std::find(entries.begin(), entries.end(), cls) - entries.begin())
                        << (2 * s);
            }
            e.push_back(uint8_t(byte));
        }
        return e;
    };
    const Bytes a = pattern(1, 2, 3), b = pattern(3, 2, 1);
    // Two blocks side by side, a then b.
    Bytes current(128), previous(128, 0);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            current[size_t(16 * r + c)] = a[size_t(8 * r + c)];
            current[size_t(16 * r + 8 + c)] = b[size_t(8 * r + c)];
        }
    EncoderState state;
    const Coded both = codeAndCheck(state, p, 16, 8, current, previous, "a then b");
    // a from (0,0,0,0): most frequent class first. b starts from a's set, which covers it.
    Bytes expected = fourColourBlock({1, 2, 3, 0}, a);
    const Bytes second = fourColourBlock({1, 2, 3, 0}, b);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(both.payload, expected);

    // b alone, in a new call: from (0,0,0,0) again.
    const Coded alone = codeAndCheck(state, p, 8, 8, b, Bytes(64, 0), "b alone");
    EXPECT_EQ(alone.payload, fourColourBlock({3, 2, 1, 0}, b));
}

TEST(BaseLayer, SingleColourPaletteLeavesEveryBlockUnchanged) {
    const Palette grey = uniformPalette(7, 7, 7);
    Bytes current(32 * 16), previous(32 * 16);
    for (size_t i = 0; i < current.size(); ++i) {
        current[i] = uint8_t(samples::hash32(uint32_t(i)));
        previous[i] = uint8_t(samples::hash32(uint32_t(i) + 999));
    }
    EncoderState state;
    const Coded coded = codeAndCheck(state, grey, 32, 16, current, previous, "one colour");
    Bytes expected;
    for (int k = 0; k < 8; ++k) expected.insert(expected.end(), {0xFF, 7});
    EXPECT_EQ(coded.payload, expected);
    EXPECT_EQ(coded.rebuilt, previous);
}

TEST(BaseLayer, RefusesUnusableSizes) {
    EncoderState state;
    const Palette p = fixedPalette();
    Bytes picture(16 * 16), out(16 * 20);
    const int sizes[][2] = {{0, 8}, {8, 0}, {12, 8}, {8, -8}};
    for (const auto& s : sizes)
        EXPECT_EQ(encodeBaseLayer(state, p.data(), s[0], s[1], picture.data(), picture.data(),
                                  out.data()),
                  -1);
}

// ---- encodeBaseLayer: round trips over many pictures

struct Scene {
    const char* name;
    int w, h;
    Palette palette;
    Bytes (*current)(int w, int h, uint32_t seed);
    Bytes (*previous)(int w, int h, uint32_t seed);
};

Bytes randomIndices(int w, int h, uint32_t seed) {
    Bytes b(size_t(w) * h);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = uint8_t(samples::hash32(seed * 7919U + uint32_t(i)));
    return b;
}

Bytes zeros(int w, int h, uint32_t) { return Bytes(size_t(w) * h, 0); }

// Blocks of many kinds: flat, few colours, 2x2 cells, gradients, stripes, noise, and copies of
// the "previous" pattern with a few changes.
Bytes structured(int w, int h, uint32_t seed) {
    Bytes b(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t n = samples::hash32(seed + uint32_t(y * w + x));
            const int kind = int(samples::hash32(seed * 31U + uint32_t((y / 8) * 97 + x / 8)) % 8);
            int v = 0;
            switch (kind) {
                case 0:
                    v = int(seed % 256);
                    break;
                case 1:
                    v = int(n % 3) * 40;
                    break;
                case 2:
                    v = int(samples::hash32(seed + uint32_t((y / 2) * w + x / 2)) % 6);
                    break;
                case 3:
                    v = (x + y) % 256;
                    break;
                case 4:
                    v = (x / 3) % 2 ? 17 : 200;
                    break;
                case 5:
                    v = int(n % 256);
                    break;
                case 6:
                    v = (x * 5 + y * 3) % 256;
                    break;
                default:
                    v = (n % 16 == 0) ? int(n >> 8) % 256 : (x * 5 + y * 3) % 256;
                    break;
            }
            b[size_t(y * w + x)] = uint8_t(v);
        }
    return b;
}

Bytes structuredPrevious(int w, int h, uint32_t seed) {
    Bytes b(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b[size_t(y * w + x)] = uint8_t((x * 5 + y * 3 + int(seed % 2)) % 256);
    return b;
}

// Palette with many repeated colours: entry i has colour (i mod 23) of a random palette.
Palette repeatingPalette() {
    const Palette base = randomPalette(4242);
    Palette p;
    for (int i = 0; i < 256; ++i)
        for (int a = 0; a < 3; ++a) p[size_t(3 * i + a)] = base[size_t(3 * (i % 23) + a)];
    return p;
}

TEST(BaseLayer, RoundTripsOverManyPictures) {
    const Scene scenes[] = {
        {"random over random, fixed palette", 24, 16, fixedPalette(), randomIndices, randomIndices},
        {"random over zero, random palette", 40, 24, randomPalette(1), randomIndices, zeros},
        {"structured over structured, fixed palette", 64, 48, fixedPalette(), structured,
         structuredPrevious},
        {"structured over zero, random palette", 96, 64, randomPalette(2), structured, zeros},
        {"structured over random, repeating palette", 48, 32, repeatingPalette(), structured,
         randomIndices},
        {"random over structured, repeating palette", 32, 32, repeatingPalette(), randomIndices,
         structuredPrevious},
        {"structured, single-colour palette", 16, 16, uniformPalette(1, 2, 3), structured,
         structuredPrevious},
        {"one block", 8, 8, randomPalette(3), structured, randomIndices},
    };
    for (const Scene& s : scenes)
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const std::string what = std::string(s.name) + " seed " + std::to_string(seed);
            const Bytes current = s.current(s.w, s.h, seed), previous = s.previous(s.w, s.h, seed);
            EncoderState state;
            const Coded coded = codeAndCheck(state, s.palette, s.w, s.h, current, previous, what);
            // Every block: the error the coder left is no larger than that of leaving the block
            // unchanged, of any quarter refresh, or of the best 2x2 cells; exact forms are exact.
            const auto blocks = walkPayload(coded.payload, (s.w / 8) * (s.h / 8));
            ASSERT_EQ(blocks.size(), size_t((s.w / 8) * (s.h / 8))) << what;
            for (int by = 0; by < s.h / 8; ++by)
                for (int bx = 0; bx < s.w / 8; ++bx) {
                    const CodedBlock& cb = blocks[size_t(by * (s.w / 8) + bx)];
                    const Bytes c = blockOf(current, s.w, bx, by),
                                p = blockOf(previous, s.w, bx, by),
                                r = blockOf(coded.rebuilt, s.w, bx, by);
                    int left = 0, change = 0, quarter[4] = {};
                    for (int i = 0; i < 64; ++i) {
                        left += distance(s.palette, r[size_t(i)], c[size_t(i)]);
                        const int d = distance(s.palette, p[size_t(i)], c[size_t(i)]);
                        change += d;
                        quarter[quarterOf(i)] += d;
                    }
                    int cells = 0;
                    for (int k = 0; k < 16; ++k) {
                        const int corner = 16 * (k / 4) + 2 * (k % 4);
                        int best = 1 << 30;
                        for (int v = 0; v < 256; ++v) {
                            int sum = 0;
                            for (int i : {corner, corner + 1, corner + 8, corner + 9})
                                sum += distance(s.palette, v, c[size_t(i)]);
                            best = std::min(best, sum);
                        }
                        cells += best;
                    }
                    EXPECT_LE(left, change) << what;
                    for (int q = 0; q < 4; ++q) EXPECT_LE(left, change - quarter[q]) << what;
                    EXPECT_LE(left, cells) << what;
                    if (cb.form == 2 || cb.form == 10) {
                        EXPECT_EQ(r, c) << what;
                    }
                    if (change == 0) {
                        EXPECT_EQ(cb.form, 7) << what;
                    }
                    EXPECT_LE(cb.size, 20u) << what;
                }
        }
}

// A run of base pictures as the K-frame encoder feeds them: each coded against the rewritten
// picture before it. Coding the same picture twice leaves every block the first coding kept
// exact unchanged.
TEST(BaseLayer, SequenceOfNaturalPictures) {
    const int W = 160, H = 96, w = W / 4, h = H / 4;
    ColourStatistics stats;
    ASSERT_TRUE(beginColourStatistics(stats));
    std::vector<Bytes> frames;
    for (int t = 0; t < 6; ++t) {
        frames.push_back(samples::syntheticFrame(W, H, 3 * t));
        addColourStatistics(stats, frames.back().data(), frames.back().size());
    }
    Palette palette;
    buildOptimizedPalette(stats, palette.data());
    endColourStatistics(stats);

    EncoderState state;
    ASSERT_EQ(beginFrameEncoding(state, W, H, palette.data()), 1);
    Bytes previous(size_t(w) * h, 0);
    for (size_t t = 0; t < frames.size(); ++t) {
        // Quarter-size picture by plain 4x4 averages, mapped to the palette.
        Bytes base(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum[3] = {};
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx)
                        for (int a = 0; a < 3; ++a)
                            sum[a] += frames[t][size_t(((4 * y + dy) * W + 4 * x + dx) * 3 + a)];
                base[size_t(y * w + x)] = uint8_t(
                    nearestPaletteIndex(palette.data(), sum[0] / 16, sum[1] / 16, sum[2] / 16));
            }
        const std::string what = "frame " + std::to_string(t);
        const Coded first = codeAndCheck(state, palette, w, h, base, previous, what);
        const Coded again =
            codeAndCheck(state, palette, w, h, base, first.rebuilt, what + " again");
        const auto blocks = walkPayload(again.payload, (w / 8) * (h / 8));
        for (int by = 0; by < h / 8; ++by)
            for (int bx = 0; bx < w / 8; ++bx)
                if (blockOf(first.rebuilt, w, bx, by) == blockOf(base, w, bx, by)) {
                    EXPECT_EQ(blocks[size_t(by * (w / 8) + bx)].form, 7) << what;
                }
        previous = first.rebuilt;
    }
}

}  // namespace
}  // namespace vyx
