// Placing a movie's MIDI track among its chunks: the other chunks stay as they are, in order; the
// track goes in chunks of at most 1 KiB cut between events, each event before the last frame group
// the player reads a lead before the event's time, the music past the pictures after the last
// frame chunk.
#include "soundtrack/midi_mux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "movie/container.h"
#include "tests/movie_builder.h"

namespace vyx::soundtrack {
namespace {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    uint8_t tag;
    Bytes payload;
    bool operator==(const Chunk&) const = default;
};

std::vector<Chunk> chunksOf(const Bytes& movie, size_t& end) {
    MovieHeader header;
    EXPECT_EQ(readMovieHeader(movie.data(), movie.size(), header), HeaderStatus::Ok);
    std::vector<Chunk> chunks;
    ChunkView view;
    for (end = header.size;
         readChunkAt(movie.data(), movie.size(), end, view) == ChunkStatus::Chunk;
         end += CHUNK_HEADER_SIZE + view.length)
        chunks.push_back({view.tag, {view.payload, view.payload + view.length}});
    return chunks;
}

// 10 frame groups, every third with I frames (4 pictures), an old MIDI chunk among them and a
// truncated chunk at the end: 19 pictures.
Bytes testMovie() {
    Bytes movie = test::currentMovie(64, 32, 40);
    for (uint8_t g = 0; g < 10; ++g) {
        if (g == 4) test::appendChunk(movie, MIDI_CHUNK, {'M', 'T', 'r', 'k', 0, 0, 0, 0});
        test::appendChunk(movie, BASE_CHUNK, {g, 1});
        if (g % 3 == 2) {
            test::appendChunk(movie, HELD_DETAIL_CHUNK, {g, 2});
            test::appendChunk(movie, IFRAME_CHUNK, {g, 3});
        } else {
            test::appendChunk(movie, DETAIL_CHUNK, {g, 4});
        }
    }
    movie.insert(movie.end(), {5, 0, 0, 0x84, 1, 2});  // a chunk header announcing 5 bytes, and 2
    return movie;
}
constexpr int PICTURES = 19;

// A note every 40 ms for 10.4 s (past the pictures at every rate tested), and 400 notes at once
// at 1.04 s: more than one chunk holds.
MovieMidiTrack testTrack() {
    MidiSong song;
    song.timeDenominator = 1;  // microseconds
    for (int i = 0; i < 260; ++i) {
        const int64_t at = int64_t(i) * 40000;
        if (i == 26)
            for (int j = 0; j < 400; ++j)
                song.events.push_back({at, {0x91, uint8_t(j % 128), 1}, 3});
        song.events.push_back({at, {uint8_t(0x90 | (i % 2)), uint8_t(i % 128), 100}, 3});
    }
    return movieMidiTrack(song);
}

struct Placement {
    int fps;
    uint32_t leadMs;
};

class MidiMuxTest : public ::testing::TestWithParam<Placement> {};

INSTANTIATE_TEST_SUITE_P(Placements, MidiMuxTest,
                         ::testing::Values(Placement{8, 500}, Placement{10, 0}, Placement{25, 1000},
                                           Placement{4, 300}));

TEST_P(MidiMuxTest, EachEventGoesBeforeTheLastGroupReadALeadAheadOfIt) {
    const Placement& c = GetParam();
    const Bytes movie = testMovie();
    const MovieMidiTrack track = testTrack();
    Bytes out;
    MidiMuxReport report;
    std::string error;
    ASSERT_TRUE(
        muxMidiTrack(movie.data(), movie.size(), track, {c.fps, c.leadMs}, out, report, error))
        << error;
    EXPECT_EQ(report.pictures, PICTURES);
    EXPECT_DOUBLE_EQ(report.movieSeconds, 2.0 * PICTURES / c.fps);
    EXPECT_EQ(report.replacedChunks, 1u);

    size_t inEnd = 0, outEnd = 0;
    const std::vector<Chunk> in = chunksOf(movie, inEnd), all = chunksOf(out, outEnd);
    EXPECT_TRUE(std::equal(movie.begin(), movie.begin() + 782, out.begin()));
    EXPECT_TRUE(
        std::equal(movie.begin() + long(inEnd), movie.end(), out.begin() + long(outEnd), out.end()))
        << "the truncated chunk stays last";
    std::vector<Chunk> kept, others;
    for (const Chunk& k : in)
        if (k.tag != MIDI_CHUNK) kept.push_back(k);
    for (const Chunk& k : all)
        if (k.tag != MIDI_CHUNK) others.push_back(k);
    EXPECT_EQ(others, kept);

    // The moments the player reads the chunks before each group (2 slots a picture from the end
    // of the default pre-roll, 100 ms after the MIDI clock's start), and after the last frame
    // chunk.
    std::vector<double> points;
    int pictures = 0;
    for (const Chunk& k : kept) {
        if (k.tag == BASE_CHUNK) points.push_back(0.1 + 2.0 * pictures / c.fps);
        pictures += k.tag == DETAIL_CHUNK ? 1 : k.tag == IFRAME_CHUNK ? 4 : 0;
    }
    points.push_back(0.1 + 2.0 * pictures / c.fps);

    Bytes stream;
    size_t event = 0, chunks = 0, point = 0, afterPictures = 0;
    const double lead = c.leadMs / 1000.0;
    for (const Chunk& k : all) {
        if (k.tag == BASE_CHUNK) ++point;
        if (k.tag != MIDI_CHUNK) continue;
        ++chunks;
        EXPECT_LE(k.payload.size(), MAX_MIDI_CHUNK_BYTES);
        stream.insert(stream.end(), k.payload.begin(), k.payload.end());
        // Cut between events; every event read a lead before its time (or at the first point),
        // at the last point that is.
        const double next =
            point + 1 < points.size() ? points[point + 1] : std::numeric_limits<double>::infinity();
        for (; event < track.eventEnds.size() && track.eventEnds[event] <= stream.size(); ++event) {
            const double due = double(track.eventUnits[event]) / 1500;
            EXPECT_LE(points[point], std::max(due - lead, points[0]) + 1e-9) << "event " << event;
            EXPECT_GT(next, due - lead) << "event " << event;
            afterPictures += point + 1 == points.size() && event < track.channelEvents;
        }
        EXPECT_EQ(track.eventEnds[event - 1], stream.size()) << "a chunk ends inside an event";
    }
    EXPECT_EQ(stream, track.bytes);
    EXPECT_EQ(event, track.eventEnds.size());
    EXPECT_EQ(report.midiChunks, chunks);
    EXPECT_EQ(report.midiBytes, track.bytes.size() + 4 * chunks);
    EXPECT_EQ(report.eventsAfterPictures, afterPictures);
    EXPECT_GT(afterPictures, 0u);
    // The 400 notes at 1.04 s (at least 800 bytes) wait in the FIFO with the ones before them.
    EXPECT_GT(report.mostFifoBytes, 800u);
    EXPECT_LT(report.mostFifoBytes, MIDI_FIFO_BYTES);
}

// Music after the pictures waits in the FIFO while no picture is left to show: it does not count.
TEST(MidiMuxTest, MusicAfterThePicturesIsNotCountedAsWaiting) {
    Bytes movie = test::currentMovie(64, 32, 1);
    test::appendChunk(movie, BASE_CHUNK, {1});
    test::appendChunk(movie, DETAIL_CHUNK, {2});
    MidiSong song;
    song.timeDenominator = 1;
    song.events.push_back({200000, {0x90, 1, 1}, 3});
    for (int i = 0; i < 2000; ++i) song.events.push_back({1000000 + i, {0x90, 2, 2}, 3});
    const MovieMidiTrack track = movieMidiTrack(song);
    Bytes out;
    MidiMuxReport report;
    std::string error;
    ASSERT_TRUE(muxMidiTrack(movie.data(), movie.size(), track, {10, 500}, out, report, error));
    EXPECT_EQ(report.eventsAfterPictures, 2000u);
    EXPECT_GT(report.midiBytes, MIDI_FIFO_BYTES);
    EXPECT_EQ(report.mostFifoBytes, 13u);  // the track's mark and length, the note at 0.2 s
}

TEST(MidiMuxTest, AMovieWithoutFramesIsRefused) {
    Bytes movie = test::currentMovie(64, 32, 1);
    test::appendChunk(movie, PALETTE_CHUNK, test::rampPalette());
    const MovieMidiTrack track = movieMidiTrack({});
    Bytes out;
    MidiMuxReport report;
    std::string error;
    EXPECT_FALSE(muxMidiTrack(movie.data(), movie.size(), track, {}, out, report, error));
    EXPECT_EQ(error, "the movie has no frames");
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_FALSE(muxMidiTrack(text.data(), text.size(), track, {}, out, report, error));
    EXPECT_EQ(error, "not a movie this player can play");
}

}  // namespace
}  // namespace vyx::soundtrack
