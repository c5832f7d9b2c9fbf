// The player of npvyxrun.so under vyxplay --headless, on virtual time: when playback starts
// ("datarate", "waitdata", "startpaused", "showfirstframe"), pause and resume by clicks, skip
// mode, in-between pictures, repeat, and a large movie with a chunk bigger than the stream buffer.
#include <gtest/gtest.h>

#include <algorithm>

#include "movie/container.h"
#include "movie/format_tables.h"
#include "movie/movie_decoder.h"
#include "plugin/display.h"
#include "plugin/embed_parameters.h"
#include "plugin/post_processing.h"
#include "plugin/start_picture.h"
#include "samples/synthetic_movie.h"
#include "tests/host/host_support.h"
#include "tests/movie_builder.h"
#include "tests/shown_frames.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::hasPlaySymbol;
using test::Paint;
using test::run;
using test::RunResult;
using test::shownFrames;

// Movies of 64 x 32 pixels, shown enlarged in a 128 x 64 window.
constexpr int W = 64, H = 32;
constexpr size_t SHOWN_BYTES = size_t(2 * W) * (2 * H) * 3;
// With the default "fps" 10 a display slot is 100 ms.
constexpr uint32_t SLOT = 100;
// The pre-roll polls its condition with yields of 1 virtual millisecond: playback starts at the
// moment the condition holds or 1 ms after it.
constexpr uint32_t POLL = 1;

// A headless run's record.
struct Record {
    RunResult result;
    std::vector<Paint> paints;
    Bytes raw;
    std::vector<std::string> status;

    Bytes picture(const Paint& p) const {
        if (p.offset + p.bytes() > raw.size()) return {};
        return Bytes(raw.begin() + ptrdiff_t(p.offset),
                     raw.begin() + ptrdiff_t(p.offset + p.bytes()));
    }
    // The paints of movie pictures (neither background nor start picture).
    std::vector<Paint> pictures() const {
        std::vector<Paint> out;
        for (size_t i = 1; i < paints.size(); ++i)
            if (paints[i].width > 0) out.push_back(paints[i]);
        return out;
    }
};

class PlayerTimingTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        small = samples::syntheticMovie(W, H, 3);  // 6 frames, I frames among them
        // The same frames followed by 80,000 bytes of side chunks that the player ignores: the
        // frames are at hand early, while the stream goes on long enough for the pre-rolls.
        padded = small;
        for (uint8_t k = 0; k < 4; ++k) test::appendChunk(padded, 0x83, Bytes(20000, k));
        write("small.vyx", small);
        write("padded.vyx", padded);
    }
    std::string write(const std::string& name, const Bytes& movie) const {
        const std::string path = (dir / name).string();
        test::writeBytes(path, movie);
        return path;
    }
    // vyxplay --headless --record with the real plug-in; `arguments` name movies relative to the
    // test's folder.
    Record record(const std::string& arguments) const {
        Record r;
        std::filesystem::remove_all(dir / "r");
        r.result = run("cd '" + dir.string() + "' && " + test::binDir() +
                       "/vyxplay --headless --record r " + arguments);
        r.paints = test::readPaints(dir / "r");
        r.raw = test::readBytes(dir / "r" / "paints.raw");
        r.status = test::readLines(dir / "r" / "status.txt");
        EXPECT_EQ(r.result.status, 0) << arguments << "\n" << r.result.output;
        // Always the start picture first, at 0.
        EXPECT_FALSE(r.paints.empty()) << arguments;
        if (!r.paints.empty()) {
            EXPECT_EQ(r.paints[0].time, 0u) << arguments;
            EXPECT_EQ(r.paints[0].width, plugin::START_PICTURE_SIDE) << arguments;
            EXPECT_EQ(
                r.picture(r.paints[0]),
                Bytes(plugin::startPicture(), plugin::startPicture() + plugin::START_PICTURE_BYTES))
                << arguments;
        }
        return r;
    }

    Bytes small, padded;
};

// Playback starts at the clock start S: the first in-between picture at S + 100 ms, then one
// picture every 100 ms.
TEST_F(PlayerTimingTest, PreRollRulesFixTheClockStart) {
    constexpr int NEVER = -1;
    const struct {
        std::string arguments;
        int start;       // the moment the pre-roll's condition holds; NEVER: no picture
        uint32_t slack;  // how much later the player may see it
    } cases[] = {
        // A delay, slept in steps of 100 ms.
        {"small.vyx datarate=-250", 300, 0},
        {"small.vyx", 100, 0},  // the default, -10
        // The whole movie is there at 0: the first rate measurement passes.
        {"small.vyx datarate=0", 0, POLL},
        // 5,000 bytes a second never reach 20,000: three quarters of the buffer, 75,000 bytes, are
        // there at 15 s.
        {"--rate 5000 --until 16000 padded.vyx datarate=20000", 15000, POLL},
        // 50,000 bytes a second pass at the first measurements.
        {"--rate 50000 --until 2000 padded.vyx datarate=20000", 0, 10},
        // 30,000 bytes at 5,000 bytes a second: 6 s; a click ends the wait at once.
        {"--rate 5000 --until 7000 padded.vyx waitdata=30000", 6000, POLL},
        {"--rate 5000 --until 7000 --click 2000 padded.vyx waitdata=30000", 2000, POLL},
        // However much data arrives, only a click starts the movie.
        {"--until 5000 padded.vyx startpaused=0", NEVER, 0},
        {"--rate 5000 --until 20000 padded.vyx startpaused=0", NEVER, 0},
        {"--until 3000 --click 1500 padded.vyx startpaused=0", 1500, POLL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Record r = record(c.arguments);
        const auto pictures = r.pictures();
        if (c.start == NEVER) {
            EXPECT_EQ(pictures.size(), 0u);
            continue;
        }
        ASSERT_GE(pictures.size(), 3u);
        EXPECT_GE(pictures[0].time, uint32_t(c.start) + SLOT);
        EXPECT_LE(pictures[0].time, uint32_t(c.start) + SLOT + c.slack);
        EXPECT_EQ(pictures[1].time, pictures[0].time + SLOT);
        EXPECT_EQ(pictures[2].time, pictures[1].time + SLOT);
    }
}

// "fps" 10: each frame 200 ms after the one before, its in-between picture 100 ms before it, and
// that picture the per-byte average (rounded down) of the frame and the picture before it.
TEST_F(PlayerTimingTest, InBetweenPictureIsTheAverageOfItsNeighbours) {
    const Record r = record("small.vyx fps=10");
    const auto frames = shownFrames(small, W, H, true);
    ASSERT_EQ(frames.size(), 6u);
    const auto pictures = r.pictures();
    ASSERT_EQ(pictures.size(), 12u);
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        const Paint& inBetween = pictures[2 * k];
        const Paint& frame = pictures[2 * k + 1];
        EXPECT_EQ(inBetween.time, 200 + 200 * k);
        EXPECT_EQ(frame.time, inBetween.time + 100);
        EXPECT_EQ(r.picture(frame), frames[k]);
        if (k == 0) continue;
        Bytes average(SHOWN_BYTES);
        for (size_t i = 0; i < average.size(); ++i)
            average[i] = uint8_t((frames[k - 1][i] + frames[k][i]) / 2);
        EXPECT_EQ(r.picture(inBetween), average);
    }
}

// The first painted picture shows the play symbol and playback waits for the click. The pause
// takes effect before the next frame: the frame whose in-between picture was painted is still
// painted (with the symbol), and then nothing until the click.
TEST_F(PlayerTimingTest, ShowFirstFrameWaitsForAClick) {
    const Record r = record("--until 2000 --click 1000 small.vyx showfirstframe");
    const auto pictures = r.pictures();
    ASSERT_GE(pictures.size(), 6u);
    EXPECT_EQ(pictures[0].time, 200u);  // started 100 ms after the window's first message
    EXPECT_TRUE(hasPlaySymbol(r.picture(pictures[0]), 2 * W, 2 * H));
    size_t beforeClick = 0;
    for (const Paint& p : pictures) {
        if (p.time >= 1000) break;
        EXPECT_TRUE(hasPlaySymbol(r.picture(p), 2 * W, 2 * H)) << p.time;
        ++beforeClick;
    }
    EXPECT_EQ(beforeClick, 2u);
    // Then playback goes on a slot after the click, one picture per slot, without the symbol.
    const auto frames = shownFrames(small, W, H, true);
    EXPECT_GT(pictures[2].time, 1000u);
    EXPECT_LE(pictures[2].time, 1000 + SLOT + POLL);
    for (size_t i = 2; i < pictures.size(); ++i) {
        EXPECT_FALSE(hasPlaySymbol(r.picture(pictures[i]), 2 * W, 2 * H)) << i;
        if (i > 2) {
            EXPECT_EQ(pictures[i].time, pictures[i - 1].time + SLOT) << i;
        }
        if (i % 2 == 1) {
            EXPECT_EQ(r.picture(pictures[i]), frames[i / 2]) << i;
        }
    }
}

// A click pauses: the next paint shows the play symbol, then no picture until the second click;
// then the clock is re-anchored: the next picture follows a slot later, not a burst of catching
// up, and in skip mode no frame is left out however long the pause was.
TEST_F(PlayerTimingTest, ClickPausesAndResumesOnAReanchoredClock) {
    const struct {
        std::string parameters;
        uint32_t resume;
    } cases[] = {
        {"", 1450},
        {"fps=10 skipframes", 5450},
    };
    const auto frames = shownFrames(small, W, H, true);
    ASSERT_EQ(frames.size(), 6u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        const std::string resume = std::to_string(c.resume);
        // The stream arrives until about 4 s, so that the run does not stop during the pause
        // (a headless run stops 2 s after the stream's end and the last paint).
        const Record r =
            record("--rate 20000 --click 450 --click " + resume + " padded.vyx " + c.parameters);
        const auto pictures = r.pictures();
        // Every in-between picture and every frame, the frames in their order.
        ASSERT_EQ(pictures.size(), 12u);
        for (size_t k = 0; k < 6; ++k) {
            if (k == 1) continue;  // painted with the symbol
            EXPECT_EQ(r.picture(pictures[2 * k + 1]), frames[k]) << k;
        }
        // 200, 300, 400 play; frame 1 at 500 is the first paint after the click.
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(pictures[i].time, 200 + SLOT * i) << i;
            EXPECT_EQ(hasPlaySymbol(r.picture(pictures[i]), 2 * W, 2 * H), i == 3) << i;
        }
        EXPECT_GT(pictures[4].time, c.resume);
        EXPECT_LE(pictures[4].time, c.resume + SLOT + POLL);
        for (size_t i = 5; i < pictures.size(); ++i)
            EXPECT_EQ(pictures[i].time, pictures[i - 1].time + SLOT) << i;
        // No paint at all while paused.
        for (const Paint& p : r.paints) EXPECT_FALSE(p.time > 500 && p.time <= c.resume) << p.time;
    }
}

// A legacy movie with header frame count 3 ends at its third frame: without "repeat" that frame
// is not shown and the second stays; with "repeat" the three frames come again and again, also
// when the stream is far longer than the stream buffer.
TEST_F(PlayerTimingTest, RepeatOrEndOfALegacyMovie) {
    const uint8_t colours[] = {10, 20, 30};
    Bytes shortMovie = test::legacyMovie(1, W, H, 3);
    Bytes longMovie = shortMovie;
    for (const uint8_t index : colours) {
        const Bytes frame = test::solidIndexPayload(W, H, index);
        test::appendChunk(shortMovie, LEGACY_FRAME_CHUNK, frame);
        test::appendChunk(longMovie, LEGACY_FRAME_CHUNK, frame);
        test::appendChunk(longMovie, 0x83, Bytes(90000, index));
    }
    ASSERT_GT(longMovie.size(), 250000u);
    write("short.vyx", shortMovie);
    write("long.vyx", longMovie);
    // Palette entry i of the ramp is red i, green 255 - i, blue i / 2.
    auto solid = [](uint8_t index) {
        Bytes picture(SHOWN_BYTES);
        for (size_t i = 0; i < picture.size(); i += 3) {
            picture[i] = uint8_t(index / 2);
            picture[i + 1] = uint8_t(255 - index);
            picture[i + 2] = index;
        }
        return picture;
    };
    const struct {
        std::string arguments;
        std::vector<uint8_t> frames;  // the colours of the frames shown, in order
    } cases[] = {
        {"short.vyx snr=0", {10, 20}},
        {"long.vyx snr=0", {10, 20}},
        {"--until 1700 short.vyx snr=0 repeat", {10, 20, 30, 10, 20, 30, 10, 20}},
        {"--until 1700 long.vyx snr=0 repeat", {10, 20, 30, 10, 20, 30, 10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Record r = record(c.arguments);
        const auto pictures = r.pictures();
        ASSERT_EQ(pictures.size(), 2 * c.frames.size());
        for (size_t k = 0; k < c.frames.size(); ++k) {
            EXPECT_EQ(pictures[2 * k].time, 200 + 200 * k) << k;
            EXPECT_EQ(pictures[2 * k + 1].time, 300 + 200 * k) << k;
            EXPECT_EQ(r.picture(pictures[2 * k + 1]), solid(c.frames[k])) << k;
        }
        // Without repeat the run stops with the player: nothing after the second frame.
        if (c.frames.size() == 2) {
            EXPECT_EQ(r.paints.back().time, pictures.back().time);
        }
    }
}

// A movie of the compressor counts its source images in its header, more than the frames it
// holds, so it never reports a last frame: the stream's end after its last chunk ends it. Without
// "repeat" the player ends after the last frame; with it the movie starts again at once, at the
// pace of the slots, also when the stream's last chunk was cut off.
TEST_F(PlayerTimingTest, AMovieOfTheCompressorEndsOrRepeatsAtTheStreamsEnd) {
    const std::string frames = (dir / "frames").string();
    const RunResult made = run(test::binDir() + "/vyxframes --width 64 --height 32 --frames 9 -o '" +
                               frames + "' && " + test::binDir() +
                               "/tavpack -q --width 64 --height 32 --source-fps 5 -o '" +
                               (dir / "packed.vyx").string() + "' '" + frames + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes packed = test::readBytes(dir / "packed.vyx");
    write("cut.vyx", Bytes(packed.begin(), packed.end() - 5));

    const Record once = record("packed.vyx snr=0");
    const auto first = once.pictures();
    // An in-between picture and a frame for each of the 9 frames, every 100 ms from 200 ms; the
    // run stops with the player, right after the last frame.
    ASSERT_EQ(first.size(), 18u);
    EXPECT_EQ(once.paints.back().time, first.back().time);
    const struct {
        std::string arguments;
        size_t frames;  // frames of one pass
    } cases[] = {
        {"--until 4700 packed.vyx snr=0 repeat", 9},
        {"--until 4700 cut.vyx snr=0 repeat", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Record r = record(c.arguments);
        const auto pictures = r.pictures();
        ASSERT_EQ(pictures.size(), 46u);  // 200 to 4,700 ms
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].time, 200 + SLOT * i) << i;
            // The frames of every pass are those of the first (the blends of a pass's first
            // frame start from the last frame instead of black).
            if (i % 2 == 1) {
                EXPECT_EQ(r.picture(pictures[i]), once.picture(first[i % (2 * c.frames)])) << i;
            }
        }
    }
}

// A 640 x 480 movie with an I-frame chunk far larger than the stream buffer plays to its end,
// every frame as the decoder makes it.
TEST_F(PlayerTimingTest, LargeMovieWithAChunkBiggerThanTheStreamBufferPlaysToItsEnd) {
    const std::string frames = (dir / "frames").string(), moviePath = (dir / "big.vyx").string();
    const RunResult made =
        run(test::binDir() + "/vyxframes --width 640 --height 480 --frames 8 -o '" + frames +
            "' && " + test::binDir() +
            "/tavpack -q --width 640 --height 480 --source-fps 5 "
            "--iframe-quality 400000 -o '" +
            moviePath + "' '" + frames + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes movie = test::readBytes(moviePath);
    // The largest chunk payload.
    uint32_t largest = 0;
    for (size_t at = CURRENT_HEADER_SIZE; at + CHUNK_HEADER_SIZE <= movie.size();) {
        const uint32_t header = uint32_t(movie[at]) | uint32_t(movie[at + 1]) << 8 |
                                uint32_t(movie[at + 2]) << 16 | uint32_t(movie[at + 3]) << 24;
        largest = std::max(largest, header & 0xFFFFFF);
        at += CHUNK_HEADER_SIZE + (header & 0xFFFFFF);
    }
    ASSERT_GT(largest, 99999u);

    const auto expected = shownFrames(movie, 640, 480, false);
    ASSERT_EQ(expected.size(), 8u);
    const Record r = record("big.vyx nolpf");
    const auto pictures = r.pictures();
    ASSERT_EQ(pictures.size(), 2 * expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(pictures[2 * k + 1].width, 640);
        EXPECT_EQ(pictures[2 * k + 1].height, 480);
        EXPECT_EQ(pictures[2 * k + 1].time, 300 + 200 * k) << k;
        EXPECT_TRUE(r.picture(pictures[2 * k + 1]) == expected[k]) << "frame " << k;
    }
}

}  // namespace
}  // namespace vyx
