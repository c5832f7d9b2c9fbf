// Placing a sound track among a movie's chunks: the frame chunks and other side chunks stay as
// they are, in order; the sound goes ahead of the pictures by the lead and stops with the movie.
#include "soundtrack/mux.h"

#include <gtest/gtest.h>

#include <numeric>

#include "movie/container.h"
#include "tests/movie_builder.h"

namespace vyx::soundtrack {
namespace {

struct Chunk {
    uint8_t tag;
    std::vector<uint8_t> payload;
    bool operator==(const Chunk&) const = default;
};

std::vector<Chunk> chunksOf(const std::vector<uint8_t>& movie, size_t& headerSize) {
    MovieHeader header;
    EXPECT_EQ(readMovieHeader(movie.data(), movie.size(), header), HeaderStatus::Ok);
    headerSize = header.size;
    std::vector<Chunk> chunks;
    ChunkView view;
    for (size_t at = header.size;
         readChunkAt(movie.data(), movie.size(), at, view) == ChunkStatus::Chunk;
         at += CHUNK_HEADER_SIZE + view.length)
        chunks.push_back({view.tag, {view.payload, view.payload + view.length}});
    return chunks;
}

bool isSound(uint8_t tag) { return (tag >= 0x02 && tag <= 0x06) || tag == 0x08; }

// A movie of 12 frame groups: K frames, some with I frames (four pictures each), with a
// palette chunk, a MIDI chunk and an old sound chunk among them. The payloads are markers: the
// placing reads tags only.
std::vector<uint8_t> testMovie(int& pictures) {
    std::vector<uint8_t> movie = test::currentMovie(64, 32, 40);
    pictures = 0;
    for (uint8_t g = 0; g < 12; ++g) {
        if (g == 3) test::appendChunk(movie, PALETTE_CHUNK, test::rampPalette());
        if (g == 5) test::appendChunk(movie, 0x03, {0, 0, 1, 0, 9, 9});
        if (g == 6) test::appendChunk(movie, MIDI_CHUNK, {0x90, 60, 100});
        test::appendChunk(movie, BASE_CHUNK, {g, 1});
        if (g % 3 == 2) {
            test::appendChunk(movie, HELD_DETAIL_CHUNK, {g, 2});
            test::appendChunk(movie, IFRAME_CHUNK, {g, 3});
            pictures += 4;
        } else {
            test::appendChunk(movie, DETAIL_CHUNK, {g, 4});
            pictures += 1;
        }
    }
    return movie;
}

struct PlacementCase {
    int fps;
    uint32_t leadMs;
    int factor;
    int perByte;
};

class MuxTest : public ::testing::TestWithParam<PlacementCase> {};

INSTANTIATE_TEST_SUITE_P(Placements, MuxTest,
                         ::testing::Values(PlacementCase{10, 500, 1, 1},
                                           PlacementCase{4, 500, 2, 2}, PlacementCase{10, 0, 4, 8},
                                           PlacementCase{25, 1000, 1, 4}));

TEST_P(MuxTest, SoundGoesAheadOfItsPicturesAndTheRestStaysAsItWas) {
    const PlacementCase& c = GetParam();
    int pictures = 0;
    const std::vector<uint8_t> movie = testMovie(pictures);
    // Twice as much sound as the movie lasts: the rest is left out.
    const double movieSeconds = 2.0 * pictures / c.fps;
    const size_t bytes = size_t(2 * movieSeconds * 22050 / (c.factor * c.perByte));
    std::vector<uint8_t> coded(bytes);
    std::iota(coded.begin(), coded.end(), uint8_t(7));
    const SoundTrack track = sampleTrack(0x02, coded, c.perByte, c.factor);

    std::vector<uint8_t> out;
    MuxReport report;
    std::string error;
    ASSERT_TRUE(
        muxSoundTrack(movie.data(), movie.size(), track, {c.fps, c.leadMs}, out, report, error))
        << error;
    EXPECT_EQ(report.pictures, pictures);
    EXPECT_EQ(report.frameGroups, 12u);
    EXPECT_EQ(report.replacedChunks, 1u);
    EXPECT_DOUBLE_EQ(report.movieSeconds, movieSeconds);

    size_t inHeader = 0, outHeader = 0;
    const std::vector<Chunk> in = chunksOf(movie, inHeader);
    const std::vector<Chunk> all = chunksOf(out, outHeader);
    ASSERT_EQ(outHeader, inHeader);
    EXPECT_TRUE(std::equal(movie.begin(), movie.begin() + long(inHeader), out.begin()));
    std::vector<Chunk> kept, others;
    for (const Chunk& k : in)
        if (!isSound(k.tag)) kept.push_back(k);
    for (const Chunk& k : all)
        if (!isSound(k.tag)) others.push_back(k);
    EXPECT_EQ(others, kept);

    // The sound: the prefix, then the coded bytes in order, in chunks that each decode to at
    // most MAX_CHUNK_DECODED_BYTES. Nothing before the first group: the sound starts as its
    // picture is shown (slot 2), so the picture of slot s has the sound of (s - 2) / fps. Before
    // every later frame group as much as plays until its last picture is shown plus the lead,
    // and less than one coded byte more; before the last group up to the movie's end, taken on to
    // a whole block of the wave output.
    const double secondsPerByte = double(c.perByte) * c.factor / 22050;
    const size_t blockBytes = WAVE_BLOCK_SAMPLES / size_t(c.perByte * c.factor);
    std::vector<uint8_t> stream;
    int shown = 0;
    size_t groups = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Chunk& k = all[i];
        if (isSound(k.tag)) {
            ASSERT_EQ(k.tag, 0x02);
            const size_t codedBytes = k.payload.size() - (stream.empty() ? 4 : 0);
            EXPECT_LE(codedBytes * size_t(c.perByte * c.factor) * 2, MAX_CHUNK_DECODED_BYTES);
            stream.insert(stream.end(), k.payload.begin(), k.payload.end());
            continue;
        }
        if (k.tag != BASE_CHUNK) continue;
        ++groups;
        shown += all[i + 1].tag == HELD_DETAIL_CHUNK ? 4 : 1;
        if (groups == 1) {
            EXPECT_TRUE(stream.empty());
            continue;
        }
        const double placed = double(stream.size() - 4) * secondsPerByte;
        if (shown == pictures) {
            EXPECT_GE(placed + 1e-9, movieSeconds);
            EXPECT_LT(placed, movieSeconds + blockBytes * secondsPerByte + 1e-9);
            EXPECT_EQ((stream.size() - 4) % blockBytes, 0u);
            continue;
        }
        const double due =
            std::min((2.0 * shown - 2) / c.fps + c.leadMs / 1000.0, movieSeconds);
        EXPECT_GE(placed + 1e-9, due) << "group " << groups;
        EXPECT_LT(placed, due + secondsPerByte + 1e-9) << "group " << groups;
    }
    ASSERT_GE(stream.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 4),
              (std::vector<uint8_t>{0, 0, uint8_t(c.factor), 0}));
    EXPECT_TRUE(std::equal(stream.begin() + 4, stream.end(), coded.begin()));
    EXPECT_NEAR(report.soundSeconds, movieSeconds, blockBytes * secondsPerByte);
    EXPECT_EQ(report.soundBytes, stream.size() + 4 * report.soundChunks);
}

// A movie of one frame group gets its sound after the group, where the player reads it as the
// first picture is shown; the last chunk ends on a whole block of the wave output when the track
// reaches that far, and with the track otherwise.
TEST(Mux, OneGroupHasItsSoundAfterItAndTheLastBlockIsWhole) {
    std::vector<uint8_t> movie = test::currentMovie(64, 32, 40);
    test::appendChunk(movie, BASE_CHUNK, {0, 1});
    test::appendChunk(movie, DETAIL_CHUNK, {0, 4});
    const struct {
        size_t trackBytes, placedBytes;
    } cases[] = {
        // The movie lasts 0.2 s (4,410 samples): up to the block that holds its end.
        {22050, 5120},
        // A track shorter than a block stays as it is.
        {1000, 1000},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> coded(c.trackBytes, 3);
        const SoundTrack track = sampleTrack(0x02, coded, 1, 1);
        std::vector<uint8_t> out;
        MuxReport report;
        std::string error;
        ASSERT_TRUE(muxSoundTrack(movie.data(), movie.size(), track, {}, out, report, error))
            << error;
        size_t header = 0;
        const std::vector<Chunk> all = chunksOf(out, header);
        ASSERT_EQ(all.size(), 3u) << c.trackBytes;
        EXPECT_EQ(all[0].tag, BASE_CHUNK);
        EXPECT_EQ(all[1].tag, DETAIL_CHUNK);
        EXPECT_EQ(all[2].tag, 0x02);
        EXPECT_EQ(all[2].payload.size(), 4 + c.placedBytes) << c.trackBytes;
    }
}

TEST(Mux, RefusesWhatIsNotAMovieWithFrames) {
    const SoundTrack track = sampleTrack(0x02, {1, 2, 3}, 1, 1);
    std::vector<uint8_t> out;
    MuxReport report;
    std::string error;
    const std::vector<uint8_t> notAMovie(100, 0x55);
    EXPECT_FALSE(muxSoundTrack(notAMovie.data(), notAMovie.size(), track, {}, out, report, error));
    EXPECT_EQ(error, "not a movie this player can play");
    std::vector<uint8_t> noFrames = test::currentMovie(64, 32, 1);
    test::appendChunk(noFrames, MIDI_CHUNK, {1});
    EXPECT_FALSE(muxSoundTrack(noFrames.data(), noFrames.size(), track, {}, out, report, error));
    EXPECT_EQ(error, "the movie has no frames");
}

}  // namespace
}  // namespace vyx::soundtrack
