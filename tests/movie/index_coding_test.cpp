#include "movie/index_coding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// Blocks for every form of the writer, with the escape byte among the colours.
struct WriterSamples {
    uint8_t ramp[64], selectors[64], grid[64], cells[16];
    const uint8_t colours[4] = {10, 20, 30, 40};
    const uint8_t escapeFirst[4] = {0xFF, 20, 30, 40};
    const uint8_t allEscape[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t quadColours[4] = {50, 51, 52, 53};
    const Bytes runsBody = {9, 0x0F, 0x0F};  // pixel 0, then two copies of the previous pixel

    WriterSamples() {
        for (int p = 0; p < 64; ++p) {
            ramp[p] = uint8_t(3 * p + 1);
            selectors[p] = uint8_t(p * 7 / 3 % 4);
            grid[p] = uint8_t((p * 7 / 5 + p / 8) % 4);
        }
        for (int v = 0; v < 16; ++v) cells[v] = uint8_t(100 + v);
    }
    // Block 0 as four colours `c` chosen by the selectors.
    std::function<void(Frame&)> fourColourBlock(const uint8_t* c) const {
        return [this, c](Frame& f) {
            for (int p = 0; p < 64; ++p) f.data[p] = c[selectors[p]];
        };
    }
    // Block 0 with quarter q taken from the ramp.
    std::function<void(Frame&)> quarterBlock(int q) const {
        return [this, q](Frame& f) {
            for (int p = 0; p < 64; ++p)
                if (2 * (p / 8 % 2) + p % 2 == q) f.data[p] = ramp[p];
        };
    }
};

struct RoundTripCase {
    const char* name;
    std::function<bool(IndexBlockWriter&)> write;
    Bytes start;
    std::function<void(Frame&)> expect;  // applied to the previous picture
};

std::vector<RoundTripCase> roundTripCases(const WriterSamples& s) {
    return {
        {"four colours",
         [&](auto& w) { return w.fourColours(s.colours, s.selectors); },
         {10, 20, 30, 40},
         s.fourColourBlock(s.colours)},
        {"escape byte as colour 0 trades places with colour 1",
         [&](auto& w) { return w.fourColours(s.escapeFirst, s.selectors); },
         {20, 0xFF, 30, 40},
         s.fourColourBlock(s.escapeFirst)},
        {"four escape-byte colours",
         [&](auto& w) { return w.fourColours(s.allEscape, s.selectors); },
         {0, 0xFF, 0xFF, 0xFF},
         s.fourColourBlock(s.allEscape)},
        {"half resolution",
         [&](auto& w) { return w.halfResolution(s.cells); },
         {0xFF, INDEX_HALF_RES, 100, 101, 102},
         [&](Frame& f) {
             for (int p = 0; p < 64; ++p) f.data[p] = s.cells[4 * (p / 16) + p % 8 / 2];
         }},
        {"solid",
         [&](auto& w) { return w.solid(77); },
         {0xFF, INDEX_SOLID, 77},
         [&](Frame& f) { std::fill(f.data.begin(), f.data.begin() + 64, 77); }},
        {"even rows, even columns",
         [&](auto& w) { return w.quarter(0, s.ramp); },
         {0xFF, INDEX_EVEN_EVEN, s.ramp[0], s.ramp[2]},
         s.quarterBlock(0)},
        {"even rows, odd columns",
         [&](auto& w) { return w.quarter(1, s.ramp); },
         {0xFF, INDEX_EVEN_ODD, s.ramp[1], s.ramp[3]},
         s.quarterBlock(1)},
        {"odd rows, even columns",
         [&](auto& w) { return w.quarter(2, s.ramp); },
         {0xFF, INDEX_ODD_EVEN, s.ramp[8], s.ramp[10]},
         s.quarterBlock(2)},
        {"odd rows, odd columns",
         [&](auto& w) { return w.quarter(3, s.ramp); },
         {0xFF, INDEX_ODD_ODD, s.ramp[9], s.ramp[11]},
         s.quarterBlock(3)},
        {"unchanged",
         [&](auto& w) { return w.unchanged(); },
         {0xFF, INDEX_UNCHANGED},
         [](Frame&) {}},
        {"runs",
         [&](auto& w) { return w.runs(s.runsBody.data(), s.runsBody.size()); },
         {0xFF, INDEX_RUNS, 9, 0x0F, 0x0F},
         [](Frame& f) { std::fill(f.data.begin(), f.data.begin() + 64, 9); }},
        {"quad, and the code below it",
         [&](auto& w) { return w.quad(s.quadColours, s.grid) && w.quadBelow(); },
         {0xFF, INDEX_QUAD, 50, 51, 52, 53},
         [&](Frame& f) {
             // Grid cell (r, c) is the 2x2 square at rows 2r, 2r + 1 and columns 2c, 2c + 1 of
             // the 16x16 area.
             for (int y = 0; y < 16; ++y)
                 for (int x = 0; x < 16; ++x)
                     f.data[64 * (2 * (y / 8) + x / 8) + 8 * (y % 8) + x % 8] =
                         s.quadColours[s.grid[8 * (y / 2) + x / 2]];
         }},
    };
}

// Writes the case from block 0 on over a 16x16 picture (blocks 0 1 / 2 3), completes the walk
// with unchanged blocks, and decodes the payload over the same previous picture.
void expectRoundTrip(const RoundTripCase& c) {
    Frame previous(16, 16);
    for (size_t i = 0; i < previous.data.size(); ++i) previous.data[i] = uint8_t(i * 5);
    Bytes payload(4 * 22);
    IndexBlockWriter writer(payload.data(), payload.size());
    ASSERT_TRUE(c.write(writer)) << c.name;
    while (writer.blocks() < 4) ASSERT_TRUE(writer.unchanged()) << c.name;
    EXPECT_EQ(writer.blocks(), 4) << c.name;
    payload.resize(writer.length());
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + c.start.size()), c.start) << c.name;

    // (A Frame's view points into its own storage, so each starts as a copy of the bytes.)
    Frame expected(16, 16), decoded(16, 16);
    std::copy(previous.data.begin(), previous.data.end(), expected.data.begin());
    std::copy(previous.data.begin(), previous.data.end(), decoded.data.begin());
    c.expect(expected);
    bool malformed = false;
    EXPECT_EQ(decode(payload, decoded, &malformed), payload.size()) << c.name;
    EXPECT_FALSE(malformed) << c.name;
    EXPECT_EQ(decoded.data, expected.data) << c.name;
}

// What the writer writes, the reader decodes into the picture the writer was asked for. A 16x16
// picture (blocks 0 1 / 2 3): each case writes from block 0 on, unchanged blocks complete the
// walk, and the payload must start with the case's bytes.
TEST(IndexBlockWriter, EveryFormRoundTripsThroughTheReader) {
    const WriterSamples samples;
    for (const RoundTripCase& c : roundTripCases(samples)) expectRoundTrip(c);
}

TEST(IndexBlockWriter, ABlockThatDoesNotFitIsRefusedWhole) {
    const uint8_t colours[4] = {1, 2, 3, 4}, selectors[64] = {}, cells[16] = {};
    struct Case {
        const char* name;
        size_t capacity;
        std::function<bool(IndexBlockWriter&)> write;
        bool written;
    } cases[] = {
        {"four colours in 19", 19, [&](auto& w) { return w.fourColours(colours, selectors); },
         false},
        {"four colours in 20", 20, [&](auto& w) { return w.fourColours(colours, selectors); },
         true},
        {"half resolution in 17", 17, [&](auto& w) { return w.halfResolution(cells); }, false},
        {"solid in 2", 2, [](auto& w) { return w.solid(1); }, false},
        {"unchanged in 2", 2, [](auto& w) { return w.unchanged(); }, true},
        {"quad in 21", 21, [&](auto& w) { return w.quad(colours, selectors); }, false},
        {"runs in 4", 4, [&](auto& w) { return w.runs(cells, 3); }, false},
        {"runs without a body", 4, [&](auto& w) { return w.runs(cells, 0); }, false},
        {"quarter 4 does not exist", 18, [](auto& w) { return w.quarter(4, nullptr); }, false},
    };
    for (const auto& c : cases) {
        Bytes out(c.capacity + 1, 0xEE);
        IndexBlockWriter writer(out.data(), c.capacity);
        EXPECT_EQ(c.write(writer), c.written) << c.name;
        if (!c.written) {
            EXPECT_EQ(writer.length(), 0u) << c.name;
            EXPECT_EQ(writer.blocks(), 0) << c.name;
            EXPECT_EQ(out, Bytes(c.capacity + 1, 0xEE)) << c.name;
        }
    }
}

}  // namespace
}  // namespace vyx
