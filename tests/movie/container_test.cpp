/*
 * Checks the movie file format at byte level: the header in its current and legacy layouts, then
 * the chunks that follow it. Movies are built in memory, either by the writer functions or by the
 * test builders, and read back from a pointer and a length. A header read reports its own size,
 * which is where the first chunk starts; each chunk then leads to the next by its four header
 * bytes plus its length. Short input has its own status, so a caller can tell it from bad input.
 */
#include "movie/container.h"

#include <gtest/gtest.h>

#include "tests/movie_builder.h"

namespace vyx {
namespace {

using test::appendChunk;
using test::currentMovie;
using test::legacyMovie;

TEST(MovieHeader, WriterProducesTheCurrentLayoutByteForByte) {
    const auto palette = test::rampPalette();
    MemoryOutput out;
    ASSERT_TRUE(writeMovieHeader(out, 96, 64, 300, palette.data()));
    ASSERT_EQ(out.bytes.size(), CURRENT_HEADER_SIZE);
    // Numbers are little-endian. The first word is 0x8000, whose set bit 15 marks the current
    // layout, and the frame count 0x2C 0x01 is 44 + 256 = 300.
    const std::vector<uint8_t> start = {0x00, 0x80, 96, 0, 0, 0, 64, 0, 0, 0, 0x2C, 0x01, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.begin() + 14), start);
    EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + 14, out.bytes.end()), palette);

    MovieHeader h;
    ASSERT_EQ(readMovieHeader(out.bytes.data(), out.bytes.size(), h), HeaderStatus::Ok);
    EXPECT_EQ(h.layout, HeaderLayout::Current);
    EXPECT_EQ(h.width, 96);
    EXPECT_EQ(h.height, 64);
    EXPECT_EQ(h.frameCount, 300);
    EXPECT_EQ(h.size, CURRENT_HEADER_SIZE);
    EXPECT_EQ(std::vector<uint8_t>(h.palette, h.palette + PALETTE_SIZE), palette);
}

TEST(MovieHeader, LegacyLayouts) {
    // Word 0: 320 x 200, no size fields, palette at offset 2, then the frame count.
    auto zero = legacyMovie(0, 0, 0, 17);
    // The same header object is filled again by the second read below, so each read has to
    // overwrite what the last one left.
    MovieHeader h;
    ASSERT_EQ(readMovieHeader(zero.data(), zero.size(), h), HeaderStatus::Ok);
    EXPECT_EQ(h.layout, HeaderLayout::Legacy);
    EXPECT_EQ(h.width, 320);
    EXPECT_EQ(h.height, 200);
    EXPECT_EQ(h.frameCount, 17);
    EXPECT_EQ(h.size, 2u + 768 + 4);
    EXPECT_EQ(h.palette[3], 1);  // entry 1 of the ramp palette starts at offset 2 + 3

    // Any other word with bit 15 clear: width and height follow the word.
    auto sized = legacyMovie(0x0001, 64, 48, 5);
    ASSERT_EQ(readMovieHeader(sized.data(), sized.size(), h), HeaderStatus::Ok);
    EXPECT_EQ(h.layout, HeaderLayout::Legacy);
    EXPECT_EQ(h.width, 64);
    EXPECT_EQ(h.height, 48);
    EXPECT_EQ(h.frameCount, 5);
    EXPECT_EQ(h.size, 2u + 8 + 768 + 4);
}

TEST(MovieHeader, ShortDataNeedsMore) {
    const auto current = currentMovie(32, 32, 1);
    const auto legacy = legacyMovie(3, 32, 32, 1);
    MovieHeader h;
    // The lengths stop inside the first word, right after it, one byte before the frame count ends
    // at 14, and one byte before the palette ends.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(13), CURRENT_HEADER_SIZE - 1})
        EXPECT_EQ(readMovieHeader(current.data(), n, h), HeaderStatus::NeedMoreData) << n;
    // Five bytes hold the word and only three of the width's four bytes.
    for (size_t n : {size_t(5), legacy.size() - 1})
        EXPECT_EQ(readMovieHeader(legacy.data(), n, h), HeaderStatus::NeedMoreData) << n;
}

TEST(MovieHeader, SizesTheDecoderCannotHandle) {
    struct Case {
        int32_t w, h;
        // Current movies need positive multiples of 32. 40 is a multiple of 8 only, while 672 = 21
        // x 32 fails for being too large. INT32_MIN is a multiple of 32 as well, so it must be
        // caught by its sign.
        HeaderStatus expected;
    } cases[] = {
        {32, 32, HeaderStatus::Ok},
        {640, 640, HeaderStatus::Ok},
        {96, 64, HeaderStatus::Ok},
        {0, 64, HeaderStatus::BadSize},
        {-32, 64, HeaderStatus::BadSize},
        {100, 64, HeaderStatus::BadSize},
        {96, 40, HeaderStatus::BadSize},
        {672, 64, HeaderStatus::BadSize},
        {INT32_MIN, 32, HeaderStatus::BadSize},
    };
    for (const auto& c : cases) {
        auto m = currentMovie(c.w, c.h, 1);
        MovieHeader h;
        EXPECT_EQ(readMovieHeader(m.data(), m.size(), h), c.expected) << c.w << " x " << c.h;
    }
    // The legacy layout needs only multiples of 8.
    auto legacy = legacyMovie(1, 40, 200, 1);
    // A size of 40 passes here although 96 x 40 was refused above; 44 is not a multiple of 8.
    MovieHeader h;
    EXPECT_EQ(readMovieHeader(legacy.data(), legacy.size(), h), HeaderStatus::Ok);
    legacy = legacyMovie(1, 44, 200, 1);
    EXPECT_EQ(readMovieHeader(legacy.data(), legacy.size(), h), HeaderStatus::BadSize);
}

TEST(MovieHeaderReader, FieldsInTheOrderOfEachLayout) {
    using F = HeaderField;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<HeaderField, size_t>> fields;
    } cases[] = {
        {"current",
         currentMovie(32, 32, 1),
         {{F::Word, 2}, {F::Size, 8}, {F::FrameCount, 4}, {F::Palette, 768}}},
        {"legacy, word 0",
         legacyMovie(0, 0, 0, 1),
         {{F::Word, 2}, {F::Palette, 768}, {F::FrameCount, 4}}},
        {"legacy with a size",
         legacyMovie(1, 16, 16, 1),
         {{F::Word, 2}, {F::Size, 8}, {F::Palette, 768}, {F::FrameCount, 4}}},
    };
    for (const auto& c : cases) {
        MovieHeaderReader reader;
        std::vector<std::pair<HeaderField, size_t>> fields;
        while (!reader.complete()) {
            // Field and size are noted before take(), which moves the reader on to the next field.
            fields.emplace_back(reader.next(), reader.nextSize());
            // header().size counts the bytes taken so far, so it is also the offset of the field
            // to hand over next.
            reader.take(c.bytes.data() + reader.header().size);
        }
        EXPECT_EQ(fields, c.fields) << c.name;
        EXPECT_EQ(reader.header().size, c.bytes.size()) << c.name;
        EXPECT_EQ(reader.nextSize(), 0u) << c.name;
    }
}

TEST(Chunks, WriterPacksTagAndLengthLittleEndian) {
    MemoryOutput out;
    const uint8_t payload[3] = {7, 8, 9};
    ASSERT_TRUE(writeChunk(out, DETAIL_CHUNK, payload, 3));
    // The length fills the low 24 bits and the tag the top byte: 0x84000003 is stored as 3, 0, 0,
    // 0x84.
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{3, 0, 0, 0x84, 7, 8, 9}));

    out.bytes.clear();
    // A null payload is accepted when the length is 0.
    ASSERT_TRUE(writeChunk(out, PALETTE_CHUNK, nullptr, 0));
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0, 0, 0, 0x01}));

    // A length needing more than 24 bits would corrupt the tag: refused, nothing written.
    out.bytes.clear();
    // The payload array has just three bytes, so the length must be refused before any of it is
    // read. The largest length that fits is 0xFFFFFF.
    EXPECT_FALSE(writeChunk(out, BASE_CHUNK, payload, 1u << 24));
    EXPECT_TRUE(out.bytes.empty());
}

TEST(Chunks, SequenceWithZeroLengthUnknownTagAndTruncatedEnd) {
    auto m = currentMovie(32, 32, 1);
    appendChunk(m, BASE_CHUNK, std::vector<uint8_t>(20, 1));
    appendChunk(m, 0x83, {1, 2, 3});
    appendChunk(m, MIDI_CHUNK, {});
    appendChunk(m, DETAIL_CHUNK, std::vector<uint8_t>(24, 0xC0));
    m.erase(m.end() - 4, m.end());  // cut the last payload short

    struct Expected {
        uint8_t tag;
        uint32_t length;
        ChunkStatus status;
    } expected[] = {{BASE_CHUNK, 20, ChunkStatus::Chunk},
                    {0x83, 3, ChunkStatus::Chunk},
                    {MIDI_CHUNK, 0, ChunkStatus::Chunk},
                    {DETAIL_CHUNK, 24, ChunkStatus::Truncated}};
    size_t offset = CURRENT_HEADER_SIZE;
    for (const auto& e : expected) {
        ChunkView c;
        // A truncated chunk still gets its tag, declared length and payload pointer, as its four
        // header bytes are all there.
        ASSERT_EQ(readChunkAt(m.data(), m.size(), offset, c), e.status);
        EXPECT_EQ(c.tag, e.tag);
        EXPECT_EQ(c.length, e.length);
        EXPECT_EQ(c.offset, offset);
        EXPECT_EQ(c.payload, m.data() + offset + 4);
        // Steps by the declared length, so an unknown tag is passed over like a known one and an
        // empty chunk moves on by four bytes.
        offset += 4 + c.length;
    }
    ChunkView c;
    // The chunks before the last take 4 + 20, 4 + 3 and 4 + 0 bytes, which leads straight to the
    // cut detail chunk. Of its 24 bytes, 20 remain.
    EXPECT_EQ(readChunkAt(m.data(), m.size(), CURRENT_HEADER_SIZE + 24 + 7 + 4, c),
              ChunkStatus::Truncated);
    EXPECT_EQ(c.available, 20u);

    // Fewer than four bytes left: a truncated chunk header.
    EXPECT_EQ(readChunkAt(m.data(), m.size(), m.size() - 2, c), ChunkStatus::Truncated);
    EXPECT_FALSE(c.headerComplete);
    // An offset exactly at the end is a proper end, not a truncation.
    EXPECT_EQ(readChunkAt(m.data(), m.size(), m.size(), c), ChunkStatus::End);
}

TEST(Chunks, TagNames) {
    EXPECT_STREQ(chunkTagName(0x80), "base chunk");
    EXPECT_STREQ(chunkTagName(0x81), "held detail chunk");
    EXPECT_STREQ(chunkTagName(0x82), "I-frame chunk");
    EXPECT_STREQ(chunkTagName(0x84), "detail chunk");
    EXPECT_STREQ(chunkTagName(0x00), "legacy frame chunk");
    EXPECT_STREQ(chunkTagName(0x01), "palette chunk");
    EXPECT_STREQ(chunkTagName(0x04), "sound sample chunk");
    // 0x83 lies between known tags, so a name must not be chosen by range.
    EXPECT_STREQ(chunkTagName(0x83), "unknown chunk");
}

TEST(Palette, DistinctEntries) {
    EXPECT_EQ(distinctPaletteEntries(test::rampPalette().data()), 256);
    std::vector<uint8_t> grey(PALETTE_SIZE, 0);
    EXPECT_EQ(distinctPaletteEntries(grey.data()), 1);
    // Index 767 is 3 x 255 + 2. A difference in one channel is enough to make an entry distinct.
    grey[767] = 1;  // blue of the last entry
    EXPECT_EQ(distinctPaletteEntries(grey.data()), 2);
}

}  // namespace
}  // namespace vyx
