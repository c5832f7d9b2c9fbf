#include "movie/resample.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;

// A grey picture from one value per pixel (all three channels equal), with room to grow.
Bytes grey(const std::vector<int>& values, size_t capacityPixels) {
    Bytes b(capacityPixels * 3, 0xEE);
    for (size_t i = 0; i < values.size(); ++i)
        b[3 * i] = b[3 * i + 1] = b[3 * i + 2] = uint8_t(values[i]);
    return b;
}

std::vector<int> channel(const Bytes& picture, size_t pixels, int ch = 0) {
    std::vector<int> out;
    for (size_t i = 0; i < pixels; ++i) out.push_back(picture[3 * i + ch]);
    return out;
}

TEST(Resample, DoubleWidthRows) {
    struct Case {
        std::vector<int> row, expected;
    } cases[] = {
        {{42}, {42, 42}},
        {{10, 20}, {10, 15, 20, 20}},
        {{0, 255, 0}, {0, 127, 255, 127, 0, 0}},
        {{9, 200, 3, 77}, {9, 104, 200, 101, 3, 40, 77, 77}},
    };
    for (const auto& c : cases) {
        Bytes p = grey(c.row, 2 * c.row.size());
        doubleWidth(p.data(), int(c.row.size()), 1);
        EXPECT_EQ(channel(p, c.expected.size()), c.expected);
    }
}

TEST(Resample, DoubleWidthInPlaceReadsEveryInputBeforeOverwritingIt) {
    // Three rows of three pixels, channels distinct: the top row overlaps its own output, and
    // each later row's output lands on input rows below it.
    const int w = 3, h = 3;
    Bytes p(size_t(2 * w) * h * 3, 0xEE);
    for (int i = 0; i < w * h * 3; ++i) p[i] = uint8_t(i * 11);
    const Bytes in(p.begin(), p.begin() + w * h * 3);
    doubleWidth(p.data(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 2 * w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                const int k = x / 2;
                const int a = in[(y * w + k) * 3 + ch];
                const int b = in[(y * w + std::min(k + 1, w - 1)) * 3 + ch];
                const int expected = x % 2 == 0 ? a : (a + b) >> 1;
                EXPECT_EQ(p[(y * 2 * w + x) * 3 + ch], expected) << y << "," << x << "," << ch;
            }
    // In particular output pixel 2 of the top row is input pixel 1, not an average.
    EXPECT_EQ(p[6], in[3]);
}

TEST(Resample, DoubleHeightRows) {
    // Two rows r0, r1 of two pixels become r0, avg, r1, r1.
    Bytes p = grey({10, 100, 21, 0}, 8);
    doubleHeight(p.data(), 2, 2);
    EXPECT_EQ(channel(p, 8), (std::vector<int>{10, 100, 15, 50, 21, 0, 21, 0}));
    // One row is repeated; three rows exercise the in-place order.
    Bytes one = grey({5, 6}, 4);
    doubleHeight(one.data(), 2, 1);
    EXPECT_EQ(channel(one, 4), (std::vector<int>{5, 6, 5, 6}));
    Bytes three = grey({0, 9, 255}, 6);
    doubleHeight(three.data(), 1, 3);
    EXPECT_EQ(channel(three, 6), (std::vector<int>{0, 4, 9, 132, 255, 255}));
}

TEST(Resample, EnlargementDoublesWidthFirst) {
    // A 2 x 2 base (W = H = 8) with rows 7, 7 and 6, 4: the value between the two rows in the
    // second column is 6 when the width is doubled first (5 the other way round).
    Bytes p = grey({7, 7, 6, 4}, 64);
    enlargeBasePicture({p.data(), 8, 8});
    // Column 1 (between input columns 0 and 1) at row 2 (between input rows 0 and 1).
    EXPECT_EQ(p[(2 * 8 + 1) * 3], 6);
    // Row 0 stays 7; row 4 is input row 1 widened twice: 6, 5, 4, 4, then 6, 5, 5, 4, 4, 4, 4, 4.
    const std::vector<int> rows = channel(p, 40);
    EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + 8), std::vector<int>(8, 7));
    EXPECT_EQ(std::vector<int>(rows.begin() + 32, rows.end()),
              (std::vector<int>{6, 5, 5, 4, 4, 4, 4, 4}));
}

TEST(Resample, EnlargingAn8x8BaseTo32x32RepeatsTheLastRowAndColumn) {
    std::vector<int> values;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) values.push_back(10 * x + y);
    Bytes p = grey(values, 32 * 32);
    enlargeBasePicture({p.data(), 32, 32});
    // Row 0 of a base row 0, 10, ..., 70.
    const std::vector<int> row0 = {0,  2,  5,  7,  10, 12, 15, 17, 20, 22, 25, 27, 30, 32, 35, 37,
                                   40, 42, 45, 47, 50, 52, 55, 57, 60, 62, 65, 67, 70, 70, 70, 70};
    EXPECT_EQ(channel(p, 32), row0);
    for (int y = 28; y < 32; ++y)
        EXPECT_TRUE(std::equal(p.begin() + y * 96, p.begin() + y * 96 + 96, p.begin() + 28 * 96))
            << y;
    for (int y = 0; y < 32; ++y)
        for (int x = 29; x < 32; ++x)
            EXPECT_EQ(p[(y * 32 + x) * 3], p[(y * 32 + 28) * 3]) << y << "," << x;
}

TEST(Resample, IndexFrameToRgbPlacesBlocksInRasterOrder) {
    // 16 x 8: two blocks side by side; index = 64 * block + pixel.
    Bytes indices(128);
    for (int i = 0; i < 128; ++i) indices[i] = uint8_t(i);
    Bytes palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(i);
        palette[3 * i + 1] = uint8_t(i ^ 0x55);
        palette[3 * i + 2] = uint8_t(255 - i);
    }
    Bytes rgb(16 * 8 * 3);
    indexFrameToRgb(IndexFrame{indices.data(), 16, 8}, palette.data(), rgb.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const int index = 64 * (x / 8) + 8 * y + x % 8;
            const uint8_t* px = &rgb[(y * 16 + x) * 3];
            EXPECT_EQ(px[0], index);
            EXPECT_EQ(px[1], index ^ 0x55);
            EXPECT_EQ(px[2], 255 - index);
        }
}

TEST(Resample, AveragePictures) {
    const Bytes a = {0, 255, 7, 100}, b = {255, 255, 8, 100};
    Bytes out(4);
    averagePictures(a.data(), b.data(), out.data(), 4);
    EXPECT_EQ(out, (Bytes{127, 255, 7, 100}));
    Bytes same = a;
    averagePictures(same.data(), same.data(), same.data(), 4);
    EXPECT_EQ(same, a);
}

}  // namespace
}  // namespace vyx
