// The detail-layer coder's searches against the plain implementations of their rules
// (detail_reference.h): the edge split by prefix sums, the displaced copy with its give-up bound
// and vector-shaped brightness arithmetic, the pattern search by tabulated error changes with
// repeated scans left out, and the whole candidate chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/detail_layer.h"
#include "reference/detail_reference.h"
#include "tests/encoder/detail_pictures.h"
#include "tests/movie/block_helpers.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Px;

// A natural-looking frame pair with the enlarged base of the later frame.
struct Scene {
    int W, H;
    Bytes source, previous, base;
    Scene(int w, int h, int t) : W(w), H(h) {
        source = samples::syntheticFrame(w, h, t);
        previous = samples::syntheticFrame(w, h, t - 2);
        base = test::enlargedBaseOf(source, w, h, test::fixedPalette().data());
    }
    int blocks() const { return (W / 8) * (H / 8); }
    ConstRgbPicture previousPicture() const { return {previous.data(), W, H}; }
    void load(int k, RgbBlock& S, RgbBlock& A, RgbBlock& B) const {
        const int bx = k % (W / 8), by = k / (W / 8);
        loadBlock({source.data(), W, H}, bx, by, S);
        loadBlock(previousPicture(), bx, by, A);
        loadBlock({base.data(), W, H}, bx, by, B);
    }
    int left(int k) const { return 8 * (k % (W / 8)); }
    int top(int k) const { return 8 * (k / (W / 8)); }
    // What the detail codes of block k draw from, its blocks A and B already loaded.
    DetailInputs inputs(int k, const RgbBlock& A, const RgbBlock& B) const {
        return {B, A, previousPicture(), left(k), top(k)};
    }
};

TEST(DetailSearches, EdgeSplitMatchesThePlainSearch) {
    const Scene scene(64, 64, 7);
    for (int k = 0; k < scene.blocks(); ++k) {
        RgbBlock S, A, B;
        scene.load(k, S, A, B);
        for (const RgbBlock& reference : {A, B, test::extremeBlock(uint32_t(k), 0, 255)}) {
            uint8_t fast = 0, plain = 0;
            EXPECT_EQ(searchEdgeSplit(S, reference, fast),
                      reference::plainEdgeSplit(S, reference, plain))
                << k;
            EXPECT_EQ(fast, plain) << k;
        }
    }
    // Every candidate gives the same error on a flat reference: the first, 0x40.
    uint8_t byte = 0;
    searchEdgeSplit(test::extremeBlock(1, 0, 255), test::solidBlock({9, 9, 9}), byte);
    EXPECT_EQ(byte, 0x40);
}

TEST(DetailSearches, DisplacedCopyMatchesThePlainSearchWithAndWithoutABound) {
    // Brightness changes clamp near 255 and near 0: a bright and a dark scene as well.
    for (int variant = 0; variant < 3; ++variant) {
        Scene scene(64, 48, 9);
        if (variant > 0)
            for (auto& v : scene.previous) v = uint8_t(variant == 1 ? 200 + v % 56 : v % 40);
        for (int k = 0; k < scene.blocks(); ++k) {
            RgbBlock S, A, B;
            scene.load(k, S, A, B);
            uint8_t plain[2], fast[2];
            const int32_t e = reference::plainDisplacedCopy(S, scene.previousPicture(),
                                                            scene.left(k), scene.top(k), plain);
            ASSERT_EQ(
                searchDisplacedCopy(S, scene.previousPicture(), scene.left(k), scene.top(k), fast),
                e)
                << k;
            EXPECT_EQ(fast[0], plain[0]) << k;
            EXPECT_EQ(fast[1], plain[1]) << k;
            // With a bound: exact when the best is within it, otherwise above it.
            for (int32_t bound : {e, e + 1, e - 1, e / 2, 0}) {
                if (bound < 0) continue;
                const int32_t got = searchDisplacedCopy(S, scene.previousPicture(), scene.left(k),
                                                        scene.top(k), fast, bound);
                if (e <= bound) {
                    EXPECT_EQ(got, e) << k << " bound " << bound;
                    EXPECT_EQ(fast[0], plain[0]) << k;
                    EXPECT_EQ(fast[1], plain[1]) << k;
                } else {
                    EXPECT_GT(got, bound) << k << " bound " << bound;
                }
            }
        }
    }
}

TEST(DetailSearches, DisplacedCopyTriesOnlyWindowsInsideThePicture) {
    // Windows counted by hand: a block at column x of a picture w wide can move by dx with
    // 0 <= x + dx <= w - 8 and -7 <= dx <= 8; the same for rows; four brightness steps each.
    struct Case {
        int W, H, left, top, windows;
    } cases[] = {
        {8, 8, 0, 0, 4 * 1 * 1},       // only the zero displacement
        {32, 32, 0, 0, 4 * 9 * 9},     // dx, dy in 0..8
        {32, 32, 24, 24, 4 * 8 * 8},   // dx, dy in -7..0
        {32, 32, 8, 24, 4 * 16 * 8},   // every dx (8 + 8 + 8 <= 32), dy in -7..0
        {64, 48, 16, 8, 4 * 16 * 16},  // every displacement
        {64, 48, 56, 40, 4 * 8 * 8},  {64, 48, 0, 40, 4 * 9 * 8},
    };
    for (const Case& c : cases) {
        // The picture is exactly W x H: a window outside it would be read out of bounds.
        const Bytes previous = samples::syntheticFrame(c.W, c.H, 2);
        const Bytes now = samples::syntheticFrame(c.W, c.H, 3);
        RgbBlock S;
        loadBlock({now.data(), c.W, c.H}, c.left / 8, c.top / 8, S);
        const ConstRgbPicture previousPicture{previous.data(), c.W, c.H};
        uint8_t plain[2], fast[2];
        int tried = 0;
        const int32_t e =
            reference::plainDisplacedCopy(S, previousPicture, c.left, c.top, plain, &tried);
        EXPECT_EQ(tried, c.windows) << c.W << "x" << c.H << " at " << c.left << "," << c.top;
        EXPECT_EQ(searchDisplacedCopy(S, previousPicture, c.left, c.top, fast), e);
        EXPECT_EQ(fast[0], plain[0]);
        EXPECT_EQ(fast[1], plain[1]);
        EXPECT_TRUE(displacedBlockInside(c.W, c.H, c.left, c.top, MOTION_STEPS[fast[1] & 15],
                                         MOTION_STEPS[fast[1] >> 4]));
    }
}

TEST(DetailSearches, PatternSearchMatchesThePlainSearch) {
    // Natural blocks against their enlarged base, and blocks where clamping at 0 and 255 decides
    // (the pattern additions clamp one after the other).
    const Scene scene(64, 32, 5);
    std::vector<std::pair<RgbBlock, RgbBlock>> pairs;
    for (int k = 0; k < scene.blocks(); k += 3) {
        RgbBlock S, A, B;
        scene.load(k, S, A, B);
        pairs.push_back({S, B});
    }
    pairs.push_back({test::extremeBlock(1, 240, 255), test::extremeBlock(2, 245, 255)});
    pairs.push_back({test::extremeBlock(3, 0, 12), test::extremeBlock(4, 0, 6)});
    pairs.push_back({test::extremeBlock(5, 0, 255), test::extremeBlock(6, 0, 255)});
    pairs.push_back({test::extremeBlock(7, 0, 255), test::solidBlock({128, 128, 128})});
    // S exactly B plus patterns: codes 3 and 10, all three channels and single channels.
    for (const auto& [code, data] :
         {std::pair<int, std::array<uint8_t, 4>>{3, {0xC5, 0x12, 0x6F, 0xAA}},
          {10, {0x0F, 0xFF, 0x40, 0xB3}}}) {
        const RgbBlock B = test::extremeBlock(8, 30, 220);
        RgbBlock S;
        applyPatternCode(code, S, B, data.data());
        pairs.push_back({S, B});
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& [S, B] = pairs[i];
        int fastCode = -1, plainCode = -2;
        uint8_t fast[4], plain[4];
        const int32_t e = reference::plainPatterns(S, B, plainCode, plain);
        EXPECT_EQ(searchPatterns(S, B, fastCode, fast), e) << i;
        EXPECT_EQ(fastCode, plainCode) << i;
        EXPECT_EQ(Bytes(fast, fast + 4), Bytes(plain, plain + 4)) << i;
        // The error is the error of the block the player draws.
        RgbBlock D;
        applyPatternCode(fastCode, D, B, fast);
        EXPECT_EQ(blockError(D, S), e) << i;
    }
}

TEST(DetailChain, MatchesThePlainChainOnEveryBlock) {
    const Scene scene(64, 64, 11);
    for (int k = 0; k < scene.blocks(); ++k) {
        RgbBlock S, A, B;
        scene.load(k, S, A, B);
        // Patterns only for the worst blocks here (the plain pattern search is slow); all of them
        // in PatternsRunFromTheAcdLevel.
        const DetailChoice fast = chooseDetailCode(S, scene.inputs(k, A, B), 150000);
        const DetailChoice plain =
            reference::plainChooseDetailCode(S, scene.inputs(k, A, B), 150000);
        EXPECT_EQ(fast.code, plain.code) << k;
        EXPECT_EQ(fast.length, plain.length) << k;
        EXPECT_EQ(Bytes(fast.data, fast.data + fast.length),
                  Bytes(plain.data, plain.data + plain.length))
            << k;
        EXPECT_EQ(fast.error, plain.error) << k;
    }
}

DetailChoice choose(const RgbBlock& S, const RgbBlock& A, const RgbBlock& B, const Bytes& previous,
                    int32_t acdLevel = 20000) {
    // Block (8, 8) of a 32 x 32 picture.
    return chooseDetailCode(S, {B, A, {previous.data(), 32, 32}, 8, 8}, acdLevel);
}

TEST(DetailChain, ExactMatchesEndTheChain) {
    const RgbBlock natural = test::extremeBlock(3, 20, 230);
    const RgbBlock other = test::extremeBlock(4, 20, 230);
    const Bytes previous(32 * 32 * 3, 77);
    struct Case {
        std::string name;
        RgbBlock S, A, B;
        uint8_t byte;
    } cases[] = {
        {"equal to B", natural, other, natural, 0xC0},
        {"equal to A, not B", natural, natural, other, 0xC1},
        {"equal to both: B first", natural, natural, natural, 0xC0},
    };
    for (const Case& c : cases) {
        const DetailChoice d = choose(c.S, c.A, c.B, previous, 0);
        EXPECT_EQ(d.code, 15) << c.name;
        EXPECT_EQ(d.length, 1) << c.name;
        EXPECT_EQ(d.data[0], c.byte) << c.name;
        EXPECT_EQ(d.error, 0) << c.name;
    }
}

TEST(DetailChain, LaterCandidatesWinTiesAndSearchesKeepTheirFirstBest) {
    // A and the whole previous picture flat grey 100, B black, S grey with a little noise.
    // Copying A, every edge split (the first is 0x40) and the unbrightened copy at every
    // displacement (the first inside is m = 0: dx = dy = -7) all leave the same error: the
    // displaced copy, the last of them, is taken, with brightness index 1 and m = 0. Brightening
    // (index 0) and darkening (2, 3) change 100 by 3 or 6 and do worse; the bitmaps, drawn from
    // black, are far worse.
    const RgbBlock A = test::solidBlock({100, 100, 100});
    const RgbBlock B = test::solidBlock({0, 0, 0});
    RgbBlock S = A;
    for (int i = 0; i < 192; i += 7) S.bytes[i] = uint8_t(100 + (i % 3) - 1);
    const Bytes previous(32 * 32 * 3, 100);
    const DetailChoice d = choose(S, A, B, previous);
    EXPECT_EQ(d.code, 15);
    EXPECT_EQ(d.length, 2);
    EXPECT_EQ(d.data[0], 1);
    EXPECT_EQ(d.data[1], 0x00);
    EXPECT_EQ(d.error, blockError(S, A));
    uint8_t split = 0;
    EXPECT_EQ(searchEdgeSplit(S, A, split), blockError(S, A));
    EXPECT_EQ(split, 0x40);
}

TEST(DetailChain, PatternsRunFromTheAcdLevel) {
    const Scene scene(32, 32, 13);
    int ran = 0;
    for (int k = 0; k < scene.blocks(); ++k) {
        RgbBlock S, A, B;
        scene.load(k, S, A, B);
        const auto at = [&](int32_t acd) {
            return chooseDetailCode(S, scene.inputs(k, A, B), acd);
        };
        // Without patterns: the error the cheaper candidates leave.
        const DetailChoice cheap = at(INT32_MAX);
        EXPECT_GE(cheap.code, 11) << k;
        // ACD Level 0 runs the search for every block whose error is above 0, the same as a level
        // equal to that error; one more skips it.
        const DetailChoice withPatterns = at(0);
        EXPECT_EQ(at(cheap.error).code, withPatterns.code) << k;
        EXPECT_EQ(at(cheap.error).error, withPatterns.error) << k;
        const DetailChoice above = at(cheap.error + 1);
        EXPECT_EQ(above.code, cheap.code) << k;
        EXPECT_EQ(above.error, cheap.error) << k;
        // The plain chain agrees on every block with the search on.
        const DetailChoice plain = reference::plainChooseDetailCode(S, scene.inputs(k, A, B), 0);
        EXPECT_EQ(withPatterns.code, plain.code) << k;
        EXPECT_EQ(Bytes(withPatterns.data, withPatterns.data + 4),
                  Bytes(plain.data, plain.data + 4))
            << k;
        EXPECT_EQ(withPatterns.error, plain.error) << k;
        if (withPatterns.code <= 10) ++ran;
        EXPECT_LE(withPatterns.error, cheap.error) << k;
    }
    EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace vyx
