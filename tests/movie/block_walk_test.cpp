/*
 * Checks the layout of block codes in a payload from both sides: write() packs codes and data with
 * BlockCodeWriter, and walk() reads them back with BlockCodeWalker. Two blocks share one code
 * byte, followed by the first block's data and then the second's. How much data a block has
 * depends on the coding, its code and sometimes its first data byte, so a block can be found only
 * by walking from the start.
 */
#include "movie/block_walk.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;

struct Block {
    int code;
    Bytes data;
};

// Starts with the largest size the block count can need, then trims to what the writer used, so
// comparisons see no spare bytes.
Bytes write(const std::vector<Block>& blocks, BlockCoding coding) {
    Bytes out(maxPayloadSize(coding, int(blocks.size())));
    BlockCodeWriter writer(out.data(), out.size());
    for (const auto& b : blocks) EXPECT_TRUE(writer.add(b.code, b.data.data(), int(b.data.size())));
    out.resize(writer.length());
    return out;
}

std::vector<BlockCodeRef> walk(const Bytes& payload, int blocks, BlockCoding coding,
                               bool* truncated = nullptr) {
    BlockCodeWalker walker(payload.data(), payload.size(), blocks, coding);
    std::vector<BlockCodeRef> refs;
    BlockCodeRef ref;
    while (walker.next(ref)) refs.push_back(ref);
    // Read after the loop, because next() returns false both at a proper end and at a cut payload;
    // this flag tells them apart.
    if (truncated) *truncated = walker.truncated();
    return refs;
}

TEST(BlockWalk, PairLayoutCodeByteThenBothBlocksData) {
    const Bytes pair = write({{15, {0xC1}}, {13, {1, 2, 3, 4}}}, BlockCoding::Detail);
    // The first block's code is the low nibble and the second's the high one: 15 and 13 give 0xDF.
    EXPECT_EQ(pair, (Bytes{0xDF, 0xC1, 1, 2, 3, 4}));
    EXPECT_EQ(write({{0, {}}, {0, {}}}, BlockCoding::IFrame), (Bytes{0x00}));
}

TEST(BlockWalk, AllKeepBaseBlocksOfA32x32Picture) {
    std::vector<Block> blocks(16, Block{15, {0xC0}});
    const Bytes payload = write(blocks, BlockCoding::Detail);
    Bytes expected;
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {0xFF, 0xC0, 0xC0});
    EXPECT_EQ(payload, expected);
    const auto refs = walk(payload, 16, BlockCoding::Detail);
    ASSERT_EQ(refs.size(), 16u);
    // Each pair takes three bytes. Block 5 is the second of pair 2, which starts at 2 x 3 = 6; its
    // data follows the code byte and block 4's single byte, at 8.
    EXPECT_EQ(refs[5].codeByteOffset, 6u);
    EXPECT_TRUE(refs[5].highNibble);
    EXPECT_EQ(refs[5].dataOffset, 8u);
    EXPECT_EQ(refs[5].dataSize, 1);
}

TEST(BlockWalk, SizesFollowTheCodesAndTheFirstDataByte) {
    // Detail: code 15 mode 0 takes two bytes, 14 takes 20, the rest 4; an odd block count
    // leaves the high nibble of the last code byte unused.
    const std::vector<Block> blocks = {{15, {0x01, 0x77}},
                                       {14, Bytes(20, 9)},
                                       {3, {1, 2, 3, 4}},
                                       {15, {0xC1}},
                                       {12, {5, 6, 7, 8}}};
    const Bytes payload = write(blocks, BlockCoding::Detail);
    EXPECT_EQ(payload.size(), 3u + 2 + 20 + 4 + 1 + 4);
    EXPECT_EQ(payload.back(), 8);
    EXPECT_EQ(payload[payload.size() - 5], 0x0C);  // last code byte: high nibble left 0

    BlockCodeWalker walker(payload.data(), payload.size(), 5, BlockCoding::Detail);
    BlockCodeRef ref;
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_TRUE(walker.next(ref));
        EXPECT_EQ(ref.block, int(i));
        EXPECT_EQ(ref.code, blocks[i].code);
        EXPECT_EQ(Bytes(payload.begin() + ref.dataOffset,
                        payload.begin() + ref.dataOffset + ref.dataSize),
                  blocks[i].data);
    }
    EXPECT_FALSE(walker.next(ref));
    EXPECT_FALSE(walker.truncated());
    EXPECT_EQ(walker.position(), payload.size());

    // I frames: code 0 has no data, 1 to 14 four bytes, 15 sixty.
    const Bytes iframes =
        write({{0, {}}, {15, Bytes(60, 1)}, {5, {1, 2, 3, 4}}}, BlockCoding::IFrame);
    const auto refs = walk(iframes, 3, BlockCoding::IFrame);
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[1].dataOffset, 1u);
    // Block 1's sixty bytes fill offsets 1 to 60, the second code byte is at 61, and block 2's
    // data starts at 62.
    EXPECT_EQ(refs[2].dataOffset, 62u);
    EXPECT_EQ(iframes.size(), 66u);
}

TEST(BlockWalk, PairsRunAcrossBlockRows) {
    // 24 x 16: three blocks a row, so blocks 2 (end of row 0) and 3 (start of row 1) share a
    // code byte.
    std::vector<Block> blocks;
    for (int k = 0; k < 6; ++k) blocks.push_back({k, {uint8_t(k), 0, 0, 0}});
    const Bytes payload = write(blocks, BlockCoding::Detail);
    const auto refs = walk(payload, 6, BlockCoding::Detail);
    ASSERT_EQ(refs.size(), 6u);
    EXPECT_EQ(refs[2].codeByteOffset, refs[3].codeByteOffset);
    // Block 3's code is the high nibble and block 2's the low one.
    EXPECT_EQ(payload[refs[2].codeByteOffset], 0x32);
}

TEST(BlockWalk, TruncatedPayloadsStopTheWalk) {
    const Bytes full =
        write({{3, {1, 2, 3, 4}}, {15, {0x00, 0x77}}, {14, Bytes(20, 1)}}, BlockCoding::Detail);
    struct Case {
        size_t cut;
        // The full payload has 28 bytes: code byte 0, block 0 at 1 to 4, block 1 at 5 and 6, code
        // byte 7, block 2 at 8 to 27. A cut at 6 splits block 1, and one at 8 leaves a code byte
        // without data.
        size_t blocksRead;
    } cases[] = {{0, 0}, {3, 0}, {5, 1}, {6, 1}, {8, 2}, {full.size() - 1, 2}, {full.size(), 3}};
    for (const auto& c : cases) {
        bool truncated = false;
        const Bytes part(full.begin(), full.begin() + c.cut);
        EXPECT_EQ(walk(part, 3, BlockCoding::Detail, &truncated).size(), c.blocksRead) << c.cut;
        EXPECT_EQ(truncated, c.blocksRead < 3) << c.cut;
    }
}

TEST(BlockWalk, WriterRefusesToOverrunItsBuffer) {
    Bytes out(5);
    BlockCodeWriter writer(out.data(), out.size());
    const Bytes data(4, 1);
    EXPECT_TRUE(writer.add(0, data.data(), 4));
    // This block would share the first code byte but still needs four data bytes, and all five are
    // taken. The refusal must leave length and count as they were.
    EXPECT_FALSE(writer.add(1, data.data(), 4));
    EXPECT_EQ(writer.length(), 5u);
    EXPECT_EQ(writer.blocks(), 1);
}

}  // namespace
}  // namespace vyx
