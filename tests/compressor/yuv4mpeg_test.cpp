// YUV4MPEG2 streams: the header, the conversion to RGB, and FrameStream reading a stream through a
// pipe into its temporary file, with every way a stream can be unusable.
#include "compressor/bmp_source.h"
#include "compressor/yuv4mpeg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "samples/bmp_writer.h"
#include "samples/synthetic_frames.h"
#include "tests/scripted_observer.h"
#include "tests/stream_frames.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using test::ScriptedObserver;
using test::streamHeader;
using test::streamPlanes;
using test::Subsampling;
using Bytes = std::vector<uint8_t>;

// Each header line is paired with the fields parseStreamHeader must fill in, and a null return
// means the line was accepted. Tags may come in any order, as the line with H before W shows, and
// unknown ones such as XUNKNOWN and Z7 are passed over.
TEST(StreamHeader, ReadsWhatFfmpegWrites) {
    struct Case {
        const char* line;
        // The frame rate is expected as a whole number: 30000:1001 is 29.97 and gives 30, and 1:2
        // is 0.5 and gives 1, not 0.
        int w, h, fps;
        ChromaLayout chroma;
        bool full;
        ColourMatrix matrix;
        // Bytes of one frame's planes, without the FRAME line before them. At 352 x 288 in 4:2:0,
        // two chroma planes of 176 x 144 add half the luma again, hence the 3 / 2.
        uint64_t frameBytes;
    } cases[] = {
        {"YUV4MPEG2 W352 H288 F30000:1001 Ip A128:117 C420mpeg2 XYSCSS=420MPEG2", 352, 288, 30,
         ChromaLayout::Subsampled420, false, ColourMatrix::Bt601, 352 * 288 * 3 / 2},
        {"YUV4MPEG2 W352 H288 F25:1 Ip A128:117 C422 XYSCSS=422 XCOLORRANGE=LIMITED", 352, 288, 25,
         ChromaLayout::Subsampled422, false, ColourMatrix::Bt601, 352 * 288 * 2},
        {"YUV4MPEG2 W8 H4 F24000:1001 It A1:1 C444 XYSCSS=444 XCOLORRANGE=FULL", 8, 4, 24,
         ChromaLayout::Full444, true, ColourMatrix::Bt601, 8 * 4 * 3},
        {"YUV4MPEG2 W8 H4 F1:2 C420jpeg XYSCSS=420JPEG XCOLORRANGE=FULL XCOLORMATRIX=BT709", 8, 4,
         1, ChromaLayout::Subsampled420, true, ColourMatrix::Bt709, 48},
        {"YUV4MPEG2 W5 H3 F15:1 Cmono", 5, 3, 15, ChromaLayout::Mono, false, ColourMatrix::Bt601,
         15},
        // Odd sides: the chroma planes round up.
        {"YUV4MPEG2 H3 W5 F60:1 C420paldv XUNKNOWN Z7", 5, 3, 60, ChromaLayout::Subsampled420,
         false, ColourMatrix::Bt601, 15 + 2 * 3 * 2},
        {"YUV4MPEG2 W5 H3 F60:1", 5, 3, 60, ChromaLayout::Subsampled420, false, ColourMatrix::Bt601,
         27},
    };
    for (const auto& c : cases) {
        // A new format for each line, so that a tag the line leaves out shows its default and not
        // the value of the line before: the last case has no C tag and must still give 4:2:0.
        StreamFormat f;
        // Fatal on failure, because the fields compared below mean nothing after a refused header.
        ASSERT_EQ(parseStreamHeader(c.line, f), nullptr) << c.line;
        EXPECT_EQ(f.width, c.w) << c.line;
        EXPECT_EQ(f.height, c.h) << c.line;
        EXPECT_EQ(f.framesPerSecond(), c.fps) << c.line;
        EXPECT_EQ(f.chroma, c.chroma) << c.line;
        EXPECT_EQ(f.fullRange, c.full) << c.line;
        EXPECT_EQ(f.matrix, c.matrix) << c.line;
        EXPECT_EQ(f.frameBytes(), c.frameBytes) << c.line;
    }
}

// The magic must be a whole word: YUV4MPEG2W8 is not a stream at all, while YUV4MPEG2 alone is a
// stream with a bad header. Sizes with too many digits must come out as too large and not wrap
// round to a small number.
TEST(StreamHeader, RefusesWhatItCannotUse) {
    struct Case {
        const char* line;
        // Compared by address, so a case passes with this very message object and not with another
        // of the same text.
        const Failure* failure;
    } cases[] = {
        {"", &messages::STREAM_NOT_YUV4MPEG2},
        {"YUV4MPEG W8 H8 F30:1", &messages::STREAM_NOT_YUV4MPEG2},
        {"YUV4MPEG2W8 H8 F30:1", &messages::STREAM_NOT_YUV4MPEG2},
        {"\x89PNG", &messages::STREAM_NOT_YUV4MPEG2},
        {"YUV4MPEG2", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W8 F30:1", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W0 H8 F30:1", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W-8 H8 F30:1", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W8x H8 F30:1", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W8 H8", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W8 H8 F30", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W8 H8 F30:0", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W8 H8 F0:1", &messages::STREAM_BAD_HEADER},
        {"YUV4MPEG2 W8 H8 F30:1 C420p10 XYSCSS=420P10", &messages::STREAM_UNSUPPORTED_COLOURS},
        {"YUV4MPEG2 W8 H8 F30:1 C444alpha", &messages::STREAM_UNSUPPORTED_COLOURS},
        {"YUV4MPEG2 W99999999999999 H99999999999 F30:1", &messages::STREAM_TOO_LARGE},
        {"YUV4MPEG2 W8192 H5462 F30:1 C444", &messages::STREAM_TOO_LARGE},
    };
    for (const auto& c : cases) {
        StreamFormat f;
        EXPECT_EQ(parseStreamHeader(c.line, f), c.failure) << c.line;
    }
    StreamFormat f;  // the largest frames taken
    // 8192 x 5461 x 3 is 134,209,536 bytes. One row more makes 134,234,112, which the last case of
    // the table expects to be refused, so the two pin the limit from both sides.
    EXPECT_EQ(parseStreamHeader("YUV4MPEG2 W8192 H5461 F30:1 C444", f), nullptr);
}

// The ratio decides, not its terms: 1000000:1000 is taken as 1000, and 1001:1 is refused. Terms
// that fill or exceed 32 bits, such as 4294967295, must be refused too and not wrap into the
// range.
TEST(StreamHeader, FrameRatesFromOneInAThousandSecondsToAThousand) {
    struct Case {
        const char* rate;
        bool taken;
        // Compared for taken rates; the zeros of the refused ones are not looked at.
        int32_t fps;
    } cases[] = {
        {"F1000:1", true, 1000},       {"F1:1000", true, 1},
        {"F1000000:1000", true, 1000}, {"F30000:1001", true, 30},
        {"F1001:1", false, 0},         {"F1:1001", false, 0},
        {"F4294967295:1", false, 0},   {"F1:4294967295", false, 0},
        {"F999999999999:999", false, 0},
    };
    for (const auto& c : cases) {
        StreamFormat f;
        // New for each case, since a taken rate must leave it empty.
        std::string detail;
        // The C tag after the rate checks that the detail ends at the space: it must be F1001:1,
        // not F1001:1 C444.
        const std::string line = std::string("YUV4MPEG2 W8 H8 ") + c.rate + " C444";
        EXPECT_EQ(parseStreamHeader(line, f, &detail),
                  c.taken ? nullptr : &messages::STREAM_BAD_RATE)
            << c.rate;
        EXPECT_EQ(detail, c.taken ? "" : c.rate);
        if (c.taken) {
            EXPECT_EQ(f.framesPerSecond(), c.fps) << c.rate;
        }
    }
}

// The conversion as real numbers, for comparison.
void reference(int y, int cb, int cr, double kr, double kb, bool full, double out[3]) {
    // The three luma weights add up to 1, so green has what red and blue leave: 1 - 0.299 - 0.114
    // = 0.587 for BT.601.
    const double kg = 1 - kr - kb;
    // Limited-range luma runs from 16 to 235, which is 219 steps: 16 becomes 0 and 235 becomes
    // 255. Values outside that go below 0 or above 255 here, and the caller clamps them.
    const double l = full ? y : (y - 16) * 255.0 / 219.0;
    // Chroma is centred on 128 in both ranges; the limited one spans 224 steps, from 16 to 240,
    // and is stretched to 255.
    const double u = (cb - 128) * (full ? 1.0 : 255.0 / 224.0);
    const double v = (cr - 128) * (full ? 1.0 : 255.0 / 224.0);
    // Cr is the difference of red and luma divided by 2 (1 - kr), so red is got back by
    // multiplying: the factor is 1.402 for BT.601. Blue follows in the same way from Cb.
    out[0] = l + 2 * (1 - kr) * v;
    // Green is what remains of the luma once the weighted red and blue are taken out, hence the
    // division by kg. For BT.601 the factors are about 0.344 for u and 0.714 for v.
    out[1] = l - 2 * (1 - kb) * kb / kg * u - 2 * (1 - kr) * kr / kg * v;
    out[2] = l + 2 * (1 - kb) * u;
}

TEST(StreamConversion, FollowsTheTaggedMatrixAndRangeWithinRounding) {
    struct Case {
        ColourMatrix matrix;
        double kr, kb;
        bool full;
    } cases[] = {{ColourMatrix::Bt601, 0.299, 0.114, false},
                 {ColourMatrix::Bt601, 0.299, 0.114, true},
                 {ColourMatrix::Bt709, 0.2126, 0.0722, false},
                 {ColourMatrix::Bt709, 0.2126, 0.0722, true}};
    for (const auto& c : cases) {
        StreamFormat f;
        // One pixel in 4:4:4 makes the planes just three bytes, Y, Cb and Cr, so a colour can be
        // converted without laying out a picture.
        f.width = f.height = 1;
        f.chroma = ChromaLayout::Full444;
        f.matrix = c.matrix;
        f.fullRange = c.full;
        // The steps of 3 and 5 both divide 255, so the extremes 0 and 255 are covered on each
        // axis. That makes 86 x 52 x 52 = 232,544 colours for each matrix and range.
        for (int y = 0; y < 256; y += 3)
            for (int cb = 0; cb < 256; cb += 5)
                for (int cr = 0; cr < 256; cr += 5) {
                    const uint8_t planes[3] = {uint8_t(y), uint8_t(cb), uint8_t(cr)};
                    uint8_t rgb[3];
                    convertStreamFrame(f, planes, rgb);
                    double expected[3];
                    reference(y, cb, cr, c.kr, c.kb, c.full, expected);
                    // Many of these triples lie outside RGB, so the reference is clamped before
                    // the comparison. Rounding to the nearest integer costs up to 0.5; the limit
                    // of 0.51 leaves 0.01 for the converter's own arithmetic.
                    for (int k = 0; k < 3; ++k)
                        ASSERT_LE(std::abs(rgb[k] - std::clamp(expected[k], 0.0, 255.0)), 0.51)
                            << y << " " << cb << " " << cr << " channel " << k << " full "
                            << c.full;
                }
        // Black, white and greys exactly.
        for (int v = 0; v < 256; ++v) {
            // Chroma of 128 means no colour, so the three channels must be equal whatever the
            // matrix.
            const uint8_t planes[3] = {uint8_t(v), 128, 128};
            uint8_t rgb[3];
            convertStreamFrame(f, planes, rgb);
            // In limited range 16 gives 0, 126 gives 110 x 255 / 219 = 128.08, so 128, and values
            // below 16 or above 235 are clamped.
            const int expected =
                c.full ? v : std::clamp(int(std::lround((v - 16) * 255.0 / 219.0)), 0, 255);
            EXPECT_EQ(rgb[0], expected);
            EXPECT_EQ(rgb[1], expected);
            EXPECT_EQ(rgb[2], expected);
        }
    }
}

TEST(StreamConversion, EachPixelTakesTheChromaSampleThatCoversIt) {
    struct Case {
        ChromaLayout chroma;
        // A pixel's column and row shifted right by these give the column and row of its chroma
        // sample.
        int xShift, yShift;
    } cases[] = {{ChromaLayout::Subsampled420, 1, 1},
                 {ChromaLayout::Subsampled422, 1, 0},
                 {ChromaLayout::Full444, 0, 0}};
    for (const auto& c : cases) {
        StreamFormat f;
        f.width = 5;
        f.height = 3;
        f.chroma = c.chroma;
        f.fullRange = true;
        // The odd size makes the last chroma column and row cover a single pixel column or row: 5
        // x 3 gives 3 x 2 samples in 4:2:0, 3 x 3 in 4:2:2 and 5 x 3 in 4:4:4.
        const int cw = f.chromaWidth(), ch = f.chromaHeight();
        Bytes planes(f.frameBytes());
        // The factor 7 is odd, so the bytes stay different from one another even after wrapping
        // past 255 (i = 28 gives 256, stored as 0). A sample taken from the wrong place therefore
        // has a wrong value.
        for (size_t i = 0; i < planes.size(); ++i) planes[i] = uint8_t(60 + 7 * i);
        Bytes rgb(5 * 3 * 3);
        convertStreamFrame(f, planes.data(), rgb.data());
        // Each pixel is converted again by itself from the three samples it should use. This test
        // is thus about which samples are picked; the arithmetic is checked against real numbers
        // above.
        StreamFormat one;
        one.width = one.height = 1;
        one.chroma = ChromaLayout::Full444;
        one.fullRange = true;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // For pixel (4, 2) in 4:2:0 this is 1 x 3 + 2 = 5, the last of the six samples of
                // a chroma plane.
                const size_t chroma = size_t(y >> c.yShift) * cw + size_t(x >> c.xShift);
                // The planes follow one another: 15 bytes of luma, then Cb, then Cr after another
                // cw x ch bytes.
                const uint8_t sample[3] = {planes[size_t(y) * 5 + x], planes[15 + chroma],
                                           planes[15 + size_t(cw) * ch + chroma]};
                uint8_t expected[3];
                convertStreamFrame(one, sample, expected);
                EXPECT_EQ(Bytes(&rgb[(size_t(y) * 5 + x) * 3], &rgb[(size_t(y) * 5 + x) * 3 + 3]),
                          Bytes(expected, expected + 3))
                    << int(c.chroma) << " " << x << "," << y;
            }
    }
    // Mono: grey from the luma plane alone.
    StreamFormat mono;
    mono.width = 2;
    mono.height = 1;
    mono.chroma = ChromaLayout::Mono;
    mono.fullRange = true;
    // A mono frame is the luma plane and nothing after it, so the converter must not read past
    // these two bytes.
    const uint8_t luma[2] = {10, 200};
    uint8_t rgb[6];
    convertStreamFrame(mono, luma, rgb);
    EXPECT_EQ(Bytes(rgb, rgb + 6), (Bytes{10, 10, 10, 200, 200, 200}));
}

// Tests of FrameStream on real pipes. Each test builds a stream as a string, and readThroughPipe
// feeds it to readToEnd and returns its result; the messages are left in the observer and the
// frames in the stream, for the test to look at.
class FrameStreamTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        temporary = dir / "tmp";
        fs::create_directories(temporary);
    }
    // Reads `bytes` through a pipe, written by another thread.
    bool readThroughPipe(const std::string& bytes, FrameStream& stream, ScriptedObserver& obs) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        // A pipe holds a limited number of bytes, so a long stream written on the reading thread
        // would block for good. The lambda uses `bytes` and `ends` by reference, which holds
        // because the thread is joined before the function returns.
        std::thread writer([&] {
            for (size_t done = 0; done < bytes.size();) {
                // A write may take just part of the bytes, so the loop goes on from where it
                // stopped. Closing the write end afterwards is what gives the reader its end of
                // file; an empty stream is that close alone.
                const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            ::close(ends[1]);
        });
        const bool ok = stream.readToEnd(ends[0], temporary.string(), obs);
        // Whatever happened, the writer's bytes are taken, so that it ends.
        char sink[4096];
        while (::read(ends[0], sink, sizeof sink) > 0) {}
        // The order matters: joining before the pipe is drained could wait for a writer stuck on a
        // full pipe, and closing the read end before the join could raise SIGPIPE in the writer.
        writer.join();
        ::close(ends[0]);
        // The temporary file never has a name in the folder.
        EXPECT_TRUE(fs::is_empty(temporary));
        return ok;
    }
    // The folder given to readToEnd. It is empty when a test starts, so anything found in it came
    // from the stream.
    fs::path temporary;
    // Gives the pictures to compare with: the same frame, read from a BMP file and resampled
    // there.
    SourceFrameReader bmpReader;
};

TEST_F(FrameStreamTest, KeepsEveryWholeFrameAndReadsThemInAnyOrder) {
    const int w = 12, h = 8;
    std::string bytes = streamHeader(w, h, "F25:1 C420jpeg XCOLORRANGE=FULL");
    std::vector<std::string> planes;
    for (int t = 0; t < 4; ++t) {
        const Bytes rgb = samples::syntheticFrame(w, h, t);
        planes.push_back(streamPlanes(rgb.data(), w, h, Subsampling::S420, true));
        // The third frame line carries a parameter, which must be skipped without shifting the
        // planes after it or those of the next frame.
        bytes += (t == 2 ? "FRAME Ip\n" : "FRAME\n") + planes.back();
    }
    FrameStream stream;
    ScriptedObserver obs;
    ASSERT_TRUE(readThroughPipe(bytes, stream, obs));
    EXPECT_TRUE(obs.messages.empty());
    EXPECT_EQ(stream.frameCount(), 4);
    EXPECT_EQ(stream.format().framesPerSecond(), 25);
    // Backwards, forwards and the same frame twice: a read must not depend on where the one before
    // it stopped.
    for (const int t : {3, 0, 2, 1, 3}) {
        // The expected picture is converted straight from the planes built above, so a frame that
        // was stored or found wrongly shows as a difference.
        Bytes expected(size_t(w) * h * 3), resampled(8 * 4 * 3);
        convertStreamFrame(stream.format(), reinterpret_cast<const uint8_t*>(planes[t].data()),
                           expected.data());
        Bytes picture(size_t(w) * h * 3);
        ASSERT_EQ(stream.readFrame(t, picture.data(), w, h, obs), IoResult::Done);
        EXPECT_EQ(picture, expected) << t;
        // Resampled to the movie size as the same picture in a BMP file.
        ASSERT_TRUE(writeBmp((dir / "f.bmp").string(), w, h, expected.data()));
        ASSERT_EQ(bmpReader.readSourceFrame((dir / "f.bmp").string(), resampled.data(), 8, 4, obs),
                  IoResult::Done);
        Bytes small(8 * 4 * 3);
        ASSERT_EQ(stream.readFrame(t, small.data(), 8, 4, obs), IoResult::Done);
        EXPECT_EQ(small, resampled) << t;
    }
}

// A cut is not a failure: readToEnd succeeds with one warning, and the frames before the cut stay
// readable. An incomplete frame line such as FRA counts as a cut too, because the stream ends
// before it could be wrong.
TEST_F(FrameStreamTest, AStreamCutInsideAFrameEndsAtTheLastWholeFrame) {
    const std::string header = streamHeader(4, 4);
    // 48 bytes are the three 4 x 4 planes of one 4:4:4 frame; the first case below has 47, one
    // byte short.
    const std::string frame = "FRAME\n" + std::string(48, char(128));
    struct Case {
        const char* name;
        std::string tail;  // after two whole frames
    } cases[] = {
        {"inside the planes", "FRAME\n" + std::string(47, 'x')},
        {"after the frame line", "FRAME\n"},
        {"inside the frame line", "FRA"},
        {"inside the frame line's parameters", "FRAME Ip"},
    };
    for (const auto& c : cases) {
        FrameStream stream;
        ScriptedObserver obs;
        ASSERT_TRUE(readThroughPipe(header + frame + frame + c.tail, stream, obs)) << c.name;
        EXPECT_EQ(stream.frameCount(), 2) << c.name;
        EXPECT_EQ(obs.messages,
                  std::vector<std::string>{"Warning: The YUV4MPEG2 stream ends inside a frame; the "
                                           "sequence ends at the last whole frame (2 frames)."})
            << c.name;
        Bytes picture(4 * 4 * 3);
        EXPECT_EQ(stream.readFrame(1, picture.data(), 4, 4, obs), IoResult::Done);
    }
}

// Here readToEnd must return false and give one message, even when whole frames came before the
// fault.
TEST_F(FrameStreamTest, UnusableStreamsEndTheJobWithTheirTexts) {
    const std::string header = streamHeader(4, 4);
    const std::string frame = "FRAME\n" + std::string(48, char(128));
    const std::string notAStream =
        "Incompatible Format: Standard input is not a YUV4MPEG2 stream (pipe one from ffmpeg "
        "with -f yuv4mpegpipe).";
    const std::string badHeader =
        "Incompatible Format: The YUV4MPEG2 stream header is malformed (it needs W, H and F "
        "values above zero).";
    const std::string noFrames = "Unable to Compress: The YUV4MPEG2 stream holds no whole frame.";
    const std::string unended =
        "Incompatible Format: The YUV4MPEG2 stream's header line is too long or has no end: it "
        "must end with a line feed within its first 4096 bytes.";
    const std::string badRate =
        "Incompatible Format: The YUV4MPEG2 stream's frame rate is out of range (1/1000 to 1000 "
        "frames per second):";
    const std::string damaged =
        "Incompatible Format: The YUV4MPEG2 stream is damaged: a frame does not start with FRAME.";
    // The magic is checked before the line's length: 10000 X's are not a stream, while YUV4MPEG2
    // with no line feed is a header without end. A damaged frame line differs from a cut one in
    // that its bytes cannot begin a FRAME line, or run on far too long.
    struct Case {
        const char* name;
        std::string bytes;
        // The whole text, including the rate tag that is added after the colon for a bad rate.
        std::string message;
    } cases[] = {
        {"nothing", "", notAStream},
        {"a BMP file", "BM" + std::string(100, '\0'), notAStream},
        {"a header without its line end", "YUV4MPEG2 W4 H4 F30:1 C444", unended},
        {"a header line without end", "YUV4MPEG2 W4 " + std::string(10000, 'X'), unended},
        {"a header line too long", "YUV4MPEG2 W4 H4 F30:1 X" + std::string(5000, 'X') + "\n" + frame,
         unended},
        {"the magic alone, unended", "YUV4MPEG2", unended},
        {"a long line of something else", std::string(10000, 'X'), notAStream},
        {"a short line of something else, unended", "YUV4MPEG2X", notAStream},
        {"an absurd rate", "YUV4MPEG2 W4 H4 F4294967295:1\n" + frame, badRate + " F4294967295:1"},
        {"a rate of a frame in an hour", "YUV4MPEG2 W4 H4 F1:3600 C444\n" + frame,
         badRate + " F1:3600"},
        {"no height", "YUV4MPEG2 W4 F30:1\n" + frame, badHeader},
        {"zero frames", header, noFrames},
        {"a cut first frame", header + "FRAME\n" + std::string(20, 'x'), noFrames},
        {"a wrong frame line", header + frame + "FRAMES\n" + std::string(48, 'x'), damaged},
        {"an empty frame line", header + frame + "\n" + std::string(48, 'x'), damaged},
        {"more planes than the header says", header + frame + std::string(10, 'x'), damaged},
        {"a frame line without end", header + frame + "FRAME " + std::string(5000, 'I'), damaged},
        {"absurd sizes", "YUV4MPEG2 W1000000 H1000000 F30:1\nFRAME\n",
         "Incompatible Format: The YUV4MPEG2 stream's frames are too large."},
        {"10-bit samples", "YUV4MPEG2 W4 H4 F30:1 C420p10\n" + frame,
         "Incompatible Format: The YUV4MPEG2 stream's colour format is not supported: Tavpack "
         "reads 8-bit 4:2:0, 4:2:2, 4:4:4 and mono (ffmpeg: -pix_fmt yuv420p)."},
    };
    for (const auto& c : cases) {
        FrameStream stream;
        ScriptedObserver obs;
        EXPECT_FALSE(readThroughPipe(c.bytes, stream, obs)) << c.name;
        // The list is compared whole, so a second report of the same fault, or a warning about a
        // cut stream beside it, would fail the case.
        EXPECT_EQ(obs.messages, std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(obs.statuses.size(), 1u) << c.name;
    }
}

TEST_F(FrameStreamTest, ACancelEndsTheReadingSilently) {
    FrameStream stream;
    ScriptedObserver obs;
    obs.cancelAfterReads = 0;
    obs.sourceSelected(0);  // the cancel request stands from now on
    const std::string frame = "FRAME\n" + std::string(48, char(128));
    // The stream itself is sound, so the false result comes from the cancel. With no message and
    // no status, a cancel can be told from the failures above.
    EXPECT_FALSE(readThroughPipe(streamHeader(4, 4) + frame + frame, stream, obs));
    EXPECT_TRUE(obs.messages.empty());
    EXPECT_TRUE(obs.statuses.empty());
}

TEST_F(FrameStreamTest, AnUnwritableTemporaryFolderEndsTheJob) {
    FrameStream stream;
    int ends[2];
    // No writer thread is needed here: this short stream fits into the pipe, and the write end is
    // closed before the reading starts.
    ASSERT_EQ(::pipe(ends), 0);
    const std::string bytes = streamHeader(4, 4) + "FRAME\n" + std::string(48, 'x');
    ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(ends[1]);
    ScriptedObserver second;
    // This folder was not created, so the temporary file cannot be opened in it.
    EXPECT_FALSE(stream.readToEnd(ends[0], (dir / "missing").string(), second));
    ::close(ends[0]);
    // Fatal on failure, since the next check reads the first message.
    ASSERT_EQ(second.messages.size(), 1u);
    // rfind with position 0 finds the text at the very start or not at all, so this checks the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(second.messages[0].rfind("Disk Error: Unable to write the temporary file", 0), 0u)
        << second.messages[0];
}

// The colour loss of a 4:2:0 stream against the same pictures as BMP frames, at the movie size:
// the chroma is averaged over 2 x 2 pixels and every sample rounded to 8 bits on the way.
TEST_F(FrameStreamTest, A420StreamStaysCloseToTheRgbFrames) {
    const int w = 320, h = 240, mw = 160, mh = 128;
    struct Case {
        Subsampling subsampling;
        const char* chroma;
        // Lowest peak signal-to-noise ratio accepted. 50 dB is a mean squared error of 0.65, about
        // 0.8 levels per sample; 38 dB is 10.3, about 3.2 levels.
        double minimumDb;
    } cases[] = {{Subsampling::S444, "C444", 50.0}, {Subsampling::S420, "C420jpeg", 38.0}};
    for (const auto& c : cases) {
        std::string bytes = streamHeader(w, h, std::string("F30:1 ") + c.chroma);
        std::vector<Bytes> frames;
        for (int t = 0; t < 3; ++t) {
            frames.push_back(samples::syntheticFrame(w, h, t * 10));
            bytes += "FRAME\n" + streamPlanes(frames.back().data(), w, h, c.subsampling);
        }
        FrameStream stream;
        ScriptedObserver obs;
        ASSERT_TRUE(readThroughPipe(bytes, stream, obs));
        // The squared errors are added up over the three frames, 3 x 160 x 128 x 3 = 184,320
        // samples, and turned into one ratio at the end. That is not the mean of three ratios in
        // dB.
        double squares = 0;
        size_t samples = 0;
        for (int t = 0; t < 3; ++t) {
            Bytes fromRgb(size_t(mw) * mh * 3), fromStream(size_t(mw) * mh * 3);
            ASSERT_TRUE(writeBmp((dir / "f.bmp").string(), w, h, frames[size_t(t)].data()));
            ASSERT_EQ(
                bmpReader.readSourceFrame((dir / "f.bmp").string(), fromRgb.data(), mw, mh, obs),
                IoResult::Done);
            ASSERT_EQ(stream.readFrame(t, fromStream.data(), mw, mh, obs), IoResult::Done);
            for (size_t i = 0; i < fromRgb.size(); ++i) {
                const double d = double(fromRgb[i]) - fromStream[i];
                squares += d * d;
            }
            samples += fromRgb.size();
        }
        // Identical pictures would divide by zero, which gives infinity in floating point and
        // still passes the check.
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / double(samples)));
        EXPECT_GE(psnr, c.minimumDb) << c.chroma;
        std::printf("%s: %.1f dB against the BMP frames\n", c.chroma, psnr);
    }
}

}  // namespace
}  // namespace vyx
