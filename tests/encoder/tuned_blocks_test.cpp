// Choosing among a block's candidates by error + multiplier x bytes, and what a frame costs along
// the multiplier ladder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "encoder/block_error.h"
#include "encoder/palette.h"
#include "encoder/refine_block.h"
#include "encoder/tuned_encoder.h"
#include "movie/detail_blocks.h"
#include "movie/format_tables.h"

namespace vyx {
namespace {

RateCandidate make(int32_t error, int length) {
    RateCandidate c;
    c.error = error;
    c.length = int16_t(length);
    return c;
}

// Three blocks whose candidates trade bytes for error at different rates.
CandidateTable threeBlocks() {
    CandidateTable table;
    EXPECT_TRUE(table.reset(3, 4));
    const std::vector<std::vector<RateCandidate>> lists = {
        {make(90000, 1), make(4000, 4), make(0, 20)},
        {make(500, 1), make(100, 2)},
        {make(2000000, 0), make(300000, 4), make(1000, 60)},
    };
    for (int k = 0; k < 3; ++k)
        for (const RateCandidate& c : lists[size_t(k)]) EXPECT_TRUE(table.offer(k, c));
    return table;
}

// The ladder's steps run on any number of threads: the curve and the choice are the same.
TEST(TunedChoice, TheCurveHoldsTheBytesAndErrorsOfEveryStepOfTheLadder) {
    const CandidateTable table = threeBlocks();
    for (const int threads : {1, 4}) {
        RateCurve curve;
        std::vector<int> chosen, alone;
        constexpr int64_t FIXED = 2;
        EXPECT_EQ(chooseWithinBudget(table, FIXED, 70, chosen, &curve, threads),
                  chooseWithinBudget(table, FIXED, 70, alone));
        EXPECT_EQ(chosen, alone) << threads;
        for (int j = 0; j < RATE_STEPS; ++j) {
            const double multiplier = rateStepMultiplier(j);
            int64_t bytes = FIXED;
            double error = 0;
            for (int k = 0; k < table.blocks(); ++k) {
                const RateCandidate* best = nullptr;
                for (const RateCandidate& c : table.of(k))
                    if (!best ||
                        c.error + multiplier * c.length < best->error + multiplier * best->length)
                        best = &c;
                bytes += best->length;
                error += best->error;
            }
            EXPECT_EQ(curve.bytes[j], bytes) << j << " on " << threads;
            EXPECT_EQ(curve.error[j], error) << j << " on " << threads;
            if (j > 0) {
                EXPECT_LE(curve.bytes[j], curve.bytes[j - 1]) << j;
            }
        }
        // The ends of the ladder: every block's best candidate, then every block's shortest.
        EXPECT_EQ(curve.bytes[0], FIXED + 20 + 2 + 60);
        EXPECT_EQ(curve.bytes[RATE_STEPS - 1], FIXED + 1 + 1 + 0);
        // A second frame adds to the curve.
        const RateCurve once = curve;
        chooseWithinBudget(table, FIXED, 1000, chosen, &curve, threads);
        for (int j = 0; j < RATE_STEPS; j += 7) EXPECT_EQ(curve.bytes[j], 2 * once.bytes[j]) << j;
    }
}

TEST(TunedChoice, TheBudgetIsMetWithTheSmallestMultiplier) {
    const CandidateTable table = threeBlocks();
    struct Case {
        int64_t budget, bytes;
    } cases[] = {{200, 84}, {84, 84}, {83, 68}, {67, 67}, {66, 11},
                 {10, 8},   {7, 4},   {0, 4}};  // nothing fits 0: the shortest of every block
    for (const Case& c : cases) {
        std::vector<int> chosen;
        EXPECT_EQ(chooseWithinBudget(table, 2, c.budget, chosen), c.bytes) << c.budget;
        int64_t bytes = 2;
        for (int k = 0; k < 3; ++k) bytes += table.of(k)[size_t(chosen[size_t(k)])].length;
        EXPECT_EQ(bytes, c.bytes) << c.budget;
    }
}

// Code 14's four-colour search on RGB errors: the error it reports is the block the player draws
// from its 20 bytes, the first byte is never the escape, and it is never worse than the fixed
// encoder's four-colour form of the same block.
TEST(TunedCode14, TheFourColourSearchReportsThePlayersErrorAndBeatsTheFixedForm) {
    uint8_t palette[PALETTE_SIZE];
    buildFixedPalette(palette);
    auto distances = std::make_unique<PaletteDistances>();
    fillPaletteDistances(*distances, palette);
    std::mt19937 random(3);
    std::vector<RgbBlock> blocks;
    for (int kind = 0; kind < 4; ++kind)
        for (int n = 0; n < 6; ++n) {
            RgbBlock S;
            const int base = int(random() % 200);
            for (int p = 0; p < BLOCK_PIXELS; ++p)
                for (int c = 0; c < 3; ++c) {
                    int v = 0;
                    if (kind == 0) v = int(random() % 256);                           // noise
                    if (kind == 1) v = base + (p % 8) * 6 + c * 10;                   // a ramp
                    if (kind == 2) v = (p % 8 < 3 + n % 4) ? base : 255 - base / 2;   // an edge
                    if (kind == 3) v = palette[3 * 255 + c];  // the escape entry's own colour
                    S.bytes[3 * p + c] = uint8_t(std::clamp(v, 0, 255));
                }
            blocks.push_back(S);
        }
    RgbBlock black{};
    for (size_t i = 0; i < blocks.size(); ++i) {
        const RgbBlock& S = blocks[i];
        uint8_t out[TUNED_BLOCK_BYTES];
        const int32_t error = searchPaletteBlock(S, palette, *distances, out);
        EXPECT_NE(out[0], CODE14_ESCAPE) << i;
        RgbBlock drawn;
        applyPaletteColours(drawn, out, palette);
        EXPECT_EQ(error, blockError(S, drawn)) << i;
        // The delta form on a reference near the block: the error of what the player draws.
        RgbBlock near = S;
        for (int j = 0; j < RGB_BLOCK_BYTES; ++j)
            near.bytes[j] = uint8_t(std::clamp(int(S.bytes[j]) + int(random() % 41) - 20, 0, 255));
        uint8_t delta[TUNED_BLOCK_BYTES];
        const int32_t deltaError = searchDeltaBlock(S, near, delta);
        EXPECT_EQ(delta[0], CODE14_ESCAPE);
        RgbBlock moved;
        applyDeltaColours(moved, near, delta);
        EXPECT_EQ(deltaError, blockError(S, moved)) << i;
        // The fixed encoder's form, against a reference so far off that its delta form loses.
        uint8_t fixed[REFINED_BLOCK_BYTES];
        ASSERT_TRUE(refineBlock(*distances, fixed, S, black, palette, INT32_MAX));
        if (fixed[0] != CODE14_ESCAPE) {
            RgbBlock fixedDrawn;
            applyPaletteColours(fixedDrawn, fixed, palette);
            EXPECT_LE(error, blockError(S, fixedDrawn)) << i;
        }
    }
}

// The memo of code 14's four-colour searches: the first pass over a picture's blocks searches
// each, a later one takes the result kept for a block whose pixels are the same (even though it
// is asked with another palette: a memo serves one palette) and searches anew a block that
// changed.
TEST(TunedCode14, TheMemoKeepsEachBlocksSearchUntilTheBlockChanges) {
    uint8_t palette[PALETTE_SIZE], other[PALETTE_SIZE];
    buildFixedPalette(palette);
    for (size_t i = 0; i < PALETTE_SIZE; ++i) other[i] = uint8_t(255 - palette[i]);
    auto distances = std::make_unique<PaletteDistances>();
    fillPaletteDistances(*distances, palette);
    std::mt19937 random(5);
    constexpr int BLOCKS = 6;
    std::vector<RgbBlock> blocks(BLOCKS);
    for (RgbBlock& S : blocks)
        for (uint8_t& byte : S.bytes) byte = uint8_t(random() % 256);
    PaletteSearchMemo memo;
    ASSERT_TRUE(memo.reset(BLOCKS));
    EXPECT_EQ(memo.blocks(), BLOCKS);
    uint8_t first[BLOCKS][TUNED_BLOCK_BYTES];
    int32_t errors[BLOCKS];
    for (int k = 0; k < BLOCKS; ++k) {
        uint8_t direct[TUNED_BLOCK_BYTES];
        errors[k] = memo.search(k, blocks[size_t(k)], palette, *distances, first[k]);
        EXPECT_EQ(errors[k], searchPaletteBlock(blocks[size_t(k)], palette, *distances, direct));
        EXPECT_EQ(std::vector<uint8_t>(first[k], first[k] + TUNED_BLOCK_BYTES),
                  std::vector<uint8_t>(direct, direct + TUNED_BLOCK_BYTES))
            << k;
    }
    blocks[2].bytes[40] = uint8_t(blocks[2].bytes[40] ^ 0x80);  // one pixel of block 2 changed
    for (int k = 0; k < BLOCKS; ++k) {
        uint8_t again[TUNED_BLOCK_BYTES], direct[TUNED_BLOCK_BYTES];
        const int32_t error = memo.search(k, blocks[size_t(k)], other, *distances, again);
        if (k == 2) {
            EXPECT_EQ(error, searchPaletteBlock(blocks[2], other, *distances, direct));
            EXPECT_EQ(std::vector<uint8_t>(again, again + TUNED_BLOCK_BYTES),
                      std::vector<uint8_t>(direct, direct + TUNED_BLOCK_BYTES));
        } else {
            EXPECT_EQ(error, errors[k]) << k;
            EXPECT_EQ(std::vector<uint8_t>(again, again + TUNED_BLOCK_BYTES),
                      std::vector<uint8_t>(first[k], first[k] + TUNED_BLOCK_BYTES))
                << k;
        }
    }
    // Reset forgets: the other palette's search now.
    ASSERT_TRUE(memo.reset(BLOCKS));
    uint8_t fresh[TUNED_BLOCK_BYTES], direct[TUNED_BLOCK_BYTES];
    EXPECT_EQ(memo.search(0, blocks[0], other, *distances, fresh),
              searchPaletteBlock(blocks[0], other, *distances, direct));
}

}  // namespace
}  // namespace vyx
