/*
 * Checks the dither and the preparation of a frame for painting against expected values that the
 * tests work out themselves. The noise table is compared with its formula and with fixed values,
 * then whole pictures with the rule applied byte by byte, then the two dither paths with each
 * other. The picture tests pin the row flip first, then preparePicture with dither amplitude 0, so
 * that flip and enlargement are seen alone. The last test turns the dither on and expects the
 * enlarged picture as dithered() changes it.
 */
#include "plugin/post_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace vyx::plugin {
namespace {

using Bytes = std::vector<uint8_t>;

// The seed fixes the bytes, so a failing case comes back the same on every run.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

// Takes the picture by value and uses a new DitherNoise for each call, so the result cannot depend
// on a table left from an earlier amplitude.
Bytes dithered(Bytes picture, int32_t snr) {
    DitherNoise dither;
    dither.apply(picture.data(), picture.size(), snr);
    return picture;
}

TEST(DitherNoise, TableFollowsTheFormulaForEveryAmplitude) {
    DitherNoise dither;
    uint8_t byte = 0;
    for (int a = 1; a <= MAX_DITHER_AMPLITUDE; ++a) {
        // The noise values are read only after an apply with this amplitude; the single byte just
        // serves to make that call.
        dither.apply(&byte, 1, a);
        ASSERT_EQ(dither.amplitude(), a);
        for (int i = 0; i < DITHER_TABLE_SIZE; ++i) {
            // For i = 9 and a = 10: 9 >> 1 is 4, 4 ^ 9 is 13, plus 144 is 157, modulo 10 is 7,
            // less 5 gives 2.
            const int expected = (((i >> (i & 7)) ^ i) + 16 * i) % a - a / 2;
            ASSERT_EQ(dither.noise(i), expected) << "a " << a << " i " << i;
        }
    }
}

TEST(DitherNoise, HandComputedValuesOfTheDefaultAmplitude) {
    DitherNoise dither;
    uint8_t byte = 0;
    dither.apply(&byte, 1, 10);
    const struct {
        int i, n;
    } cases[] = {{0, -5}, {1, 2}, {2, -1}, {9, 2}, {101, 3}, {255, -1}, {256, 1}, {2047, -1}};
    for (const auto& c : cases) EXPECT_EQ(dither.noise(c.i), c.n) << c.i;
    int low = 0, high = 0;
    for (int i = 0; i < DITHER_TABLE_SIZE; ++i) {
        low = std::min(low, dither.noise(i));
        high = std::max(high, dither.noise(i));
    }
    // The remainder runs from 0 to 9 and 5 is taken off, so the range is not symmetric about zero.
    EXPECT_EQ(low, -5);
    EXPECT_EQ(high, 4);
}

TEST(DitherNoise, EachByteGetsTheNoiseOfItsValueAndDistanceFromTheEnd) {
    const struct {
        Bytes in, out;
    } cases[] = {
        // 0 + N[0 + 2] = -1 -> 0; 100 + N[100 + 1] = +3; 255 + N[255 + 0] = -1.
        {{0, 100, 255}, {0, 103, 254}},
        // 255 + N[256] = +1 stays 255; then 255 + N[255] = -1.
        {{255, 255}, {255, 254}},
        // 0 + N[0] = -5 stays 0.
        {{0}, {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(dithered(c.in, 10), c.out);
}

TEST(DitherNoise, EveryByteFollowsTheRuleAcrossTheWrapOfTheTableIndex) {
    // The rule written out byte by byte, against sizes around multiples of the table size.
    for (int a : {1, 10, 77, 250})
        for (size_t n : {1, 2, 2047, 2048, 2049, 4096, 4097, 6001}) {
            const Bytes picture = randomBytes(n, uint32_t(n + a));
            Bytes expected = picture;
            for (size_t j = 0; j < n; ++j) {
                // expected[j] still holds the original value here, as each pass changes only its
                // own byte. With n = 2049, j = 0 and value 0 the index is 2048, which wraps to 0.
                const int i = int((expected[j] + (n - j) - 1) & 2047);
                const int noise = (((i >> (i & 7)) ^ i) + 16 * i) % a - a / 2;
                expected[j] = uint8_t(std::clamp(expected[j] + noise, 0, 255));
            }
            ASSERT_EQ(dithered(picture, a), expected) << "a " << a << " n " << n;
        }
}

TEST(DitherNoise, VectorPathEqualsThePlainPath) {
    const Bytes random = randomBytes(3 * 2048 + 40, 11);
    // Sizes around the 16-byte groups and the 2048-byte wraps of the table offset; values at the
    // clamp edges as well as random ones.
    for (size_t bytes : {0, 1, 15, 16, 17, 33, 2047, 2048, 2049, 2 * 2048 + 31, 3 * 2048 + 17})
        for (int32_t snr : {1, 2, 3, 10, 249, 250, 400})
            for (int fill : {0, 255, 1, 254, -1}) {
                // The 16 extra bytes are a guard behind the picture, to show a group write that
                // runs past the end.
                Bytes picture(bytes + 16, 0xA5);
                for (size_t i = 0; i < bytes; ++i)
                    picture[i] = fill >= 0 ? uint8_t(fill) : random[i];
                Bytes fast = picture, plain = picture;
                DitherNoise a, b;
                a.apply(fast.data(), bytes, snr);
                b.plainApply(plain.data(), bytes, snr);
                ASSERT_EQ(fast, plain) << bytes << " " << snr << " " << fill;
                // Equality alone would also hold if both paths overwrote the guard alike, so its
                // value is checked too.
                for (size_t i = bytes; i < fast.size(); ++i) ASSERT_EQ(fast[i], 0xA5) << bytes;
            }
}

TEST(DitherNoise, AmplitudeZeroOrNegativeLeavesThePictureAlone) {
    const Bytes picture = randomBytes(999, 1);
    for (int32_t snr : {0, -1, -10, INT32_MIN}) EXPECT_EQ(dithered(picture, snr), picture) << snr;
    EXPECT_EQ(ditherAmplitude(-3), 0);
}

TEST(DitherNoise, AmplitudesAbove250ActAs250) {
    const Bytes picture = randomBytes(5000, 2);
    const Bytes at250 = dithered(picture, 250);
    // These two inequalities give the loop below its meaning: the dither does change this picture,
    // and 249 is not yet treated as 250.
    EXPECT_NE(at250, picture);
    EXPECT_NE(dithered(picture, 249), at250);
    for (int32_t snr : {251, 300, 1000, INT32_MAX}) EXPECT_EQ(dithered(picture, snr), at250) << snr;
    EXPECT_EQ(ditherAmplitude(300), 250);
}

TEST(DitherNoise, TableIsRebuiltWhenTheAmplitudeChanges) {
    const Bytes picture = randomBytes(3000, 3);
    DitherNoise dither;
    Bytes once = picture, again = picture;
    dither.apply(once.data(), once.size(), 10);
    Bytes other = picture;
    dither.apply(other.data(), other.size(), 40);
    EXPECT_EQ(other, dithered(picture, 40));
    // Back to 10 on the same object: a table kept from amplitude 40 would give different noise
    // here.
    dither.apply(again.data(), again.size(), 10);
    EXPECT_EQ(again, once);
}

TEST(PostProcessing, FlipCopyReversesTheRows) {
    const int w = 3, h = 4;
    const Bytes in = randomBytes(w * h * 3, 4);
    Bytes out(in.size());
    flipCopy(in.data(), out.data(), w, h);
    // A row is 3 pixels of 3 bytes, without padding; output row 0 must be input bytes 27 to 35.
    for (int r = 0; r < h; ++r)
        EXPECT_EQ(Bytes(out.begin() + r * 9, out.begin() + r * 9 + 9),
                  Bytes(in.begin() + (h - 1 - r) * 9, in.begin() + (h - r) * 9))
            << r;
}

// The 64 x 64 frame, flipped: pixel (x, y) channel ch, y counted from the bottom row.
struct Flipped {
    // Only a reference, so the frame must outlive this view.
    const Bytes& frame;
    int w, h;
    int at(int x, int y, int ch) const { return frame[size_t((h - 1 - y) * w + x) * 3 + ch]; }
};

// A random w x h frame (from `seed`) prepared without dither, with or without the filter.
struct Prepared {
    Bytes frame, work;
    PictureSize size;

    // The work buffer has 12 bytes per pixel: 3 channels times 4 for doubling both ways. Without
    // the filter only its first quarter holds the picture.
    Prepared(int w, int h, uint32_t seed, bool filter)
        : frame(randomBytes(size_t(w) * h * 3, seed)), work(size_t(w) * h * 12) {
        DitherNoise dither;
        size = preparePicture(frame.data(), w, h, work.data(), filter, 0, dither);
    }
};

TEST(PostProcessing, WithoutTheFilterThePictureIsTheFlippedFrame) {
    const int w = 64, h = 64;
    const Prepared p(w, h, 5, false);
    EXPECT_EQ(p.size.width, 64);
    EXPECT_EQ(p.size.height, 64);
    EXPECT_EQ(p.size.bytes(), p.frame.size());
    Bytes expected(p.frame.size());
    flipCopy(p.frame.data(), expected.data(), w, h);
    EXPECT_EQ(Bytes(p.work.begin(), p.work.begin() + p.size.bytes()), expected);
}

TEST(PostProcessing, WithTheFilterOddRowsAndColumnsAverageTheirNeighbours) {
    const int w = 64, h = 64;
    const Prepared p(w, h, 6, true);
    ASSERT_EQ(p.size.width, 128);
    ASSERT_EQ(p.size.height, 128);
    const Flipped in{p.frame, w, h};
    // Width first: a row's odd pixels average their neighbours, the last repeats; then rows.
    auto widened = [&](int x, int y, int ch) {
        // Column 5 gives k = 2 and averages pixels 2 and 3; column 127 gives k = 63, which has no
        // right neighbour and repeats.
        const int k = x / 2;
        if (x % 2 == 0 || k == w - 1) return in.at(k, y, ch);
        return (in.at(k, y, ch) + in.at(k + 1, y, ch)) >> 1;
    };
    for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const int k = y / 2;
                // The order matters because each average rounds down. For rows 0, 0 and 1, 3,
                // width first gives 0 and 2, then 1; rows first would give 0 and 1, then 0.
                const int expected = y % 2 == 0 || k == h - 1
                                         ? widened(x, k, ch)
                                         : (widened(x, k, ch) + widened(x, k + 1, ch)) >> 1;
                ASSERT_EQ(p.work[size_t(y * 2 * w + x) * 3 + ch], expected)
                    << x << ", " << y << " ch " << ch;
            }
}

TEST(PostProcessing, DitherCoversTheWholeEnlargedPicture) {
    const int w = 32, h = 32;
    const Bytes frame = randomBytes(w * h * 3, 7);
    Bytes plain(size_t(w) * h * 12), noisy(plain.size());
    DitherNoise dither;
    preparePicture(frame.data(), w, h, plain.data(), true, 0, dither);
    const PictureSize size = preparePicture(frame.data(), w, h, noisy.data(), true, 10, dither);
    // Noise added before the enlargement would be averaged into neighbours and indexed by
    // distances in the smaller picture, so this equality holds only with the dither as the last
    // step.
    EXPECT_EQ(noisy, dithered(plain, 10));
    EXPECT_EQ(size.bytes(), plain.size());
}

}  // namespace
}  // namespace vyx::plugin
