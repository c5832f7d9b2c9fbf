// The player over the real stream parser, through its adapter, on a virtual clock.
#include "plugin/stream_parser_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "movie/movie_decoder.h"
#include "movie/resample.h"
#include "plugin/player_thread.h"
#include "samples/synthetic_movie.h"
#include "tests/movie_builder.h"

namespace vyx::plugin {
namespace {

using Bytes = std::vector<uint8_t>;

// A display frame as the player shows it, written out from the rules: rows flipped, doubled in
// width then height, and the dither N[(b + r - 1) AND 2047] of amplitude a over every byte.
Bytes shownFrame(const uint8_t* display, int w, int h, int a) {
    const size_t stride = size_t(w) * 3;
    Bytes picture(stride * h * 4);
    for (int r = 0; r < h; ++r)
        std::memcpy(picture.data() + r * stride, display + (h - 1 - r) * stride, stride);
    doubleWidth(picture.data(), w, h);
    doubleHeight(picture.data(), 2 * w, h);
    const size_t n = picture.size();
    for (size_t j = 0; j < n; ++j) {
        const int i = int((picture[j] + (n - j) - 1) & 2047);
        const int noise = (((i >> (i & 7)) ^ i) + 16 * i) % a - a / 2;
        picture[j] = uint8_t(std::clamp(picture[j] + noise, 0, 255));
    }
    return picture;
}

struct Played {
    std::vector<uint32_t> times;
    std::vector<Bytes> pictures;
    std::vector<int> sideChunkTags;
    FinishReason reason = FinishReason::None;
    int lastShown = -1;  // first byte of the picture shown at the end; -1 for none
};

// Plays a whole movie, already in the stream buffer, until the player ends or has painted
// `paints` pictures.
Played play(const Bytes& movie, const PlayerSettings& settings, size_t paints,
            StreamParser& parser) {
    Played out;
    EXPECT_TRUE(parser.create());
    EXPECT_TRUE(parser.stream().write(movie.data(), int32_t(movie.size())));
    StreamParserSource source(parser);
    PlayerCore core(source, settings);
    platform::VirtualClock clock;
    PlayerHooks hooks;
    hooks.paint = [&](uint8_t* picture, int width, int height) {
        out.times.push_back(clock.tickCount());
        out.pictures.emplace_back(picture, picture + size_t(width) * height * 3);
        if (out.pictures.size() == paints) core.stop();
    };
    hooks.sideChunk = [&](int tag, const uint8_t*, uint32_t) { out.sideChunkTags.push_back(tag); };
    out.reason = runPlayer(core, clock, hooks);
    if (const uint8_t* shown = core.shownPicture()) out.lastShown = shown[0];
    return out;
}

TEST(PlayerWithStreamParser, PaintsTheDecodersFramesPostProcessed) {
    const int w = 64, h = 32;
    const Bytes movie = samples::syntheticMovie(w, h, 3);  // 6 frames, I frames among them
    std::vector<Bytes> frames;
    StreamParser reference;
    MovieDecodeSummary summary;
    ASSERT_TRUE(decodeMovie(
        movie.data(), movie.size(), reference,
        [&](const StreamParser& p) {
            frames.push_back(shownFrame(p.decoder().displayFrame(), w, h, 10));
        },
        summary));
    ASSERT_EQ(frames.size(), 6u);

    PlayerSettings settings;
    settings.controlWord = 0;  // start as soon as data is there
    StreamParser parser;
    const Played played = play(movie, settings, 2 * frames.size(), parser);
    EXPECT_EQ(played.reason, FinishReason::Stopped);
    EXPECT_EQ(played.sideChunkTags, std::vector<int>{0});
    ASSERT_EQ(played.pictures.size(), 2 * frames.size());
    Bytes previous(frames[0].size(), 0);
    for (size_t k = 0; k < frames.size(); ++k) {
        Bytes blend(previous.size());
        averagePictures(previous.data(), frames[k].data(), blend.data(), blend.size());
        EXPECT_EQ(played.pictures[2 * k], blend) << "in-between picture " << k;
        EXPECT_EQ(played.pictures[2 * k + 1], frames[k]) << "frame " << k;
        EXPECT_EQ(played.times[2 * k], 200 * k + 100);
        EXPECT_EQ(played.times[2 * k + 1], 200 * k + 200);
        previous = frames[k];
    }
}

TEST(PlayerWithStreamParser, LegacyMovieOfThreeFramesEndsOrRepeats) {
    // Frames of palette colours 10, 20, 30: blue bytes 5, 10, 15 (the ramp's blue is i / 2).
    Bytes movie = test::legacyMovie(1, 16, 16, 3);
    for (uint8_t index : {10, 20, 30})
        test::appendChunk(movie, LEGACY_FRAME_CHUNK, test::solidIndexPayload(16, 16, index));
    auto firstBytes = [](const Played& p) {
        std::vector<std::pair<uint32_t, int>> out;
        for (size_t i = 0; i < p.pictures.size(); ++i)
            out.emplace_back(p.times[i], p.pictures[i][0]);
        return out;
    };
    PlayerSettings settings;
    settings.controlWord = 0;
    settings.snr = 0;
    settings.lowPassFilter = 0;
    {
        // The third frame is decoded, not shown, and the player ends on the second.
        StreamParser parser;
        const Played p = play(movie, settings, 100, parser);
        EXPECT_EQ(p.reason, FinishReason::LastFrame);
        EXPECT_EQ(firstBytes(p),
                  (std::vector<std::pair<uint32_t, int>>{{100, 2}, {200, 5}, {300, 7}, {400, 10}}));
        EXPECT_EQ(p.sideChunkTags, (std::vector<int>{0, 1}));  // the legacy palette as tag 1
        EXPECT_EQ(p.lastShown, 10);
    }
    {
        // With repeat all three are shown, and the first comes again a slot after the third.
        settings.options = OPTION_REPEAT;
        StreamParser parser;
        const Played p = play(movie, settings, 13, parser);
        EXPECT_EQ(p.reason, FinishReason::Stopped);
        EXPECT_EQ(firstBytes(p), (std::vector<std::pair<uint32_t, int>>{{100, 2},
                                                                        {200, 5},
                                                                        {300, 7},
                                                                        {400, 10},
                                                                        {500, 12},
                                                                        {600, 15},
                                                                        {700, 10},
                                                                        {800, 5},
                                                                        {900, 7},
                                                                        {1000, 10},
                                                                        {1100, 12},
                                                                        {1200, 15},
                                                                        {1300, 10}}));
        EXPECT_EQ(p.sideChunkTags, (std::vector<int>{0, 1}));
    }
}

}  // namespace
}  // namespace vyx::plugin
