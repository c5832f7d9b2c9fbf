/*
 * Pins the constant tables of the movie format to known numbers. Short tables are compared with
 * literal values, the contrast table is recomputed from its formula, and the large pattern table
 * is checked through maxima, edge structure, checksums and a few whole rows. The tests share no
 * state, so they can run in any order.
 */
#include "movie/format_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vyx {
namespace {

// N is deduced from the array, so a table with an extra or missing entry fails the comparison too.
// Widening to int lets tables of any integer element type be compared with the same vector type.
template <typename T, size_t N>
std::vector<int> values(const T (&table)[N]) {
    return std::vector<int>(table, table + N);
}

TEST(FormatTables, SmallTablesHoldTheFormatValues) {
    EXPECT_EQ(values(PATTERN_WIDTHS), (std::vector<int>{4, 4, 6, 6, 4, 4, 6, 6, 4, 4, 6}));
    EXPECT_EQ(values(PATTERN_HEIGHTS), (std::vector<int>{4, 6, 4, 6, 4, 6, 4, 6, 4, 6, 4}));
    for (int n = 0; n < 16; ++n) EXPECT_EQ(MOTION_STEPS[n], n - 7);
    EXPECT_EQ(values(BRIGHTNESS_STEPS), (std::vector<int>{1, 0, -1, -2}));
    EXPECT_EQ(values(DELTA_STEPS),
              (std::vector<int>{-24, -16, -12, -8, -6, -4, -2, -1, 0, 2, 4, 6, 8, 12, 16, 24}));
    EXPECT_EQ(values(IFRAME_MOTION_STEPS),
              (std::vector<int>{0, -7, -6, -5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(values(LZ_DISTANCES),
              (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 15, 16, 17, 18}));
    EXPECT_EQ(values(LZ_LENGTHS),
              (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32}));
}

TEST(FormatTables, CodeSizes) {
    for (int code = 0; code < 14; ++code) {
        EXPECT_EQ(DETAIL_CODE_SIZES[code], 4);
        // 0xC0 would change the size of code 15, but must leave codes 0 to 13 at 4.
        EXPECT_EQ(detailCodeSize(code, 0xC0), 4);
    }
    EXPECT_EQ(detailCodeSize(14, 0), 20);
    EXPECT_EQ(detailCodeSize(15, 0), 2);
    // Code 15 changes size between 63 and 64: 2 bytes while the top two bits of the second
    // argument are clear, otherwise 1.
    EXPECT_EQ(detailCodeSize(15, 63), 2);
    EXPECT_EQ(detailCodeSize(15, 64), 1);
    EXPECT_EQ(detailCodeSize(15, 0xC1), 1);
    EXPECT_EQ(IFRAME_CODE_SIZES[0], 0);
    for (int code = 1; code < 15; ++code) EXPECT_EQ(IFRAME_CODE_SIZES[code], 4);
    EXPECT_EQ(IFRAME_CODE_SIZES[15], 60);
}

TEST(FormatTables, ContrastStepsFollowTheirRule) {
    const int k[4] = {-2, 0, 2, 4};
    int largest = 0;
    for (int s = 0; s < 4; ++s)
        for (int v = 0; v < 4; ++v)
            for (int l = 0; l < 8; ++l) {
                // For s = 3, v = 3, l = 7 this is 4 * 8 * 7 = 224, the largest entry; v = 0 gives
                // -112, so a signed 8-bit element could not hold the whole range.
                EXPECT_EQ(CONTRAST_STEPS[s][v][l], k[v] * (1 << s) * l) << s << v << l;
                largest = std::max<int>(largest, CONTRAST_STEPS[s][v][l]);
            }
    EXPECT_EQ(largest, 224);
}

TEST(FormatTables, PatternTableRangesAndProfiles) {
    const int maxima[3] = {4, 7, 10};
    for (int g = 0; g < 3; ++g) {
        int top = 0;
        for (int p = 0; p < 16; ++p)
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c) top = std::max<int>(top, PATTERN_TABLE[g][p][r][c]);
        EXPECT_EQ(top, maxima[g]) << "group " << g;
        // Row 0 depends only on the column profile (p mod 4), column 0 only on the row profile
        // (p div 4); every pattern starts at 0.
        for (int p = 0; p < 16; ++p) {
            EXPECT_EQ(PATTERN_TABLE[g][p][0][0], 0);
            for (int i = 0; i < 6; ++i) {
                // Pattern 14, for example, must share row 0 with pattern 2 and column 0 with
                // pattern 12.
                EXPECT_EQ(PATTERN_TABLE[g][p][0][i], PATTERN_TABLE[g][p % 4][0][i]);
                EXPECT_EQ(PATTERN_TABLE[g][p][i][0], PATTERN_TABLE[g][p / 4 * 4][i][0]);
            }
        }
    }
}

TEST(FormatTables, PatternTableChecksumsAndSpotValues) {
    // Plain and position-weighted sums over each group, taken from the published table.
    const long sums[3] = {1305, 2247, 3095};
    const long weighted[3] = {389164, 669045, 923724};
    for (int g = 0; g < 3; ++g) {
        long sum = 0, wsum = 0;
        for (int p = 0; p < 16; ++p)
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c) {
                    sum += PATTERN_TABLE[g][p][r][c];
                    // Weights run from 1 to 576 (15 * 36 + 5 * 6 + 5 + 1), so swapping two unequal
                    // entries changes this sum though the plain one stays the same.
                    wsum += PATTERN_TABLE[g][p][r][c] * long(p * 36 + r * 6 + c + 1);
                }
        EXPECT_EQ(sum, sums[g]) << "group " << g;
        EXPECT_EQ(wsum, weighted[g]) << "group " << g;
    }
    const uint8_t g1p10r3[6] = {5, 5, 6, 7, 7, 7};
    const uint8_t g2p15r5[6] = {6, 6, 6, 7, 8, 8};
    const uint8_t g0p14r5[6] = {2, 3, 3, 4, 4, 4};
    // A whole row at a known group and pattern ties the index order [group][pattern][row][column]
    // to actual values.
    EXPECT_TRUE(std::equal(g1p10r3, g1p10r3 + 6, PATTERN_TABLE[1][10][3]));
    EXPECT_TRUE(std::equal(g2p15r5, g2p15r5 + 6, PATTERN_TABLE[2][15][5]));
    EXPECT_TRUE(std::equal(g0p14r5, g0p14r5 + 6, PATTERN_TABLE[0][14][5]));
}

}  // namespace
}  // namespace vyx
