/*
 * Checks that the detail encoder's payload decodes to the picture the encoder reports, and that
 * leftover budget goes to the worst blocks first. The small tests pin two helpers: picking the
 * largest error, and swapping one block's code inside a packed payload. Except for the refusal
 * test, the encoder tests go through Coder::run, which encodes, decodes the result and compares
 * the pictures. blocksOf then splits the payload into blocks, so they compare equal even when
 * their offsets moved. A run with budget 0 gives the pass-1 result, which plainRefinement takes as
 * its starting point to predict pass 2.
 */
#include "encoder/detail_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "encoder/block_replace.h"
#include "encoder/encoder_state.h"
#include "encoder/refine_block.h"
#include "movie/block_walk.h"
#include "movie/format_tables.h"
#include "tests/encoder/detail_pictures.h"
#include "tests/movie/block_helpers.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Px;

// ---- findWorstBlock

TEST(FindWorstBlock, LargestEntryFirstInRasterOrder) {
    // An all-zero map still yields block 0 with error 0, so a caller has to test the error, not
    // the block. The large entry 12484800 equals 64 x 3 x 255 x 255, the squared error of an 8 x 8
    // block that is off by 255 in every channel.
    struct Case {
        std::string name;
        std::vector<int32_t> errors;  // 32 x 16: 8 blocks
        int block;
        int32_t error;
    } cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {"one entry", {0, 0, 0, 0, 0, 9, 0, 0}, 5, 9},
        {"equal largest: the earlier", {1, 7, 3, 7, 0, 7, 2, 0}, 1, 7},
        {"last block", {1, 2, 3, 4, 5, 6, 7, 8}, 7, 8},
        {"first block", {12484800, 2, 3, 4, 5, 6, 7, 8}, 0, 12484800},
    };
    for (const Case& c : cases) {
        const WorstBlock w = findWorstBlock(c.errors);
        EXPECT_EQ(w.block, c.block) << c.name;
        EXPECT_EQ(w.error, c.error) << c.name;
    }
}

// ---- replaceBlockCode

TEST(ReplaceBlockCode, ReplacesOneBlockInPlace) {
    // Blocks: 0 code 15 (0xC1), 1 code 13 (4 bytes), 2 code 15 mode 0 (2 bytes), 3 code 2
    // (4 bytes), 4 code 15 (0x45), 5 code 14 (20 bytes).
    Bytes fourteen(20);
    // Distinct values, 0xA0 to 0xB3 here and 0 to 19 in the replacement, make a shifted, lost or
    // doubled byte show up in the comparison.
    for (int i = 0; i < 20; ++i) fourteen[size_t(i)] = uint8_t(0xA0 + i);
    // One code byte precedes the data of two blocks, with the first block's code in the low
    // nibble: 0xDF is code 15 for block 0 and code 13 for block 1, followed by 0xC1 and then 1 2 3
    // 4.
    const Bytes head = {0xDF, 0xC1, 1, 2, 3, 4, 0x2F, 0x03, 0x77, 5, 6, 7, 8, 0xEF, 0x45};
    Bytes payload = head;
    payload.insert(payload.end(), fourteen.begin(), fourteen.end());

    Bytes fresh(20);
    for (int i = 0; i < 20; ++i) fresh[size_t(i)] = uint8_t(i);
    struct Case {
        std::string name;
        int block;
        Bytes expected;
    } cases[] = {
        {"first of a pair, one byte replaced", 0,
         [&] {
             // Only the low nibble changes, 0xDF to 0xDE, so block 1 keeps its code 13. The copy
             // resumes at head + 2, which drops the old 0xC1; the payload grows from 35 to 54
             // bytes.
             Bytes e = {0xDE};
             e.insert(e.end(), fresh.begin(), fresh.end());
             e.insert(e.end(), head.begin() + 2, head.end());
             e.insert(e.end(), fourteen.begin(), fourteen.end());
             return e;
         }()},
        {"second of a pair, after its partner's data", 1,
         [&] {
             // The high nibble changes, 0xDF to 0xEF. Block 0's 0xC1 stays in front of the new
             // bytes, and resuming at head + 6 drops the old 1 2 3 4.
             Bytes e = {0xEF, 0xC1};
             e.insert(e.end(), fresh.begin(), fresh.end());
             e.insert(e.end(), head.begin() + 6, head.end());
             e.insert(e.end(), fourteen.begin(), fourteen.end());
             return e;
         }()},
        {"two-byte displaced copy", 2,
         [&] {
             // The low nibble of 0x2F becomes E. Resuming at head + 9 skips 0x03 and 0x77, so
             // block 3's data 5 6 7 8 directly follows the new bytes.
             Bytes e(head.begin(), head.begin() + 7);
             e[6] = 0x2E;
             e.insert(e.end(), fresh.begin(), fresh.end());
             e.insert(e.end(), head.begin() + 9, head.end());
             e.insert(e.end(), fourteen.begin(), fourteen.end());
             return e;
         }()},
        {"last block, same size", 5,
         [&] {
             // Block 5 already has code 14 and 20 bytes of data, so the code byte 0xEF stays and
             // nothing moves.
             Bytes e = head;
             e.insert(e.end(), fresh.begin(), fresh.end());
             return e;
         }()},
    };
    for (const Case& c : cases) {
        // Each case starts from a new copy because the replacement edits the buffer in place. The
        // vector's size is the capacity, while length counts the payload bytes in use.
        Bytes buffer = payload;
        buffer.resize(200, 0x55);
        size_t length = payload.size();
        ASSERT_TRUE(replaceBlockCode(buffer, length, 6, BlockCoding::Detail, c.block, 14, fresh))
            << c.name;
        // Only the first length bytes are compared; what lies behind them is spare room.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + long(length)), c.expected) << c.name;
    }
    // Refused, payload untouched: a block past the walk, or no room (19 more bytes needed, 18
    // spare).
    Bytes buffer = payload;
    // Swapping block 0's single byte for 20 needs 35 + 19 = 54 bytes, and this buffer has 53, one
    // short.
    buffer.resize(payload.size() + 18, 0x55);
    const Bytes before = buffer;
    size_t length = payload.size();
    EXPECT_FALSE(replaceBlockCode(buffer, length, 6, BlockCoding::Detail, 6, 14, fresh));
    EXPECT_FALSE(replaceBlockCode(buffer, length, 6, BlockCoding::Detail, 0, 14, fresh));
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(length, payload.size());
}

TEST(ReplaceBlockCode, IFramePayloads) {
    // Two blocks of code 0 (no data), then code 5 and code 0: 0x00, 0x05, d d d d.
    Bytes buffer = {0x00, 0x05, 9, 9, 9, 9};
    // The replacement adds 60 bytes to a payload of 6, so 66 of these 100 are used.
    buffer.resize(100);
    size_t length = 6;
    Bytes sixty(60, 0x3C);
    ASSERT_TRUE(replaceBlockCode(buffer, length, 4, BlockCoding::IFrame, 1, 15, sixty));
    // Block 1 owns the high nibble, so 0x00 becomes 0xF0. Block 0 has no data, which puts the 60
    // bytes right behind the code byte and ahead of the next pair.
    Bytes expected = {0xF0};
    expected.insert(expected.end(), sixty.begin(), sixty.end());
    expected.insert(expected.end(), {0x05, 9, 9, 9, 9});
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + long(length)), expected);
}

// ---- encodeDetailLayer

struct Coder {
    int W, H;
    Bytes palette = test::fixedPalette();
    std::unique_ptr<PaletteDistances> distances = std::make_unique<PaletteDistances>();
    // Members are initialised in declaration order, so the palette and the table both exist by the
    // time the body fills the distances.
    Coder(int w, int h) : W(w), H(h) { fillPaletteDistances(*distances, palette.data()); }

    struct Result {
        Bytes payload, picture;
        std::vector<int32_t> errors;
    };
    Result run(const Bytes& source, const Bytes& previous, const Bytes& base, int32_t budget,
               int32_t acdLevel = 20000, int32_t improveLevel = 2000) {
        Result r;
        r.payload.assign(size_t(W) * H * 3, 0xEE);
        // The encoder gets this copy as its picture and overwrites it with what the payload
        // reproduces, so the caller's source stays intact for further runs.
        r.picture = source;
        r.errors.assign(size_t(W / 8) * (H / 8), -1);
        const int32_t n = encodeDetailLayer(
            {{r.picture.data(), W, H}, {previous.data(), W, H}, {base.data(), W, H}},
            palette.data(), *distances, r.errors, budget,
            {.acd = acdLevel, .ioffset = 2000, .improve = improveLevel}, r.payload);
        EXPECT_GE(n, 0);
        r.payload.resize(size_t(n));
        // The player: frame B holds the enlarged base and is rewritten by the payload.
        Bytes player = base;
        bool malformed = false;
        const RgbPicture frameB{player.data(), W, H};
        // The return value must equal the payload size: a decoder that stops early, or an encoder
        // that leaves trailing bytes, fails here.
        EXPECT_EQ(decodeDetailChunk(r.payload, frameB, {previous.data(), W, H}, frameB,
                                    palette.data(), &malformed),
                  r.payload.size());
        EXPECT_FALSE(malformed);
        // Encoder and player must agree byte for byte, since the encoder reports its own result as
        // the decoded picture.
        EXPECT_EQ(player, r.picture);
        return r;
    }
};

// Codes of a payload, block by block.
std::vector<std::pair<int, Bytes>> blocksOf(const Bytes& payload, int blockCount) {
    std::vector<std::pair<int, Bytes>> out;
    BlockCodeWalker walker(payload.data(), payload.size(), blockCount, BlockCoding::Detail);
    BlockCodeRef ref;
    while (walker.next(ref))
        out.push_back({ref.code, Bytes(payload.begin() + long(ref.dataOffset),
                                       payload.begin() + long(ref.dataOffset) + ref.dataSize)});
    EXPECT_EQ(int(out.size()), blockCount);
    // After the last block the walker must stand exactly at the end, so no stray bytes follow the
    // final block's data.
    EXPECT_EQ(walker.position(), payload.size());
    return out;
}

Bytes flatPicture(int W, int H, Px colour) {
    Bytes p(size_t(W) * H * 3);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(colour[i % 3]);
    return p;
}

TEST(EncodeDetailLayer, SourceEqualToThePreviousPictureCostsOneAndAHalfBytesABlock) {
    const int W = 64, H = 32;
    Coder coder(W, H);
    const Bytes previous = samples::syntheticFrame(W, H, 4);
    // The base matches in the left half of the picture only.
    Bytes base = test::enlargedBaseOf(previous, W, H, coder.palette.data());
    // W * 3 / 2 is 96 bytes, or 32 pixels, so block columns 0 to 3 match the base exactly.
    for (int y = 0; y < H; ++y)
        std::copy_n(previous.begin() + y * W * 3, W * 3 / 2, base.begin() + y * W * 3);
    const auto r = coder.run(previous, previous, base, 100000, 0, 0);
    // Each of the 32 blocks takes half a code byte and one data byte, 48 in all. The budget of
    // 100000 adds nothing because no block has an error left.
    EXPECT_EQ(r.payload.size(), size_t(32 * 3 / 2));
    const auto blocks = blocksOf(r.payload, 32);
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(blocks[size_t(k)].first, 15) << k;
        // In the left half the base and the previous picture both match exactly, and 0xC0, the
        // base, wins that tie. The right half can only match the previous picture, 0xC1.
        EXPECT_EQ(blocks[size_t(k)].second, Bytes{uint8_t(k % 8 < 4 ? 0xC0 : 0xC1)}) << k;
        EXPECT_EQ(r.errors[size_t(k)], 0) << k;
    }
    EXPECT_EQ(r.picture, previous);
}

TEST(EncodeDetailLayer, ThirtyTwoSquareAllBase) {
    Coder coder(32, 32);
    const Bytes picture = samples::syntheticFrame(32, 32, 1);
    const auto r = coder.run(picture, flatPicture(32, 32, {0, 0, 0}), picture, 1000);
    Bytes expected;
    // Sixteen blocks make eight pairs: 0xFF holds code 15 twice, then comes one 0xC0 for each
    // block.
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {0xFF, 0xC0, 0xC0});
    EXPECT_EQ(r.payload, expected);
}

TEST(EncodeDetailLayer, EqualWorstErrorsRefineTheEarlierBlockFirst) {
    // Black previous picture and base; blocks 9 and 6 of a 32 x 32 picture hold the same noise,
    // every other block is black. Both blocks keep the same pass-1 code and error; the budget
    // allows one refinement, which goes to block 6.
    const int W = 32, H = 32;
    Coder coder(W, H);
    const Bytes black = flatPicture(W, H, {0, 0, 0});
    Bytes source = black;
    for (int k : {6, 9}) {
        const RgbBlock noise = test::extremeBlock(42, 40, 200);
        storeBlock({source.data(), W, H}, k % 4, k / 4, noise);
    }
    const auto pass1 = coder.run(source, black, black, 0);
    ASSERT_EQ(pass1.errors[6], pass1.errors[9]);
    // The error has to exceed the default improve level of 2000, or pass 2 would stop before
    // refining either block.
    ASSERT_GT(pass1.errors[6], 2000);
    const auto blocks1 = blocksOf(pass1.payload, 16);
    ASSERT_EQ(blocks1[6], blocks1[9]);

    // One byte above the pass-1 size lets the length test succeed once. The 20-byte replacement
    // then uses up that byte, so block 9 is never reached.
    const auto r = coder.run(source, black, black, int32_t(pass1.payload.size()) + 1);
    const auto blocks = blocksOf(r.payload, 16);
    EXPECT_EQ(blocks[6].first, 14);
    EXPECT_EQ(blocks[9], blocks1[9]);
    EXPECT_EQ(r.errors[6], 0);
    EXPECT_EQ(r.errors[9], pass1.errors[9]);
    EXPECT_EQ(r.payload.size(), pass1.payload.size() + 20 - blocks1[6].second.size());
}

// Pass 2 written out plainly: block list in, block list out.
std::vector<std::pair<int, Bytes>> plainRefinement(std::vector<std::pair<int, Bytes>> blocks,
                                                   std::vector<int32_t> errors, const Coder& coder,
                                                   const Bytes& source, const Bytes& previous,
                                                   int32_t budget, int32_t improveLevel) {
    auto length = [&] {
        // Two codes share a byte, rounded up for an odd block count; the data bytes of each block
        // come on top.
        size_t n = (blocks.size() + 1) / 2;
        for (const auto& b : blocks) n += b.second.size();
        return int64_t(n);
    };
    while (length() < budget) {
        int k = 0;
        // The strict comparison keeps the earlier block on ties: errors 1, 7, 3, 7 pick block 1
        // first and, once that is zeroed, block 3.
        for (int i = 1; i < int(errors.size()); ++i)
            if (errors[size_t(i)] > errors[size_t(k)]) k = i;
        const int32_t e = errors[size_t(k)];
        // The test for zero matters when improveLevel is 0: without it, a map of zeros would keep
        // picking block 0 and the loop would not end while budget remains.
        if (e <= 0 || e < improveLevel) break;
        RgbBlock S, A;
        const int W = coder.W, H = coder.H;
        loadBlock({source.data(), W, H}, k % (W / 8), k / (W / 8), S);
        loadBlock({previous.data(), W, H}, k % (W / 8), k / (W / 8), A);
        uint8_t bytes[20];
        if (refineBlock(*coder.distances, bytes, S, A, coder.palette.data(), e))
            blocks[size_t(k)] = {14, Bytes(bytes, bytes + 20)};
        // Cleared even when refineBlock declines and the old code stays, so a block is tried at
        // most once and the loop moves on.
        errors[size_t(k)] = 0;
    }
    return blocks;
}

TEST(EncodeDetailLayer, RefinementSpendsTheBudgetWorstFirst) {
    const int W = 64, H = 64;
    Coder coder(W, H);
    const Bytes source = samples::syntheticFrame(W, H, 8);
    const Bytes previous = samples::syntheticFrame(W, H, 6);
    const Bytes base = test::enlargedBaseOf(source, W, H, coder.palette.data());
    const auto pass1 = coder.run(source, previous, base, 0);
    const int32_t p1 = int32_t(pass1.payload.size());
    const auto blocks1 = blocksOf(pass1.payload, 64);
    // A budget at or below zero, or already used up by pass 1, refines nothing.
    for (int32_t budget : {-100000, -1, p1 - 1, p1}) {
        const auto r = coder.run(source, previous, base, budget);
        EXPECT_EQ(r.payload, pass1.payload) << budget;
        EXPECT_EQ(r.errors, pass1.errors) << budget;
    }
    struct Levels {
        int32_t improve;
    } levels[] = {{0}, {2000}, {30000}};
    for (const Levels& l : levels)
        for (int32_t extra : {1, 7, 19, 20, 50, 333, 2000, 100000}) {
            const int32_t budget = p1 + extra;
            const auto r = coder.run(source, previous, base, budget, 20000, l.improve);
            // Starting from blocks1 relies on pass 1 giving the same result whatever the budget or
            // improve level.
            const auto expected =
                plainRefinement(blocks1, pass1.errors, coder, source, previous, budget, l.improve);
            EXPECT_EQ(blocksOf(r.payload, 64), expected) << budget << " " << l.improve;
            // The test comes before each refinement: at most 19 bytes over.
            EXPECT_LE(int32_t(r.payload.size()), budget + 19) << budget;
            // Ending below budget means the error level stopped the loop. With an improve level of
            // 0, that leaves only zero entries.
            if (int32_t(r.payload.size()) < budget) {
                for (int32_t e : r.errors) EXPECT_TRUE(e == 0 || e < l.improve) << budget;
            }
        }
}

TEST(EncodeDetailLayer, RefusesPicturesMapOrOutputThatDoNotFit) {
    const int W = 32, H = 16;
    Coder coder(W, H);
    Bytes source = samples::syntheticFrame(W, H, 2);
    const Bytes original = source;
    const Bytes previous = samples::syntheticFrame(W, H, 1);
    const Bytes base = test::enlargedBaseOf(source, W, H, coder.palette.data());
    const size_t enough = maxPayloadSize(BlockCoding::Detail, 8);
    const struct {
        std::string name;
        int baseWidth;
        size_t errors, out;
    } cases[] = {{"base of another size", W - 8, 8, enough},
                 {"error map too short", W, 7, enough},
                 {"output too short", W, 8, enough - 1}};
    for (const auto& c : cases) {
        // The -1 and 0xEE fills, and the copy of the source, reveal any write made before the
        // refusal. The large budget and zero levels leave plenty of work to do if a size check
        // were passed over.
        std::vector<int32_t> errors(c.errors, -1);
        Bytes out(c.out, 0xEE);
        EXPECT_EQ(
            encodeDetailLayer(
                {{source.data(), W, H}, {previous.data(), W, H}, {base.data(), c.baseWidth, H}},
                coder.palette.data(), *coder.distances, errors, 100000,
                {.acd = 0, .ioffset = 0, .improve = 0}, out),
            -1)
            << c.name;
        EXPECT_EQ(out, Bytes(c.out, 0xEE)) << c.name;
        EXPECT_EQ(errors, std::vector<int32_t>(c.errors, -1)) << c.name;
        EXPECT_EQ(source, original) << c.name;
    }
}

}  // namespace
}  // namespace vyx
