#include "encoder/refine_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/block_error.h"
#include "encoder/encoder_state.h"
#include "encoder/palette.h"
#include "movie/detail_blocks.h"
#include "samples/synthetic_frames.h"
#include "tests/movie/block_helpers.h"

namespace vyx {
namespace {

using test::Px;
using Palette = std::array<uint8_t, 768>;
using Result = std::array<uint8_t, 20>;

Palette uniformPalette(Px colour) {
    Palette p;
    for (int i = 0; i < 256; ++i)
        for (int ch = 0; ch < 3; ++ch) p[size_t(3 * i + ch)] = uint8_t(colour[size_t(ch)]);
    return p;
}

void setEntry(Palette& p, int i, Px colour) {
    for (int ch = 0; ch < 3; ++ch) p[size_t(3 * i + ch)] = uint8_t(colour[size_t(ch)]);
}

Result untouched() {
    Result r;
    r.fill(0xEE);
    return r;
}

struct Refined {
    bool written;
    Result bytes;
};

Refined refine(const Palette& palette, const RgbBlock& S, const RgbBlock& R, int32_t limit) {
    auto distances = std::make_unique<PaletteDistances>();
    fillPaletteDistances(*distances, palette.data());
    Refined r;
    r.bytes.fill(0xEE);
    r.written = refineBlock(*distances, r.bytes.data(), S, R, palette.data(), limit);
    return r;
}

Result bytesOf(const std::vector<uint8_t>& head, const std::vector<uint8_t>& selectors = {}) {
    Result r{};
    std::copy(head.begin(), head.end(), r.begin());
    std::copy(selectors.begin(), selectors.end(), r.begin() + 4);
    return r;
}

// A block of four colours in fixed counts: pixels 0-29 red, 30-45 green, 46-53 blue, 54-63 black.
RgbBlock fourColourBlock() {
    RgbBlock b;
    for (int p = 0; p < 64; ++p) {
        const Px c = p < 30   ? Px{200, 0, 0}
                     : p < 46 ? Px{0, 200, 0}
                     : p < 54 ? Px{0, 0, 200}
                              : Px{0, 0, 0};
        test::setPixel(b, p / 8, p % 8, c);
    }
    return b;
}

// Selector bytes of fourColourBlock with red, green, blue, black at positions 0, 1, 2, 3.
std::vector<uint8_t> fourColourSelectors() {
    // Pixels 0-29 -> 0; 30-45 -> 1; 46-53 -> 2; 54-63 -> 3 (four pixels a byte, first lowest).
    return {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50,
            0x55, 0x55, 0x55, 0xA5, 0xAA, 0xFA, 0xFF, 0xFF};
}

Palette fourColourPalette() {
    // Every entry black but 10 red, 20 green, 30 blue. From (0, 0, 0, 0) the search takes red
    // first (the most pixels), then green, then blue, and keeps 0 (black, exact) in position 3.
    Palette p = uniformPalette({0, 0, 0});
    setEntry(p, 10, {200, 0, 0});
    setEntry(p, 20, {0, 200, 0});
    setEntry(p, 30, {0, 0, 200});
    return p;
}

TEST(RefineBlock, HandWorkedCases) {
    const RgbBlock flat564 = test::solidBlock({5, 6, 4});
    const RgbBlock black = test::solidBlock({0, 0, 0});
    struct Case {
        std::string name;
        Palette palette;
        RgbBlock S, R;
        int32_t limit;
        bool written;
        Result bytes;
    } cases[] = {
        // R black: the deltas clamp at 0, so delta +4 (index 10) and +6 (11) both leave 1+4+0 = 5
        // a pixel, Ed = 320; +4 is found first. Palette (5, 6, 7) leaves 9 a pixel: Ef = 576,
        // Ef' = 720 > 320.
        {"delta form, first of equal deltas", uniformPalette({5, 6, 7}), flat564, black, 321, true,
         bytesOf({0xFF, 0x00, 0x0A, 0x00})},
        {"delta form needs Ed below the limit",
         uniformPalette({5, 6, 7}),
         flat564,
         black,
         320,
         false,
         {}},
        // Palette (5, 6, 6) leaves 4 a pixel: Ef = 256, Ef' = 256 + 64 = 320 = Ed: four colours.
        {"Ed equal to Ef' gives the four-colour form", uniformPalette({5, 6, 6}), flat564, black,
         321, true, bytesOf({0, 0, 0, 0})},
        {"four-colour form needs Ef' below the limit",
         uniformPalette({5, 6, 6}),
         flat564,
         black,
         320,
         false,
         {}},
        {"limit 0 never gives a result", uniformPalette({5, 6, 7}), flat564, black, 0, false, {}},
        // Exact four palette colours, far from R: four colours, entries in the search's order.
        {"four exact colours", fourColourPalette(), fourColourBlock(),
         test::solidBlock({128, 128, 128}), 1, true,
         bytesOf({10, 20, 30, 0}, fourColourSelectors())},
        // S equal to R: Ed = 0 (delta index 8 at position 0). The four-colour form is exact too
        // (Ef' = 0, and Ed < Ef' fails), so it wins.
        {"S equal to R and exact in four colours", fourColourPalette(), fourColourBlock(),
         fourColourBlock(), 1, true, bytesOf({10, 20, 30, 0}, fourColourSelectors())},
        // S equal to R but not in the palette: delta index 8 in position 0; every pixel selects it.
        {"S equal to R", uniformPalette({0, 0, 0}), flat564, flat564, 1, true,
         bytesOf({0xFF, 0x00, 0x08, 0x00})},
    };
    for (const Case& c : cases) {
        const Refined r = refine(c.palette, c.S, c.R, c.limit);
        EXPECT_EQ(r.written, c.written) << c.name;
        if (c.written)
            EXPECT_EQ(r.bytes, c.bytes) << c.name;
        else
            EXPECT_EQ(r.bytes, untouched()) << c.name;
    }
}

TEST(RefineBlock, FirstEntry255IsExchangedWithTheSecond) {
    // Red only at entry 255: the search takes (255, 0, 0, 0), written as (0, 255, 0, 0); black
    // pixels select position 0, red pixels position 1.
    Palette palette = uniformPalette({0, 0, 0});
    setEntry(palette, 255, {220, 0, 0});
    const RgbBlock S = test::blockOf([](int r, int) {
        return r < 4 ? Px{220, 0, 0} : Px{0, 0, 0};
    });
    const Refined r = refine(palette, S, test::solidBlock({128, 128, 128}), 1);
    ASSERT_TRUE(r.written);
    EXPECT_EQ(r.bytes, bytesOf({0, 255, 0, 0}, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
}

// The error the player's reconstruction of a result leaves against S.
int32_t reconstructionError(const Result& bytes, const RgbBlock& S, const RgbBlock& R,
                            const Palette& palette) {
    RgbBlock D = S;
    applyFourColourOrDelta(D, R, bytes.data(), palette.data());
    return blockError(D, S);
}

TEST(RefineBlock, ResultsOnNaturalBlocksBeatTheLimitAsThePlayerDrawsThem) {
    // Blocks of the synthetic scene against the same place one frame earlier, random palettes and
    // the scene's own colours. The delta form's reconstruction error is Ed and the four-colour
    // form's is Ef; the result's form is never read as the third code-14 form.
    const int w = 64, h = 64;
    const auto now = samples::syntheticFrame(w, h, 3);
    const auto before = samples::syntheticFrame(w, h, 1);
    int deltas = 0, colours = 0;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        Palette palette;
        for (int i = 0; i < 256; ++i) {
            const uint32_t k = samples::hash32(seed * 7919U + uint32_t(i)) % uint32_t(w * h);
            for (int ch = 0; ch < 3; ++ch) palette[size_t(3 * i + ch)] = now[3 * k + size_t(ch)];
        }
        for (int by = 0; by < h / 8; ++by)
            for (int bx = 0; bx < w / 8; ++bx) {
                RgbBlock S, R;
                loadBlock({now.data(), w, h}, bx, by, S);
                loadBlock({before.data(), w, h}, bx, by, R);
                const Refined big = refine(palette, S, R, 20000000);
                ASSERT_TRUE(big.written);
                ASSERT_FALSE(big.bytes[0] == 0xFF && big.bytes[1] != 0x00);
                const int32_t e = reconstructionError(big.bytes, S, R, palette);
                if (big.bytes[0] == 0xFF) {
                    ++deltas;
                    // Ed itself is the tightest limit that still gives the result.
                    EXPECT_TRUE(refine(palette, S, R, e + 1).written);
                    EXPECT_FALSE(refine(palette, S, R, e).written);
                } else {
                    ++colours;
                    EXPECT_TRUE(refine(palette, S, R, e + e / 4 + 1).written);
                    EXPECT_FALSE(refine(palette, S, R, e + e / 4).written);
                }
            }
    }
    EXPECT_GT(deltas, 0);
    EXPECT_GT(colours, 0);
}

}  // namespace
}  // namespace vyx
