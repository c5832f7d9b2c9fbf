#include <gtest/gtest.h>

#include <array>
#include <string>

#include "encoder/detail_layer.h"
#include "movie/detail_blocks.h"
#include "tests/movie/block_helpers.h"

namespace vyx {
namespace {

using test::Px;
using Data = std::array<uint8_t, 4>;

const Px LIGHT{200, 190, 180}, DARK{10, 20, 30}, FAR{220, 15, 40}, GREY{100, 100, 100};

PickedColours colours(Px light = LIGHT, Px dark = DARK, Px far = FAR) {
    PickedColours c;
    for (int ch = 0; ch < 3; ++ch) {
        c.light[ch] = uint8_t(light[size_t(ch)]);
        c.dark[ch] = uint8_t(dark[size_t(ch)]);
        c.far[ch] = uint8_t(far[size_t(ch)]);
    }
    return c;
}

struct Chosen {
    Data data;
    int32_t cost;
};

Chosen choose(int code, const RgbBlock& S, const RgbBlock& B,
              const PickedColours& picked = colours()) {
    Chosen c;
    c.data.fill(0xEE);
    c.cost = chooseBitmap(code, S, B, picked, c.data.data());
    return c;
}

TEST(DetailBitmaps, CellBitmapTakesTheCheapestOptionLowestOnTies) {
    const RgbBlock B = test::solidBlock(GREY);
    // Options by cell row, cells left to right: 0 (keep B), 1 light, 2 dark, 3 far.
    const int options[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 1, 1, 1}, {2, 0, 2, 0}};
    const Px palette[4] = {GREY, LIGHT, DARK, FAR};
    RgbBlock S = test::blockOf([&](int r, int c) { return palette[options[r / 2][c / 2]]; });
    Chosen c = choose(13, S, B);
    EXPECT_EQ(c.data, (Data{0xE4, 0x1B, 0x55, 0x22}));
    EXPECT_EQ(c.cost, 0);

    // One pixel 3 off in each channel costs 27; the option stays.
    test::setPixel(S, 7, 1, {DARK[0] + 3, DARK[1] + 3, DARK[2] + 3});  // a dark cell
    c = choose(13, S, B);
    EXPECT_EQ(c.data, (Data{0xE4, 0x1B, 0x55, 0x22}));
    EXPECT_EQ(c.cost, 27);

    // Option 0 is costed against B's top-left cell pixel only: B's other cell pixels do not count.
    RgbBlock B2 = B;
    test::setPixel(B2, 0, 1, {0, 0, 0});
    test::setPixel(B2, 1, 0, {0, 0, 0});
    EXPECT_EQ(choose(13, S, B2).data[0], 0xE4);

    // A cell equally far from B's corner and from light keeps B (the lower option).
    RgbBlock B3 = B;
    test::setPixel(B3, 0, 2, LIGHT);  // corner of cell (0, 1), whose S pixels are light
    EXPECT_EQ(choose(13, S, B3).data[0], 0xE0);
    // Equally far from light and far, farther from dark and B: light (1) is kept; a step
    // nearer far takes far (3).
    const PickedColours mirrored = colours({150, 100, 100}, {0, 0, 0}, {50, 100, 100});
    const RgbBlock green = test::solidBlock({0, 255, 0});
    const Chosen tie = choose(13, test::solidBlock({100, 100, 100}), green, mirrored);
    EXPECT_EQ(tie.data, (Data{0x55, 0x55, 0x55, 0x55}));
    EXPECT_EQ(tie.cost, 64 * 2500);
    EXPECT_EQ(choose(13, test::solidBlock({99, 100, 100}), green, mirrored).data,
              (Data{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(DetailBitmaps, PairBitmapsPlaceTheirBitsAndKeepLightOnTies) {
    const RgbBlock B = test::solidBlock(GREY);
    struct Case {
        std::string name;
        int code;
        Data data;
    } cases[] = {
        {"vertical pairs", 12, {0x00, 0xFF, 0xA5, 0x3C}},
        {"horizontal pairs", 11, {0x00, 0xF0, 0x5A, 0x81}},
    };
    for (const Case& c : cases) {
        // S drawn exactly from the bits: dark where a bit is set.
        const RgbBlock S = test::blockOf([&](int r, int col) {
            const bool dark = c.code == 12 ? (c.data[size_t(r / 2)] >> col) & 1
                                           : (c.data[size_t(r / 2)] >> (col / 2 + 4 * (r % 2))) & 1;
            return dark ? DARK : LIGHT;
        });
        const Chosen chosen = choose(c.code, S, B);
        EXPECT_EQ(chosen.data, c.data) << c.name;
        EXPECT_EQ(chosen.cost, 0) << c.name;
    }
    // Equidistant from light and dark in every pixel: light, all bits clear, cost 64 x that.
    const RgbBlock middle = test::solidBlock({105, 105, 105});
    for (int code : {11, 12}) {
        const Chosen chosen = choose(code, middle, B);
        EXPECT_EQ(chosen.data, (Data{0, 0, 0, 0})) << code;
        EXPECT_EQ(chosen.cost, 64 * (95 * 95 + 85 * 85 + 75 * 75)) << code;
    }
    // A pair is judged on its two pixels together: one pixel dark exactly, the other a little
    // nearer light, the pair goes dark.
    RgbBlock S = test::solidBlock(LIGHT);
    test::setPixel(S, 0, 0, DARK);
    test::setPixel(S, 1, 0, {180, 170, 160});
    EXPECT_EQ(choose(12, S, B).data, (Data{0x01, 0, 0, 0}));
    test::setPixel(S, 0, 1, {180, 170, 160});
    EXPECT_EQ(choose(11, S, B).data, (Data{0x01, 0, 0, 0}));
}

}  // namespace
}  // namespace vyx
