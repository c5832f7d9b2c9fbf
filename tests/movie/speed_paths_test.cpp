// The decoder's vector paths against their plain forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "movie/allocation.h"
#include "movie/byte_ops.h"
#include "movie/detail_blocks.h"
#include "movie/format_tables.h"
#include "movie/frame_decoder.h"
#include "movie/iframe_blocks.h"
#include "movie/resample.h"
#include "movie/stream_parser.h"
#include "samples/synthetic_movie.h"

namespace vyx {
namespace {

// The vector copy is held against the plain copy, and the plain copy against the definition, pixel
// by pixel. The second check is needed because two forms that share a mistake would still agree
// with each other.
TEST(DisplayConversion, VectorCopyEqualsThePlainCopy) {
    std::mt19937 random(7);
    // The counts sit on both sides of register widths in bytes: 5 and 6 pixels are 15 and 18
    // bytes, 10 and 11 are 30 and 33, and 63 to 65 are 189, 192 and 195. Zero pixels must write
    // nothing, and the last count is a whole 320 x 256 picture.
    for (size_t pixels : {0, 1, 5, 6, 7, 10, 11, 16, 63, 64, 65, 320 * 256}) {
        std::vector<uint8_t> in(3 * pixels + 16);
        for (uint8_t& v : in) v = uint8_t(random());
        // The guard bytes after the picture must stay as they are.
        std::vector<uint8_t> fast(in.size(), 0xA5), plain(in.size(), 0xA5);
        copySwappingRedBlue(in.data(), fast.data(), pixels);
        plainCopySwappingRedBlue(in.data(), plain.data(), pixels);
        ASSERT_EQ(fast, plain) << pixels;
        for (size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(fast[3 * i], in[3 * i + 2]);
            ASSERT_EQ(fast[3 * i + 1], in[3 * i + 1]);
            ASSERT_EQ(fast[3 * i + 2], in[3 * i]);
        }
        // Comparing the two outputs can't show a write past the end that both forms make alike, so
        // the 16 guard bytes are checked against their fill value as well.
        for (size_t i = 3 * pixels; i < fast.size(); ++i) ASSERT_EQ(fast[i], 0xA5) << pixels;
    }
}

TEST(ByteAverage, VectorAverageEqualsThePlainAverage) {
    std::mt19937 random(11);
    // Lengths of 15, 16, 17 and 31 bytes exercise the tail after the last full group of 16, and
    // 1000 leaves a tail of 8. 192 is the size of one 8 x 8 block of three-byte pixels.
    for (size_t bytes : {0, 1, 15, 16, 17, 31, 192, 1000}) {
        std::vector<uint8_t> a(bytes), b(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            a[i] = uint8_t(random());
            // One byte in four pairs with its complement, so the sum is 255 and the average must
            // be 127; an average that rounds up, as the common byte-average instruction does,
            // would give 128. The next byte in four has equal inputs, which must come back
            // unchanged. The rest are random.
            b[i] = uint8_t(i % 4 == 0 ? 255 - a[i] : i % 4 == 1 ? a[i] : random());
        }
        std::vector<uint8_t> fast(bytes), plain(bytes);
        averageBytes(a.data(), b.data(), fast.data(), bytes);
        plainAverageBytes(a.data(), b.data(), plain.data(), bytes);
        ASSERT_EQ(fast, plain) << bytes;
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(plain[i], (a[i] + b[i]) >> 1);
        // In place, over the first input.
        averageBytes(a.data(), b.data(), a.data(), bytes);
        // The in-place call has replaced a, so this has to come after the formula check above,
        // which still reads the original inputs.
        ASSERT_EQ(a, plain) << bytes;
    }
}

// Refuses a request of whatever size, so the null result below comes from the filter and not from
// a shortage of memory.
bool refuseAll(size_t) { return false; }

// Below a megabyte plain calloc; from a megabyte on huge-page blocks: zero-filled either way, as
// large as asked, freed by a ByteBuffer, and refused by an allocation filter.
TEST(PictureBytes, ZeroFilledWritableAndFilteredAtEverySize) {
    for (size_t bytes : {size_t(1), size_t(4096), size_t(1) << 20, (size_t(1) << 20) + 3,
                         size_t(4) << 20, (size_t(5) << 20) + 12345}) {
        ByteBuffer buffer(allocatePictureBytes(bytes));
        ASSERT_NE(buffer, nullptr) << bytes;
        // Every 999th byte is sampled, which lands several times in each 4096-byte stretch. The
        // last byte has its own check because the stride can step over it.
        for (size_t i = 0; i < bytes; i += 999) ASSERT_EQ(buffer[i], 0) << bytes << " " << i;
        ASSERT_EQ(buffer[bytes - 1], 0);
        // Writing the full length shows that the block is as large as asked. It also leaves
        // non-zero bytes behind, so a later round that gets the same memory again would notice if
        // it were not cleared.
        std::memset(buffer.get(), 0xA5, bytes);
        setAllocationFilter(refuseAll);
        // This must stay an EXPECT: a failing ASSERT would return from the test before the filter
        // is removed, and the filter outlives this test's variables, so later allocations in the
        // process would be refused too.
        EXPECT_EQ(allocatePictureBytes(bytes), nullptr) << bytes;
        setAllocationFilter(nullptr);
    }
}

TEST(ByteBrightening, VectorBrighteningEqualsTheFormulaForEveryStep) {
    std::mt19937 random(13);
    for (int step = -64; step <= 64; ++step)
        for (int bytes : {0, 7, 16, 31, 192, 256}) {
            std::vector<uint8_t> from(static_cast<size_t>(bytes));
            // A length of 256 holds each byte value once, so together with the outer loop every
            // pair of value and step is tested. The shorter lengths use random bytes and are there
            // for the tails.
            for (int i = 0; i < bytes; ++i) from[size_t(i)] = uint8_t(bytes == 256 ? i : random());
            std::vector<uint8_t> fast(from.size()), plain(from.size());
            brightenBytes(from.data(), fast.data(), bytes, step);
            plainBrightenBytes(from.data(), plain.data(), bytes, step);
            ASSERT_EQ(fast, plain) << step << " " << bytes;
            for (int i = 0; i < bytes; ++i) {
                const int v = from[size_t(i)];
                // The change grows with the value's top three bits: with step 10, 200 becomes 200
                // + 6 * 10 = 260 and is held at 255, while values below 32 never change. The
                // product reaches 7 * 64 = 448 in either direction, so it doesn't fit in a byte
                // and must be clamped only after the sum.
                ASSERT_EQ(plain[size_t(i)], std::clamp(v + (v >> 5) * step, 0, 255)) << step;
            }
            brightenBytes(from.data(), from.data(), bytes, step);  // in place
            ASSERT_EQ(from, plain) << step << " " << bytes;
        }
}

TEST(ByteBrightening, BlockRowsEqualThePlainRowsForEveryStep) {
    std::mt19937 random(17);
    const size_t fromStride = 40, toStride = 27;  // rows apart by more than their 24 bytes
    std::vector<uint8_t> from(8 * fromStride);
    for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i < 256 ? i : random());
    for (int step = -64; step <= 64; ++step) {
        std::vector<uint8_t> fast(8 * toStride, 0xA5), plain(fast);
        // Reading starts one byte into the buffer, so the rows are not aligned. The last byte read
        // is 1 + 7 * 40 + 23 = 304, inside the 320 available. On the output side 3 bytes follow
        // each row, the last row included, and must keep their fill.
        brightenBlockRows(from.data() + 1, fromStride, fast.data(), toStride, step);
        plainBrightenBlockRows(from.data() + 1, fromStride, plain.data(), toStride, step);
        ASSERT_EQ(fast, plain) << step;  // the bytes between the rows untouched as well
        for (int r = 0; r < 8; ++r)
            for (int i = 0; i < 24; ++i) {
                const int v = from[1 + r * fromStride + size_t(i)];
                ASSERT_EQ(plain[r * toStride + size_t(i)], std::clamp(v + (v >> 5) * step, 0, 255));
            }
    }
}

TEST(Enlargement, OnePassFromTheIndexPictureEqualsTheLookUpAndTheFourDoublings) {
    std::mt19937 random(29);
    for (const auto& [W, H] : {std::pair{32, 32}, {64, 32}, {32, 96}, {320, 256}, {640, 480}}) {
        uint8_t palette[PALETTE_SIZE];
        for (uint8_t& v : palette) v = uint8_t(random());
        palette[0] = palette[1] = palette[2] = 0;  // the extremes side by side
        palette[3] = palette[4] = palette[5] = 255;
        std::vector<uint8_t> indices(size_t(W / 4) * (H / 4));
        // Every seventh pixel takes index 0 or 1 in turn (i = 0 gives black, 7 gives white, 14
        // black), which spreads the two extreme colours among the random ones.
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = uint8_t(i % 7 == 0 ? i % 2 : random());
        const IndexFrame base{indices.data(), W / 4, H / 4};
        std::vector<uint8_t> fast(size_t(W) * H * 3 + 1, 0xA5), plain(fast);
        enlargeIndexFrame(base, palette, {fast.data(), W, H});
        // The plain way first writes the quarter-size picture into the front of the full-size
        // buffer, then doubles it in place, so the buffer must have its final size from the start.
        indexFrameToRgb(base, palette, plain.data());
        enlargeBasePicture({plain.data(), W, H});
        ASSERT_EQ(fast, plain) << W << " x " << H;  // nothing written past the picture either
    }
}

TEST(Enlargement, RowWordsEqualThePlainDoubling) {
    std::mt19937 random(9);
    // A width of 1 has no right-hand neighbour to average with, and the small odd widths leave
    // pixels over after whole words. 80 x 64 is the base size of a 320 x 256 picture.
    for (const auto& [w, h] :
         {std::pair{1, 1}, {1, 3}, {2, 1}, {3, 2}, {5, 7}, {80, 64}, {160, 3}}) {
        // The picture's storage holds the doubled picture and guard bytes after it.
        std::vector<uint8_t> fast(size_t(6 * w * h + 32));
        for (size_t i = 0; i < size_t(3 * w * h); ++i) fast[i] = uint8_t(random());
        for (size_t i = size_t(3 * w * h); i < fast.size(); ++i) fast[i] = 0xA5;
        std::vector<uint8_t> plain = fast;
        doubleWidth(fast.data(), w, h);
        plainDoubleWidth(plain.data(), w, h);
        ASSERT_EQ(fast, plain) << w << " x " << h;
        for (size_t i = size_t(6 * w * h); i < fast.size(); ++i) ASSERT_EQ(fast[i], 0xA5);
    }
}

// A W x H picture whose first 256 channel values are every byte value, the rest random from
// `seed`.
std::vector<uint8_t> everyByteThenRandom(int W, int H, uint32_t seed) {
    // A std::mt19937 with a fixed seed gives the same sequence on every run and platform, so a
    // failure can be repeated.
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(size_t(W) * H * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i < 256 ? i : random());
    return pixels;
}

TEST(DisplacedCopy, EveryBrightnessIsTheFormula) {
    const int W = 32, H = 24;
    const std::vector<uint8_t> pixels = everyByteThenRandom(W, H, 4);
    const ConstRgbPicture frameA{pixels.data(), W, H};
    for (int b = 0; b < 4; ++b)
        for (int m = 0; m < 256; m += 13) {
            // Because 13 is odd, stepping m by it takes the low four bits through all 16 values,
            // and the high four bits pass through all 16 as well. The block corner varies with m
            // too: m = 26 gives left 16, top 0, low index 10 and high index 1.
            const int left = 8 * (m % 3), top = 8 * (m % 2);
            RgbBlock out;
            applyDisplacedCopy(out, frameA, left, top, uint8_t(b), uint8_t(m), nullptr);
            // The low four bits of m choose the horizontal step and the high four the vertical
            // one. The clamp keeps the whole 8 x 8 source block inside the picture, so x ends
            // within 0 to 24 and y within 0 to 16.
            const int x = std::clamp(left + MOTION_STEPS[m & 15], 0, W - 8);
            const int y = std::clamp(top + MOTION_STEPS[m >> 4], 0, H - 8);
            for (int r = 0; r < 8; ++r)
                for (int i = 0; i < 24; ++i) {
                    const int v = frameA.pixel(y + r, x)[i];
                    const int want = std::clamp(v + (v >> 5) * BRIGHTNESS_STEPS[b], 0, 255);
                    ASSERT_EQ(out.bytes[24 * r + i], want) << b << " " << m;
                }
        }
}

// Blocks that exercise the ties and the order of pickColours: noise, few levels (many equal
// sums), ramps up and down (light or dark changes at every pixel), flat blocks, blocks of the
// extreme values alone, and pixels 0 and 1 of equal sums in different colours.
std::vector<RgbBlock> pickingBlocks() {
    std::mt19937 random(5);
    std::vector<RgbBlock> blocks;
    for (int n = 0; n < 4800; ++n) {
        RgbBlock block;
        const int kind = n % 8;
        for (int i = 0; i < RGB_BLOCK_BYTES; ++i) {
            const int p = i / 3;
            switch (kind) {
                case 0:
                    block.bytes[i] = uint8_t(random());
                    break;
                case 1:
                    // Only 0, 85, 170 and 255 occur, so a pixel's channel sum is one of ten values
                    // and ties are frequent among 64 pixels.
                    block.bytes[i] = uint8_t(85 * (random() % 4));
                    break;
                case 2:
                    // The pixel number p ends at 63, so the ramp peaks at 252 + 2 = 254 and
                    // doesn't wrap. The falling ramp below ends at 1 or more for the same reason.
                    block.bytes[i] = uint8_t(4 * p + random() % 3);
                    break;
                case 3:
                    block.bytes[i] = uint8_t(255 - 4 * p - random() % 3);
                    break;
                case 4:
                    block.bytes[i] = uint8_t(n % 256);
                    break;
                case 5:
                    block.bytes[i] = uint8_t(i % 3 == 0 ? random() % 256 : 255 - random() % 2);
                    break;
                case 6:
                    block.bytes[i] = random() % 2 ? 255 : 0;
                    break;
                default:
                    block.bytes[i] = uint8_t(64 + random() % 8);
                    break;
            }
        }
        if (kind == 7) {  // pixel 1: pixel 0's channels rotated, the same sum
            block.bytes[3] = block.bytes[1];
            block.bytes[4] = block.bytes[2];
            block.bytes[5] = block.bytes[0];
        }
        blocks.push_back(block);
    }
    return blocks;
}

TEST(PickColours, VectorPickEqualsThePlainPick) {
    int farAtTwo = 0;
    for (const RgbBlock& block : pickingBlocks()) {
        const PickedColours fast = pickColours(block), plain = plainPickColours(block);
        ASSERT_EQ(0, std::memcmp(&fast, &plain, sizeof fast));
        farAtTwo += std::memcmp(plain.far, block.pixel(0, 2), 3) == 0;
    }
    EXPECT_GT(farAtTwo, 0);  // flat blocks: no score above 0
}

TEST(PickColours, LightAndDarkAloneEqualThoseOfTheFullPick) {
    int darkAtOne = 0;
    for (const RgbBlock& block : pickingBlocks()) {
        const PickedColours full = plainPickColours(block);
        for (const PickedColours& alone : {pickLightAndDark(block), plainPickLightAndDark(block)}) {
            ASSERT_EQ(0, std::memcmp(alone.light, full.light, 3));
            ASSERT_EQ(0, std::memcmp(alone.dark, full.dark, 3));
        }
        // Counts the blocks whose dark colour matches pixel 1 but not pixel 0. The expectation
        // after the loop fails if a change to pickingBlocks stops producing that case, which the
        // comparisons alone would not reveal.
        darkAtOne += std::memcmp(full.dark, block.pixel(0, 1), 3) == 0 &&
                     std::memcmp(full.dark, block.pixel(0, 0), 3) != 0;
    }
    EXPECT_GT(darkAtOne, 0);
}

TEST(TwoColourCodes, WordRowsEqualThePixelByPixelForms) {
    std::mt19937 random(19);
    const std::vector<RgbBlock> blocks = pickingBlocks();
    for (size_t n = 0; n < 3000; ++n) {
        const PickedColours colours = plainPickColours(blocks[n % blocks.size()]);
        // In the first 1024 rounds n / 4 is the byte value and n % 4 its position, with the other
        // three bytes zero: n = 513 gives 0, 128, 0, 0.
        uint8_t data[4];
        for (int i = 0; i < 4; ++i)  // every byte value in every position, then random ones
            data[i] = uint8_t(n < 1024 ? int(n / 4) * (i == int(n % 4)) : random());
        using Draw = void (*)(RgbBlock&, const PickedColours&, const uint8_t*);
        for (const auto& [fast, plain] :
             {std::pair<Draw, Draw>{applyHalfWidthColours, plainApplyHalfWidthColours},
              {applyHalfHeightColours, plainApplyHalfHeightColours}}) {
            // The target starts as a different block from the one the colours were picked from, so
            // a pixel that only one of the two forms writes is likely to show up as a difference.
            RgbBlock a = blocks[(n + 1) % blocks.size()], b = a;
            fast(a, colours, data);
            plain(b, colours, data);
            ASSERT_EQ(a, b) << n;
        }
    }
}

TEST(PickColours, CellsUseFarExactlyWhenASelectorIsThree) {
    for (int byte = 0; byte < 256; ++byte)
        for (int at = 0; at < 4; ++at) {
            // Split into two-bit selectors, these bytes hold 1 and 0, 2 and 0, 1 and 2, and 2 and
            // 1, so the answer depends on the replaced byte alone. Neighbouring set bits are not
            // enough: 0x06 has two, but they belong to selectors 2 and 1, so it must give false.
            uint8_t data[4] = {0x11, 0x22, 0x99, 0x66};  // selectors 0, 1 and 2 only
            data[at] = uint8_t(byte);
            bool three = false;
            for (int m = 0; m < 4; ++m) three |= ((byte >> (2 * m)) & 3) == 3;
            ASSERT_EQ(three, cellsUseFar(data)) << byte << " " << at;
        }
}

TEST(ContrastCopy, EveryChangeIsTheFormula) {
    const int W = 32, H = 24;
    const std::vector<uint8_t> pixels = everyByteThenRandom(W, H, 3);
    const ConstRgbPicture source{pixels.data(), W, H};
    for (int scale = 0; scale < 4; ++scale)
        for (int variant = 0; variant < 4; ++variant)
            for (int m = 0; m < 256; m += 17) {
                // Multiples of 17 have equal high and low halves (m = 51 is 3 and 3), so the 16
                // rounds use each motion step once, in both directions at the same time.
                const int left = 8 * (m % 3), top = 8 * (m % 2);
                RgbBlock out;
                applyContrastCopy(out, source, left, top, scale, variant, uint8_t(m), nullptr);
                int x = left + IFRAME_MOTION_STEPS[m & 15], y = top + IFRAME_MOTION_STEPS[m >> 4];
                x = std::clamp(x, 0, W - 8);
                y = std::clamp(y, 0, H - 8);
                for (int r = 0; r < 8; ++r)
                    for (int i = 0; i < 24; ++i) {
                        const int v = source.pixel(y + r, x)[i];
                        // Here the change is looked up rather than multiplied: the value's top
                        // three bits pick one of eight entries for this scale and variant, so 200
                        // uses entry 6. The sum is then held to the byte range.
                        const int want =
                            std::clamp(v + CONTRAST_STEPS[scale][variant][v >> 5], 0, 255);
                        ASSERT_EQ(out.bytes[24 * r + i], want) << scale << variant << m;
                    }
            }
}

// The display frame is written when it is read: read late, after the decoder has gone on with
// the next chunks, or not at all for some pictures, it still shows the picture made ready last.
TEST(DisplayConversion, ReadLateShowsThePictureMadeReady) {
    const int w = 64, h = 32;
    const std::vector<uint8_t> movie = samples::syntheticMovie(w, h, 6);
    StreamParser parser;
    ASSERT_TRUE(parser.create());
    std::vector<uint8_t> rgb(size_t(w) * h * 3), expected(rgb.size());
    int pictures = 0, lateReads = 0;
    for (size_t fed = 0; fed < movie.size();) {
        // Feeding 29 bytes at a time makes the parser resume from partial input again and again.
        // After each write, the inner loop asks for events until there are none left or the movie
        // has ended.
        const int32_t n = std::min<int32_t>(29, int32_t(movie.size() - fed));
        ASSERT_TRUE(parser.stream().write(movie.data() + fed, n));
        fed += size_t(n);
        for (int event = -1; event != EVENT_NONE && event != EVENT_ENDED;) {
            event = parser.nextPicture();
            if (isPictureEvent(event)) {
                if (pictures == 0) parser.beginDisplaySlots();
                parser.countInBetweenSlot();
                // The expected picture is taken at once, with the palette of this moment, because
                // later events may change both. It is then put into the display's channel order
                // for the comparison below.
                parser.decoder().readyPictureRgb(parser.palette(), rgb.data());
                plainCopySwappingRedBlue(rgb.data(), expected.data(), rgb.size() / 3);
                // Two pictures in three skip the comparison here. If the next event is not a
                // picture, the code below reads the display frame then and compares it with this
                // same expected copy; if it is another picture, this one is never read.
                if (++pictures % 3 != 0) continue;  // these are first read late, or never
            } else if (pictures == 0) {
                continue;
            } else {
                ++lateReads;
            }
            ASSERT_EQ(
                0, std::memcmp(parser.decoder().displayFrame(), expected.data(), expected.size()))
                << "after picture " << pictures;
        }
    }
    EXPECT_EQ(pictures, 6 + 3 * 3);  // every other K frame brings three I frames
    EXPECT_GT(lateReads, 10);
}

}  // namespace
}  // namespace vyx
