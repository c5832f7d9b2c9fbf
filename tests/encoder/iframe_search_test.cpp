#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "encoder/block_error.h"
#include "encoder/iframe_encoder.h"
#include "encoder/window_search.h"
#include "movie/iframe_blocks.h"
#include "reference/iframe_reference.h"
#include "tests/encoder/iframe_groups.h"

namespace vyx {
namespace {

using test::at;
using test::Blocks;
using test::blocksAt;
using test::Bytes;
using test::choose;
using test::Data;
using test::Group;
using test::naturalGroup;
using test::NO_MOTION;
using test::Px;

// ---- The searches against their plain rules.

TEST(IFrameQuadrantSearch, MatchesThePlainRule) {
    const Group g = naturalGroup(64, 32, 2);
    Bytes uniform(768);  // every entry the same: entry 0 wins every tie
    for (int i = 0; i < 768; ++i) uniform[size_t(i)] = uint8_t(90 + i % 3 * 20);
    Bytes random(768);
    for (int i = 0; i < 768; ++i) random[size_t(i)] = uint8_t(samples::hash32(uint32_t(i) + 99));
    Bytes duplicates = g.palette;  // the scene's palette with its best entries repeated later
    for (int i = 128; i < 256; ++i)
        std::memcpy(duplicates.data() + 3 * i, g.palette.data() + 3 * (i - 128), 3);
    const struct {
        std::string name;
        Bytes palette;
    } palettes[] = {{"scene", g.palette},
                    {"fixed", test::fixedPalette()},
                    {"uniform", uniform},
                    {"random", random},
                    {"duplicates", duplicates}};
    // With the palette loop's vector form where the processor has it, and without.
    for (const bool plainForms : {false, true}) {
        usePlainWindowSearch(plainForms);
        for (const auto& p : palettes)
            for (int k = 0; k < (g.w / 8) * (g.h / 8); ++k) {
                const Blocks x = blocksAt(g, k);
                IFrameBlocks t;
                iframeBlends(x.a, x.b, t);
                Data fast{}, plain{};
                const int32_t e = searchQuadrantColours(x.a, t, x.s, p.palette.data(), fast.data());
                const std::string where = p.name + ' ' + at(k) + (plainForms ? " plain" : "");
                EXPECT_EQ(
                    e, reference::plainQuadrantSearch(x.a, t, x.s, p.palette.data(), plain.data()))
                    << where;
                EXPECT_EQ(fast, plain) << where;
            }
    }
    usePlainWindowSearch(false);
}

TEST(IFrameMotionSearch, MatchesThePlainRuleAtEveryPositionOfASmallPicture) {
    // 32 x 32: corners, edges and the four positions whose windows all lie inside. Moving content,
    // a dark scene (channels below 32, where every scale's darkening adds nothing) and a bright
    // one (clamping at 255).
    Group moving = naturalGroup(32, 32, 5);
    Group dark = moving, bright = moving;
    for (Group* g : {&dark, &bright})
        for (Bytes* p : {&g->a, &g->b, &g->sources})
            for (uint8_t& v : *p) v = g == &dark ? uint8_t(v / 9) : uint8_t(std::min(255, v + 150));
    const struct {
        std::string name;
        const Group& g;
    } cases[] = {{"moving", moving}, {"dark", dark}, {"bright", bright}};
    // With the window searches' vector forms where the processor has them, and without.
    for (const bool plainForms : {false, true}) {
        usePlainWindowSearch(plainForms);
        for (const auto& c : cases)
            for (int k = 0; k < 16; ++k) {
                const Blocks x = blocksAt(c.g, k);
                for (int type = 0; type < 4; ++type) {
                    Data fast{}, plain{};
                    const int32_t e = searchIFrameMotion(type, x.inputs(), x.s, fast.data());
                    const std::string where = c.name + ' ' + at(k) + " type " +
                                              std::to_string(type) +
                                              (plainForms ? " plain forms" : "");
                    EXPECT_EQ(e, reference::plainMotionSearch(type, x.inputs(), x.s, plain.data()))
                        << where;
                    EXPECT_EQ(fast, plain) << where;
                }
            }
    }
    usePlainWindowSearch(false);
}

TEST(IFrameMotionSearch, CopiesOfAKeepTheZeroDisplacementEvenAtTheEdges) {
    // Every source picture is A: type 0 reproduces every position exactly with variant 1 (no
    // change) at scale 0 and displacement index 0, corners included; every other window, scale
    // and variant can at most tie and so loses.
    const Group g = naturalGroup(32, 32, 1);
    for (int k = 0; k < 16; ++k) {
        Blocks x = blocksAt(g, k);
        for (RgbBlock& s : x.s) s = x.a;
        Data data{};
        EXPECT_EQ(searchIFrameMotion(0, x.inputs(), x.s, data.data()), 0) << at(k);
        EXPECT_EQ(data, (Data{0x15, 0, 0, 0})) << at(k);
    }
}

// ---- The candidate list.

TEST(IFrameChoice, MatchesThePlainCandidateList) {
    // Every position of a 32 x 32 group with the motion search on for every error, as by default,
    // and never; and a 64 x 64 group without motion.
    const Group small = naturalGroup(32, 32, 7);
    const Group large = naturalGroup(64, 64, 3);
    const struct {
        const Group& g;
        int32_t ioffsetLevel;
    } cases[] = {{small, 0}, {small, 2000}, {small, NO_MOTION}, {large, NO_MOTION}};
    for (const auto& c : cases)
        for (int k = 0; k < (c.g.w / 8) * (c.g.h / 8); ++k) {
            const Blocks x = blocksAt(c.g, k);
            const IFrameChoice fast = choose(c.g, k, c.ioffsetLevel);
            const reference::PlainChoice plain = reference::plainChooseIFrameCode(
                x.inputs(), x.s, c.g.palette.data(), c.ioffsetLevel);
            const std::string where = at(k) + " Ioffset " + std::to_string(c.ioffsetLevel);
            EXPECT_EQ(fast.code, plain.code) << where;
            EXPECT_EQ(Data(std::to_array(fast.data)), Data(std::to_array(plain.data))) << where;
            EXPECT_EQ(fast.error, plain.error) << where;
            EXPECT_EQ(fast.length, fast.code == 0 ? 0 : 4) << where;
        }
}

TEST(IFrameChoice, TieRulesOnFlatBlocks) {
    // A and B flat grey: the blends, the picked colours of every blend and every window of A or B
    // are that grey, so every bitmap candidate draws the blends again and every motion candidate
    // is the blends' error at best.
    const Px grey{100, 100, 100};
    const RgbBlock G = test::solidBlock(grey);
    const RgbBlock noisy = test::blockOf([](int r, int c) {
        const int n = int(samples::hash32(uint32_t(8 * r + c)) % 9) - 4;
        return Px{100 + n, 100 - n, 100 + n / 2};
    });
    const RgbBlock red = test::solidBlock({200, 30, 40});
    const Bytes greyBytes = test::picture(32, 32, [&](int, int) { return grey; });
    const ConstRgbPicture greyPicture{greyBytes.data(), 32, 32};
    Bytes greyPalette(768);  // every entry grey: option 3 ties with option 0 and never wins
    for (int i = 0; i < 768; ++i) greyPalette[size_t(i)] = 100;
    Bytes redPalette = greyPalette;
    redPalette[3 * 17] = 200, redPalette[3 * 17 + 1] = 30, redPalette[3 * 17 + 2] = 40;

    const struct {
        std::string name;
        RgbBlock s1, s2, s3;
        Bytes palette;
        int32_t ioffsetLevel;
        int code;
        Data data;
        int32_t error;
    } cases[] = {
        {"sources equal to the blends: code 0, nothing else", G, G, G, redPalette, 0, 0, {}, 0},
        // The quadrant estimate equals the blends' error (not taken); each bitmap candidate ties
        // and replaces; the last, code 14, stays; motion only ties.
        {"bitmaps win ties, the last stays",
         noisy,
         noisy,
         noisy,
         greyPalette,
         NO_MOTION,
         14,
         {},
         3 * blockError(noisy, G)},
        {"motion needs a strictly smaller error",
         noisy,
         noisy,
         noisy,
         greyPalette,
         0,
         14,
         {},
         3 * blockError(noisy, G)},
        {"one source off: still code 14",
         noisy,
         G,
         G,
         greyPalette,
         0,
         14,
         {},
         blockError(noisy, G)},
        // Palette entry 17 is the sources' colour: every quadrant takes it, the estimate is 0
        // and ends the list.
        {"quadrant colour exact", red, red, red, redPalette, 0, 5, {17, 0xFF, 0xFF, 0xFF}, 0},
        {"quadrant colour for I2 only", G, red, G, redPalette, 0, 5, {17, 0x00, 0xFF, 0x00}, 0},
    };
    for (const auto& c : cases) {
        IFrameBlocks judged;
        const IFrameBlocks s = {c.s1, c.s2, c.s3};
        const IFrameChoice choice = chooseIFrameCode({G, G, greyPicture, greyPicture, 8, 8}, s,
                                                     c.palette.data(), c.ioffsetLevel, &judged);
        EXPECT_EQ(choice.code, c.code) << c.name;
        EXPECT_EQ(Data(std::to_array(choice.data)), c.data) << c.name;
        EXPECT_EQ(choice.error, c.error) << c.name;
        EXPECT_EQ(choice.length, c.code == 0 ? 0 : 4) << c.name;
        EXPECT_EQ(reference::plainGroupError(s, judged), c.error) << c.name;
    }
}

}  // namespace
}  // namespace vyx
