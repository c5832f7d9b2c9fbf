// vyxdec thumbnail: which picture stands for a movie, the size it is scaled to, the area
// averaging, and the command on movies written by vyxsample.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tools/vyxdec_thumbnail.h"

namespace vyx {
namespace {

using test::run;

TEST(ThumbnailChoice, AThirdOfTheWayInOrTheLastOfAShortMovie) {
    const struct {
        int pictures, index;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 4}, {6, 2}, {30, 10}, {31, 10}, {1000, 333}};
    for (const auto& c : cases)
        EXPECT_EQ(thumbnailPictureIndex(c.pictures), c.index) << c.pictures << " pictures";
}

TEST(ThumbnailChoice, FitsTheBoxKeepingProportionsEnlargingAtMostTwice) {
    const struct {
        int width, height, size, outWidth, outHeight;
    } cases[] = {
        {96, 64, 256, 192, 128},   // small: twice, as the player shows it
        {320, 256, 256, 256, 205}, // wide: the width fills the box
        {256, 640, 128, 51, 128},  // tall: the height fills it
        {640, 32, 16, 16, 1},      // never thinner than a pixel
        {64, 64, 64, 64, 64},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        thumbnailSize(c.width, c.height, c.size, w, h);
        EXPECT_EQ(w, c.outWidth) << c.width << "x" << c.height << " into " << c.size;
        EXPECT_EQ(h, c.outHeight) << c.width << "x" << c.height << " into " << c.size;
    }
}

TEST(ThumbnailScaling, AveragesTheAreaEachPixelCovers) {
    // 4 x 2 -> 2 x 1: each output pixel is the mean of a 2 x 2 square.
    const std::vector<uint8_t> in = {
        0, 0, 0,  100, 0, 0,  10, 20, 30,  10, 20, 30,
        200, 0, 0, 100, 4, 0, 10, 20, 30,  10, 20, 34,
    };
    const std::vector<uint8_t> half = scalePicture(in.data(), 4, 2, 2, 1);
    EXPECT_EQ(half, (std::vector<uint8_t>{100, 1, 0, 10, 20, 31}));
    // 3 -> 2 across: the middle pixel is shared half and half.
    const std::vector<uint8_t> row = {0, 0, 0, 90, 90, 90, 180, 180, 180};
    EXPECT_EQ(scalePicture(row.data(), 3, 1, 2, 1),
              (std::vector<uint8_t>{30, 30, 30, 150, 150, 150}));
    // Enlarging twice repeats every pixel.
    const std::vector<uint8_t> one = {7, 8, 9};
    EXPECT_EQ(scalePicture(one.data(), 1, 1, 2, 2),
              (std::vector<uint8_t>{7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9}));
}

class ThumbnailCommand : public test::TempDirTest {
protected:
    const std::string bin = VYX_BIN_DIR;
    // The size of a PNG file, or 0 x 0 when it cannot be read.
    static std::pair<int, int> pngSize(const std::string& path) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
        const std::pair<int, int> size{int(image.width), int(image.height)};
        png_image_free(&image);
        return size;
    }
};

TEST_F(ThumbnailCommand, WritesThePictureScaledAsThumbnailersAsk) {
    const std::string movie = (dir / "m.vyx").string();
    ASSERT_EQ(run(bin + "/vyxsample --width 320 --height 256 --frames 9 -o " + movie).status, 0);
    const struct {
        std::string options;
        int width, height;
    } cases[] = {{"", 256, 205}, {"-s 128", 128, 102}, {"--size 64", 64, 51},
                 {"--size=640", 640, 512}};
    for (const auto& c : cases) {
        const std::string png = (dir / "t.png").string();
        const test::RunResult r = run(bin + "/vyxdec thumbnail " + c.options + " " + movie + " " + png);
        EXPECT_EQ(r.status, 0) << c.options << ": " << r.output;
        EXPECT_EQ(r.output, "") << c.options;  // a thumbnailer's run says nothing
        EXPECT_EQ(pngSize(png), std::make_pair(c.width, c.height)) << c.options;
    }
}

TEST_F(ThumbnailCommand, TheThirdPictureIsTheOneVyxdecFramesDecodes) {
    const std::string movie = (dir / "m.vyx").string();
    ASSERT_EQ(run(bin + "/vyxsample --frames 12 -o " + movie).status, 0);
    ASSERT_EQ(run(bin + "/vyxdec frames " + movie + " --png " + (dir / "all").string()).status, 0);
    // A 96 x 64 movie into a 96 x 96 box keeps its size: the pixels must be those of picture
    // 4 (12 / 3) exactly.
    const std::string png = (dir / "t.png").string();
    ASSERT_EQ(run(bin + "/vyxdec thumbnail --size 96 " + movie + " " + png).status, 0);
    const auto read = [](const std::string& path) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        std::vector<uint8_t> pixels;
        if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
        image.format = PNG_FORMAT_RGB;
        pixels.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
        return pixels;
    };
    const std::vector<uint8_t> thumbnail = read(png);
    ASSERT_FALSE(thumbnail.empty());
    EXPECT_EQ(thumbnail, read((dir / "all" / "frame_00004.png").string()));
    EXPECT_NE(thumbnail, read((dir / "all" / "frame_00003.png").string()));
}

TEST_F(ThumbnailCommand, RefusesWhatIsNotAMovieAndBadUsage) {
    const std::string notMovie = (dir / "page.html").string();
    ASSERT_EQ(run("echo '<html>' > " + notMovie).status, 0);
    const std::string png = (dir / "t.png").string();
    const test::RunResult r = run(bin + "/vyxdec thumbnail " + notMovie + " " + png);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(notMovie), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(png));
    for (const std::string args : {"", "m.vyx", "--size 0 m.vyx t.png", "--size x m.vyx t.png",
                                   "--size", "--bogus m.vyx t.png", "a b c"})
        EXPECT_EQ(run(bin + "/vyxdec thumbnail " + args).status, 2) << args;
    const test::RunResult help = run(bin + "/vyxdec thumbnail --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--size N"), std::string::npos);
}

}  // namespace
}  // namespace vyx
