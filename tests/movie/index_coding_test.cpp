#include "movie/index_coding.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyx {
namespace {

// A block-ordered index picture with its own storage, every index preset to `fill`.
struct Frame {
    Frame(int w, int h, uint8_t fill = 0xAA) : data(size_t(w) * h, fill), view{data.data(), w, h} {}
    uint8_t at(int k, int p) const { return data[64 * k + p]; }
    std::vector<uint8_t> block(int k) const {
        return std::vector<uint8_t>(data.begin() + 64 * k, data.begin() + 64 * k + 64);
    }
    std::vector<uint8_t> data;
    IndexFrame view;
};

using Bytes = std::vector<uint8_t>;

size_t decode(const Bytes& payload, Frame& f, bool* malformed = nullptr) {
    return decodeIndexFrame(payload.data(), payload.size(), f.view, malformed);
}

TEST(IndexCoding, FourColourBlockSelectorsLowestBitsFirst) {
    Bytes payload = {10, 20, 30, 40};
    payload.push_back(0x1B);                               // pixels 0..3 take colours 3, 2, 1, 0
    for (int i = 1; i < 16; ++i) payload.push_back(0xE4);  // pixel p takes colour p mod 4
    Frame f(8, 8);
    bool malformed = false;
    EXPECT_EQ(decode(payload, f, &malformed), 20u);
    EXPECT_FALSE(malformed);
    const Bytes first = {40, 30, 20, 10};
    EXPECT_EQ(Bytes(f.data.begin(), f.data.begin() + 4), first);
    for (int p = 4; p < 64; ++p) EXPECT_EQ(f.at(0, p), 10 * (p % 4 + 1)) << p;
}

TEST(IndexCoding, HalfResolutionAndSolid) {
    Bytes payload = {0xFF, INDEX_HALF_RES};
    for (int v = 0; v < 16; ++v) payload.push_back(uint8_t(100 + v));
    payload.insert(payload.end(), {0xFF, INDEX_SOLID, 7});
    Frame f(16, 8);
    EXPECT_EQ(decode(payload, f), 21u);
    for (int p = 0; p < 64; ++p) {
        const int r = p / 8, c = p % 8;
        EXPECT_EQ(f.at(0, p), 100 + 4 * (r / 2) + c / 2) << p;
        EXPECT_EQ(f.at(1, p), 7);
    }
}

TEST(IndexCoding, InterleavedSubCodesWriteOnlyTheirQuarter) {
    struct Case {
        uint8_t subCode;
        int rowParity, columnParity;
    } cases[] = {{INDEX_EVEN_EVEN, 0, 0},
                 {INDEX_EVEN_ODD, 0, 1},
                 {INDEX_ODD_EVEN, 1, 0},
                 {INDEX_ODD_ODD, 1, 1}};
    for (const auto& c : cases) {
        Bytes payload = {0xFF, c.subCode};
        for (int v = 0; v < 16; ++v) payload.push_back(uint8_t(v));
        Frame f(8, 8);
        EXPECT_EQ(decode(payload, f), 18u);
        for (int p = 0; p < 64; ++p) {
            const int r = p / 8, col = p % 8;
            const bool named = r % 2 == c.rowParity && col % 2 == c.columnParity;
            EXPECT_EQ(f.at(0, p), named ? 4 * (r / 2) + col / 2 : 0xAA)
                << "sub-code " << int(c.subCode) << " pixel " << p;
        }
    }
}

TEST(IndexCoding, OnlyUnchangedBlocksReproduceThePreviousPicture) {
    Frame f(32, 16);
    for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = uint8_t(i * 7);
    const Bytes before = f.data;
    Bytes payload;
    for (int k = 0; k < 8; ++k) payload.insert(payload.end(), {0xFF, INDEX_UNCHANGED});
    bool malformed = false;
    EXPECT_EQ(decode(payload, f, &malformed), 16u);
    EXPECT_FALSE(malformed);
    EXPECT_EQ(f.data, before);
}

TEST(IndexCoding, QuadFillsFourBlocksAndTheCodeBelowWritesNothing) {
    // 16 x 16: blocks 0 1 / 2 3. Sub-code 8 at block 0 covers all four; the walk then reaches
    // block 2, where sub-code 9 counts blocks 2 and 3.
    Bytes payload = {0xFF, INDEX_QUAD, 50, 51, 52, 53};
    // Upper half: row pairs for (left, right); left uses selectors 0,1,2,3 on every row,
    // right selector 3 everywhere. Lower half: left 1 everywhere, right 2 everywhere.
    for (int i = 0; i < 4; ++i) payload.insert(payload.end(), {0xE4, 0xFF});
    for (int i = 0; i < 4; ++i) payload.insert(payload.end(), {0x55, 0xAA});
    payload.insert(payload.end(), {0xFF, INDEX_QUAD_BELOW});
    Frame f(16, 16);
    bool malformed = false;
    EXPECT_EQ(decode(payload, f, &malformed), 24u);
    EXPECT_FALSE(malformed);
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(f.at(0, p), 50 + (p % 8) / 2) << p;
        EXPECT_EQ(f.at(1, p), 53);
        EXPECT_EQ(f.at(2, p), 51);
        EXPECT_EQ(f.at(3, p), 52);
    }
}

TEST(IndexCoding, RunsLiteralsCopiesAndSkips) {
    // Pixel 0 = 1; literal 2 3 4 5; copy distance 3 length 6; copy distance 1 length 32;
    // skip 32 (runs past the end and is cut there).
    const Bytes payload = {0xFF, INDEX_RUNS, 1, 0xF3, 2, 3, 4, 5, 0x24, 0x0F, 0xEF};
    Frame f(8, 8);
    EXPECT_EQ(decode(payload, f), payload.size());
    const Bytes head = {1, 2, 3, 4, 5, 3, 4, 5, 3, 4, 5};
    EXPECT_EQ(Bytes(f.data.begin(), f.data.begin() + 11), head);
    for (int p = 11; p < 43; ++p) EXPECT_EQ(f.at(0, p), 5) << p;
    for (int p = 43; p < 64; ++p) EXPECT_EQ(f.at(0, p), 0xAA) << p;
}

TEST(IndexCoding, RunCopyStopsAtPixel63AndTheNextBlockFollows) {
    // Skips of 32, 16 and 11 from position 1 reach pixel 60; a 32-long copy of distance 1 then
    // fills 60..63 only, and the next byte starts block 1.
    const Bytes payload = {0xFF, INDEX_RUNS, 9, 0xEF, 0xEE, 0xE9, 0x0F, 0xFF, INDEX_SOLID, 77};
    Frame f(16, 8);
    for (int p = 0; p < 64; ++p) f.data[p] = uint8_t(p);
    bool malformed = false;
    EXPECT_EQ(decode(payload, f, &malformed), payload.size());
    EXPECT_FALSE(malformed);
    EXPECT_EQ(f.at(0, 0), 9);
    for (int p = 1; p < 60; ++p) EXPECT_EQ(f.at(0, p), p);
    for (int p = 60; p < 64; ++p) EXPECT_EQ(f.at(0, p), 59);
    EXPECT_EQ(f.block(1), Bytes(64, 77));
}

// Data the coder never writes: decoded safely, flagged, and the walk stays on its blocks.
TEST(IndexCoding, MalformedPayloads) {
    struct Case {
        const char* name;
        int w, h;
        Bytes payload;
        size_t used;
        std::vector<std::pair<int, Bytes>> blocks;  // expected block contents
    } cases[] = {
        {"payload ends inside a four-colour block",
         16,
         8,
         {1, 2, 3, 4, 0},
         0,
         {{0, Bytes(64, 0xAA)}, {1, Bytes(64, 0xAA)}}},
        {"payload ends after a complete block",
         16,
         8,
         {0xFF, INDEX_SOLID, 3},
         3,
         {{0, Bytes(64, 3)}, {1, Bytes(64, 0xAA)}}},
        {"payload ends inside a run block",
         8,
         8,
         {0xFF, INDEX_RUNS, 1, 0xF3, 2},
         0,
         {{0, Bytes(64, 0xAA)}}},
        {"unknown sub-codes keep their block and the next block its place",
         24,
         8,
         {0xFF, 0, 0xFF, 11, 0xFF, INDEX_SOLID, 5},
         7,
         {{0, Bytes(64, 0xAA)}, {1, Bytes(64, 0xAA)}, {2, Bytes(64, 5)}}},
        {"copy from before pixel 0 leaves its pixels",
         8,
         8,
         // hi 13 = distance 18 at position 1: pixels 1 and 2 stay; then a distance-3 copy of
         // 32 pixels and a skip to the end.
         {0xFF, INDEX_RUNS, 4, 0xD0, 0x2F, 0xEF},
         6,
         {{0,
           [] {
               Bytes b(64, 0xAA);
               b[0] = 4;
               for (int p = 3; p < 35; ++p) b[p] = b[p - 3];
               return b;
           }()}}},
        {"literal run past pixel 63 is dropped at the end",
         16,
         8,
         // pixels 1..32 copy pixel 0, skips to 62, then a literal run of four.
         {0xFF, INDEX_RUNS, 4, 0x0F, 0xEE, 0xEB, 0xF3, 1, 2, 3, 4, 0xFF, INDEX_SOLID, 6},
         14,
         {{0,
           [] {
               Bytes b(64, 0xAA);
               for (int p = 0; p < 33; ++p) b[p] = 4;
               b[62] = 1;
               b[63] = 2;
               return b;
           }()},
          {1, Bytes(64, 6)}}},
    };
    for (const auto& c : cases) {
        Frame f(c.w, c.h);
        bool malformed = false;
        EXPECT_EQ(decode(c.payload, f, &malformed), c.used) << c.name;
        EXPECT_TRUE(malformed) << c.name;
        for (const auto& [k, expected] : c.blocks)
            EXPECT_EQ(f.block(k), expected) << c.name << ", block " << k;
    }
}

TEST(IndexCoding, QuadAtThePictureEdgeWritesOnlyInside) {
    // 16 x 16, sub-code 8 at block 1 (last column): blocks 1 and 3 are written, block 2 (the
    // next block in memory) is not; the walk counts blocks 1 and 2, so block 3 is coded next.
    Bytes payload = {0xFF, INDEX_SOLID, 1, 0xFF, INDEX_QUAD, 60, 61, 62, 63};
    for (int i = 0; i < 16; ++i) payload.push_back(0x00);  // colour 60 everywhere
    payload.insert(payload.end(), {0xFF, INDEX_UNCHANGED});
    Frame f(16, 16);
    bool malformed = false;
    EXPECT_EQ(decode(payload, f, &malformed), payload.size());
    EXPECT_TRUE(malformed);
    EXPECT_EQ(f.block(0), Bytes(64, 1));
    EXPECT_EQ(f.block(1), Bytes(64, 60));
    EXPECT_EQ(f.block(2), Bytes(64, 0xAA));
    EXPECT_EQ(f.block(3), Bytes(64, 60));

    // In the last block of the picture nothing lies right of or below it.
    Bytes last = {0xFF, INDEX_QUAD, 9, 9, 9, 9};
    last.resize(22, 0);
    Frame g(8, 8);
    EXPECT_EQ(decode(last, g), 22u);
    EXPECT_EQ(g.block(0), Bytes(64, 9));
}

TEST(IndexCoding, ExtraBytesAfterTheWalkAreNotUsed) {
    const Bytes payload = {0xFF, INDEX_SOLID, 3, 0xFF, INDEX_SOLID, 4};
    Frame f(8, 8);
    bool malformed = false;
    EXPECT_EQ(decode(payload, f, &malformed), 3u);
    EXPECT_FALSE(malformed);
    EXPECT_EQ(f.block(0), Bytes(64, 3));
}

}  // namespace
}  // namespace vyx
