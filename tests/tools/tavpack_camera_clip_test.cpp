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

namespace vyx {
namespace {

namespace fs = std::filesystem;
using test::run;
using Result = test::RunResult;

const std::string BIN = VYX_BIN_DIR;
// The clip beside the repository (build/bin/ -> ../shared/media/).
const fs::path CLIP =
    fs::path(BIN) / ".." / ".." / ".." / "shared" / "media" / "foreman_cif_60.mp4";

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Peak signal-to-noise ratio of one decoded movie against another, in dB.
double psnr(const std::string& a, const std::string& b) {
    EXPECT_EQ(a.size(), b.size());
    double squares = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        squares += d * d;
    }
    return 10 * std::log10(255.0 * 255.0 / std::max(squares / double(a.size()), 1e-9));
}

class CameraClipTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (run("command -v ffmpeg").status != 0) GTEST_SKIP() << "no ffmpeg";
        if (!fs::exists(CLIP)) GTEST_SKIP() << "no camera clip at " << CLIP;
    }
    std::string ffmpeg(const std::string& args) {
        const Result r = run("ffmpeg -loglevel error -y -i '" + CLIP.string() + "' " + args);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
    // Compresses at the clip's own size (`source` is the shell text before tavpack and its INPUT
    // after it) and returns the decoded pictures.
    std::string packAndDecode(const std::string& name, const std::string& source,
                              const std::string& input) {
        const std::string movie = (dir / (name + ".vyx")).string();
        const Result r =
            run(source + "TMPDIR='" + dir.string() + "' " + BIN +
                "/tavpack -q --width 352 --height 288 --source-fps 30 -o '" + movie + "' " + input);
        EXPECT_EQ(r.status, 0) << name << "\n" << r.output;
        const std::string raw = (dir / (name + ".rgb")).string();
        EXPECT_EQ(run(BIN + "/vyxdec frames '" + movie + "' --raw '" + raw + "'").status, 0);
        return fileText(raw);
    }
};

TEST_F(CameraClipTest, EveryRouteGivesTheSameMovieOrOneWithinTheColourLoss) {
    fs::create_directories(dir / "bmp");
    fs::create_directories(dir / "png");
    ffmpeg("-pix_fmt bgr24 '" + (dir / "bmp" / "f_%03d.bmp").string() + "'");
    ffmpeg("-pix_fmt rgb24 '" + (dir / "png" / "f_%03d.png").string() + "'");
    const std::string fromBmp = packAndDecode("bmp", "", "'" + (dir / "bmp").string() + "'");
    ASSERT_FALSE(fromBmp.empty());
    packAndDecode("png", "", "'" + (dir / "png").string() + "'");
    EXPECT_EQ(fileText(dir / "png.vyx"), fileText(dir / "bmp.vyx"));

    // ffmpeg turns its 4:2:0 pictures into RGB its own way (interpolated chroma, its own
    // rounding); tavpack takes the nearest chroma sample. The streams' movies stay close to the
    // BMP route's.
    struct Case {
        const char* pixelFormat;
        double minimumDb;
    } cases[] = {{"yuv444p", 38.0}, {"yuv420p", 34.0}};
    for (const auto& c : cases) {
        const std::string pipe = "ffmpeg -loglevel error -i '" + CLIP.string() + "' -pix_fmt " +
                                 c.pixelFormat + " -f yuv4mpegpipe - | ";
        const double db = psnr(packAndDecode(c.pixelFormat, pipe, "-"), fromBmp);
        EXPECT_GE(db, c.minimumDb) << c.pixelFormat;
        std::printf("%s stream: %.1f dB against the BMP route's decoded movie\n", c.pixelFormat,
                    db);
    }
}

}  // namespace
}  // namespace vyx
