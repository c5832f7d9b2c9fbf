/*
 * Checks the K-frame encoder from the reduction of a picture up to whole sequences, using
 * hand-computed values and the player's own decoding. A Job encodes source pictures with one
 * lasting state, and a Player decodes the resulting payloads with a state of its own. After each K
 * frame the encoder's reconstruction and the picture shown must agree byte for byte, because the
 * next K frame builds on both. Each side therefore exchanges its two pictures once a frame, and
 * frames have to be encoded and played in the same order. The last tests pass sizes that do not
 * fit and expect a refusal that leaves its inputs as they were.
 */
#include "encoder/kframe_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "encoder/encoder_state.h"
#include "encoder/palette.h"
#include "movie/block_walk.h"
#include "movie/container.h"
#include "movie/detail_blocks.h"
#include "movie/index_coding.h"
#include "movie/movie_decoder.h"
#include "movie/resample.h"
#include "samples/synthetic_frames.h"
#include "tests/encoder/detail_pictures.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- reduceByFour

TEST(ReduceByFour, BoxesOffsetByHalfABox) {
    // 8 x 8 source, red = x + 10 y, green = 255 - x, blue = 7: output 2 x 2.
    Bytes source(8 * 8 * 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = source.data() + 3 * (8 * y + x);
            p[0] = uint8_t(x + 10 * y);
            p[1] = uint8_t(255 - x);
            p[2] = 7;
        }
    // The output is filled with 0xEE, a value the expected result does not contain, so a byte that
    // is never written shows up in the comparison.
    Bytes out(12, 0xEE);
    reduceByFour({source.data(), 8, 8}, out.data());
    // (0,0): columns 0-1, rows 0-1, 4 pixels: red (0+1+10+11)/4 = 5, green (255+254)*2/4 = 254.
    // (1,0): columns 2-5, rows 0-1, 8 pixels: red (14*2 + 10*4)/8 = 68/8 = 8, green
    //        (253+252+251+250)*2/8 = 251.
    // (0,1): columns 0-1, rows 2-5: red (1*4 + 10*14*2)/8 = 284/8 = 35, green 254.
    // (1,1): columns 2-5, rows 2-5, 16 pixels: red (14*4 + 10*14*4)/16 = 616/16 = 38, green 251.
    EXPECT_EQ(out, (Bytes{5, 254, 7, 8, 251, 7, 35, 254, 7, 38, 251, 7}));

    // The last two columns and rows are not used.
    Bytes changed = source;
    // Only the first byte of a pixel, red, is changed, in the outer two columns and rows; the
    // pixel at (7, 7) gets 7 * 31 + 7 = 224. Had any box reached column or row 6, a red mean would
    // move.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (x >= 6 || y >= 6) changed[size_t(3 * (8 * y + x))] = uint8_t(y * 31 + x);
    Bytes out2(12);
    reduceByFour({changed.data(), 8, 8}, out2.data());
    EXPECT_EQ(out2, out);
}

// ---- sharpenBase

TEST(SharpenBase, TheEnlargementComesCloserToTheSourceAndFlatPicturesStay) {
    constexpr int W = 64, H = 32;
    const auto enlargementError = [&](const Bytes& source, const Bytes& base) {
        // The base picture, 16 x 8 pixels or 384 bytes, sits at the front of the full 6144-byte
        // buffer, and the enlargement spreads it over the whole buffer in place, as it does in the
        // player.
        Bytes picture(W * H * 3);
        std::copy(base.begin(), base.end(), picture.begin());
        enlargeBasePicture({picture.data(), W, H});
        int64_t error = 0;
        for (size_t i = 0; i < picture.size(); ++i)
            error += (picture[i] - source[i]) * (picture[i] - source[i]);
        return error;
    };
    const auto sharpened = [&](const Bytes& source, int passes) {
        // The two work buffers start with 0xEE rather than zeros, so a pass that relied on cleared
        // work space would give a visibly different base.
        Bytes base(W / 4 * H / 4 * 3), difference(W * H * 3, 0xEE), reduced(base.size(), 0xEE);
        reduceByFour({source.data(), W, H}, base.data());
        sharpenBase({source.data(), W, H}, base.data(), passes, difference.data(), reduced.data());
        return base;
    };

    // Sharp edges: squares of 6 pixels in dark red and light blue, and a bright bar.
    Bytes edges(W * H * 3);
    // The 6-pixel squares do not match the 4-pixel boxes, which start at columns 2, 6, 10, 14. The
    // edge at column 6 falls between two boxes, while the one at 12 cuts the box of columns 10 to
    // 13 in half and is blurred by the reduction.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = edges.data() + 3 * (W * y + x);
            const bool light = (x / 6 + y / 6) % 2 != 0;
            p[0] = light ? 30 : 200;
            p[1] = light ? 90 : 20;
            p[2] = y == 17 || y == 18 ? 255 : light ? 220 : 10;
        }
    // The error without a correcting pass is the yardstick. One pass has to take off more than 4
    // percent of it; a second pass may gain nothing but must not lose.
    const int64_t plain = enlargementError(edges, sharpened(edges, 0));
    const int64_t once = enlargementError(edges, sharpened(edges, 1));
    const int64_t twice = enlargementError(edges, sharpened(edges, 2));
    EXPECT_LT(once, plain * 96 / 100);  // 6 % less here
    EXPECT_LE(twice, once);

    // A flat picture enlarges to itself: nothing to correct.
    const Bytes flat(W * H * 3, 77);
    EXPECT_EQ(sharpened(flat, 2), Bytes(W / 4 * H / 4 * 3, 77));
}

// ---- encodeKFrame against the player

// The player's side of a K frame: the previous base index picture and frame A carried over,
// frame B rebuilt from the two payloads.
struct Player {
    int W, H;
    // The index picture is kept block by block, 64 bytes for each 8 x 8 block, not in raster
    // order. It and frame A start as zeros, like the previous picture of a Job, so both sides
    // begin from the same state.
    Bytes index, frameA, frameB;
    Player(int w, int h)
        : W(w),
          H(h),
          index(size_t(w / 4) * (h / 4), 0),
          frameA(size_t(w) * h * 3, 0),
          frameB(size_t(w) * h * 3, 0) {}
    void play(const Bytes& base, const Bytes& detail, const uint8_t* palette) {
        // The order matters: the index picture is decoded over the previous one, its colours go to
        // the front of frame B, and the enlargement must fill frame B before the detail chunk
        // refines it in place with frame A as the earlier picture. Both decoders must use up
        // exactly the bytes they are given, so a wrong payload length fails here too.
        bool malformed = false;
        const IndexFrame frame{index.data(), W / 4, H / 4};
        EXPECT_EQ(decodeIndexFrame(base.data(), base.size(), frame, &malformed), base.size());
        indexFrameToRgb(frame, palette, frameB.data());
        const RgbPicture b{frameB.data(), W, H};
        enlargeBasePicture(b);
        EXPECT_EQ(decodeDetailChunk(detail, b, {frameA.data(), W, H}, b, palette, &malformed),
                  detail.size());
        EXPECT_FALSE(malformed);
        std::swap(frameA, frameB);  // frame A: the picture just shown
    }
    // The base index picture in raster order.
    Bytes rasterIndex() const {
        Bytes out(index.size());
        // n is the number of index blocks in a row. For W = 96, w is 24 and n is 3: byte 10 of
        // block 4 lies in block row 1 and block column 1, at row 8 + 1 = 9 and column 8 + 2 = 10,
        // so index[266] goes to out[226].
        const int w = W / 4, n = w / 8;
        for (size_t k = 0; k < index.size() / 64; ++k)
            for (int p = 0; p < 64; ++p)
                out[(k / size_t(n) * 8 + size_t(p / 8)) * size_t(w) + k % size_t(n) * 8 +
                    size_t(p % 8)] = index[64 * k + size_t(p)];
        return out;
    }
};

// A compression job's use of encodeKFrame: the state, the current and previous pictures
// exchanged after each K frame, the byte bank.
struct Job {
    int W, H;
    Bytes palette;
    EncoderState state;
    Bytes current, previous, baseOut, detailOut;
    Bytes base, detail;  // the last payloads
    Job(int w, int h, Bytes p) : W(w), H(h), palette(std::move(p)) {
        const size_t bytes = size_t(w) * h * 3;
        current.assign(bytes, 0);
        previous.assign(bytes, 0);
        baseOut.assign(bytes, 0xEE);
        detailOut.assign(bytes, 0xEE);
        // The palette is read from the member, since the constructor's parameter has already been
        // moved from.
        EXPECT_TRUE(beginFrameEncoding(state, w, h, palette.data()));
    }
    void encode(int32_t budget, int32_t acdLevel, int32_t improveLevel) {
        // The addresses are noted before the call, because afterwards each buffer is expected
        // under the other's name.
        const uint8_t* before[2] = {state.previousBase.get(), state.workBase.get()};
        // The lengths start at -7, which the range checks below reject, so a call that reports
        // success without setting them is noticed.
        KFramePayloads out{baseOut, detailOut, -7, -7};
        EXPECT_TRUE(encodeKFrame(state, {current.data(), W, H}, {previous.data(), W, H},
                                 palette.data(), budget,
                                 {.acd = acdLevel, .ioffset = 2000, .improve = improveLevel}, out));
        const int32_t baseLength = out.baseLength, detailLength = out.detailLength;
        // The base buffers exchanged roles, not contents.
        EXPECT_EQ(state.previousBase.get(), before[1]);
        EXPECT_EQ(state.workBase.get(), before[0]);
        EXPECT_GE(baseLength, 0);
        // One base block of 8 x 8 indices stands for 32 x 32 source pixels and may take 20 bytes
        // at most: a 96 x 64 picture has 3 * 2 blocks and so at most 120 bytes.
        EXPECT_LE(baseLength, (W / 32) * (H / 32) * 20);
        EXPECT_GE(detailLength, 0);
        EXPECT_LE(size_t(detailLength), maxPayloadSize(BlockCoding::Detail, (W / 8) * (H / 8)));
        // A failed EXPECT does not end the function, so a negative length is raised to 0 here;
        // otherwise the range would end before the buffer begins.
        base.assign(baseOut.begin(), baseOut.begin() + std::max(baseLength, 0));
        detail.assign(detailOut.begin(), detailOut.begin() + std::max(detailLength, 0));
        std::swap(current, previous);  // the reconstruction becomes the previous picture
    }
};

// Counts the block positions that carry the given code; the walker needs the number of blocks to
// go through.
int codeCount(const Bytes& detail, int blocks, int code) {
    BlockCodeWalker walker(detail.data(), detail.size(), blocks, BlockCoding::Detail);
    BlockCodeRef ref;
    int n = 0;
    while (walker.next(ref)) n += ref.code == code;
    return n;
}

// One palette serves the whole sequence, so the colours of all its frames go into the same
// statistics. The picture buffer is reused, which requires the frame function to write every byte.
Bytes optimisedPalette(int W, int H, const std::function<void(int, uint8_t*)>& frame, int frames) {
    ColourStatistics stats;
    EXPECT_TRUE(beginColourStatistics(stats));
    Bytes picture(size_t(W) * H * 3);
    for (int t = 0; t < frames; ++t) {
        frame(t, picture.data());
        addColourStatistics(stats, picture.data(), picture.size());
    }
    Bytes palette(768);
    buildOptimizedPalette(stats, palette.data());
    endColourStatistics(stats);
    return palette;
}

void naturalFrame(int W, int H, int t, uint8_t* out) { samples::syntheticFrame(W, H, t, out); }

void noiseFrame(int W, int H, int t, uint8_t* out) {
    // The hash input moves on by 7777 a frame, more than the 6144 bytes of a 64 x 32 picture, so
    // at that size no two frames share an input: frame 0 uses 0 to 6143, frame 1 uses 7777 to
    // 13920.
    for (size_t i = 0; i < size_t(W) * H * 3; ++i)
        out[i] = uint8_t(samples::hash32(uint32_t(t) * 7777U + uint32_t(i)));
}

// A smooth gradient with a textured square moving across it.
void gradientFrame(int W, int H, int t, uint8_t* out) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = out + 3 * (size_t(y) * W + x);
            p[0] = uint8_t(255 * x / W);
            p[1] = uint8_t(255 * y / H);
            p[2] = uint8_t(128 + 60 * (x + y) / (W + H));
            // sx and sy are positions within the 20 x 16 square, which moves 6 pixels right and 2
            // down a frame. With H = 96 its corner is at (5, 32) in frame 0 and (23, 38) in frame
            // 3.
            const int sx = x - (5 + 6 * t), sy = y - (H / 3 + 2 * t);
            if (sx >= 0 && sx < 20 && sy >= 0 && sy < 16) {
                // The texture stays within a byte: red reaches at most 239, green 30 + 31 * 5 =
                // 185 and blue 40 + 15 * 9 = 175.
                p[0] = uint8_t(200 + (sx * 7 + sy * 3) % 40);
                p[1] = uint8_t(30 + (sx ^ sy) * 5);
                p[2] = uint8_t(40 + sy * 9);
            }
        }
}

void flatFrame(int W, int H, int t, uint8_t* out) {
    // All three channels get the same value, so each frame is a plain grey one step brighter than
    // the last.
    std::fill(out, out + size_t(W) * H * 3, uint8_t(90 + t));
}

struct Sequence {
    std::string name;
    int W, H, frames;
    void (*frame)(int, int, int, uint8_t*);
    bool optimisedPalette;
    int32_t firstBank, quality;  // budget = bank + quality; bank -= both lengths
    int32_t acdLevel, improveLevel;
};

// GoogleTest finds this function by argument-dependent lookup and prints the name in place of the
// raw bytes of the parameter.
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

void runSequence(const Sequence& s) {
    SCOPED_TRACE(s.name);
    auto frame = [&](int t, uint8_t* out) { s.frame(s.W, s.H, t, out); };
    Job job(
        s.W, s.H,
        s.optimisedPalette ? optimisedPalette(s.W, s.H, frame, s.frames) : test::fixedPalette());
    Player player(s.W, s.H);
    int32_t bank = s.firstBank;
    for (int t = 0; t < s.frames; ++t) {
        SCOPED_TRACE(t);
        frame(t, job.current.data());
        // The bank only falls, by what was spent. With 4000 and 552 the first budget is 4552; if
        // that frame takes 1000 bytes, the bank is 3000 and the next budget 3552.
        const int32_t budget = bank + s.quality;
        job.encode(budget, s.acdLevel, s.improveLevel);
        bank -= int32_t(job.base.size() + job.detail.size());
        player.play(job.base, job.detail, job.palette.data());
        // This is an ASSERT because every later frame builds on this picture: after one difference
        // the following frames would only repeat the failure.
        ASSERT_EQ(job.previous, player.frameA);  // byte for byte
        // The encoder keeps its indices in raster order at the front of the buffer, so only W / 4
        // * H / 4 bytes are compared, after the player's blocks are put in the same order.
        const Bytes previousBase(job.state.previousBase.get(),
                                 job.state.previousBase.get() + player.index.size());
        EXPECT_EQ(previousBase, player.rasterIndex());
        // Without a positive budget no block may use code 14. The sequence that starts at -100000
        // is in this case for every frame, and so is the one that starts at 0, since its bank
        // cannot rise.
        if (budget <= 0) {
            EXPECT_EQ(codeCount(job.detail, (s.W / 8) * (s.H / 8), 14), 0);
        }
    }
}

class EncodeKFrameSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(EncodeKFrameSequence, ThePlayerShowsTheReconstruction) { runSequence(GetParam()); }

// Every width and height is a multiple of 32, so the pictures divide into whole base blocks. The
// names become parts of test names, for which GoogleTest demands unique, purely alphanumeric text.
INSTANTIATE_TEST_SUITE_P(
    Sequences, EncodeKFrameSequence,
    ::testing::Values(
        Sequence{"natural32x32Default", 32, 32, 4, naturalFrame, true, 4000, 552, 20000, 2000},
        Sequence{"natural96x64Default", 96, 64, 4, naturalFrame, true, 4000, 552, 20000, 2000},
        Sequence{"natural96x64EverySearchLargeBudget", 96, 64, 3, naturalFrame, true, 0, 60000, 0,
                 0},
        Sequence{"natural160x96BudgetNeverReached", 160, 96, 2, naturalFrame, false, -100000, 0,
                 20000, 2000},
        Sequence{"gradientMovingSquare128x96", 128, 96, 4, gradientFrame, true, 4000, 552, 20000,
                 2000},
        Sequence{"gradientFixedPaletteBudgetZero", 64, 64, 3, gradientFrame, false, 0, 0, 5000, 0},
        Sequence{"noise64x32", 64, 32, 3, noiseFrame, false, 4000, 552, 20000, 2000},
        Sequence{"flat32x64", 32, 64, 3, flatFrame, true, 4000, 552, 20000, 2000},
        Sequence{"natural320x256Default", 320, 256, 2, naturalFrame, true, 4000, 552, 20000, 2000},
        Sequence{"natural640x480PatternsOff", 640, 480, 2, naturalFrame, true, 4000, 552, 100000000,
                 2000}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

TEST(EncodeKFrame, ThePlayerShowsTheReconstructionInAMovieFile) {
    // The same through the movie file and the player's parser: header, then per K frame a base
    // chunk and a detail chunk.
    const int W = 64, H = 64, frames = 3;
    Job job(W, H, test::fixedPalette());
    MemoryOutput movie;
    ASSERT_TRUE(writeMovieHeader(movie, W, H, frames, job.palette.data()));
    std::vector<Bytes> reconstructions;
    for (int t = 0; t < frames; ++t) {
        gradientFrame(W, H, t, job.current.data());
        job.encode(552, 20000, 2000);
        ASSERT_TRUE(writeChunk(movie, 0x80, job.base.data(), uint32_t(job.base.size())));
        ASSERT_TRUE(writeChunk(movie, 0x84, job.detail.data(), uint32_t(job.detail.size())));
        // After encode the reconstruction is in previous; current holds the older picture and is
        // overwritten by the next source.
        reconstructions.push_back(job.previous);
    }
    StreamParser parser;
    MovieDecodeSummary summary;
    std::vector<Bytes> shown;
    ASSERT_TRUE(decodeMovie(
        movie.bytes.data(), movie.bytes.size(), parser,
        [&](const StreamParser& p) {
            // Each picture is copied out while the callback runs, so that the comparison at the
            // end does not depend on what the decoder holds by then.
            Bytes rgb(size_t(W) * H * 3);
            p.decoder().readyPictureRgb(p.palette(), rgb.data());
            shown.push_back(rgb);
        },
        summary));
    EXPECT_FALSE(summary.malformed);
    // Comparing the whole lists also checks the number and order of the pictures: exactly three,
    // each shown once.
    EXPECT_EQ(shown, reconstructions);
}

TEST(EncodeKFrame, TheReconstructionCodedAgainIsOneAndAHalfBytesABlock) {
    const int W = 96, H = 64, blocks = (W / 8) * (H / 8);
    Job job(W, H, test::fixedPalette());
    samples::syntheticFrame(W, H, 3, job.current.data());
    job.encode(4552, 20000, 2000);
    // Source and previous picture are now identical, so every block can be taken over without
    // error.
    job.current = job.previous;  // the reconstruction as the next source
    job.encode(100000, 0, 0);
    // A code up to 15 fits in half a byte, and one data byte follows for each block: 96 blocks
    // give 48 + 96 = 144 bytes.
    EXPECT_EQ(job.detail.size(), size_t(blocks * 3 / 2));
    BlockCodeWalker walker(job.detail.data(), job.detail.size(), blocks, BlockCoding::Detail);
    BlockCodeRef ref;
    while (walker.next(ref)) {
        EXPECT_EQ(ref.code, 15);
        EXPECT_TRUE(job.detail[ref.dataOffset] == 0xC0 || job.detail[ref.dataOffset] == 0xC1);
    }
    for (int k = 0; k < blocks; ++k) EXPECT_EQ(job.state.blockErrors[size_t(k)], 0);
    // The pictures were exchanged again, so this compares the second reconstruction with the first
    // one, which was its source.
    EXPECT_EQ(job.previous, job.current);
}

TEST(EncodeKFrame, AStateOfAnotherSizeGivesMinusOneAndChangesNothing) {
    Job job(64, 64, test::fixedPalette());
    Bytes current = samples::syntheticFrame(32, 32, 1);
    const Bytes source = current;
    const Bytes previous(32 * 32 * 3, 0);
    Bytes baseOut(32 * 32 * 3, 0xEE), detailOut(32 * 32 * 3, 0xEE);
    // Both base buffers are copied in full at the state's own size, 64 x 64, not at the size of
    // the pictures passed in.
    const Bytes bases[2] = {
        Bytes(job.state.previousBase.get(), job.state.previousBase.get() + 64 * 64 * 3),
        Bytes(job.state.workBase.get(), job.state.workBase.get() + 64 * 64 * 3)};
    // The starting lengths 0 and 5 differ from the expected -1 and 0, so both must really be
    // written on refusal.
    KFramePayloads out{baseOut, detailOut, 0, 5};
    EXPECT_FALSE(encodeKFrame(job.state, {current.data(), 32, 32}, {previous.data(), 32, 32},
                              job.palette.data(), 552,
                              {.acd = 20000, .ioffset = 2000, .improve = 2000}, out));
    EXPECT_EQ(out.baseLength, -1);
    EXPECT_EQ(out.detailLength, 0);
    // A successful call puts the reconstruction in place of the source, so the source has to be
    // compared as well.
    EXPECT_EQ(current, source);
    EXPECT_EQ(baseOut, Bytes(32 * 32 * 3, 0xEE));
    EXPECT_EQ(Bytes(job.state.previousBase.get(), job.state.previousBase.get() + 64 * 64 * 3),
              bases[0]);
    EXPECT_EQ(Bytes(job.state.workBase.get(), job.state.workBase.get() + 64 * 64 * 3), bases[1]);
}

TEST(EncodeKFrame, PicturesOrBuffersThatDoNotFitGiveFalseAndChangeNothing) {
    // An output buffer needs room for a full picture, here 3072 bytes, however short the payload
    // would be; 3071 is already refused. Each case breaks a single condition and keeps the others
    // valid.
    const size_t bytes = 32 * 32 * 3;
    const struct {
        std::string name;
        int previousWidth;
        size_t baseBytes, detailBytes;
    } cases[] = {{"previous picture of another size", 64, bytes, bytes},
                 {"base buffer too short", 32, bytes - 1, bytes},
                 {"detail buffer too short", 32, bytes, bytes - 1}};
    for (const auto& c : cases) {
        // Each case gets a new state, so a change left by one cannot affect the next.
        Job job(32, 32, test::fixedPalette());
        Bytes current = samples::syntheticFrame(32, 32, 1);
        const Bytes source = current;
        const Bytes previous(size_t(c.previousWidth) * 32 * 3, 0);
        Bytes baseOut(c.baseBytes, 0xEE), detailOut(c.detailBytes, 0xEE);
        const Bytes bases[2] = {
            Bytes(job.state.previousBase.get(), job.state.previousBase.get() + bytes),
            Bytes(job.state.workBase.get(), job.state.workBase.get() + bytes)};
        KFramePayloads out{baseOut, detailOut, 0, 5};
        EXPECT_FALSE(encodeKFrame(job.state, {current.data(), 32, 32},
                                  {previous.data(), c.previousWidth, 32}, job.palette.data(), 552,
                                  {.acd = 20000, .ioffset = 2000, .improve = 2000}, out))
            << c.name;
        EXPECT_EQ(out.baseLength, -1) << c.name;
        EXPECT_EQ(out.detailLength, 0) << c.name;
        EXPECT_EQ(current, source) << c.name;
        EXPECT_EQ(baseOut, Bytes(c.baseBytes, 0xEE)) << c.name;
        EXPECT_EQ(detailOut, Bytes(c.detailBytes, 0xEE)) << c.name;
        EXPECT_EQ(Bytes(job.state.previousBase.get(), job.state.previousBase.get() + bytes),
                  bases[0])
            << c.name;
        EXPECT_EQ(Bytes(job.state.workBase.get(), job.state.workBase.get() + bytes), bases[1])
            << c.name;
    }
}

}  // namespace
}  // namespace vyx
