#include "movie/iframe_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/movie/block_helpers.h"

namespace vyx {
namespace {

using namespace test;
Px avg(Px p, Px q) { return {(p[0] + q[0]) >> 1, (p[1] + q[1]) >> 1, (p[2] + q[2]) >> 1}; }

// Output blocks before a code writes them.
IFrameBlocks unwritten() {
    const RgbBlock b = solidBlock(grey(0xEE));
    return {b, b, b};
}

// What the codes draw from when they read no whole frame (every code but 1 to 4).
IFrameInputs blocksOnly(const RgbBlock& A, const RgbBlock& B) { return {A, B, {}, {}, 0, 0}; }

TEST(IFrameBlocks, Code0BlendsInOrder) {
    struct Case {
        int a, b, i1, i2, i3;
    } cases[] = {
        {0, 255, 63, 127, 191},
        {255, 0, 191, 127, 63},
        {1, 4, 1, 2, 3},
        {10, 13, 10, 11, 12},
    };
    for (const auto& t : cases) {
        IFrameBlocks o = unwritten();
        applyIFrameCode(0, blocksOnly(solidBlock(grey(t.a)), solidBlock(grey(t.b))), nullptr,
                        nullptr, o);
        EXPECT_EQ(o[0], solidBlock(grey(t.i1))) << t.a << "->" << t.b;
        EXPECT_EQ(o[1], solidBlock(grey(t.i2))) << t.a << "->" << t.b;
        EXPECT_EQ(o[2], solidBlock(grey(t.i3))) << t.a << "->" << t.b;
    }
}

TEST(IFrameBlocks, Codes1To4PickTheirSourceFrames) {
    const Picture frameA(16, 16, [](int, int) { return grey(10); });
    const Picture frameB(16, 16, [](int, int) { return grey(200); });
    const uint8_t data[4] = {0x55, 0x00, 0x00, 0x00};  // variant 1 (no change), scale 1, no motion
    const int expected[5][3] = {{}, {10, 10, 10}, {10, 10, 200}, {10, 200, 200}, {200, 200, 200}};
    for (int code = 1; code <= 4; ++code) {
        IFrameBlocks o = unwritten();
        bool malformed = false;
        const RgbBlock A = solidBlock(grey(1)), B = solidBlock(grey(2));
        applyIFrameCode(code, {A, B, frameA, frameB, 8, 8}, data, nullptr, o, &malformed);
        EXPECT_FALSE(malformed);
        EXPECT_EQ(o[0], solidBlock(grey(expected[code][0]))) << code;
        EXPECT_EQ(o[1], solidBlock(grey(expected[code][1]))) << code;
        EXPECT_EQ(o[2], solidBlock(grey(expected[code][2]))) << code;
    }
}

TEST(IFrameBlocks, ContrastByScaleVariantAndLevel) {
    struct Case {
        int scale, variant, u, expected;
    } cases[] = {
        {3, 3, 224, 255},  // level 7: + 224, clamped
        {3, 3, 31, 31},    // level 0
        {3, 0, 224, 112},  // - 2 x 8 x 7
        {0, 2, 100, 106},  // + 2 x 1 x 3
        {2, 0, 40, 32},    // - 2 x 4 x 1
        {1, 3, 255, 255},  // + 4 x 2 x 7, clamped
        {1, 1, 200, 200},  // variant 1 adds nothing
    };
    for (const auto& t : cases) {
        const Picture frameB(8, 8, [&](int, int) { return grey(t.u); });
        const uint8_t data[4] = {uint8_t(t.scale << 6 | t.variant), 0, 0, 0};
        IFrameBlocks o = unwritten();
        const RgbBlock zero = solidBlock(grey(0));
        applyIFrameCode(4, {zero, zero, {}, frameB, 0, 0}, data, nullptr, o);
        EXPECT_EQ(o[0], solidBlock(grey(t.expected))) << t.scale << "/" << t.variant << "/" << t.u;
    }
}

// Pixel (y, x) = (8x, 8y, 255).
void expectCopyOf(const RgbBlock& block, const Picture& frame, int sx, int sy, const char* what) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(pixelAt(block, r, c), frame.at(sy + r, sx + c))
                << what << " " << r << "," << c;
}

TEST(IFrameBlocks, DisplacementNibbles) {
    // Code 1 with 0x55 copies A into all three; nibble 0 is no motion, 8 is +1, 1 is -7.
    const Picture frameA = coordinateFrame();
    const uint8_t data[4] = {0x55, 0x00, 0x08, 0x81};
    IFrameBlocks o = unwritten();
    bool malformed = false;
    const RgbBlock zero = solidBlock(grey(0));
    applyIFrameCode(1, {zero, zero, frameA, {}, 8, 8}, data, nullptr, o, &malformed);
    EXPECT_FALSE(malformed);
    expectCopyOf(o[0], frameA, 8, 8, "I1");
    expectCopyOf(o[1], frameA, 9, 8, "I2");
    expectCopyOf(o[2], frameA, 1, 9, "I3");
}

TEST(IFrameBlocks, DisplacementLeavingTheFrameIsClampedAndReported) {
    const Picture frameA = coordinateFrame();
    struct Case {
        int left, top;
        uint8_t d1, d2, d3;
        int sx[3], sy[3];
    } cases[] = {
        {0, 0, 0x11, 0x00, 0x0F, {0, 0, 8}, {0, 0, 0}},          // I1 -7,-7 clamped
        {24, 24, 0x00, 0xFF, 0x10, {24, 24, 24}, {24, 24, 17}},  // I2 +8,+8 clamped
    };
    for (const auto& t : cases) {
        const uint8_t data[4] = {0x55, t.d1, t.d2, t.d3};
        IFrameBlocks o = unwritten();
        bool malformed = false;
        const RgbBlock zero = solidBlock(grey(0));
        applyIFrameMotionCode(1, {zero, zero, frameA, {}, t.left, t.top}, data, o, &malformed);
        EXPECT_TRUE(malformed);
        expectCopyOf(o[0], frameA, t.sx[0], t.sy[0], "I1");
        expectCopyOf(o[1], frameA, t.sx[1], t.sy[1], "I2");
        expectCopyOf(o[2], frameA, t.sx[2], t.sy[2], "I3");
    }
}

TEST(IFrameBlocks, Code5QuadrantColours) {
    const Bytes palette = test::testPalette();
    {  // Bytes 1 to 3 zero: exactly the blends.
        const uint8_t data[4] = {9, 0, 0, 0};
        IFrameBlocks o = unwritten();
        applyQuadrantColours(solidBlock(grey(0)), solidBlock(grey(255)), data, palette.data(), o);
        EXPECT_EQ(o[0], solidBlock(grey(63)));
        EXPECT_EQ(o[1], solidBlock(grey(127)));
        EXPECT_EQ(o[2], solidBlock(grey(191)));
    }
    // I1: keep, light of A, dark of A, palette 7 = (7, 248, 3); I2 keeps; I3 all palette 7.
    const uint8_t data[4] = {7, 0xE4, 0x00, 0xFF};
    IFrameBlocks o = unwritten();
    applyQuadrantColours(threeColourBlock(), solidBlock(grey(50)), data, palette.data(), o);
    const Px P = {7, 248, 3};
    struct Probe {
        const RgbBlock* block;
        int r, c;
        Px expected;
    } probes[] = {
        {&o[0], 0, 0, grey(162)},     // A 200: I2 125, I1 (200 + 125) >> 1
        {&o[0], 0, 1, {12, 12, 87}},  // A (0,0,100): I2 (25,25,75)
        {&o[0], 3, 3, grey(87)},      // A 100: I2 75
        {&o[0], 0, 4, LIGHT},
        {&o[0], 3, 7, LIGHT},
        {&o[0], 4, 0, DARK},
        {&o[0], 7, 3, DARK},
        {&o[0], 4, 4, P},
        {&o[0], 7, 7, P},
        {&o[1], 0, 0, grey(125)},
        {&o[1], 5, 5, grey(75)},
        {&o[2], 0, 0, P},
        {&o[2], 7, 7, P},
    };
    for (const auto& p : probes)
        EXPECT_EQ(pixelAt(*p.block, p.r, p.c), p.expected) << (p.block == &o[0]   ? "I1 "
                                                               : p.block == &o[1] ? "I2 "
                                                                                  : "I3 ")
                                                           << p.r << "," << p.c;
}

TEST(IFrameBlocks, RedrawnFrameSmoothedThenOthersBlendedAgain) {
    // B = squares X (red 4r^2 + c^2), all selectors 0: the redrawn frame keeps its own blend in
    // every cell and is smoothed. With A = X every blend is X and the smoothing gives S: (1,0)
    // and (1,1) 8 where X has 4 and 5, (5,0) 104 where X has 100. With A = 0 the blends are
    // X >> 2, X >> 1 and (X >> 1 + X) >> 1, so (1,1) is smoothed from 0 and 17 >> 2 = 4 (code 6),
    // 17 >> 1 = 8 (code 12) or (8 + 17) >> 1 = 12 (code 9).
    const RgbBlock X = squaresBlock(), zeroA = solidBlock(grey(0));
    const uint8_t zero[4] = {0, 0, 0, 0};
    struct Case {
        bool aIsX;
        int code, r, c, i1, i2, i3;  // red
    } cases[] = {
        {true, 6, 1, 1, 8, 6, 5},
        {true, 6, 1, 0, 8, 6, 5},
        {true, 6, 5, 0, 104, 102, 101},
        {true, 6, 6, 6, 180, 180, 180},
        {true, 9, 1, 1, 5, 6, 8},
        {true, 9, 5, 0, 101, 102, 104},  // I3 redrawn: I2, I1 from A
        {true, 12, 1, 1, 6, 8, 6},
        {true, 12, 5, 0, 102, 104, 102},  // I2 redrawn
        {false, 6, 1, 1, 2, 3, 4},
        {false, 6, 1, 0, 2, 3, 3},
        {false, 9, 1, 1, 1, 3, 6},
        {false, 12, 1, 1, 2, 4, 4},
    };
    for (const auto& t : cases) {
        IFrameBlocks o = unwritten();
        applyRedrawnIFrame(t.code, t.aIsX ? X : zeroA, X, zero, o);
        EXPECT_EQ(pixelAt(o[0], t.r, t.c)[0], t.i1) << t.code << " " << t.r << "," << t.c;
        EXPECT_EQ(pixelAt(o[1], t.r, t.c)[0], t.i2) << t.code << " " << t.r << "," << t.c;
        EXPECT_EQ(pixelAt(o[2], t.r, t.c)[0], t.i3) << t.code << " " << t.r << "," << t.c;
    }
}

TEST(IFrameBlocks, RedrawnFramePairForms) {
    // A = B = the three-colour block: colours are picked from the blend (that block itself).
    const RgbBlock T = threeColourBlock();
    struct Case {
        int code;
        uint8_t data[4];
        int r, c;
        Px i1, i2, i3;
    } cases[] = {
        // Code 8: I1 drawn as detail code 11 (row 0: light, mid, dark, mid, ...); I2, I3 towards B.
        {8, {0x5A, 0, 0, 0}, 0, 0, LIGHT, {227, 227, 147}, {213, 213, 173}},
        {8, {0x5A, 0, 0, 0}, 0, 1, MID, {63, 63, 98}, {31, 31, 99}},
        {8, {0x5A, 0, 0, 0}, 3, 3, LIGHT, {177, 177, 97}, {138, 138, 98}},
        // Code 10: I3 drawn as detail code 12 (rows 0-1 columns 0-3 dark); I2, I1 from A.
        {10, {0x0F, 0xF0, 0, 0xFF}, 0, 0, {150, 150, 175}, {100, 100, 150}, DARK},
        // Code 14: I2 drawn as detail code 11; I1 from A, I3 towards B.
        {14, {0x5A, 0, 0, 0}, 0, 2, {50, 50, 100}, DARK, {50, 50, 100}},
    };
    for (const auto& t : cases) {
        IFrameBlocks o = unwritten();
        applyRedrawnIFrame(t.code, T, T, t.data, o);
        EXPECT_EQ(pixelAt(o[0], t.r, t.c), t.i1) << t.code << " " << t.r << "," << t.c;
        EXPECT_EQ(pixelAt(o[1], t.r, t.c), t.i2) << t.code << " " << t.r << "," << t.c;
        EXPECT_EQ(pixelAt(o[2], t.r, t.c), t.i3) << t.code << " " << t.r << "," << t.c;
    }
}

// A 20-byte part: bytes 0-3 as given, selectors 0xE4 (pixel c of a row takes selector c mod 4).
Bytes part(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    Bytes d(20, 0xE4);
    d[0] = b0, d[1] = b1, d[2] = b2, d[3] = b3;
    return d;
}

Bytes code15(const Bytes& p1, const Bytes& p2, const Bytes& p3) {
    Bytes d = p1;
    d.insert(d.end(), p2.begin(), p2.end());
    d.insert(d.end(), p3.begin(), p3.end());
    return d;
}

TEST(IFrameBlocks, Code15DeltaZeroGivesAAndB) {
    const Bytes palette = test::testPalette();
    const Bytes zero = part(0xFF, 0x00, 0x88, 0x88);
    const Bytes data = code15(zero, zero, zero);
    const RgbBlock A = squaresBlock(), B = threeColourBlock();
    IFrameBlocks o = unwritten();
    bool malformed = false;
    applyIFrameCode(15, blocksOnly(A, B), data.data(), palette.data(), o, &malformed);
    EXPECT_FALSE(malformed);
    EXPECT_EQ(o[0], A);
    EXPECT_EQ(o[1], A);
    EXPECT_EQ(o[2], B);
}

TEST(IFrameBlocks, Code15FormsPerPartAndTheUnwrittenForm) {
    const Bytes palette = test::testPalette();
    struct Case {
        Bytes data;
        bool malformed;
        Px i1[4], i2[4], i3[4];  // by selector
    };
    const Px BL1 = grey(63), BL2 = grey(127), BL3 = grey(191);  // blends of 0 -> 255
    const Case cases[] = {
        // Palette colours 3-6; deltas -24, 0, +2, +24 on A (0) for I2 and on B (255) for I3.
        {code15(part(3, 4, 5, 6), part(0xFF, 0x00, 0x80, 0xF9), part(0xFF, 0x00, 0x80, 0xF9)),
         false,
         {{3, 252, 1}, {4, 251, 2}, {5, 250, 2}, {6, 249, 3}},
         {grey(0), grey(0), grey(2), grey(24)},
         {grey(231), grey(255), grey(255), grey(255)}},
        // 0xFF then not 0x00: that I frame takes its blend.
        {code15(part(0xFF, 0x01, 0, 0), part(0xFF, 0xFF, 0, 0), part(0xFF, 0x80, 0, 0)),
         true,
         {BL1, BL1, BL1, BL1},
         {BL2, BL2, BL2, BL2},
         {BL3, BL3, BL3, BL3}},
        {code15(part(0xFF, 0x00, 0x99, 0x99), part(0xFF, 0x07, 0, 0), part(0, 0, 0, 0)),
         true,
         {grey(2), grey(2), grey(2), grey(2)},
         {BL2, BL2, BL2, BL2},
         {{0, 255, 0}, {0, 255, 0}, {0, 255, 0}, {0, 255, 0}}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& t = cases[k];
        IFrameBlocks o = unwritten();
        bool malformed = false;
        applyIFrameFourColour(solidBlock(grey(0)), solidBlock(grey(255)), t.data.data(),
                              palette.data(), o, &malformed);
        EXPECT_EQ(malformed, t.malformed) << k;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                EXPECT_EQ(pixelAt(o[0], r, c), t.i1[c % 4]) << k << " I1 " << r << "," << c;
                EXPECT_EQ(pixelAt(o[1], r, c), t.i2[c % 4]) << k << " I2 " << r << "," << c;
                EXPECT_EQ(pixelAt(o[2], r, c), t.i3[c % 4]) << k << " I3 " << r << "," << c;
            }
    }
}

// ---- decodeIFrameChunk ------------------------------------------------------------------------

// Three blocks of a 24x8 picture: code 0; code 15 with all deltas 0 (A, A, B); code 1 copying A.
// The last code byte's high nibble (15) belongs to no block.
Bytes oddPayload() {
    const Bytes zero = part(0xFF, 0x00, 0x88, 0x88);
    Bytes p = {0xF0};
    const Bytes c15 = code15(zero, zero, zero);
    p.insert(p.end(), c15.begin(), c15.end());
    p.insert(p.end(), {0xF1, 0x55, 0x00, 0x00, 0x00});
    return p;
}

struct OutputPictures {
    Picture i1{24, 8, [](int, int) { return grey(0xEE); }};
    Picture i2 = i1, i3 = i1;

    IFramePictures views() { return {i1, i2, i3}; }
};

// Block 0 (and every block not reached) holds the blends of A (8x, 8y, 0) and B (white).
void expectOddResult(const OutputPictures& out, const Picture& frameA, bool block1, bool block2,
                     size_t length) {
    const Px white = grey(255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) {
            const Px a = frameA.at(y, x);
            const Px m = avg(a, white);
            Px e1 = avg(a, m), e2 = m, e3 = avg(m, white);
            if (x >= 8 && x < 16 && block1) e1 = a, e2 = a, e3 = white;
            if (x >= 16 && block2) e1 = e2 = e3 = a;
            EXPECT_EQ(out.i1.at(y, x), e1) << length << ": " << y << "," << x;
            EXPECT_EQ(out.i2.at(y, x), e2) << length << ": " << y << "," << x;
            EXPECT_EQ(out.i3.at(y, x), e3) << length << ": " << y << "," << x;
        }
}

TEST(DecodeIFrameChunk, OddBlockCountWalk) {
    const Bytes payload = oddPayload();
    ASSERT_EQ(payload.size(), 66u);
    const Bytes palette = test::testPalette();
    const Picture frameA(24, 8, [](int y, int x) { return Px{8 * x, 8 * y, 0}; });
    const Picture frameB(24, 8, [](int, int) { return grey(255); });
    OutputPictures out;
    bool malformed = false;
    EXPECT_EQ(decodeIFrameChunk(payload, frameA, frameB, palette.data(), out.views(), &malformed),
              66u);
    EXPECT_FALSE(malformed);
    expectOddResult(out, frameA, true, true, payload.size());
}

TEST(DecodeIFrameChunk, TruncatedPayloadGivesBlendsToBlocksNotReached) {
    const Bytes full = oddPayload();
    const Bytes palette = test::testPalette();
    const Picture frameA(24, 8, [](int y, int x) { return Px{8 * x, 8 * y, 0}; });
    const Picture frameB(24, 8, [](int, int) { return grey(255); });
    for (size_t length : {0, 1, 30, 60, 61, 62, 65}) {
        const Bytes payload(full.begin(), full.begin() + length);
        OutputPictures out;
        bool malformed = false;
        const size_t used =
            decodeIFrameChunk(payload, frameA, frameB, palette.data(), out.views(), &malformed);
        EXPECT_TRUE(malformed) << length;
        EXPECT_LE(used, length);
        expectOddResult(out, frameA, length >= 61, false, length);
    }
}

TEST(DecodeIFrameChunk, RandomPayloadsStayInBounds) {
    std::mt19937 rng(99);
    const Bytes palette = test::testPalette();
    const Picture frameA = coordinateFrame(40, 24);
    const Picture frameB(40, 24, [](int y, int x) { return Px{x, y, 9}; });
    for (int round = 0; round < 300; ++round) {
        Bytes payload(rng() % 600);
        for (auto& b : payload) b = uint8_t(rng());
        // As for detail chunks: no read past the payload, and the same three pictures every time.
        std::vector<Picture> out(6, Picture(40, 24, [](int, int) { return grey(0); }));
        EXPECT_LE(
            decodeIFrameChunk(payload, frameA, frameB, palette.data(), {out[0], out[1], out[2]}),
            payload.size());
        decodeIFrameChunk(payload, frameA, frameB, palette.data(), {out[3], out[4], out[5]});
        for (int i = 0; i < 3; ++i) ASSERT_EQ(out[i].bytes, out[i + 3].bytes) << "round " << round;
    }
}

TEST(DecodeIFrameChunk, PicturesOfDifferentSizesAreNotWalked) {
    const Bytes payload = oddPayload();
    const Bytes palette = test::testPalette();
    const Picture frameA = coordinateFrame(24, 8), wide = coordinateFrame(32, 8);
    OutputPictures out;
    const OutputPictures before = out;
    EXPECT_EQ(decodeIFrameChunk(payload, frameA, wide, palette.data(), out.views()), 0u);
    Picture narrow(16, 8, [](int, int) { return grey(0); });
    EXPECT_EQ(decodeIFrameChunk(payload, frameA, frameA, palette.data(), {out.i1, out.i2, narrow}),
              0u);
    EXPECT_EQ(out.i1.bytes, before.i1.bytes);
    EXPECT_EQ(out.i2.bytes, before.i2.bytes);
    EXPECT_EQ(out.i3.bytes, before.i3.bytes);
}

}  // namespace
}  // namespace vyx
