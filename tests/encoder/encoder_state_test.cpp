/*
 * Checks the working state a frame-encoding job holds: two base picture buffers, a block error map
 * and a table of palette colour distances. Beginning a job sizes and zeroes the buffers and fills
 * the table from the palette, exchanging swaps the two base buffers, and ending leaves the
 * pointers null. The lookup tables are checked first because the later tests read distances to
 * tell which palette a state was begun with.
 */
#include "encoder/encoder_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vyx {
namespace {

// Entries after the listed ones take `fill` in all three channels, so by default they are black.
// The list must hold at most 256 colours, as nothing checks the index.
std::vector<uint8_t> paletteOf(std::initializer_list<std::array<int, 3>> first, uint8_t fill = 0) {
    std::vector<uint8_t> p(768, fill);
    size_t i = 0;
    for (const auto& c : first) {
        for (int a = 0; a < 3; ++a) p[3 * i + size_t(a)] = uint8_t(c[size_t(a)]);
        ++i;
    }
    return p;
}

// The index is the difference plus 256, so negative differences need no absolute value: d = 10 is
// read at 266.
TEST(EncoderState, Squares) {
    EXPECT_EQ(SQUARES[0], 65536);  // d = -256
    EXPECT_EQ(SQUARES[1], 65025);  // d = -255
    EXPECT_EQ(SQUARES[255], 1);    // d = -1
    EXPECT_EQ(SQUARES[256], 0);
    EXPECT_EQ(SQUARES[266], 100);    // d = 10
    EXPECT_EQ(SQUARES[511], 65025);  // d = 255
}

TEST(EncoderState, PaletteDistancesAreCappedSquaredDistances) {
    const auto palette =
        paletteOf({{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {1, 2, 3}, {10, 20, 30}});
    PaletteDistances table;
    fillPaletteDistances(table, palette.data());
    struct Case {
        int i, j, expected;
    } cases[] = {
        {0, 0, 0},     {1, 0, 65530}, {0, 1, 65530},  // 195075 is capped
        {2, 0, 65025}, {0, 2, 65025}, {3, 0, 14},    {4, 3, 81 + 324 + 729},
        {2, 1, 65530}, {4, 4, 0},     {5, 0, 0},     {5, 1, 65530},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table(c.i, c.j), c.expected) << c.i << "," << c.j;
        EXPECT_EQ(table.entries[c.j * 256 + c.i], c.expected);
        EXPECT_EQ(table.row(c.j)[c.i], c.expected);
    }
}

TEST(EncoderState, BeginAllocatesZeroedBuffersAndFillsTheTable) {
    const auto palette = paletteOf({{0, 0, 0}, {30, 40, 0}});
    EncoderState state;
    ASSERT_TRUE(beginFrameEncoding(state, 96, 64, palette.data()));
    EXPECT_EQ(state.width, 96);
    EXPECT_EQ(state.height, 64);
    for (size_t i = 0; i < 96 * 64 * 3; ++i) {
        ASSERT_EQ(state.previousBase[i], 0);
        ASSERT_EQ(state.workBase[i], 0);
    }
    // One error per 8 x 8 block: 96 / 8 = 12 across, 64 / 8 = 8 down.
    for (size_t i = 0; i < 12 * 8; ++i) ASSERT_EQ(state.blockErrors[i], 0);
    // 30 * 30 + 40 * 40 = 2500.
    EXPECT_EQ((*state.paletteDistances)(1, 0), 2500);

    uint8_t* x = state.previousBase.get();
    uint8_t* y = state.workBase.get();
    // Only the pointers change places; no pixels are copied.
    exchangeBaseBuffers(state);
    EXPECT_EQ(state.previousBase.get(), y);
    EXPECT_EQ(state.workBase.get(), x);

    endFrameEncoding(state);
    EXPECT_EQ(state.previousBase, nullptr);
    EXPECT_EQ(state.paletteDistances, nullptr);
}

TEST(EncoderState, RefusesSizesThatAreNotMultiplesOf32) {
    const auto palette = paletteOf({});
    // 48 is a multiple of 8 and 16 but not of 32, so whole blocks alone are not enough.
    const int sizes[][2] = {{0, 32}, {32, 0}, {-32, 32}, {33, 32}, {32, 48}};
    for (const auto& s : sizes) {
        EncoderState state;
        EXPECT_FALSE(beginFrameEncoding(state, s[0], s[1], palette.data())) << s[0] << "x" << s[1];
        EXPECT_EQ(state.previousBase, nullptr);
        EXPECT_EQ(state.paletteDistances, nullptr);
    }
}

// Two jobs in one process each keep their own tables; a new job on a state starts afresh.
TEST(EncoderState, JobsDoNotShareState) {
    const auto first = paletteOf({{0, 0, 0}, {3, 0, 0}});
    const auto second = paletteOf({{0, 0, 0}, {0, 0, 5}});
    EncoderState a, b;
    ASSERT_TRUE(beginFrameEncoding(a, 32, 32, first.data()));
    ASSERT_TRUE(beginFrameEncoding(b, 64, 32, second.data()));
    EXPECT_EQ((*a.paletteDistances)(0, 1), 9);
    EXPECT_EQ((*b.paletteDistances)(0, 1), 25);
    a.previousBase[0] = 7;
    EXPECT_EQ(b.previousBase[0], 0);

    // Begun again without ending first: the distance becomes 5 * 5 and the 7 written above is
    // gone.
    ASSERT_TRUE(beginFrameEncoding(a, 32, 32, second.data()));
    EXPECT_EQ((*a.paletteDistances)(0, 1), 25);
    EXPECT_EQ(a.previousBase[0], 0);
}

}  // namespace
}  // namespace vyx
