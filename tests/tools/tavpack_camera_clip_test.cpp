// The shared camera clip through ffmpeg into tavpack by every route: BMP and PNG frames, and
// YUV4MPEG2 streams piped in. Skipped when ffmpeg or the clip is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/test_support.h"
#include "tests/tools/tavpack_runs.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using test::BIN;
using test::fileText;
using test::quoted;
using test::run;
using Result = test::RunResult;

// The clip beside the repository (build/bin/ -> ../shared/media/).
const fs::path CLIP =
    fs::path(BIN) / ".." / ".." / ".." / "shared" / "media" / "foreman_cif_60.mp4";

// Peak signal-to-noise ratio of pictures against the originals, in dB.
double psnr(const std::string& pictures, const std::string& originals) {
    EXPECT_EQ(pictures.size(), originals.size());
    const size_t n = std::min(pictures.size(), originals.size());
    double squares = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(uint8_t(pictures[i])) - double(uint8_t(originals[i]));
        squares += d * d;
    }
    return 10 *
           std::log10(255.0 * 255.0 / std::max(squares / double(std::max<size_t>(n, 1)), 1e-9));
}

class CameraClipTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (run("command -v ffmpeg").status != 0) GTEST_SKIP() << "no ffmpeg";
        if (!fs::exists(CLIP)) GTEST_SKIP() << "no camera clip at " << CLIP;
    }
    void ffmpeg(const std::string& args) {
        const Result r = run("ffmpeg -loglevel error -y -i " + quoted(CLIP) + " " + args);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    // Compresses the clip at its own size, every picture a stored frame (`source` is the shell text
    // before tavpack, `input` its INPUT), and returns the decoded pictures.
    std::string packAndDecode(const std::string& name, const std::string& source,
                              const std::string& input) {
        const fs::path movie = dir / (name + ".vyx"), raw = dir / (name + ".rgb");
        const Result r = run(source + "TMPDIR=" + quoted(dir) + " " + BIN +
                             "/tavpack -q --width 352 --height 288 --source-fps 5 -o " +
                             quoted(movie) + " " + input);
        EXPECT_EQ(r.status, 0) << name << "\n" << r.output;
        EXPECT_EQ(run(BIN + "/vyxdec frames " + quoted(movie) + " --raw " + quoted(raw)).status, 0);
        return fileText(raw);
    }
};

// The movies of every route against the clip's pictures as ffmpeg turns them into RGB. PNG frames
// give the BMP route's movie; the streams' movies may lose a little more: ffmpeg interpolates the
// chroma of its 4:2:0 pictures where tavpack takes the nearest sample, and rounds its own way.
TEST_F(CameraClipTest, EveryRouteGivesTheSameMovieOrOneWithinTheColourLoss) {
    fs::create_directories(dir / "bmp");
    fs::create_directories(dir / "png");
    ffmpeg("-pix_fmt bgr24 " + quoted(dir / "bmp" / "f_%03d.bmp"));
    ffmpeg("-pix_fmt rgb24 " + quoted(dir / "png" / "f_%03d.png"));
    ffmpeg("-pix_fmt rgb24 -f rawvideo " + quoted(dir / "clip.rgb"));
    const std::string originals = fileText(dir / "clip.rgb");
    ASSERT_EQ(originals.size(), 60u * 352 * 288 * 3);

    const double bmpDb = psnr(packAndDecode("bmp", "", quoted(dir / "bmp")), originals);
    packAndDecode("png", "", quoted(dir / "png"));
    EXPECT_EQ(fileText(dir / "png.vyx"), fileText(dir / "bmp.vyx"));
    std::printf("BMP frames: %.2f dB\n", bmpDb);

    struct Case {
        const char* pixelFormat;
        double maximumLossDb;  // below the BMP route
    } cases[] = {{"yuv444p", 0.3}, {"yuv420p", 0.5}};
    for (const auto& c : cases) {
        const std::string pipe = "ffmpeg -loglevel error -i " + quoted(CLIP) + " -pix_fmt " +
                                 c.pixelFormat + " -f yuv4mpegpipe - | ";
        const double db = psnr(packAndDecode(c.pixelFormat, pipe, "-"), originals);
        EXPECT_GE(db, bmpDb - c.maximumLossDb) << c.pixelFormat;
        std::printf("%s stream: %.2f dB (%+.2f dB against the BMP frames)\n", c.pixelFormat, db,
                    db - bmpDb);
    }
}

// The quality-tuned mode against the default mode on the camera clip, both judged against the
// clip's frames as ffmpeg's area filter scales them to the movie's size: without a data rate the
// tuned movie has at most the default's bytes and at least its PSNR, at every size.
TEST_F(CameraClipTest, TheTunedMovieIsNeverLargerNorWorseThanTheDefaultOne) {
    constexpr int FRAMES = 20;  // every one stored (--source-fps 5)
    fs::create_directories(dir / "bmp");
    ffmpeg("-frames:v " + std::to_string(FRAMES) + " -pix_fmt bgr24 " +
           quoted(dir / "bmp" / "f_%03d.bmp"));
    struct Case {
        int width, height;
        const char* options;
    } cases[] = {{96, 64, ""}, {256, 192, ""}, {320, 256, ""}, {96, 64, "--no-iframes"}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size + " " + c.options);
        ffmpeg("-frames:v " + std::to_string(FRAMES) + " -vf format=rgb24,scale=" +
               std::to_string(c.width) +
               ":" + std::to_string(c.height) + ":flags=area -pix_fmt rgb24 -f rawvideo " +
               quoted(dir / "area.rgb"));
        const std::string reference = fileText(dir / "area.rgb");
        double db[2];
        uintmax_t bytes[2];
        for (const bool tuned : {false, true}) {
            const fs::path movie = dir / "m.vyx", raw = dir / "m.rgb";
            const Result r = run(BIN + "/tavpack -q --source-fps 5 --width " +
                                 std::to_string(c.width) + " --height " +
                                 std::to_string(c.height) + " " + c.options +
                                 (tuned ? " --tune quality" : "") + " -o " + quoted(movie) + " " +
                                 quoted(dir / "bmp"));
            ASSERT_EQ(r.status, 0) << r.output;
            ASSERT_EQ(run(BIN + "/vyxdec frames " + quoted(movie) + " --raw " + quoted(raw)).status,
                      0);
            db[tuned] = psnr(fileText(raw), reference);
            bytes[tuned] = fs::file_size(movie);
        }
        EXPECT_LE(bytes[1], bytes[0]);
        EXPECT_GT(db[1], db[0]);
        std::printf("%s %s: default %ju bytes %.2f dB, tuned %ju bytes %.2f dB\n", size.c_str(),
                    c.options, bytes[0], db[0], bytes[1], db[1]);
    }
}

}  // namespace
}  // namespace vyx
