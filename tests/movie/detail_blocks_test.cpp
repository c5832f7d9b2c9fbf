#include "movie/detail_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "movie/block_walk.h"
#include "tests/movie/block_helpers.h"

namespace vyx {
namespace {

using namespace test;

void expectRedPlane(const RgbBlock& b, const int (&red)[8][8]) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(pixelAt(b, r, c)[0], red[r][c]) << r << "," << c;
}

void expectRows(const RgbBlock& b, const std::vector<std::vector<Px>>& rows) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(pixelAt(b, r, c), rows[r][c]) << r << "," << c;
}

// ---- pickColours ------------------------------------------------------------------------------

TEST(PickColours, UniformBlockGivesThatColourThreeTimes) {
    const PickedColours c = pickColours(solidBlock({12, 34, 56}));
    EXPECT_EQ((Px{c.light[0], c.light[1], c.light[2]}), (Px{12, 34, 56}));
    EXPECT_EQ((Px{c.dark[0], c.dark[1], c.dark[2]}), (Px{12, 34, 56}));
    EXPECT_EQ((Px{c.far[0], c.far[1], c.far[2]}), (Px{12, 34, 56}));
}

TEST(PickColours, DistanceBelowTheColourCountsMinusXMinusC) {
    struct Case {
        const char* name;
        RgbBlock block;
        Px light, dark, far;
    };
    // Pixel 0 brightest (200), pixel 1 darkest (10), one (255,0,0): pixel 0 scores 3 x 190 =
    // 570, (255,0,0) scores 300 - 210 - 210 = -120 (it would score 720 with c - x).
    RgbBlock brightFirst = solidBlock(grey(100));
    setPixel(brightFirst, 0, 0, grey(200));
    setPixel(brightFirst, 0, 1, grey(10));
    setPixel(brightFirst, 3, 4, {255, 0, 0});
    // Crossed channels: pixel 1 (200,10,0) becomes light but scores 200 - 120 - 99 = -19 against
    // dark (0,110,99), every other pixel -1: no score above 0, far stays pixel 2.
    RgbBlock crossed = solidBlock({0, 110, 99});
    setPixel(crossed, 0, 1, {200, 10, 0});
    // Ties keep the earlier pixel: (150,0,0) ties light grey 50 on sum and far on score (90),
    // (60,0,0) ties dark grey 20 on sum.
    RgbBlock ties = solidBlock(grey(30));
    setPixel(ties, 0, 0, grey(50));
    setPixel(ties, 0, 1, grey(20));
    setPixel(ties, 0, 3, {150, 0, 0});
    setPixel(ties, 0, 4, {60, 0, 0});
    const Case cases[] = {
        {"bright first", brightFirst, grey(200), grey(10), grey(200)},
        {"ties", ties, grey(50), grey(20), grey(50)},
        {"crossed", crossed, {200, 10, 0}, {0, 110, 99}, {0, 110, 99}},
        {"three colours", threeColourBlock(), LIGHT, DARK, FAR},
    };
    for (const auto& t : cases) {
        const PickedColours c = pickColours(t.block);
        EXPECT_EQ((Px{c.light[0], c.light[1], c.light[2]}), t.light) << t.name;
        EXPECT_EQ((Px{c.dark[0], c.dark[1], c.dark[2]}), t.dark) << t.name;
        EXPECT_EQ((Px{c.far[0], c.far[1], c.far[2]}), t.far) << t.name;
    }
}

// ---- codes 0 to 10 ----------------------------------------------------------------------------

TEST(PatternCodes, Code3FourAdditionsAnchoredTopLeft) {
    // Group 0 pattern 0 added to red over 6x6, 6x4, 4x6 and 4x4 (columns x rows).
    const RgbBlock B = solidBlock({100, 50, 25});
    RgbBlock D = solidBlock(grey(9));
    const uint8_t data[4] = {0x00, 0x00, 0x00, 0x00};
    applyPatternCode(3, D, B, data);
    const int red[8][8] = {
        {100, 112, 100, 100, 106, 100, 100, 100}, {112, 116, 112, 112, 108, 106, 100, 100},
        {100, 112, 100, 100, 106, 100, 100, 100}, {100, 112, 100, 100, 106, 100, 100, 100},
        {106, 108, 106, 106, 104, 103, 100, 100}, {100, 106, 100, 100, 103, 100, 100, 100},
        {100, 100, 100, 100, 100, 100, 100, 100}, {100, 100, 100, 100, 100, 100, 100, 100},
    };
    expectRedPlane(D, red);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(pixelAt(D, r, c)[1], 50);
            EXPECT_EQ(pixelAt(D, r, c)[2], 25);
        }
}

TEST(PatternCodes, ByteFlagsGroupsAndExtents) {
    struct Probe {
        int r, c;
        Px expected;
    };
    struct Case {
        int code;
        uint8_t data[4];
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // 0x10 halves (4 -> 2, 3 -> 1) on red over 6x6; bytes 1-3 add full patterns to green over
        // 6x4, 4x6, 4x4.
        {3,
         {0x10, 0x40, 0x40, 0x40},
         {{1, 1, {102, 62, 25}},
          {0, 4, {101, 53, 25}},
          {1, 4, {102, 54, 25}},
          {4, 1, {102, 54, 25}},
          {4, 4, {102, 50, 25}},
          {5, 5, {100, 50, 25}},
          {6, 1, {100, 50, 25}}}},
        // 0x20 subtracts.
        {3,
         {0x20, 0x20, 0x20, 0x20},
         {{1, 1, {84, 50, 25}}, {0, 4, {94, 50, 25}}, {4, 4, {96, 50, 25}}, {7, 7, {100, 50, 25}}}},
        // 0xC0 adds to all three channels.
        {3,
         {0xC0, 0xC0, 0xC0, 0xC0},
         {{1, 1, {116, 66, 41}}, {4, 5, {103, 53, 28}}, {6, 6, {100, 50, 25}}}},
        // Pattern number in bits 0-3 (group 0 pattern 5 is 4 at (2,2)); code 0 extents all 4x4.
        {0,
         {0x05, 0x45, 0x85, 0xC5},
         {{2, 2, {108, 58, 33}}, {2, 4, {100, 50, 25}}, {4, 2, {100, 50, 25}}}},
        // Code 8: group 2 (pattern 0 is 10 at (1,1)), 4x4 extents.
        {8, {0x00, 0x40, 0x80, 0x40}, {{1, 1, {110, 70, 35}}, {1, 4, {100, 50, 25}}}},
        // Code 7: group 1 (pattern 0 is 7 at (1,1), (1,4) and (4,1)), 6x6, 6x4, 4x6, 4x4.
        {7,
         {0x00, 0x00, 0x80, 0x80},
         {{1, 1, {114, 50, 39}}, {1, 4, {114, 50, 25}}, {4, 1, {107, 50, 32}}}},
        // Code 1 (4 wide, 6 high): 4x6, 4x4, 4x6, 4x4; code 2 (6 wide, 4 high): 6x4, 6x4, 4x4, 4x4.
        {1, {0x00, 0x40, 0x80, 0xC0}, {{4, 1, {104, 50, 29}}, {1, 4, {100, 50, 25}}}},
        {2, {0x00, 0x40, 0x80, 0xC0}, {{1, 4, {104, 54, 25}}, {4, 1, {100, 50, 25}}}},
    };
    const RgbBlock B = solidBlock({100, 50, 25});
    for (const auto& t : cases) {
        RgbBlock D;
        applyPatternCode(t.code, D, B, t.data);
        for (const auto& p : t.probes)
            EXPECT_EQ(pixelAt(D, p.r, p.c), p.expected)
                << "code " << t.code << " byte0 " << int(t.data[0]) << " at " << p.r << "," << p.c;
    }
}

TEST(PatternCodes, EachAdditionClampsBeforeTheNext) {
    struct Case {
        int red;
        uint8_t data[4];
        int expected;  // red at (1,1), where group 0 pattern 0 is 4
    };
    const Case cases[] = {
        {253, {0x00, 0x20, 0x40, 0x40}, 251},  // 253 + 4 -> 255, then - 4
        {2, {0x20, 0x00, 0x40, 0x40}, 4},      // 2 - 4 -> 0, then + 4
    };
    for (const auto& t : cases) {
        RgbBlock D;
        applyPatternCode(3, D, solidBlock({t.red, 50, 25}), t.data);
        EXPECT_EQ(pixelAt(D, 1, 1)[0], t.expected);
    }
}

// ---- codes 11 to 13 ---------------------------------------------------------------------------

TEST(BitmapCodes, UniformBlockIsReproduced) {
    const RgbBlock B = solidBlock({31, 41, 59});
    const uint8_t data[4] = {0x5A, 0x3C, 0xFF, 0x81};
    for (int code = 11; code <= 13; ++code) {
        RgbBlock D = solidBlock(grey(0));
        applyDetailCode(code, D, {B, B, {}, 0, 0}, data, nullptr);
        EXPECT_EQ(D, B) << code;
    }
}

TEST(BitmapCodes, Code11PairsThenOddColumnsSmoothed) {
    // Row 0 bits 0101 (light, dark, light, dark), row 1 bits 1010, rows 2-7 light.
    const uint8_t data[4] = {0x5A, 0, 0, 0};
    RgbBlock D;
    applyHalfWidthColours(D, threeColourBlock(), data);
    const std::vector<Px> allLight(8, LIGHT);
    expectRows(D, {{LIGHT, MID, DARK, MID, LIGHT, MID, DARK, DARK},
                   {DARK, MID, LIGHT, MID, DARK, MID, LIGHT, LIGHT},
                   allLight,
                   allLight,
                   allLight,
                   allLight,
                   allLight,
                   allLight});
}

TEST(BitmapCodes, Code12RowPairsThenOddRowsSmoothed) {
    const uint8_t data[4] = {0x0F, 0xF0, 0x00, 0xFF};
    RgbBlock D;
    applyHalfHeightColours(D, threeColourBlock(), data);
    const Px L = LIGHT, K = DARK, M = MID;
    expectRows(D, {{K, K, K, K, L, L, L, L},
                   {M, M, M, M, M, M, M, M},
                   {L, L, L, L, K, K, K, K},
                   {L, L, L, L, M, M, M, M},
                   {L, L, L, L, L, L, L, L},
                   {M, M, M, M, M, M, M, M},
                   {K, K, K, K, K, K, K, K},
                   {K, K, K, K, K, K, K, K}});
}

TEST(BitmapCodes, Code13AllKeptCellsAreSmoothedFromTheCellBelowSecondPixel) {
    // (i+1, j+1) = avg((i, j), (i+2, j+1)): at (1,1) that is (0 + 17) >> 1 = 8, not (0 + 20) >> 1.
    const uint8_t data[4] = {0, 0, 0, 0};
    RgbBlock D = solidBlock(grey(77));
    applyCellColours(D, squaresBlock(), data);
    const int red[8][8] = {
        {0, 2, 4, 10, 16, 26, 36, 49},
        {8, 8, 12, 14, 24, 28, 40, 53},
        {16, 18, 20, 26, 32, 42, 52, 65},
        {40, 40, 44, 46, 56, 60, 72, 85},
        {64, 66, 68, 74, 80, 90, 100, 113},
        {104, 104, 108, 110, 120, 124, 136, 149},
        {144, 145, 148, 153, 160, 169, 180, 193},
        {196, 197, 200, 205, 212, 221, 232, 245},
    };
    expectRedPlane(D, red);
    EXPECT_EQ(pixelAt(D, 5, 5), (Px{124, 7, 200}));
}

TEST(BitmapCodes, Code13SelectorsKeepLightDarkFar) {
    // Cell row 0: keep, light, dark, far; the other cells keep B (grey 100).
    const uint8_t data[4] = {0xE4, 0, 0, 0};
    RgbBlock D;
    applyCellColours(D, threeColourBlock(), data);
    const Px G = grey(100);
    const std::vector<Px> allGrey(8, G);
    expectRows(D, {{FAR, {227, 227, 147}, LIGHT, MID, DARK, {100, 100, 150}, FAR, FAR},
                   {grey(150),
                    grey(150),
                    {177, 177, 97},
                    {177, 177, 97},
                    {50, 50, 100},
                    {50, 50, 100},
                    FAR,
                    FAR},
                   allGrey,
                   allGrey,
                   allGrey,
                   allGrey,
                   allGrey,
                   allGrey});
}

// ---- code 14 ----------------------------------------------------------------------------------

// Selector bytes 0xE4: pixel c of every row takes selector c mod 4.
Bytes code14(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    Bytes d(20, 0xE4);
    d[0] = b0, d[1] = b1, d[2] = b2, d[3] = b3;
    return d;
}

TEST(FourColourCode, ThreeForms) {
    const Bytes palette = test::testPalette();
    const RgbBlock A = solidBlock({10, 128, 250});
    struct Case {
        const char* name;
        Bytes data;
        Px bySelector[4];
    };
    const Case cases[] = {
        {"palette", code14(3, 4, 5, 6), {{3, 252, 1}, {4, 251, 2}, {5, 250, 2}, {6, 249, 3}}},
        // Deltas -24, 0, +2, +24, clamped.
        {"delta",
         code14(0xFF, 0x00, 0x80, 0xF9),
         {{0, 104, 226}, {10, 128, 250}, {12, 130, 252}, {34, 152, 255}}},
        {"delta 0",
         code14(0xFF, 0x00, 0x88, 0x88),
         {{10, 128, 250}, {10, 128, 250}, {10, 128, 250}, {10, 128, 250}}},
        {"unchanged", code14(0xFF, 0x01, 0x80, 0xF9), {grey(77), grey(77), grey(77), grey(77)}},
    };
    for (const auto& t : cases) {
        RgbBlock D = solidBlock(grey(77));
        applyFourColourOrDelta(D, A, t.data.data(), palette.data());
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(pixelAt(D, r, c), t.bySelector[c % 4]) << t.name << " " << r << "," << c;
    }
}

// ---- code 15 ----------------------------------------------------------------------------------

TEST(FrameACode, Mode3KeepsBCopiesAOrLeavesD) {
    const RgbBlock B = solidBlock({1, 2, 3}), A = solidBlock({4, 5, 6});
    struct Case {
        uint8_t byte0;
        Px expected;
    } cases[] = {{0xC0, {1, 2, 3}}, {0xC1, {4, 5, 6}}, {0xD0, {1, 2, 3}},
                 {0xF1, {4, 5, 6}}, {0xC2, grey(77)},  {0xCF, grey(77)}};
    for (const auto& t : cases) {
        RgbBlock D = solidBlock(grey(77));
        applyFrameACode(D, {B, A, {}, 0, 0}, &t.byte0);
        EXPECT_EQ(D, solidBlock(t.expected)) << int(t.byte0);
    }
}

TEST(FrameACode, EdgeSplits) {
    // Top row (0, 30c, 5), bottom row (210, 30c, 5); left column (30r, 0, 5), right (30r, 210, 5).
    const RgbBlock A = blockOf([](int r, int c) { return Px{30 * r, 30 * c, 5}; });
    struct Case {
        uint8_t byte0;
        int t[8];  // by column (mode 1) or row (mode 2)
    } cases[] = {
        {0x64, {4, 4, 4, 4, 4, 4, 4, 4}},  // mode 1, s0 = s1 = 4
        {0xA4, {4, 4, 4, 4, 4, 4, 4, 4}},  // mode 2, s0 = s1 = 4
        {0x78, {0, 0, 1, 2, 3, 4, 5, 6}},  // mode 1, 0 -> 7: 7i/8
        {0x47, {7, 7, 6, 5, 4, 3, 2, 1}},  // mode 1, 7 -> 0: 7 + (-7i)/8 toward zero
        {0x87, {7, 7, 6, 5, 4, 3, 2, 1}},  // mode 2, 7 -> 0
        {0x40, {0, 0, 0, 0, 0, 0, 0, 0}},  // mode 1, all bottom row
    };
    for (const auto& t : cases) {
        RgbBlock D = solidBlock(grey(77));
        applyFrameACode(D, {A, A, {}, 0, 0}, &t.byte0);
        const bool mode2 = t.byte0 >= 0x80;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const Px want = mode2 ? (c < t.t[r] ? Px{30 * r, 0, 5} : Px{30 * r, 210, 5})
                                      : (r < t.t[c] ? Px{0, 30 * c, 5} : Px{210, 30 * c, 5});
                EXPECT_EQ(pixelAt(D, r, c), want) << int(t.byte0) << " " << r << "," << c;
            }
    }
}

// Frame A of 32x32 with pixel (y, x) = (8x, 8y, 255).
TEST(FrameACode, Mode0DisplacedCopy) {
    const Picture frameA = coordinateFrame();
    struct Case {
        int left, top;
        uint8_t byte1;
        int sx, sy;  // source top-left
    } cases[] = {
        {8, 16, 0x77, 8, 16},  // index 7/7: no displacement
        {8, 16, 0x58, 9, 14},  // dx +1, dy -2
        {8, 16, 0xF0, 1, 24},  // dx -7, dy +8 (touches the bottom edge)
        {16, 8, 0x1F, 24, 2},  // dx +8 (touches the right edge), dy -6
    };
    for (const auto& t : cases) {
        RgbBlock D;
        const uint8_t data[2] = {0x01, t.byte1};
        bool malformed = false;
        applyFrameACode(D, {D, D, frameA, t.left, t.top}, data, &malformed);
        EXPECT_FALSE(malformed);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(pixelAt(D, r, c), (Px{8 * (t.sx + c), 8 * (t.sy + r), 255}))
                    << int(t.byte1) << " " << r << "," << c;
    }
}

TEST(FrameACode, Mode0Brightness) {
    const Picture frameA(16, 16, [](int, int) { return Px{100, 255, 32}; });
    struct Case {
        uint8_t byte0;
        Px expected;
    } cases[] = {
        {0x00, {103, 255, 33}},  // f = 1: u + u/32, clamped
        {0x01, {100, 255, 32}},  // f = 0
        {0x02, {97, 248, 31}},   // f = -1
        {0x03, {94, 241, 30}},   // f = -2
    };
    for (const auto& t : cases) {
        RgbBlock D;
        const uint8_t data[2] = {t.byte0, 0x77};
        applyFrameACode(D, {D, D, frameA, 8, 8}, data);
        EXPECT_EQ(D, solidBlock(t.expected)) << int(t.byte0);
    }
}

TEST(FrameACode, Mode0OutsideDataIsClampedAndReported) {
    struct Case {
        int w, h, left, top;
        uint8_t byte0, byte1;
        int sx, sy;
    } cases[] = {
        {32, 32, 0, 0, 0x01, 0x00, 0, 0},    // -7, -7 at the top-left block
        {32, 32, 24, 8, 0x01, 0x7F, 24, 8},  // +8 at the last column
        {32, 32, 8, 24, 0x01, 0xF7, 8, 24},  // +8 at the last row
        {32, 32, 16, 0, 0x01, 0x0F, 24, 0},  // dx +8 fits, dy -7 does not
        {8, 8, 0, 0, 0x01, 0xFF, 0, 0},      // an 8x8 frame: always 0
        {16, 8, 8, 0, 0x01, 0x97, 8, 0},     // dy +2 in an 8-high frame
    };
    for (const auto& t : cases) {
        const Picture frameA = coordinateFrame(t.w, t.h);
        RgbBlock D;
        const uint8_t data[2] = {t.byte0, t.byte1};
        bool malformed = false;
        applyFrameACode(D, {D, D, frameA, t.left, t.top}, data, &malformed);
        EXPECT_TRUE(malformed) << t.w << "x" << t.h << " " << int(t.byte1);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                EXPECT_EQ(pixelAt(D, r, c), (Px{8 * (t.sx + c), 8 * (t.sy + r), 255}));
    }
}

TEST(FrameACode, Mode0BrightnessBitsTwoToFiveAreIgnored) {
    const Picture frameA(16, 16, [](int, int) { return Px{100, 255, 32}; });
    struct Case {
        uint8_t byte0;
        Px expected;
    } cases[] = {{0x3D, {100, 255, 32}}, {0x3C, {103, 255, 33}}, {0x07, {94, 241, 30}}};
    for (const auto& t : cases) {
        RgbBlock D;
        const uint8_t data[2] = {t.byte0, 0x77};
        bool malformed = false;
        applyFrameACode(D, {D, D, frameA, 8, 8}, data, &malformed);
        EXPECT_TRUE(malformed) << int(t.byte0);
        EXPECT_EQ(D, solidBlock(t.expected)) << int(t.byte0);
    }
}

// ---- decodeDetailChunk ------------------------------------------------------------------------

TEST(DecodeDetailChunk, AllKeepBaseBlocksLeaveTheEnlargedBase) {
    Bytes payload;
    for (int i = 0; i < 8; ++i) payload.insert(payload.end(), {0xFF, 0xC0, 0xC0});
    ASSERT_EQ(payload.size(), 24u);
    const Bytes palette = test::testPalette();
    const Picture frameA = coordinateFrame();
    const Picture base(32, 32, [](int y, int x) { return Px{x + y, 3 * x, 255 - y}; });

    Picture frameB = base;  // the player: destination and base are one picture
    bool malformed = false;
    EXPECT_EQ(decodeDetailChunk(payload, frameB, frameA, frameB, palette.data(), &malformed), 24u);
    EXPECT_EQ(frameB.bytes, base.bytes);
    EXPECT_FALSE(malformed);

    Picture rebuilt(32, 32, [](int, int) { return Px{9, 9, 9}; });  // the compressor
    EXPECT_EQ(decodeDetailChunk(payload, rebuilt, frameA, base, palette.data()), 24u);
    EXPECT_EQ(rebuilt.bytes, base.bytes);
}

// Three blocks of a 24x8 picture: copy A (15, 0xC1); palette colour 5 (14); displaced copy of A
// by dx = -7 (15, 0x01 0x70). The last code byte's high nibble (10) belongs to no block.
Bytes oddPayload() {
    Bytes p = {0xEF, 0xC1};
    Bytes c14(20, 0x00);
    c14[0] = 5;
    p.insert(p.end(), c14.begin(), c14.end());
    p.insert(p.end(), {0xAF, 0x01, 0x70});
    return p;
}

TEST(DecodeDetailChunk, OddBlockCountWalk) {
    Bytes payload = oddPayload();
    payload.push_back(0x33);  // trailing byte, not used
    const Bytes palette = test::testPalette();
    const Picture frameA = coordinateFrame(24, 8);
    Picture frameB(24, 8, [](int, int) { return Px{1, 2, 3}; });
    bool malformed = false;
    EXPECT_EQ(decodeDetailChunk(payload, frameB, frameA, frameB, palette.data(), &malformed), 25u);
    EXPECT_FALSE(malformed);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) {
            const Px want = x < 8 ? frameA.at(y, x) : x < 16 ? Px{5, 250, 2} : frameA.at(y, x - 7);
            EXPECT_EQ(frameB.at(y, x), want) << y << "," << x;
        }
}

TEST(DecodeDetailChunk, TruncatedPayloadStopsAndKeepsTheRest) {
    const Bytes full = oddPayload();
    const Bytes palette = test::testPalette();
    const Picture frameA = coordinateFrame(24, 8);
    struct Case {
        size_t length;
        int blocksDone;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {10, 1}, {21, 1}, {22, 2}, {23, 2}, {24, 2}};
    for (const auto& t : cases) {
        const Bytes payload(full.begin(), full.begin() + t.length);  // exact size for ASan
        Picture frameB(24, 8, [](int, int) { return Px{1, 2, 3}; });
        bool malformed = false;
        const size_t used =
            decodeDetailChunk(payload, frameB, frameA, frameB, palette.data(), &malformed);
        EXPECT_TRUE(malformed) << t.length;
        EXPECT_LE(used, t.length);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 24; ++x) {
                const int block = x / 8;
                const Px want = block >= t.blocksDone ? Px{1, 2, 3}
                                : block == 0          ? frameA.at(y, x)
                                                      : Px{5, 250, 2};
                EXPECT_EQ(frameB.at(y, x), want) << t.length << ": " << y << "," << x;
            }
    }
}

TEST(DecodeDetailChunk, MalformedDisplacementsAtTheEdgesStayInside) {
    // 32x32: every block a displaced copy by (+8, +8) with brightness bits 2-5 set; the last
    // column and row are clamped, and all of it is reported.
    Bytes payload(maxPayloadSize(BlockCoding::Detail, 16));
    BlockCodeWriter writer(payload.data(), payload.size());
    const uint8_t data[2] = {0x3D, 0xFF};
    for (int k = 0; k < 16; ++k) ASSERT_TRUE(writer.add(15, data, 2));
    payload.resize(writer.length());
    const Bytes palette = test::testPalette();
    const Picture frameA = coordinateFrame();
    Picture frameB(32, 32, [](int, int) { return Px{0, 0, 0}; });
    bool malformed = false;
    EXPECT_EQ(decodeDetailChunk(payload, frameB, frameA, frameB, palette.data(), &malformed),
              payload.size());
    EXPECT_TRUE(malformed);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int sx = x / 8 == 3 ? x : x + 8, sy = y / 8 == 3 ? y : y + 8;
            EXPECT_EQ(frameB.at(y, x), frameA.at(sy, sx)) << y << "," << x;
        }
}

TEST(DecodeDetailChunk, RandomPayloadsStayInBounds) {
    std::mt19937 rng(1234);
    const Bytes palette = test::testPalette();
    const Picture frameA = coordinateFrame(40, 24);
    for (int round = 0; round < 300; ++round) {
        Bytes payload(rng() % 400);
        for (auto& b : payload) b = uint8_t(rng());
        // Whatever the bytes, the decoder reads no further than the payload and gives the same
        // picture every time (a read outside its inputs would not repeat; ASan catches the rest).
        Picture first(40, 24, [](int y, int x) { return Px{x, y, 5}; }), again = first;
        EXPECT_LE(decodeDetailChunk(payload, first, frameA, first, palette.data()), payload.size());
        decodeDetailChunk(payload, again, frameA, again, palette.data());
        ASSERT_EQ(first.bytes, again.bytes) << "round " << round;
    }
}

TEST(DecodeDetailChunk, PicturesOfDifferentSizesAreNotWalked) {
    const Bytes payload = oddPayload();
    const Bytes palette = test::testPalette();
    const Picture frameA = coordinateFrame(24, 8), wide = coordinateFrame(32, 8);
    Picture frameB(24, 8, [](int, int) { return Px{1, 2, 3}; });
    const Picture before = frameB;
    EXPECT_EQ(decodeDetailChunk(payload, frameB, wide, frameB, palette.data()), 0u);
    EXPECT_EQ(decodeDetailChunk(payload, frameB, frameA, wide, palette.data()), 0u);
    EXPECT_EQ(frameB.bytes, before.bytes);
}

}  // namespace
}  // namespace vyx
