// The quality-tuned mode of the compression job: its movies decode, in the player's own decoder,
// to exactly the pictures the encoder predicted; and the qualities for a data rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "compressor/area_reduction.h"
#include "compressor/compression_job.h"
#include "compressor/data_rate.h"
#include "movie/container.h"
#include "movie/movie_decoder.h"
#include "samples/bmp_writer.h"
#include "samples/synthetic_frames.h"
#include "tests/scripted_observer.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;

// Records the pictures the job predicts.
class PredictingObserver : public test::ScriptedObserver {
public:
    bool wantsPredictedPictures() override { return true; }
    void predictedPicture(const uint8_t* rgb, int32_t width, int32_t height) override {
        pictures.emplace_back(rgb, rgb + size_t(width) * size_t(height) * 3);
    }
    std::vector<Bytes> pictures;
};

struct Fixture {
    const char* name;
    int width, height;  // of the movie and of the frames
    int frames;
    int sourceFps;
    bool iFrames;
    int32_t kQuality;
    bool tuned = true;
    int32_t firstQuality = 4000;
    int sourceWidth = 0, sourceHeight = 0;  // of the frames, when not the movie's size
};

class TunedQualityTest : public test::TempDirTest, public ::testing::WithParamInterface<Fixture> {
protected:
    std::vector<std::string> writeFrames(const Fixture& f) {
        std::vector<std::string> paths;
        for (int t = 0; t < f.frames; ++t) {
            char name[32];
            std::snprintf(name, sizeof name, "f%04d.bmp", t);
            paths.push_back((dir / name).string());
            const int w = f.sourceWidth ? f.sourceWidth : f.width;
            const int h = f.sourceHeight ? f.sourceHeight : f.height;
            const Bytes rgb = samples::syntheticFrame(w, h, t);
            EXPECT_TRUE(writeBmp(paths.back(), w, h, rgb.data()));
        }
        return paths;
    }
    static JobSettings settingsOf(const Fixture& f, int threads) {
        JobSettings settings;
        settings.tuneQuality = f.tuned;
        settings.widthIndex = f.width / 32 - 1;
        settings.heightIndex = f.height / 32 - 1;
        settings.sourceFps = f.sourceFps;
        settings.useIFrames = f.iFrames;
        settings.kFrameQuality = f.kQuality;
        settings.firstFrameQuality = f.firstQuality;
        settings.threads = threads;
        return settings;
    }
    static Bytes bytesOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_P(TunedQualityTest, ThePlayerShowsExactlyThePredictedPictures) {
    const Fixture f = GetParam();
    const JobSettings settings = settingsOf(f, 2);
    const std::string movie = (dir / "m.vyx").string();
    PredictingObserver observer;
    ASSERT_TRUE(runCompressionJob(settings, writeFrames(f), movie, observer));

    const Bytes bytes = bytesOf(movie);
    StreamParser parser;
    MovieDecodeSummary summary;
    std::vector<Bytes> shown;
    ASSERT_TRUE(decodeMovie(
        bytes.data(), bytes.size(), parser,
        [&](const StreamParser& p) {
            Bytes rgb(size_t(f.width) * f.height * 3);
            p.decoder().readyPictureRgb(p.palette(), rgb.data());
            shown.push_back(rgb);
        },
        summary));
    EXPECT_FALSE(summary.malformed);
    EXPECT_EQ(summary.skippedChunks, 0);
    ASSERT_FALSE(observer.pictures.empty());
    ASSERT_EQ(shown.size(), observer.pictures.size());
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(shown[i] == observer.pictures[i]) << i;
    // Whatever the budget, the first picture is the first frame, not what a starved coder could
    // leave (the black picture before it): far nearer to the frame than black is.
    Bytes frame0 = samples::syntheticFrame(f.width, f.height, 0);
    if (f.sourceWidth) {
        const Bytes source0 = samples::syntheticFrame(f.sourceWidth, f.sourceHeight, 0);
        ASSERT_TRUE(reduceByArea(source0.data(), f.sourceWidth, f.sourceHeight, frame0.data(),
                                 f.width, f.height));
    }
    int64_t shownError = 0, blackError = 0;
    for (size_t i = 0; i < frame0.size(); ++i) {
        const int d = int(shown[0][i]) - int(frame0[i]);
        shownError += d * d;
        blackError += int(frame0[i]) * int(frame0[i]);
    }
    EXPECT_LT(shownError * 4, blackError);
    if (f.iFrames) {
        EXPECT_GT(summary.iFrames, 0);
    }
}

TEST_P(TunedQualityTest, TheMovieIsTheSameForAnyNumberOfThreads) {
    const Fixture f = GetParam();
    const std::vector<std::string> sources = writeFrames(f);
    Bytes first;
    for (const int threads : {1, 3}) {
        const JobSettings settings = settingsOf(f, threads);
        const std::string movie = (dir / "m.vyx").string();
        test::ScriptedObserver observer;
        ASSERT_TRUE(runCompressionJob(settings, sources, movie, observer));
        if (threads == 1)
            first = bytesOf(movie);
        else
            EXPECT_TRUE(bytesOf(movie) == first);
    }
}

// Sources read ahead on other threads ask nothing: a damaged one is read again on the job's
// thread, which asks; the movie, the questions, the sources selected and the reads ignored are
// those of one thread.
TEST_F(TunedQualityTest, ADamagedSourceIsAskedAboutAsOnOneThread) {
    const Fixture f{"Damaged", 96, 64, 14, 5, true, 552};
    const std::vector<std::string> sources = writeFrames(f);
    std::filesystem::resize_file(sources[5], 54 + 100);  // the headers and a few pixels
    Bytes first;
    test::ScriptedObserver one(std::deque<Answer>(40, Answer::Ignore));
    for (const int threads : {1, 4}) {
        const std::string movie = (dir / "m.vyx").string();
        test::ScriptedObserver observer(std::deque<Answer>(40, Answer::Ignore));
        ASSERT_TRUE(runCompressionJob(settingsOf(f, threads), sources, movie, observer));
        EXPECT_FALSE(observer.questions.empty());
        if (threads == 1) {
            first = bytesOf(movie);
            one = observer;
            continue;
        }
        EXPECT_TRUE(bytesOf(movie) == first);
        EXPECT_EQ(observer.questions, one.questions);
        EXPECT_EQ(observer.selected, one.selected);
        EXPECT_EQ(observer.ignored, one.ignored);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SmallMovies, TunedQualityTest,
    ::testing::Values(Fixture{"OneFrame", 32, 32, 1, 30, false, 552},
                      Fixture{"KFramesOnly", 64, 32, 8, 5, false, 552},
                      Fixture{"IFrameGroups", 96, 64, 14, 5, true, 552},
                      Fixture{"StarvedBudget", 64, 64, 10, 5, true, 1},
                      // Far below what the movie needs at least: the base layer stays whole.
                      Fixture{"StarvedAll", 160, 128, 10, 5, true, 1, true, 1},
                      Fixture{"RichBudget", 32, 64, 10, 5, true, 20000},
                      Fixture{"DroppedFrames", 96, 32, 40, 30, true, 552},
                      // Frames reduced by area on the way in, by a factor of 1.5.
                      Fixture{"ReducedSources", 96, 64, 14, 5, true, 552, true, 4000, 144, 96},
                      // The hook hands over the default mode's pictures as well.
                      Fixture{"DefaultMode", 96, 64, 14, 5, true, 552, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Never worse than the default mode.

// Squared error of the pictures the movie shows against the frames it was made from (the source
// runs at the movie's stored rate: every frame is shown, in order), as PSNR in dB.
double shownPsnr(const std::vector<Bytes>& shown, int width, int height) {
    double squares = 0;
    size_t bytes = 0;
    for (size_t t = 0; t < shown.size(); ++t) {
        const Bytes frame = samples::syntheticFrame(width, height, int(t));
        for (size_t i = 0; i < frame.size(); ++i) {
            const double d = double(shown[t][i]) - double(frame[i]);
            squares += d * d;
        }
        bytes += frame.size();
    }
    return 10 * std::log10(255.0 * 255.0 * double(bytes) / std::max(squares, 1e-9));
}

// Without a data rate the tuned mode spends at most the bytes the default mode writes, whatever
// the size and the qualities, and shows the frames at least as well.
TEST_F(TunedQualityTest, TheTunedMovieIsNeverLargerNorWorseThanTheDefaultOne) {
    struct Case {
        int width, height, frames;
        int32_t kQuality, iQuality;
    } cases[] = {
        {96, 64, 14, 552, 432},    // the default settings
        {256, 192, 10, 552, 432},  // budgets far below what the movie needs: the default overspends
        {320, 256, 6, 552, 432},
        {96, 64, 14, 2000, 1500},  // budgets the default mode underspends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " K " +
                     std::to_string(c.kQuality));
        const Fixture f{"", c.width, c.height, c.frames, 5, true, c.kQuality};
        const std::vector<std::string> sources = writeFrames(f);
        double db[2];
        uintmax_t size[2];
        for (const bool tuned : {false, true}) {
            JobSettings settings = settingsOf(f, 2);
            settings.tuneQuality = tuned;
            settings.iFrameQuality = c.iQuality;
            const std::string movie = (dir / "m.vyx").string();
            PredictingObserver observer;
            ASSERT_TRUE(runCompressionJob(settings, sources, movie, observer));
            ASSERT_EQ(observer.pictures.size(), size_t(c.frames));
            db[tuned] = shownPsnr(observer.pictures, c.width, c.height);
            size[tuned] = std::filesystem::file_size(movie);
        }
        EXPECT_LE(size[1], size[0]);
        EXPECT_GE(size[1], size[0] * 97 / 100) << "the tuned mode leaves bytes unspent";
        EXPECT_GT(db[1], db[0]);
        std::printf("%dx%d K %d: default %ju bytes %.2f dB, tuned %ju bytes %.2f dB\n", c.width,
                    c.height, c.kQuality, size[0], db[0], size[1], db[1]);
    }
}

// ---- Qualities for a data rate.

TEST(DataRate, TheStoredFramesAreThoseTheJobWrites) {
    struct Case {
        int32_t sourceFps, destFps, sources;
        bool iFrames;
        StoredFrames expected;
    } cases[] = {
        {30, 10, 1, true, {1, 0, 2}},      // the smallest movie
        {30, 10, 60, false, {10, 0, 20}},  // positions 0, 6, ..., 54
        {5, 10, 6, true, {3, 1, 7}},       // 0x80 0x84 | 0x80 0x81 0x82 | 0x80 0x84
        {5, 10, 5, true, {5, 0, 10}},      // no group fits
        {30, 10, 60, true, {4, 3, 11}},    // the group test counts positions: 54 + 4 < 60
    };
    for (const Case& c : cases) {
        JobSettings s;
        s.sourceFps = c.sourceFps;
        s.destFps = c.destFps;
        s.useIFrames = c.iFrames;
        const StoredFrames got = countStoredFrames(s, c.sources);
        EXPECT_EQ(got.kFrames, c.expected.kFrames) << c.sources;
        EXPECT_EQ(got.groups, c.expected.groups) << c.sources;
        EXPECT_EQ(got.chunks, c.expected.chunks) << c.sources;
    }
}

TEST(DataRate, TheWindowsFormulaReadBackwardsGivesTheRateOnALongClip) {
    for (const bool iFrames : {true, false})
        for (const double rate : {1230.0, 5000.0, 40000.0}) {
            JobSettings s;
            s.useIFrames = iFrames;
            s.widthIndex = 9;  // 320 x 256
            s.heightIndex = 7;
            const JobSettings r = settingsForRate(s, 30 * 3600, rate);  // an hour
            // The window's formula leaves out the 4-byte chunk headers: three per group of four
            // stored frames, or two per frame; 5 stored frames a second.
            const double chunkHeaders = iFrames ? 3 * 4 * 5 / 4.0 : 2 * 4 * 5;
            EXPECT_NEAR(windowDataRate(r) + chunkHeaders, rate, rate * 0.002)
                << iFrames << " " << rate;
            // The size's proportions: 4.5 bytes per 8x8 block per frame, 20 per 32x32 block.
            if (iFrames) {
                EXPECT_NEAR(double(r.iFrameQuality) / r.kFrameQuality, 5760.0 / 7360.0, 0.01);
            }
        }
}

TEST(DataRate, TheQualitiesOfAShortClipSumToItsBytes) {
    JobSettings s;  // 96 x 64, 30 to 5 frames per second
    for (const int sources : {30, 90, 300}) {
        const JobSettings r = settingsForRate(s, sources, 3000);
        const StoredFrames frames = countStoredFrames(s, sources);
        const int64_t planned = 782 + 4 * frames.chunks + r.firstFrameQuality +
                                int64_t(r.kFrameQuality) * frames.kFrames +
                                int64_t(r.iFrameQuality) * frames.groups;
        EXPECT_NEAR(double(planned), 3000.0 * sources / 30, 3000.0 * sources / 30 * 0.01);
    }
}

}  // namespace
}  // namespace vyx
