// vyxplay --headless --record with the real plug-in, npvyxrun.so: what a movie looks like on
// virtual time.
#include <gtest/gtest.h>

#include "movie/movie_decoder.h"
#include "plugin/embed_parameters.h"
#include "plugin/post_processing.h"
#include "plugin/start_picture.h"
#include "samples/synthetic_movie.h"
#include "tests/host/host_support.h"
#include "tests/shown_frames.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::run;
using test::RunResult;

// Movies of 64 x 32 pixels: a 128 x 64 window.
constexpr int W = 64, H = 32;

class VyxplayPluginTest : public test::TempDirTest {
protected:
    // GoogleTest calls only this override, so the base's SetUp has to be called here, before dir
    // is used for the movie's path.
    void SetUp() override {
        TempDirTest::SetUp();
        movie = samples::syntheticMovie(W, H, 3);  // 6 frames, I frames among them
        moviePath = (dir / "movie.vyx").string();
        test::writeBytes(moviePath, movie);
    }
    // The shell splits the arguments into words, so options, the movie's path and the plug-in's
    // parameters share one string. A name used again refers to the same record directory, so read
    // a record before the next run with that name.
    RunResult record(const std::string& name, const std::string& arguments) const {
        return run(test::binDir() + "/vyxplay --headless --record '" + (dir / name).string() +
                   "' " + arguments);
    }
    std::vector<test::Paint> paints(const std::string& name) const {
        return test::readPaints(dir / name);
    }

    Bytes movie;
    std::string moviePath;
};

TEST_F(VyxplayPluginTest, StartPictureThenInBetweenPicturesAndFramesAtTheSlotTimes) {
    // The slot is 1000 / fps milliseconds: 100 for fps=10, 50 for fps=20. With nolpf the pictures
    // stay 64 x 32, while the window is 128 x 64 in both cases.
    const struct {
        std::string parameters;
        bool enlarge;
        uint32_t slot;
    } cases[] = {{"fps=10", true, 100}, {"fps=20 nolpf", false, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        const RunResult r = record("r", moviePath + " nosound nomidi " + c.parameters);
        ASSERT_EQ(r.status, 0) << r.output;
        const auto list = paints("r");
        const Bytes raw = test::readBytes(dir / "r" / "paints.raw");
        // One start picture, then an in-between picture and a frame for each of the 6 frames: 1 +
        // 2 * 6 = 13. The indexing below relies on this count.
        ASSERT_EQ(list.size(), 13u);
        EXPECT_EQ(list[0].time, 0u);
        EXPECT_EQ(list[0].width, plugin::START_PICTURE_SIDE);
        EXPECT_EQ(list[0].height, plugin::START_PICTURE_SIDE);
        EXPECT_EQ(
            Bytes(raw.begin(), raw.begin() + plugin::START_PICTURE_BYTES),
            Bytes(plugin::startPicture(), plugin::startPicture() + plugin::START_PICTURE_BYTES));

        const std::vector<Bytes> frames = test::shownFrames(movie, W, H, c.enlarge);
        ASSERT_EQ(frames.size(), 6u);
        const int shownW = c.enlarge ? 2 * W : W, shownH = c.enlarge ? 2 * H : H;
        for (size_t i = 1; i < list.size(); ++i) {
            EXPECT_EQ(list[i].width, shownW) << i;
            EXPECT_EQ(list[i].height, shownH) << i;
            EXPECT_EQ(list[i].windowWidth, 2 * W) << i;
            EXPECT_EQ(list[i].windowHeight, 2 * H) << i;
            // The step from the start picture to the first in-between picture is left out: only
            // later paints must be exactly one slot apart.
            if (i > 1) {
                EXPECT_EQ(list[i].time - list[i - 1].time, c.slot) << i;
            }
        }
        for (size_t k = 0; k < frames.size(); ++k) {
            // Frame k is paint 2 + 2k, so frame 0 is paint 2 and frame 5 is paint 12, the last.
            // The odd paints are the in-between pictures, checked for size and time but not for
            // content.
            const test::Paint& frame = list[2 + 2 * k];
            // Stops the test before the iterators below could run past the end of raw.
            ASSERT_LE(frame.offset + frames[k].size(), raw.size());
            EXPECT_EQ(Bytes(raw.begin() + ptrdiff_t(frame.offset),
                            raw.begin() + ptrdiff_t(frame.offset + frames[k].size())),
                      frames[k])
                << "frame " << k;
        }
        // The last frame's bytes end the file, with nothing after them.
        EXPECT_EQ(raw.size(), list.back().offset + frames.back().size());
    }
}

TEST_F(VyxplayPluginTest, SameMovieSameRecord) {
    const std::string arguments = "--rate 4000 --click 700 --click 1500 " + moviePath + " fps=12";
    ASSERT_EQ(record("a", arguments).status, 0);
    ASSERT_EQ(record("b", arguments).status, 0);
    for (const char* file : {"paints.tsv", "paints.raw", "status.txt"})
        EXPECT_EQ(test::readBytes(dir / "a" / file), test::readBytes(dir / "b" / file)) << file;
    // Two records without pictures would be equal too, so this makes sure that the movie got
    // beyond its start picture.
    EXPECT_GT(paints("a").size(), 2u);
}

}  // namespace
}  // namespace vyx
