// Choosing among a block's candidates by error + multiplier x bytes, and what a frame costs along
// the multiplier ladder.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/tuned_encoder.h"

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

TEST(TunedChoice, TheCurveHoldsTheBytesAndErrorsOfEveryStepOfTheLadder) {
    const CandidateTable table = threeBlocks();
    RateCurve curve;
    std::vector<int> chosen;
    constexpr int64_t FIXED = 2;
    chooseWithinBudget(table, FIXED, 1000, chosen, &curve);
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
        EXPECT_EQ(curve.bytes[j], bytes) << j;
        EXPECT_EQ(curve.error[j], error) << j;
        if (j > 0) {
            EXPECT_LE(curve.bytes[j], curve.bytes[j - 1]) << j;
        }
    }
    // The ends of the ladder: every block's best candidate, then every block's shortest.
    EXPECT_EQ(curve.bytes[0], FIXED + 20 + 2 + 60);
    EXPECT_EQ(curve.bytes[RATE_STEPS - 1], FIXED + 1 + 1 + 0);
    // A second frame adds to the curve.
    const RateCurve once = curve;
    chooseWithinBudget(table, FIXED, 1000, chosen, &curve);
    for (int j = 0; j < RATE_STEPS; j += 7) EXPECT_EQ(curve.bytes[j], 2 * once.bytes[j]) << j;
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

}  // namespace
}  // namespace vyx
