// The encoder's fast paths against the plain ones: the vector block errors against the plain
// sums on random and extreme blocks, and the coders on several threads against one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/block_error.h"
#include "encoder/block_workers.h"
#include "encoder/detail_layer.h"
#include "encoder/encoder_state.h"
#include "encoder/iframe_encoder.h"
#include "encoder/kframe_encoder.h"
#include "encoder/window_search.h"
#include "samples/synthetic_frames.h"
#include "tests/encoder/iframe_groups.h"

namespace vyx {
namespace {

using test::Bytes;

// Rounds cycle through four kinds of pair. Where round % 4 is 1, a holds only 0 and 255 and b its
// complement, so every byte differs by 255. Where it is 2, b is a copy of a and the error must be
// 0. The other two draw both blocks at random.
TEST(BlockErrors, VectorSumsEqualThePlainSums) {
    std::mt19937 random(18);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        RgbBlock a, b;
        // Random blocks, and blocks at the extremes (largest differences, equal blocks).
        for (int i = 0; i < RGB_BLOCK_BYTES; ++i) {
            const int x = byte(random);
            a.bytes[i] = uint8_t(round % 4 == 1 ? (x & 1) * 255 : x);
            b.bytes[i] = uint8_t(round % 4 == 1   ? 255 - a.bytes[i]
                                 : round % 4 == 2 ? a.bytes[i]
                                                  : byte(random));
        }
        ASSERT_EQ(blockError(a, b), plainBlockError(a, b)) << round;
        // The row form is checked apart from the block form, on rows of 24 bytes (8 pixels of 3),
        // so a fault that cancels out over a whole block still shows.
        for (int r = 0; r < BLOCK_SIDE; ++r)
            ASSERT_EQ(rowError(a.bytes + 24 * r, b.bytes + 24 * r),
                      plainRowError(a.bytes + 24 * r, b.bytes + 24 * r))
                << round;
    }
    // The largest error a block can have: 192 bytes, each off by 255, give 192 * 65025 = 12484800.
    // Both orders are tried because an unsigned byte difference that wraps would go wrong in just
    // one of them.
    RgbBlock black{}, white;
    for (uint8_t& v : white.bytes) v = 255;
    EXPECT_EQ(blockError(black, white), 12484800);
    EXPECT_EQ(blockError(white, black), 12484800);
}

TEST(BlockErrors, VectorBrighteningEqualsThePlainOne) {
    std::mt19937 random(5);
    for (int step = -64; step <= 64; ++step)
        for (int bytes : {0, 1, 15, 16, 17, 24, 48, 69}) {
            // The buffers are one byte longer than the length passed. That keeps from[0] valid
            // when the length is 0, and the 0x5A in the last output byte shows up in the
            // comparison if one form writes past the end and the other does not.
            std::vector<uint8_t> from(size_t(bytes) + 1), fast(from.size(), 0x5A),
                plain(from.size(), 0x5A);
            for (uint8_t& v : from) v = uint8_t(random());
            from[0] = 255;  // the largest brightening and darkening
            if (bytes > 1) from[1] = 0;
            brightenBytes(from.data(), fast.data(), bytes, step);
            plainBrightenBytes(from.data(), plain.data(), bytes, step);
            ASSERT_EQ(fast, plain) << step << " " << bytes;
            // The plain form is itself checked against the formula, v + (v >> 5) * step clamped to
            // a byte. For v = 255 and step 64 that is 255 + 7 * 64 = 703, so 255; with step -64 it
            // is -193, so 0. Values below 32 have v >> 5 = 0 and stay as they are at every step.
            for (int i = 0; i < bytes; ++i)
                ASSERT_EQ(plain[size_t(i)],
                          std::clamp(from[size_t(i)] + (from[size_t(i)] >> 5) * step, 0, 255));
        }
}

// The counts include no blocks at all and fewer blocks than threads (1 or 5 blocks for 8 threads),
// where a split into ranges could hand out an empty or a repeated one.
TEST(BlockWorkers, EveryBlockOnceForAnyThreadCount) {
    for (int threads : {1, 2, 3, 8}) {
        for (int count : {0, 1, 5, 97}) {
            // A plain int per block is enough: as long as the ranges do not overlap, no two
            // threads touch the same element. A block left out stays 0 and one handed out twice is
            // meant to show as 2.
            std::vector<int> visits(size_t(count), 0);
            forEachBlockRange(count, threads, [&](int begin, int end) {
                for (int k = begin; k < end; ++k) ++visits[size_t(k)];
            });
            for (int k = 0; k < count; ++k) EXPECT_EQ(visits[size_t(k)], 1) << threads << " " << k;
        }
    }
    EXPECT_EQ(resolveThreadCount(3), 3);
    // A request of 0 leaves the choice to the function, so the exact count depends on the machine;
    // only a lower limit can be checked.
    EXPECT_GE(resolveThreadCount(0), 1);
}

TEST(PatternSearch, ABoundLeavesEveryResultWithinItExact) {
    // Blocks of the synthetic scene against their enlarged base, and against a distant base.
    const int W = 64, H = 32;
    const Bytes source = samples::syntheticFrame(W, H, 5);
    const Bytes other = samples::syntheticFrame(W, H, 40);
    int searched = 0, skipped = 0;
    // The 64 x 32 picture has 8 x 4 = 32 blocks; k % 8 is the block column and k / 8 the block
    // row.
    for (int k = 0; k < (W / 8) * (H / 8); ++k) {
        RgbBlock S, B;
        loadBlock({source.data(), W, H}, k % (W / 8), k / (W / 8), S);
        loadBlock({other.data(), W, H}, k % (W / 8), k / (W / 8), B);
        // Shift 3 keeps the block of the distant frame as the base. Shifts 0 and 60 build a base
        // from S itself: every seventh byte is raised by the shift and the others by 1, clamped at
        // 255. So there is one nearly equal base and one with a few large differences.
        for (int shift : {0, 3, 60}) {
            RgbBlock base = B;
            if (shift != 3)
                for (int i = 0; i < RGB_BLOCK_BYTES; ++i)
                    base.bytes[i] =
                        uint8_t(std::clamp(S.bytes[i] + (i % 7 == 0 ? shift : 1), 0, 255));
            int code = 0;
            uint8_t full[4];
            // The search without a bound gives the reference: the error, the pattern code and its
            // four bytes.
            const int32_t e = searchPatterns(S, base, code, full);
            // The bound is inclusive. With e = 1000 the bounds 1000, 1001 and 2000 must give the
            // exact result, while 999, 500 and 0 need only give something larger than the bound.
            // With e = 0 the bound e - 1 is negative and is passed over.
            for (int32_t bound : {e, e + 1, e - 1, e / 2, 2 * e, 0}) {
                if (bound < 0) continue;
                int boundCode = 0;
                uint8_t bytes[4];
                const int32_t got = searchPatterns(S, base, boundCode, bytes, bound);
                if (e <= bound) {
                    ++searched;
                    EXPECT_EQ(got, e) << k;
                    EXPECT_EQ(boundCode, code) << k;
                    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
                              std::vector<uint8_t>(full, full + 4))
                        << k;
                } else {
                    ++skipped;
                    // Beyond the bound only the size of the returned error is promised. The code
                    // and the bytes are not compared here, so a caller must not use them after
                    // such a result.
                    EXPECT_GT(got, bound) << k << " bound " << bound;
                }
            }
        }
    }
    // Both branches must have run, or the test would pass without having checked one of the two
    // promises.
    EXPECT_GT(searched, 0);
    EXPECT_GT(skipped, 0);
}

// Areas of every window count the motion searches meet (23 x 23 inside the picture, down to one
// window at a corner of an 8 x 8 picture), with random pixels, repeating ones where many windows
// tie (the first must win), one flat colour (every window ties), bright ones (clamped by every
// brightening) and 0/255 pixels against the opposite block (the largest errors); every window
// of the area in a shuffled order.
struct WindowCase {
    std::string name;
    // Bytes from one row of the area to the next, three per pixel with no padding.
    int stride;
    Bytes area;
    RgbBlock block;
    // Byte offsets of the windows' top left corners within the area. The largest area has 23 * 69
    // = 1587 bytes, so 16 bits are plenty.
    std::vector<uint16_t> offsets;
};

std::vector<WindowCase> windowCases() {
    // The fixed seed gives the same cases on every call, so the tests that share this list see the
    // same windows. Adding a draw anywhere below changes all the cases after it.
    std::mt19937 random(31);
    const auto byte = [&] { return uint8_t(random()); };
    enum Fill { Random, Repeating, Flat, Bright, Extreme };
    const struct {
        int width, height;
        Fill fill;
    } cases[] = {{23, 23, Random},  {23, 23, Repeating}, {23, 23, Flat},      {23, 23, Bright},
                 {23, 23, Extreme}, {15, 23, Random},    {23, 12, Repeating}, {9, 16, Random},
                 {8, 8, Random},    {16, 16, Repeating}, {8, 23, Flat}};
    std::vector<WindowCase> all;
    for (const auto& c : cases)
        for (int round = 0; round < 20; ++round) {
            WindowCase x;
            x.name = std::to_string(c.width) + "x" + std::to_string(c.height) + " fill " +
                     std::to_string(c.fill) + " round " + std::to_string(round);
            x.stride = 3 * c.width;
            x.area.resize(size_t(x.stride) * size_t(c.height));
            for (size_t i = 0; i < x.area.size(); ++i) {
                const size_t column = i % size_t(x.stride), row = i / size_t(x.stride);
                // The repeating fill has a period of two pixels across and two rows down, so
                // windows that far apart are identical; its largest value, 200 + 13 + 19 = 232,
                // fits a byte. The extreme fill puts 0 in even byte columns and 255 in odd ones.
                x.area[i] = c.fill == Random      ? byte()
                            : c.fill == Repeating ? uint8_t(column % 6 * 40 + row % 2 * 13 + round)
                            : c.fill == Flat      ? uint8_t(70 + round)
                            : c.fill == Bright    ? uint8_t(160 + byte() % 96)
                                                  : uint8_t(column % 2 * 255);
            }
            // In odd rounds the block is copied from the area, one pixel in from the left where
            // the width allows, so some window has error 0. The extreme block has 255 in its even
            // bytes: against windows at even pixel columns every byte differs by 255, while
            // windows at odd columns start on an odd byte and match it exactly.
            for (int i = 0; i < RGB_BLOCK_BYTES; ++i)
                x.block.bytes[i] =
                    c.fill == Extreme ? uint8_t((i % 24) % 2 == 0 ? 255 : 0)
                    : round % 2 == 0
                        ? byte()
                        : x.area[size_t(i / 24 * x.stride + i % 24 + (c.width > 8 ? 3 : 0))];
            // An area holds (width - 7) * (height - 7) windows: 256 for 23 x 23, which fills the
            // arrays of WindowMoments as used below, and 1 for 8 x 8.
            for (int y = 0; y + 8 <= c.height; ++y)
                for (int column = 0; column + 8 <= c.width; ++column)
                    x.offsets.push_back(uint16_t(y * x.stride + 3 * column));
            // Shuffling separates the order of the list from the position in the area, so a form
            // that settles ties by address instead of by list order is caught.
            std::shuffle(x.offsets.begin(), x.offsets.end(), random);
            all.push_back(std::move(x));
        }
    return all;
}

TEST(WindowSearch, EveryFormFindsThePlainWindow) {
    // Bounds below, at and above the best.
    const BestWindowSearch avx2 = avx2BestWindow();
    int found = 0, notFound = 0;
    for (const WindowCase& c : windowCases()) {
        const int count = int(c.offsets.size());
        int32_t best = 0;
        // The bound of 2000000000 lies far above 12484800, the largest error of a block, and still
        // fits 32 bits. This call therefore finds the true best window, the reference for the
        // tighter bounds.
        const int w = plainBestWindow(c.area.data(), c.stride, c.offsets.data(), count, c.block,
                                      2000000000, &best);
        ASSERT_GE(w, 0);
        // Here the bound is exclusive, unlike that of searchPatterns. With best = 500 the bounds
        // 2000000000 and 501 find the window, while 500, 250 and 0 must give -1.
        for (int32_t bound : {2000000000, best + 1, best, best / 2, 0}) {
            // No sum of squares can be -7, so the value surviving shows that the error is left
            // unwritten when no window beats the bound.
            int32_t plainError = -7;
            const int plain = plainBestWindow(c.area.data(), c.stride, c.offsets.data(), count,
                                              c.block, bound, &plainError);
            (plain >= 0 ? found : notFound) += 1;
            EXPECT_EQ(plain, bound > best ? w : -1);
            EXPECT_EQ(plainError, bound > best ? best : -7);
            for (const BestWindowSearch search : {&defaultBestWindow, avx2}) {
                // The AVX2 form is null where it cannot be used; the default form is still checked
                // there.
                if (!search) continue;
                int32_t error = -7;
                EXPECT_EQ(search(c.area.data(), c.stride, c.offsets.data(), count, c.block, bound,
                                 &error),
                          plain)
                    << c.name << " bound " << bound;
                EXPECT_EQ(error, plainError) << c.name << " bound " << bound;
            }
        }
    }
    EXPECT_GT(found, 0);
    EXPECT_GT(notFound, 0);
}

TEST(WindowMoments, EveryFormGivesThePlainMomentsAndTheyGiveTheBrightenedErrors) {
    const WindowMomentsOf avx2 = avx2WindowMoments();
    int exact = 0, clamped = 0;
    for (const WindowCase& c : windowCases()) {
        const int count = int(c.offsets.size());
        WindowMoments plain;
        plainWindowMoments(c.area.data(), c.stride, c.offsets.data(), count, c.block, true, plain);
        // Without steps: squares and cross alone, the rest as it was.
        WindowMoments marked;
        std::memset(&marked, 0x5A, sizeof marked);
        const WindowMoments untouched = marked;
        // The plain form is run again too, because the reference above was made with steps only
        // and its behaviour without them needs a check as well.
        for (const WindowMomentsOf moments : {&plainWindowMoments, avx2}) {
            if (!moments) continue;
            for (const bool withSteps : {true, false}) {
                // Every run starts from the marked copy, so a field that should stay untouched is
                // compared with 0x5A bytes and not with the output of an earlier run.
                WindowMoments fast = marked;
                moments(c.area.data(), c.stride, c.offsets.data(), count, c.block, withSteps, fast);
                for (int w = 0; w < count; ++w) {
                    ASSERT_EQ(fast.squares[w], plain.squares[w]) << c.name << " window " << w;
                    ASSERT_EQ(fast.cross[w], plain.cross[w]) << c.name << " window " << w;
                    ASSERT_EQ(fast.steps[w], withSteps ? plain.steps[w] : untouched.steps[w])
                        << c.name << " window " << w;
                    ASSERT_EQ(fast.largest[w], withSteps ? plain.largest[w] : untouched.largest[w])
                        << c.name << " window " << w;
                }
            }
        }
        // Against every window brightened by k: equal wherever no value of it clamps.
        for (int k : {-16, -8, -2, 0, 2, 4, 8, 16, 32}) {
            Bytes brightened(c.area.size());
            plainBrightenBytes(c.area.data(), brightened.data(), int(c.area.size()), k);
            for (int w = 0; w < count; ++w) {
                RgbBlock window;
                int largest = 0;
                bool clamps = false;
                for (int r = 0; r < 8; ++r)
                    for (int i = 0; i < 24; ++i) {
                        const int v = c.area[size_t(c.offsets[size_t(w)] + r * c.stride + i)];
                        window.bytes[24 * r + i] =
                            brightened[size_t(c.offsets[size_t(w)] + r * c.stride + i)];
                        largest = std::max(largest, v);
                        // Since v is at least 32 * (v >> 5), the negative k used here, down to
                        // -16, cannot take a value below 0. Clamping happens at the top: 255 with
                        // k = 2 becomes 255 + 14 = 269.
                        clamps = clamps || v + k * (v >> 5) > 255 || v + k * (v >> 5) < 0;
                    }
                ASSERT_EQ(plain.largest[w], largest) << c.name;
                // A clamped byte no longer moves in proportion to k, so the sum below does not
                // hold for such a window.
                if (clamps) {
                    ++clamped;
                    continue;
                }
                ++exact;
                // With d the difference of a window byte v from the block and g = v >> 5, the
                // brightened error is the sum of (d + k * g)^2, that is d^2 + 2 * k * d * g + k^2
                // * g^2. Three sums per window thus serve for every k. For v = 100, a block byte
                // of 90 and k = 2: 100 + 120 + 36 = 256, which is (106 - 90)^2.
                ASSERT_EQ(int64_t(plain.squares[w]) + 2 * k * int64_t(plain.cross[w]) +
                              int64_t(k) * k * plain.steps[w],
                          plainBlockError(window, c.block))
                    << c.name << " k " << k << " window " << w;
            }
        }
    }
    EXPECT_GT(exact, 0);
    EXPECT_GT(clamped, 0);
}

TEST(WindowMoments, EveryFormFindsTheFirstSmallestBrightenedError) {
    // Moments of real windows and made-up ones full of ties, counts around the vector width,
    // thresholds that leave every window, some, or none.
    const FirstBrightenedMinimum avx2 = avx2FirstBrightenedMinimum();
    // Without the AVX2 form there is nothing to compare with the plain one, so the test reports
    // itself skipped instead of passing.
    if (!avx2) GTEST_SKIP() << "no AVX2 form here";
    std::mt19937 random(77);
    std::vector<WindowMoments> all;
    for (const WindowCase& c : windowCases()) {
        WindowMoments m{};  // windows past the area's count stay 0
        plainWindowMoments(c.area.data(), c.stride, c.offsets.data(), int(c.offsets.size()),
                           c.block, true, m);
        all.push_back(m);
    }
    WindowMoments ties;
    for (int w = 0; w < 256; ++w) {
        // Few distinct values (4 squares, 3 crosses, 3 steps) over 256 windows make equal sums
        // common, so returning a later window of a tie is noticed.
        ties.squares[w] = int32_t(random() % 4) * 1000;
        ties.cross[w] = int32_t(random() % 3) * 10 - 10;
        ties.steps[w] = int32_t(random() % 3);
        ties.largest[w] = uint8_t(random());
    }
    all.push_back(ties);
    int found = 0, none = 0;
    for (size_t n = 0; n < all.size(); ++n)
        for (int count : {1, 7, 8, 9, 64, 65, 143, 256})
            for (int k : {-16, -2, 0, 2, 8, 32})
                for (int exactBelow : {256, 200, 128, 0}) {
                    // Both errors start at -7, so comparing them also shows whether the two forms
                    // agree on writing an error when no window qualifies. As largest is a byte,
                    // exactBelow 256 can exclude nothing.
                    int32_t plainError = -7, error = -7;
                    const int plain =
                        plainFirstBrightenedMinimum(all[n], count, k, exactBelow, &plainError);
                    (plain >= 0 ? found : none) += 1;
                    ASSERT_EQ(avx2(all[n], count, k, exactBelow, &error), plain)
                        << n << ' ' << count << ' ' << k << ' ' << exactBelow;
                    ASSERT_EQ(error, plainError);
                }
    EXPECT_GT(found, 0);
    EXPECT_GT(none, 0);
}

// K frames then an I-frame group of the synthetic scene, with the given threads: every payload
// and the last reconstruction, one after the other.
Bytes encodeScene(int W, int H, int threads) {
    Bytes palette = test::fixedPalette();
    EncoderState state;
    state.threads = threads;
    // EXPECT and not ASSERT, since this function returns a value and a fatal gtest assertion needs
    // a void one. After a failure the code runs on, which is why the lengths below are held at 0
    // or more before they are used.
    EXPECT_TRUE(beginFrameEncoding(state, W, H, palette.data()));
    const size_t bytes = size_t(W) * size_t(H) * 3;
    // The first K frame is coded against an all-black previous picture.
    Bytes previous(bytes, 0), baseOut(bytes), detailOut(bytes), all;
    const SearchLevels levels{.acd = 2000, .ioffset = 500, .improve = 500};
    for (int t = 0; t < 3; ++t) {
        Bytes current = samples::syntheticFrame(W, H, 4 * t);
        KFramePayloads out{baseOut, detailOut, -1, -1};
        EXPECT_TRUE(encodeKFrame(state, {current.data(), W, H}, {previous.data(), W, H},
                                 palette.data(), 3000, levels, out));
        all.insert(all.end(), baseOut.begin(), baseOut.begin() + std::max(out.baseLength, 0));
        all.insert(all.end(), detailOut.begin(), detailOut.begin() + std::max(out.detailLength, 0));
        // The encoder has overwritten current with what a decoder would show, so the copy must
        // come after encodeKFrame; copying earlier would hand the next frame the source picture
        // instead.
        previous = current;  // now the reconstruction
    }
    const test::Group g = test::naturalGroup(W, H, 9);
    Bytes iframes(15 * size_t(W) * size_t(H));
    // The group is coded with the state the three K frames left behind, so a difference carried in
    // that state can also reach these bytes.
    const int32_t length =
        encodeIFrames(state, g.pictures(), palette.data(), 2000, levels, iframes);
    EXPECT_GT(length, 0);
    all.insert(all.end(), iframes.begin(), iframes.begin() + std::max(length, 0));
    // The last K frame's reconstruction is compared too, so a difference in the pixels is seen
    // even where the payloads agree.
    all.insert(all.end(), previous.begin(), previous.end());
    return all;
}

TEST(WindowSearch, PayloadsDoNotDependOnTheVectorForms) {
    // K frames and I frames coded with the window searches' AVX2 forms (where the processor has
    // them) and with the forms without.
    const Bytes fast = encodeScene(96, 64, 1);
    // The switch is not part of EncoderState: it holds for every encoder made afterwards, so it
    // must be set back before other tests run. One thread in both runs leaves the window search as
    // the only difference.
    usePlainWindowSearch(true);
    const Bytes plain = encodeScene(96, 64, 1);
    usePlainWindowSearch(false);
    EXPECT_EQ(fast, plain);
}

TEST(EncoderThreads, PayloadsDoNotDependOnTheThreadCount) {
    // The pictures have 32 and 96 blocks of 8 x 8. Seven threads divide neither evenly, and 0 is
    // the request that resolveThreadCount turns into at least one thread.
    for (const auto& [W, H] : {std::pair{64, 32}, std::pair{96, 64}}) {
        const Bytes one = encodeScene(W, H, 1);
        for (int threads : {2, 3, 7, 0}) EXPECT_EQ(encodeScene(W, H, threads), one) << threads;
    }
}

}  // namespace
}  // namespace vyx
