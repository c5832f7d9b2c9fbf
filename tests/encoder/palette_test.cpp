#include "encoder/palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "reference/palette_reference.h"
#include "samples/synthetic_frames.h"

namespace vyx {
namespace {

using Rgb = std::array<int, 3>;

Rgb entry(const uint8_t* palette, int i) {
    return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
}

// A picture holding each colour `times` times.
std::vector<uint8_t> picture(const std::vector<Rgb>& colours, int times) {
    std::vector<uint8_t> p;
    for (const Rgb& c : colours)
        for (int k = 0; k < times; ++k)
            p.insert(p.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
    return p;
}

struct Stats {
    Stats() { EXPECT_TRUE(beginColourStatistics(s)); }
    ~Stats() { endColourStatistics(s); }
    int32_t& count(int r, int g, int b) { return s.counts[r * 4096 + g * 64 + b]; }
    ColourStatistics s;
};

TEST(FixedPalette, CubeLevelsAndRepeatedTail) {
    struct Case {
        int index;
        Rgb colour;
    } cases[] = {
        {0, {0, 0, 0}},      {1, {0, 0, 51}},   {5, {0, 0, 255}},    {6, {51, 0, 0}},
        {35, {255, 0, 255}}, {36, {0, 51, 0}},  {43, {51, 51, 51}},  {215, {255, 255, 255}},
        {216, {0, 0, 0}},    {217, {0, 0, 51}}, {255, {0, 51, 153}},
    };
    uint8_t palette[PALETTE_SIZE];
    buildFixedPalette(palette);
    for (const Case& c : cases) EXPECT_EQ(entry(palette, c.index), c.colour) << c.index;
    for (int i = 216; i < 256; ++i) EXPECT_EQ(entry(palette, i), entry(palette, i - 216)) << i;
}

TEST(NearestPaletteIndex, SmallestDistanceTiesToLowestIndex) {
    uint8_t fixed[PALETTE_SIZE];
    buildFixedPalette(fixed);
    uint8_t custom[PALETTE_SIZE];
    std::memset(custom, 255, sizeof custom);
    const uint8_t a[3] = {10, 10, 10}, b[3] = {20, 10, 10};
    std::memcpy(custom + 3 * 3, a, 3);
    std::memcpy(custom + 3 * 7, b, 3);
    struct Case {
        const uint8_t* palette;
        Rgb colour;
        int expected;
    } cases[] = {
        {fixed, {25, 0, 0}, 0},                                    // 625 against 676
        {fixed, {26, 0, 0}, 6},                                    // 676 against 625
        {fixed, {0, 0, 0}, 0},                                     // entry 216 repeats it
        {fixed, {255, 255, 255}, 215}, {fixed, {0, 51, 153}, 39},  // entry 255 repeats it
        {fixed, {250, 3, 100}, 32},                                // (255, 0, 102)
        {custom, {15, 10, 10}, 3},  // halfway between entries 3 and 7
        {custom, {16, 10, 10}, 7},     {custom, {200, 200, 200}, 0},  // all the white entries tie
    };
    for (const Case& c : cases)
        EXPECT_EQ(nearestPaletteIndex(c.palette, c.colour[0], c.colour[1], c.colour[2]), c.expected)
            << c.colour[0] << "," << c.colour[1] << "," << c.colour[2];
}

TEST(ColourStatistics, CountsCellsOfTopSixBits) {
    Stats st;
    const auto p = picture({{255, 255, 255}, {252, 253, 254}, {0, 0, 0}, {4, 8, 12}}, 2);
    std::vector<uint8_t> withTail = p;
    withTail.push_back(99);  // an incomplete pixel is not counted
    withTail.push_back(99);
    addColourStatistics(st.s, withTail.data(), withTail.size());
    EXPECT_EQ(st.count(63, 63, 63), 4);
    EXPECT_EQ(st.count(0, 0, 0), 2);
    EXPECT_EQ(st.count(1, 2, 3), 2);
    EXPECT_EQ(histogramCell(4, 8, 12), 4096 + 2 * 64 + 3);
    int64_t total = 0;
    for (int i = 0; i < HISTOGRAM_CELLS; ++i) total += st.s.counts[i];
    EXPECT_EQ(total, 8);

    // Beginning again clears the counts; a count at the 32-bit limit stays there.
    ASSERT_TRUE(beginColourStatistics(st.s));
    EXPECT_EQ(st.count(63, 63, 63), 0);
    st.count(63, 63, 63) = std::numeric_limits<int32_t>::max() - 1;
    addColourStatistics(st.s, p.data(), 6);
    EXPECT_EQ(st.count(63, 63, 63), std::numeric_limits<int32_t>::max());
    endColourStatistics(st.s);
    EXPECT_EQ(st.s.counts, nullptr);
}

TEST(ColourStatistics, ClampLimit) {
    struct Case {
        const char* name;
        void (*fill)(Stats&);
        int32_t cap;
    } cases[] = {
        // mean 0, no spread: 0 + 0 + 4.
        {"empty", [](Stats&) {}, 4},
        // mean 1002 / 2^18, spread about sqrt(999998) / 2^18: 4.015.
        {"one heavy cell",
         [](Stats& s) {
             s.count(10, 20, 30) = 1000;
             s.count(1, 1, 1) = 1;
             s.count(2, 2, 2) = 1;
         },
         4},
        // Counts of 100 everywhere and one of 1000: mean 100.0034, spread sqrt(about 809997) / 2^18
        // = 0.0034, so 104.01. (Dividing the deviation by the cell count before the square root
        // would give 109.)
        {"uniform with one peak",
         [](Stats& s) {
             for (int i = 0; i < HISTOGRAM_CELLS; ++i) s.s.counts[i] = 100;
             s.count(0, 0, 0) = 1000;
         },
         104},
    };
    for (const Case& c : cases) {
        Stats st;
        c.fill(st);
        std::vector<int32_t> before(st.s.counts.get(), st.s.counts.get() + HISTOGRAM_CELLS);
        EXPECT_EQ(clampColourStatistics(st.s), c.cap) << c.name;
        for (int i = 0; i < HISTOGRAM_CELLS; ++i)
            ASSERT_EQ(st.s.counts[i], std::min(before[size_t(i)], c.cap))
                << c.name << " cell " << i;
    }
}

struct PaletteCase {
    const char* name;
    std::vector<Rgb> colours;       // each counted 10 times
    std::vector<Rgb> expectedTail;  // the last entries of the sorted palette; all before are black
};

TEST(OptimizedPalette, HandWorkedCases) {
    const PaletteCase cases[] = {
        // No colours: box 0 collapses onto its high corner.
        {"empty", {}, {{252, 252, 252}}},
        {"white", {{255, 255, 255}}, {{252, 252, 252}}},
        {"colour in cell (0, 0, 0)", {{3, 2, 1}}, {}},
        // The two lowest bits do not matter: one cell, (25, 37, 50).
        {"one cell", {{100, 150, 200}, {103, 151, 202}}, {{100, 148, 200}}},
        // The only cuts are on the red axis.
        {"cells (0,0,0) and (63,0,0)", {{0, 0, 0}, {255, 0, 0}}, {{252, 0, 0}}},
        // Cut at red 42 ({0, 31} | {63}), then {0} | {31}.
        {"three reds", {{0, 0, 0}, {124, 0, 0}, {252, 0, 0}}, {{124, 0, 0}, {252, 0, 0}}},
        // Red and green cuts tie: red first, so box 1 = (0, 0..63), box 0 = (63, 0..63). Their
        // costs tie: box 0 splits next into box 2 = (63, 0) and box 0 = (63, 63); then box 1
        // into box 3 = (0, 0) and box 1 = (0, 63). Sorting puts box 1 (0, 252, 0) before the
        // equally bright box 2 (252, 0, 0).
        {"four corners",
         {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}},
         {{0, 252, 0}, {252, 0, 0}, {252, 252, 0}}},
    };
    for (const PaletteCase& c : cases) {
        Stats st;
        const auto p = picture(c.colours, 10);
        addColourStatistics(st.s, p.data(), p.size());
        uint8_t palette[PALETTE_SIZE];
        std::memset(palette, 0xAA, sizeof palette);
        buildOptimizedPalette(st.s, palette);
        const int blacks = 256 - int(c.expectedTail.size());
        for (int i = 0; i < blacks; ++i)
            ASSERT_EQ(entry(palette, i), (Rgb{0, 0, 0})) << c.name << " " << i;
        for (size_t k = 0; k < c.expectedTail.size(); ++k)
            EXPECT_EQ(entry(palette, blacks + int(k)), c.expectedTail[k]) << c.name << " " << k;
    }
}

TEST(OptimizedPalette, BoxesOfTheFourCornerCase) {
    Stats st;
    const auto p = picture({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}}, 10);
    addColourStatistics(st.s, p.data(), p.size());
    EXPECT_EQ(clampColourStatistics(st.s), 4);
    ColourBox boxes[256];
    splitColourBoxes(st.s, boxes);
    const ColourBox expected[4] = {{{63, 63, 0}, {63, 63, 0}},
                                   {{0, 63, 0}, {0, 63, 0}},
                                   {{63, 0, 0}, {63, 0, 0}},
                                   {{0, 0, 0}, {0, 0, 0}}};
    for (int i = 0; i < 256; ++i) {
        const ColourBox& e = i < 4 ? expected[i] : ColourBox{{0, 0, 0}, {0, 0, 0}};
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(boxes[i].low[axis], e.low[axis]) << "box " << i;
            EXPECT_EQ(boxes[i].high[axis], e.high[axis]) << "box " << i;
        }
    }
}

TEST(OptimizedPalette, SortIsStableDarkToBright) {
    uint8_t palette[PALETTE_SIZE] = {};
    const Rgb colours[] = {{0, 0, 30}, {30, 0, 0}, {3, 4, 0}, {0, 0, 5}, {1, 1, 1}};
    for (int i = 0; i < 5; ++i)
        for (int a = 0; a < 3; ++a) palette[3 * (251 + i) + a] = uint8_t(colours[i][size_t(a)]);
    sortPaletteDarkToBright(palette);
    // 251 blacks, then 3 (1,1,1), then 25: (3,4,0) before (0,0,5), then 900: (0,0,30) before
    // (30,0,0).
    const Rgb expectedTail[] = {{1, 1, 1}, {3, 4, 0}, {0, 0, 5}, {0, 0, 30}, {30, 0, 0}};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(entry(palette, 251 + i), expectedTail[i]) << i;
}

// ---- The fast split against the plain rule.

void expectSameAsReference(ColourStatistics& stats, bool clamp, const char* name) {
    std::vector<int32_t> counts(stats.counts.get(), stats.counts.get() + HISTOGRAM_CELLS);
    if (clamp) {
        EXPECT_EQ(clampColourStatistics(stats), reference::clampCounts(counts.data())) << name;
        ASSERT_EQ(0, std::memcmp(counts.data(), stats.counts.get(), counts.size() * 4)) << name;
    }
    ColourBox fast[256], plain[256];
    splitColourBoxes(stats, fast);
    reference::splitBoxes(counts.data(), plain);
    for (int i = 0; i < 256; ++i)
        for (int axis = 0; axis < 3; ++axis) {
            ASSERT_EQ(fast[i].low[axis], plain[i].low[axis]) << name << " box " << i;
            ASSERT_EQ(fast[i].high[axis], plain[i].high[axis]) << name << " box " << i;
        }
}

TEST(OptimizedPalette, SameAsPlainRuleOnNaturalPictures) {
    struct Case {
        int w, h, frames;
    } cases[] = {{320, 240, 12}, {640, 480, 30}};
    for (const Case& c : cases) {
        Stats st;
        std::vector<uint8_t> frame(size_t(c.w) * c.h * 3);
        for (int t = 0; t < c.frames; ++t) {
            samples::syntheticFrame(c.w, c.h, t, frame.data());
            addColourStatistics(st.s, frame.data(), frame.size());
        }
        expectSameAsReference(st.s, true, "natural");
    }
}

// Unclamped counts in the hundreds of thousands: every large box's sum is far beyond 2^24 and
// rounds at nearly every addition; the histogram is symmetric in red and green, so red and
// green cuts tie exactly before rounding and only the order of additions tells them apart.
TEST(OptimizedPalette, SameAsPlainRuleWithLargeCountsAndSymmetricTies) {
    Stats st;
    uint32_t seed = 12345;
    for (int k = 0; k < 3000; ++k) {
        seed = samples::hash32(seed + uint32_t(k));
        const int r = int(seed % 64), g = int((seed >> 6) % 64), b = int((seed >> 12) % 64);
        const int32_t n = int32_t(1 + (seed >> 18) % 400000);
        st.count(r, g, b) += n;
        st.count(g, r, b) += n;
    }
    expectSameAsReference(st.s, false, "symmetric");
}

TEST(OptimizedPalette, SameAsPlainRuleOnSparseAndClusteredCounts) {
    for (uint32_t round = 0; round < 4; ++round) {
        Stats st;
        uint32_t seed = 777 + round;
        const int clusters = 3 + int(round) * 5;
        for (int c = 0; c < clusters; ++c) {
            seed = samples::hash32(seed);
            const int cr = int(seed % 64), cg = int((seed >> 8) % 64), cb = int((seed >> 16) % 64);
            for (int k = 0; k < 40; ++k) {
                seed = samples::hash32(seed);
                const int r = std::clamp(cr + int(seed % 9) - 4, 0, 63);
                const int g = std::clamp(cg + int((seed >> 4) % 9) - 4, 0, 63);
                const int b = std::clamp(cb + int((seed >> 8) % 9) - 4, 0, 63);
                st.count(r, g, b) += round % 2 == 0 ? 1 : int32_t(1 + (seed >> 16) % 50000);
            }
        }
        expectSameAsReference(st.s, round % 2 == 0, "clusters");
    }
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

// Histograms made to round badly: a few huge counts among many tiny ones, mirrored between red
// and green. Exact costs of mirrored cuts tie, and whether a huge term comes early or late in
// the cell order decides how much of the tiny terms each single-precision sum loses.
TEST(OptimizedPalette, SameAsPlainRuleWhereRoundingDecides) {
    for (uint32_t trial = 0; trial < 60; ++trial) {
        Stats st;
        uint32_t seed = samples::hash32(trial + 5000);
        const int side = 6 + int(seed % 10);
        for (int k = 0; k < 150; ++k) {
            seed = samples::hash32(seed);
            const int r = int(seed % uint32_t(side)), g = int((seed >> 8) % uint32_t(side)),
                      b = int((seed >> 16) % 4);
            const int32_t n = 1 + int32_t(seed >> 28);
            st.count(r, g, b) += n;
            if (r != g) st.count(g, r, b) += n;
        }
        for (int k = 0; k < 3; ++k) {
            seed = samples::hash32(seed);
            const int r = int(seed % uint32_t(side)), g = int((seed >> 8) % uint32_t(side)),
                      b = int((seed >> 16) % 4);
            const int32_t n = int32_t(1u << (18 + (seed >> 28) % 8));
            st.count(r, g, b) = n;
            st.count(g, r, b) = n;
        }
        expectSameAsReference(st.s, false, "rounding");
    }
}

}  // namespace
}  // namespace vyx
