#include "encoder/iframe_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "encoder/block_error.h"
#include "encoder/encoder_state.h"
#include "encoder/refine_block.h"
#include "movie/block_walk.h"
#include "movie/format_tables.h"
#include "movie/iframe_blocks.h"
#include "reference/iframe_reference.h"
#include "tests/encoder/iframe_groups.h"

namespace vyx {
namespace {

using test::at;
using test::average;
using test::Blocks;
using test::blocksAt;
using test::Bytes;
using test::choose;
using test::Data;
using test::fixedPalette;
using test::Group;
using test::naturalGroup;
using test::NO_MOTION;
using test::picture;
using test::Px;

// ---- Running the encoder.

struct Encoded {
    int32_t length = 0;
    Bytes payload;
    std::vector<int32_t> errors;  // the block error map after the call
};

SearchLevels levels(int32_t ioffsetLevel, int32_t improveLevel) {
    return {.acd = 20000, .ioffset = ioffsetLevel, .improve = improveLevel};
}

Encoded encode(const Group& g, int32_t budget, int32_t ioffsetLevel, int32_t improveLevel) {
    EncoderState state;
    EXPECT_TRUE(beginFrameEncoding(state, g.w, g.h, g.palette.data()));
    Bytes out(size_t(15) * size_t(g.w) * size_t(g.h), 0xEE);
    Encoded e;
    e.length = encodeIFrames(state, g.pictures(), g.palette.data(), budget,
                             levels(ioffsetLevel, improveLevel), out);
    EXPECT_GE(e.length, 0);
    out.erase(out.begin() + std::max(e.length, 0), out.end());
    e.payload = out;
    const int blocks = (g.w / 8) * (g.h / 8);
    e.errors.assign(state.blockErrors.get(), state.blockErrors.get() + blocks);
    return e;
}

// The payload that gives every block position the code and data in `codes` and `data`.
Bytes writePayload(const std::vector<int>& codes, const std::vector<Bytes>& data) {
    Bytes out(maxPayloadSize(BlockCoding::IFrame, int(codes.size())));
    BlockCodeWriter writer(out.data(), out.size());
    for (size_t k = 0; k < codes.size(); ++k)
        EXPECT_TRUE(writer.add(codes[k], data[k].data(), int(data[k].size())));
    out.resize(writer.length());
    return out;
}

struct Pass1 {
    std::vector<int> codes;
    std::vector<Bytes> data;
    std::vector<int32_t> errors;
    Bytes payload;
};

Pass1 pass1(const Group& g, int32_t ioffsetLevel) {
    Pass1 p;
    const int blocks = (g.w / 8) * (g.h / 8);
    for (int k = 0; k < blocks; ++k) {
        const IFrameChoice c = choose(g, k, ioffsetLevel);
        p.codes.push_back(c.code);
        p.data.emplace_back(c.data, c.data + c.length);
        p.errors.push_back(c.error);
    }
    p.payload = writePayload(p.codes, p.data);
    return p;
}

struct Decoded {
    Bytes i[3];
    bool malformed = false;
    size_t used = 0;
};

Decoded decode(const Group& g, const Bytes& payload) {
    Decoded d;
    for (auto& picture : d.i) picture.assign(g.pictureBytes(), 0xEE);
    const IFramePictures out = {RgbPicture{d.i[0].data(), g.w, g.h},
                                RgbPicture{d.i[1].data(), g.w, g.h},
                                RgbPicture{d.i[2].data(), g.w, g.h}};
    d.used =
        decodeIFrameChunk(payload, g.frameA(), g.frameB(), g.palette.data(), out, &d.malformed);
    return d;
}

// ---- The encoder.

TEST(IFrameEncoder, PassOnePayloadDecodesToTheJudgedPictures) {
    // Pass 1 only (budget 0). Every position's code and data are chooseIFrameCode's, its map entry
    // is the choice's error, and the player's three pictures at that position are exactly the
    // blocks the choice was judged by; for every code but 5 the error is theirs.
    const Group natural = naturalGroup(96, 64, 0);
    Group panned = natural;  // sources and B moved against A: the motion codes get their turn
    panned.a = samples::syntheticFrame(96, 64, 10);
    const struct {
        std::string name;
        const Group& g;
        int32_t ioffsetLevel;
    } cases[] = {{"natural, default Ioffset", natural, 2000},
                 {"natural, motion everywhere", natural, 0},
                 {"natural, no motion", natural, NO_MOTION},
                 {"panned", panned, 2000}};
    std::set<int> seen;
    for (const auto& c : cases) {
        const Group& g = c.g;
        const Encoded e = encode(g, 0, c.ioffsetLevel, 2000);
        const Decoded d = decode(g, e.payload);
        EXPECT_FALSE(d.malformed) << c.name;
        EXPECT_EQ(d.used, e.payload.size()) << c.name;
        const Pass1 expected = pass1(g, c.ioffsetLevel);
        EXPECT_EQ(e.payload, expected.payload) << c.name;
        EXPECT_EQ(e.errors, expected.errors) << c.name;
        for (int k = 0; k < (g.w / 8) * (g.h / 8); ++k) {
            IFrameBlocks judged;
            const IFrameChoice choice = choose(g, k, c.ioffsetLevel, &judged);
            seen.insert(choice.code);
            const Blocks x = blocksAt(g, k);
            IFrameBlocks decoded;
            for (size_t f = 0; f < 3; ++f) {
                loadBlock({d.i[f].data(), g.w, g.h}, k % (g.w / 8), k / (g.w / 8), decoded[f]);
                EXPECT_EQ(decoded[f], judged[f]) << c.name << ' ' << at(k) << " I" << f + 1;
            }
            if (choice.code != 5) {
                EXPECT_EQ(reference::plainGroupError(x.s, decoded), choice.error)
                    << c.name << ' ' << at(k);
            }
        }
    }
    // The pictures exercise the blends, the quadrant colours, bitmaps and displaced copies.
    EXPECT_TRUE(seen.count(5)) << "code 5 never chosen";
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int c) { return c >= 6; }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int c) { return c >= 1 && c <= 4; }));
}

TEST(IFrameEncoder, RefinementFollowsThePlainPass) {
    // Pass 2 replayed plainly from pass 1's choices: worst position first (the first in raster
    // order among equals), while the length plus 60 is below the budget, stopping at an error of
    // 0 or below 3 x improveLevel; three refineBlock calls with the error as the limit; code 15
    // only when all three succeed; the map entry cleared every time. The payload is then
    // written anew from the final codes and compared byte for byte.
    const Group g = naturalGroup(64, 32, 4);
    const int blocks = (g.w / 8) * (g.h / 8);
    const Pass1 first = pass1(g, 2000);
    const int32_t length1 = int32_t(first.payload.size());
    const auto distances = std::make_unique<PaletteDistances>();
    fillPaletteDistances(*distances, g.palette.data());
    const struct {
        int32_t budget, improveLevel;
    } cases[] = {{length1 + 61, 2000},   {length1 + 500, 2000}, {length1 + 500, 0},
                 {INT32_MAX, 0},         {INT32_MAX, 2000},     {INT32_MAX, 20000},
                 {INT32_MAX, INT32_MAX}, {INT32_MAX, -5}};
    for (const auto& c : cases) {
        std::vector<int> codes = first.codes;
        std::vector<Bytes> data = first.data;
        std::vector<int32_t> errors = first.errors;
        int64_t length = length1;
        int visited = 0, refined = 0;
        while (length + 60 < c.budget) {
            const auto worst = std::max_element(errors.begin(), errors.end());
            const int k = int(worst - errors.begin());
            const int32_t e = *worst;
            if (e <= 0 || int64_t(e) < 3 * int64_t(c.improveLevel)) break;
            const Blocks x = blocksAt(g, k);
            Bytes parts(60);
            const RgbBlock* references[3] = {&x.a, &x.a, &x.b};
            bool ok = true;
            for (size_t f = 0; f < 3 && ok; ++f)
                ok = refineBlock(*distances, parts.data() + 20 * f, x.s[f], *references[f],
                                 g.palette.data(), e);
            if (ok) {
                length += 60 - int64_t(data[size_t(k)].size());
                codes[size_t(k)] = 15;
                data[size_t(k)] = parts;
                ++refined;
            }
            errors[size_t(k)] = 0;
            ++visited;
        }
        const std::string name =
            "budget " + std::to_string(c.budget) + " Improve " + std::to_string(c.improveLevel);
        const Encoded e = encode(g, c.budget, 2000, c.improveLevel);
        EXPECT_EQ(e.payload, writePayload(codes, data)) << name;
        EXPECT_EQ(e.length, length) << name;
        EXPECT_EQ(e.errors, errors) << name;
        EXPECT_LE(int64_t(e.length), std::max<int64_t>(c.budget, length1)) << name;
        // The player's pictures of a refined position are the three code-14 blocks.
        const Decoded d = decode(g, e.payload);
        EXPECT_FALSE(d.malformed) << name;
        for (int k = 0; k < blocks; ++k) {
            if (codes[size_t(k)] != 15) continue;
            const Blocks x = blocksAt(g, k);
            IFrameBlocks expected;
            applyIFrameFourColour(x.a, x.b, data[size_t(k)].data(), g.palette.data(), expected);
            for (size_t f = 0; f < 3; ++f) {
                RgbBlock decoded;
                loadBlock({d.i[f].data(), g.w, g.h}, k % (g.w / 8), k / (g.w / 8), decoded);
                EXPECT_EQ(decoded, expected[f]) << name << ' ' << at(k);
                EXPECT_LT(blockError(decoded, x.s[f]), first.errors[size_t(k)])
                    << name << ' ' << at(k);
            }
        }
        if (c.budget == INT32_MAX && c.improveLevel == 0) {
            EXPECT_EQ(visited,
                      blocks - int(std::count(first.errors.begin(), first.errors.end(), 0)));
            EXPECT_GT(refined, 0);
        }
    }
}

TEST(IFrameEncoder, ExactBlendsGiveCodeZeroEverywhere) {
    // Sources that are the blends at one quarter, one half and three quarters: one zero code byte
    // per two positions, every error 0, nothing refined however large the budget.
    for (const auto& size : {std::array<int, 2>{32, 32}, {96, 64}}) {
        Group g = naturalGroup(size[0], size[1], 6);
        const Bytes m = average(g.a, g.b);
        const Bytes t1 = average(g.a, m), t3 = average(m, g.b);
        g.sources = t1;
        g.sources.insert(g.sources.end(), m.begin(), m.end());
        g.sources.insert(g.sources.end(), t3.begin(), t3.end());
        for (int32_t budget : {0, 432, INT32_MAX}) {
            const Encoded e = encode(g, budget, 0, 0);
            const int blocks = (g.w / 8) * (g.h / 8);
            EXPECT_EQ(e.payload, Bytes(size_t(blocks / 2), 0)) << size[0] << 'x' << size[1];
            EXPECT_EQ(e.errors, std::vector<int32_t>(size_t(blocks), 0));
        }
    }
}

TEST(IFrameEncoder, BudgetOfAtMostPassOnePlus60RefinesNothing) {
    const Group g = naturalGroup(64, 64, 9);
    const Encoded none = encode(g, INT32_MIN, 2000, 0);
    const int32_t length1 = none.length;
    const Pass1 expected = pass1(g, 2000);
    EXPECT_EQ(none.payload, expected.payload);
    for (int32_t budget : {INT32_MIN, -1, 0, 60, length1, length1 + 59, length1 + 60}) {
        const Encoded e = encode(g, budget, 2000, 0);
        EXPECT_EQ(e.payload, expected.payload) << "budget " << budget;
        EXPECT_EQ(e.errors, expected.errors) << "budget " << budget;
    }
    // One byte more lets exactly one position be tried: the worst.
    const Encoded one = encode(g, length1 + 61, 2000, 0);
    const int worst = int(std::max_element(expected.errors.begin(), expected.errors.end()) -
                          expected.errors.begin());
    std::vector<int32_t> errors = expected.errors;
    errors[size_t(worst)] = 0;
    EXPECT_EQ(one.errors, errors);
}

TEST(IFrameEncoder, RefinementThatFailsForI3KeepsThePassOneCode) {
    // A is noise, B flat grey. I1 and I2 are A with one pixel 3 off (27 each), I3 is A
    // moved one pixel to the right: at an inner position pass 1 takes code 1 (A, A, A) with error
    // 54. Refinement finds I1 and I2 from A with one delta (error 3 each), but nothing within 54
    // for noise over a grey B: the position keeps code 1 and its error entry is cleared.
    const int w = 32, h = 32;
    Group g;
    g.w = w;
    g.h = h;
    g.a = picture(w, h, [](int y, int x) {
        const uint32_t n = samples::hash32(uint32_t(y * 97 + x));
        return Px{int(n & 255), int(n >> 8 & 255), int(n >> 16 & 255)};
    });
    g.b = picture(w, h, [](int, int) { return Px{128, 128, 128}; });
    Bytes i1 = g.a;
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8)
            for (int ch = 0; ch < 3; ++ch) {
                uint8_t& v = i1[(size_t(y + 3) * w + size_t(x + 5)) * 3 + size_t(ch)];
                v = uint8_t(v > 200 ? v - 3 : v + 3);
            }
    const Bytes i3 = picture(w, h, [&](int y, int x) {
        const uint8_t* p = g.a.data() + (size_t(y) * w + size_t(x == 0 ? 0 : x - 1)) * 3;
        return Px{p[0], p[1], p[2]};
    });
    g.sources = i1;
    g.sources.insert(g.sources.end(), i1.begin(), i1.end());
    g.sources.insert(g.sources.end(), i3.begin(), i3.end());
    g.palette = fixedPalette();

    const int inner = 5;  // block (1, 1)
    const IFrameChoice choice = choose(g, inner, 0);
    ASSERT_EQ(choice.code, 1);
    ASSERT_EQ(choice.error, 54);
    EXPECT_EQ(Data(std::to_array(choice.data)), (Data{0x15, 0x00, 0x00, 0x07}));
    // The refinement search finds I1 and I2 within the limit, I3 not.
    const auto distances = std::make_unique<PaletteDistances>();
    fillPaletteDistances(*distances, g.palette.data());
    const Blocks x = blocksAt(g, inner);
    uint8_t part[20];
    EXPECT_TRUE(refineBlock(*distances, part, x.s[0], x.a, g.palette.data(), 54));
    EXPECT_TRUE(refineBlock(*distances, part, x.s[1], x.a, g.palette.data(), 54));
    EXPECT_FALSE(refineBlock(*distances, part, x.s[2], x.b, g.palette.data(), 54));

    const Encoded e = encode(g, INT32_MAX, 0, 0);
    BlockCodeWalker walker(e.payload.data(), e.payload.size(), 16, BlockCoding::IFrame);
    BlockCodeRef ref;
    while (walker.next(ref) && ref.block < inner) {}
    ASSERT_EQ(ref.block, inner);
    EXPECT_EQ(ref.code, 1);
    EXPECT_EQ(Bytes(e.payload.begin() + ptrdiff_t(ref.dataOffset),
                    e.payload.begin() + ptrdiff_t(ref.dataOffset) + 4),
              Bytes(choice.data, choice.data + 4));
    EXPECT_EQ(e.errors[size_t(inner)], 0);
}

TEST(IFrameEncoder, EdgePositionsNeverUseDisplacementsOutsideThePicture) {
    // The sources are A moved 5 pixels left and 3 up (edges repeated), so the best window of
    // every right and bottom edge position would lie partly outside. The player reads no
    // displacement that leaves the picture, and every window is one the plain search allows.
    const int w = 64, h = 32;
    Group g = naturalGroup(w, h, 2);
    const Bytes moved = picture(w, h, [&](int y, int x) {
        const uint8_t* p =
            g.a.data() + (size_t(std::min(y + 3, h - 1)) * w + size_t(std::min(x + 5, w - 1))) * 3;
        return Px{p[0], p[1], p[2]};
    });
    g.sources.clear();
    for (int f = 0; f < 3; ++f) g.sources.insert(g.sources.end(), moved.begin(), moved.end());
    const Encoded e = encode(g, 0, 0, 2000);
    EXPECT_FALSE(decode(g, e.payload).malformed);
    BlockCodeWalker walker(e.payload.data(), e.payload.size(), (w / 8) * (h / 8),
                           BlockCoding::IFrame);
    BlockCodeRef ref;
    int motion = 0;
    while (walker.next(ref)) {
        if (ref.code < 1 || ref.code > 4) continue;
        ++motion;
        const int left = ref.block % (w / 8) * 8, top = ref.block / (w / 8) * 8;
        for (int f = 1; f <= 3; ++f) {
            const uint8_t m = e.payload[ref.dataOffset + size_t(f)];
            EXPECT_TRUE(displacedBlockInside(w, h, left, top, IFRAME_MOTION_STEPS[m & 15],
                                             IFRAME_MOTION_STEPS[m >> 4]))
                << at(ref.block) << " I" << f;
        }
    }
    EXPECT_GT(motion, (w / 8) * (h / 8) / 2);
}

TEST(IFrameEncoder, RefusesAStateOfAnotherSize) {
    const Group g = naturalGroup(32, 32, 0);
    EncoderState state;
    ASSERT_TRUE(beginFrameEncoding(state, 64, 32, g.palette.data()));
    Bytes out(15 * 32 * 32, 0xEE);
    EXPECT_EQ(encodeIFrames(state, g.pictures(), g.palette.data(), 432, levels(2000, 2000), out),
              -1);
    EXPECT_EQ(out, Bytes(15 * 32 * 32, 0xEE));
    EncoderState empty;
    EXPECT_EQ(encodeIFrames(empty, g.pictures(), g.palette.data(), 432, levels(2000, 2000), out),
              -1);
}

TEST(IFrameEncoder, RefusesPicturesOrAnOutputThatDoNotFit) {
    const Group g = naturalGroup(32, 32, 0);
    EncoderState state;
    ASSERT_TRUE(beginFrameEncoding(state, 32, 32, g.palette.data()));
    const size_t enough = maxPayloadSize(BlockCoding::IFrame, 16);
    Bytes out(enough - 1, 0xEE);
    EXPECT_EQ(encodeIFrames(state, g.pictures(), g.palette.data(), 432, levels(2000, 2000), out),
              -1);
    EXPECT_EQ(out, Bytes(enough - 1, 0xEE));
    IFrameGroup narrow = g.pictures();
    narrow.sources[2].width = 24;
    out.assign(enough, 0xEE);
    EXPECT_EQ(encodeIFrames(state, narrow, g.palette.data(), 432, levels(2000, 2000), out), -1);
    EXPECT_EQ(out, Bytes(enough, 0xEE));
    // Exactly the largest payload is room enough.
    EXPECT_GE(encodeIFrames(state, g.pictures(), g.palette.data(), 432, levels(2000, 2000), out),
              0);
}

}  // namespace
}  // namespace vyx
