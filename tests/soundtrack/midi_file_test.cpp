// Standard MIDI Files in and out: the reader's timing (ticks a quarter note with tempo changes in
// any track, SMPTE divisions), merging, running status, what it drops and what it refuses; the
// movie track written from it, with times rounded from each event's exact time; the player's
// reading of a movie track; the file vyxdec midi writes.
#include "soundtrack/midi_file.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "tests/midi_bytes.h"

namespace vyx::soundtrack {
namespace {

using Bytes = std::vector<uint8_t>;

using test::cat;
using test::number;

// Writes the low `bytes` bytes of the value, most significant first, as the file format stores its
// numbers. The shift runs from 8 * (bytes - 1) down to 0, so be(500000, 3) gives 07 A1 20. Higher
// bits are dropped silently, so the caller must pick a width that fits.
Bytes be(uint32_t value, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// The division is passed raw, so that a test can set its top bit: below 0x8000 it counts ticks a
// quarter note, above it the high byte is a negative frame rate and the low byte the ticks a
// frame. The result is 14 bytes long, which is why an error message further down names byte 14 for
// the first track chunk.
Bytes fileHeader(int format, int tracks, uint16_t division) {
    return cat({{'M', 'T', 'h', 'd', 0, 0, 0, 6},
                be(uint32_t(format), 2),
                be(uint32_t(tracks), 2),
                be(division, 2)});
}

// The length is taken from the events given, so the chunk always announces what it holds. Cases
// that need a wrong length write the chunk header by hand. No end of track is added: the caller
// appends END where one is wanted.
Bytes trackChunk(const Bytes& events) {
    return cat({{'M', 'T', 'r', 'k'}, be(uint32_t(events.size()), 4), events});
}

// Only the event, without a delta time: callers put {0x00} or number(...) in front of it. The
// value has three bytes, so 0xFFFFFF, about 16.8 s a quarter note, is the slowest tempo it can
// carry.
Bytes tempo(uint32_t microsPerQuarter) {
    return cat({{0xFF, 0x51, 0x03}, be(microsPerQuarter, 3)});
}

// The first byte is the delta time, so the track ends at the time of its last event. Put number(n)
// before it and the bytes no longer form one event.
const Bytes END = {0x00, 0xFF, 0x2F, 0x00};

// An event as expected: its time in microseconds and its bytes.
struct Timed {
    int64_t microseconds;
    Bytes bytes;
    // Compares the time exactly, to the microsecond, and then the bytes; EXPECT_EQ on vectors of
    // Timed relies on it.
    bool operator==(const Timed&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Timed& t) {
        // Used by GoogleTest to show a mismatch. The int cast makes a byte print as a number
        // rather than a character, and std::dec follows each byte because std::hex would otherwise
        // stay set on the stream and change the next event's time.
        out << t.microseconds << ':';
        for (uint8_t b : t.bytes) out << ' ' << std::hex << int(b) << std::dec;
        return out;
    }
};

std::vector<Timed> timed(const MidiSong& song) {
    std::vector<Timed> out;
    for (const MidiEvent& e : song.events)
        out.push_back({song.microseconds(e), Bytes(e.bytes, e.bytes + e.size)});
    return out;
}

// A file, and the events it must give with their times and the events it must drop.
struct TimingCase {
    const char* name;
    Bytes file;
    std::vector<Timed> events;
    // Expected counts of dropped events. Tempo changes and the end of a track do not count as
    // dropped meta events: the cases full of them expect 0. Both the 0xF0 and the 0xF7 form count
    // as sysex.
    size_t sysex, meta;
};

void expectTimings(const std::vector<TimingCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Song and error are new for each case, so events and drop counts cannot carry over from
        // the case before.
        MidiSong song;
        std::string error;
        // A failed ASSERT returns from this helper at once, so the cases after a file that cannot
        // be read are not run; a wrong time or count lets the loop go on.
        ASSERT_TRUE(readMidiFile(c.file.data(), c.file.size(), song, error)) << error;
        EXPECT_EQ(timed(song), c.events);
        EXPECT_EQ(song.sysexDropped, c.sysex);
        EXPECT_EQ(song.metaDropped, c.meta);
    }
}

TEST(MidiFileTest, ReadsTimesInTicksAQuarterNoteWithTheTempoMapOfAllTracks) {
    // At 96 ticks and the default 500,000 microseconds a quarter note, 0x30 (48) ticks are 250,000
    // and 16 more ticks after 500,000 give 583,333. In the second case the note-off is at tick
    // 1440 of 480 a quarter: 960 ticks at the first tempo take 1 s, the other 480 at the second
    // take 1 s more, so 2,000,000. In the third, tick 192 is 500,000 + 250,000 because the last
    // track's tempo holds from tick 96 for the others too.
    expectTimings({
        {"format 0 at the default tempo, running status kept across meta and sysex events",
         cat({fileHeader(0, 1, 96),
              trackChunk(cat({{0x00, 0x90, 60, 100},
                              {0x30, 60, 0},                            // running status
                              {0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c'},  // text
                              {0x30, 62, 90},                           // still note-on
                              {0x00, 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7},
                              {0x00, 0xF7, 0x01, 0xF7},
                              {0x00, 0xC3, 5},
                              {0x10, 6},  // running status of one data byte
                              {0x00, 0xE1, 0x00, 0x40},
                              END,
                              {0x00, 0x90, 1, 1}}))}),  // after the end of the track: not read
         {{0, {0x90, 60, 100}},
          {250000, {0x90, 60, 0}},
          {500000, {0x90, 62, 90}},
          {500000, {0xC3, 5}},
          {583333, {0xC3, 6}},
          {583333, {0xE1, 0x00, 0x40}}},
         2,
         1},
        {"format 1: a tempo change between note-on and note-off, in the first track",
         cat({fileHeader(1, 2, 480),
              trackChunk(cat({{0x00}, tempo(500000), number(960), tempo(1000000), END})),
              trackChunk(cat({{0x00, 0x90, 60, 100},
                              number(1440),
                              {0x80, 60, 0},
                              number(480),
                              {0x90, 64, 100},
                              END}))}),
         {{0, {0x90, 60, 100}}, {2000000, {0x80, 60, 0}}, {3000000, {0x90, 64, 100}}},
         0,
         0},
        {"format 1: a tempo change in the last track applies to all; ties keep track order",
         cat({fileHeader(1, 3, 96),
              trackChunk(cat({{0x00, 0x90, 1, 1}, {0x60, 0x90, 2, 2}, {0x60, 0x90, 3, 3}, END})),
              trackChunk(cat({{0x00, 0x91, 1, 1}, {0x00, 0x91, 2, 2}, {0x60, 0x91, 3, 3}})),
              trackChunk(cat({number(96), tempo(250000), END}))}),
         {{0, {0x90, 1, 1}},
          {0, {0x91, 1, 1}},
          {0, {0x91, 2, 2}},
          {500000, {0x90, 2, 2}},
          {500000, {0x91, 3, 3}},
          {750000, {0x90, 3, 3}}},
         0,
         0},
    });
}

TEST(MidiFileTest, ReadsTimesInSmpteDivisions) {
    // The high byte is the negated frame rate: 0xE7 is -25, and with 0x28 (40) ticks a frame that
    // makes 1,000 ticks a second. 0xE3 is -29 and means 30000/1001 frames a second, so 3 frames
    // last 3 * 1001 / 30000 s, or 100,100 microseconds. 0xE8 is -24, so 3 ticks of one frame each
    // last 125,000.
    expectTimings({
        {"SMPTE 25 frames of 40 ticks: a tick is 1 ms, tempo events change nothing",
         cat({fileHeader(0, 1, 0xE728), trackChunk(cat({{0x00},
                                                        tempo(1000),
                                                        {0x00, 0x90, 60, 100},
                                                        number(1500),
                                                        {0x80, 60, 0},
                                                        END}))}),
         {{0, {0x90, 60, 100}}, {1500000, {0x80, 60, 0}}},
         0,
         0},
        {"SMPTE 29.97 frames of 100 ticks: 300 ticks are 3 frames",
         cat({fileHeader(0, 1, 0xE364), trackChunk(cat({number(300), {0x90, 60, 100}, END}))}),
         {{100100, {0x90, 60, 100}}},
         0,
         0},
        {"SMPTE 24 frames of 1 tick; a longer header and other chunks are passed over",
         cat({{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 1, 0, 1, 0xE8, 0x01, 0xAA, 0xBB},
              {'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2},
              trackChunk(cat({number(3), {0xB0, 7, 127}}))}),  // no end of track
         {{125000, {0xB0, 7, 127}}},
         0,
         0},
    });
}

TEST(MidiFileTest, DamagedAndUnsupportedFilesAreRefusedWithAClearMessage) {
    // Four bytes with its delta time, so an event placed after it starts at byte 4. The messages
    // count from the start of the track's data and name the byte where the faulty event begins,
    // delta time included, not the byte at fault.
    const Bytes note = {0x00, 0x90, 60, 100};
    const struct {
        Bytes file;
        // The whole message is compared, so rewording one in the reader means changing it here. In
        // the last case one delta of 0x0FFFFFFF ticks, at one tick a quarter note and the slowest
        // tempo, is far beyond 24 hours, though each number is valid by itself.
        std::string error;
    } cases[] = {
        {{}, "not a Standard MIDI File (no \"MThd\" header)"},
        {cat({{'R', 'I', 'F', 'F'}, Bytes(20)}), "not a Standard MIDI File (no \"MThd\" header)"},
        {cat({{'M', 'T', 'h', 'd', 0, 0, 0, 5}, Bytes(6)}),
         "damaged MIDI file: a header of 5 bytes"},
        {cat({{'M', 'T', 'h', 'd', 0, 0, 0, 9}, Bytes(6)}),
         "damaged MIDI file: a header of 9 bytes"},
        {cat({fileHeader(2, 1, 96), trackChunk(note)}),
         "format 2 MIDI files (independent patterns) are not supported: use format 0 or 1"},
        {cat({fileHeader(3, 1, 96), trackChunk(note)}), "unknown MIDI file format 3"},
        {cat({fileHeader(1, 0, 96)}), "the MIDI file has no tracks"},
        {cat({fileHeader(0, 1, 0), trackChunk(note)}), "unknown MIDI time division 0x0000"},
        {cat({fileHeader(0, 1, 0xE628), trackChunk(note)}), "unknown MIDI time division 0xE628"},
        {cat({fileHeader(0, 1, 0xE700), trackChunk(note)}), "unknown MIDI time division 0xE700"},
        {cat({fileHeader(1, 2, 96), trackChunk(note)}), "truncated MIDI file: 1 of 2 tracks found"},
        {cat({fileHeader(0, 1, 96), {'M', 'T', 'r', 'k', 0, 0, 0, 100}, note}),
         "truncated MIDI file: a chunk at byte 14 announces 100 bytes, 4 follow"},
        {cat({fileHeader(0, 1, 96), trackChunk({0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 1, 1})}),
         "track 1, byte 0: a variable-length number longer than 4 bytes"},
        {cat({fileHeader(0, 1, 96), trackChunk(cat({note, {0x81, 0x81}}))}),
         "track 1, byte 4: the track chunk ends inside an event"},
        {cat({fileHeader(0, 1, 96), trackChunk({0x00, 0x90, 60})}),
         "track 1, byte 0: the track chunk ends inside an event"},
        {cat({fileHeader(0, 1, 96), trackChunk({0x00, 0xF0, 0x05, 1, 2})}),
         "track 1, byte 0: the track chunk ends inside an event"},
        {cat({fileHeader(0, 1, 96), trackChunk({0x00, 0xFF, 0x01, 0x05, 1, 2})}),
         "track 1, byte 0: the track chunk ends inside an event"},
        {cat({fileHeader(0, 1, 96), trackChunk({0x00, 60, 100})}),
         "track 1, byte 0: a data byte without a status"},
        {cat({fileHeader(0, 1, 96), trackChunk({0x00, 0x90, 60, 0x90})}),
         "track 1, byte 0: a data byte with its top bit set"},
        {cat({fileHeader(0, 1, 96), trackChunk(cat({note, {0x00, 0xF1, 0x00}}))}),
         "track 1, byte 4: the status byte 0xF1"},
        {cat({fileHeader(1, 2, 96), trackChunk(END), trackChunk(cat({{0x00}, tempo(0)}))}),
         "track 2, byte 0: a tempo of 0"},
        {cat({fileHeader(0, 1, 96), trackChunk({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})}),
         "track 1, byte 0: a tempo shorter than 3 bytes"},
        {cat({fileHeader(0, 1, 1),
              trackChunk(cat({{0x00}, tempo(0xFFFFFF), number(0x0FFFFFFF), {0x90, 1, 1}}))}),
         "the music lasts longer than 24 hours"},
    };
    for (const auto& c : cases) {
        MidiSong song;
        std::string error;
        // The expected message serves as the label of the case, since these cases have no name.
        EXPECT_FALSE(readMidiFile(c.file.data(), c.file.size(), song, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(MidiFileTest, TheMovieTrackHasRunningStatusDeltasInUnitsAndAnEnd) {
    // The text event between the two program changes must vanish without breaking running status:
    // the second 0xC0 is left out of the movie track although a dropped event stood between them.
    const Bytes file =
        cat({fileHeader(0, 1, 96), trackChunk(cat({{0x00, 0x90, 60, 100},
                                                   {0x60, 0x90, 60, 0},  // 0.5 s: 750 units
                                                   {0x00, 0xC0, 5},
                                                   {0x00, 0xFF, 0x03, 0x01, 'x'},
                                                   {0x00, 0xC0, 6},
                                                   END}))});
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(file.data(), file.size(), song, error)) << error;
    const MovieMidiTrack track = movieMidiTrack(song);
    // The length 17 counts the bytes after the 8-byte chunk header: events of 4, 4, 3, 2 and 4
    // bytes. The delta of 750 units is 5 * 128 + 110, hence 0x85 0x6E. The note at velocity 0 and
    // the second program change go without a status byte.
    const Bytes expected = {'M',  'T', 'r', 'k',  0,    0, 0,    17, 0x00, 0x90, 60,   100, 0x85,
                            0x6E, 60,  0,   0x00, 0xC0, 5, 0x00, 6,  0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(track.bytes, expected);
    // Ends are offsets from the start of the chunk, header included: 8 + 4 = 12 for the first
    // event. The last one equals the size of the track, so the ends can serve as cutting points
    // for the whole stream.
    EXPECT_EQ(track.eventEnds, (std::vector<size_t>{12, 16, 19, 21, 25}));
    EXPECT_EQ(track.eventUnits, (std::vector<int64_t>{0, 750, 750, 750, 750}));
    // The end of track has an entry in eventEnds and eventUnits but is not a channel event, so
    // this count is one less than their size.
    EXPECT_EQ(track.channelEvents, 4u);
    // The player reads it back as written, the end of track as a 3-byte message.
    const std::vector<PlayedMidiEvent> played =
        readPlayedMidi(track.bytes.data(), track.bytes.size());
    EXPECT_EQ(played, (std::vector<PlayedMidiEvent>{{0, {0x90, 60, 100}},
                                                    {750, {0x90, 60, 0}},
                                                    {750, {0xC0, 5}},
                                                    {750, {0xC0, 6}},
                                                    {750, {0xFF, 0x2F, 0x00}}}));
}

// 10,000 events one tick apart where a tick is a third of a unit (9 ticks a quarter note of 2 ms):
// rounding each delta would put them all at 0; each event's unit is rounded from its own time.
TEST(MidiFileTest, RoundingNeverAccumulates) {
    // A tick is 2000 / 9 = 222.2 microseconds and a unit 1/1500 s = 666.7, so three ticks make a
    // unit. The first note carries the status; the 9,999 added after it use running status.
    Bytes events = cat({{0x00}, tempo(2000), {0x00, 0x90, 60, 100}});
    for (int i = 1; i < 10000; ++i) events.insert(events.end(), {0x01, 60, 100});
    const Bytes file = cat({fileHeader(0, 1, 9), trackChunk(events)});
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(file.data(), file.size(), song, error)) << error;
    // Has to stop the test on failure, as the loop below indexes song.events up to 9,999. The same
    // holds for the size of played, which has one entry more for the end of track.
    ASSERT_EQ(song.events.size(), 10000u);
    const MovieMidiTrack track = movieMidiTrack(song);
    const std::vector<PlayedMidiEvent> played =
        readPlayedMidi(track.bytes.data(), track.bytes.size());
    ASSERT_EQ(played.size(), 10001u);
    for (uint64_t k = 0; k < 10000; ++k) {
        // Integer division does the rounding: k = 1 (a third) gives 2 / 3 = 0, k = 2 (two thirds)
        // gives 3 / 3 = 1, and k = 4 (one and a third) gives 5 / 3 = 1.
        const uint64_t nearest = (k + 1) / 3;  // k / 3 rounded: never a half
        ASSERT_EQ(song.units(song.events[k]), int64_t(nearest)) << k;
        ASSERT_EQ(played[k].unit, nearest) << k;
    }
    EXPECT_EQ(played[9999].unit, 3333u);
}

TEST(MidiFileTest, TheMovieTrackIsReadAsThePlayerReadsIt) {
    // The length is 0 and yet events after it are expected: this reading goes by the mark and runs
    // to the end of the data, not to the announced length.
    const Bytes start = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    // Round brackets give 100 and 101 bytes of value 7; braces would make vectors of just two
    // bytes. The two sizes stand on either side of the longest data the player sends.
    Bytes hundred(100, 7), hundredOne(101, 7);
    const struct {
        const char* name;
        Bytes bytes;
        // Delta times here are already units, so number(1500) is expected as 1500 whatever the
        // header says. Events read but not sent still move the time on: 1 + 2 + 3 puts the last
        // note of the 101-byte case at 6.
        std::vector<PlayedMidiEvent> events;
    } cases[] = {
        {"a file header first; its division changes nothing",
         cat({fileHeader(0, 1, 96), start, {0x00, 0x90, 1, 1}, number(1500), {0x80, 1, 0}}),
         {{0, {0x90, 1, 1}}, {1500, {0x80, 1, 0}}}},
        {"a broken match is not tried again as the start of the mark",
         cat({{'M', 'M', 'T', 'r', 'k', 0, 0, 0, 0, 0x00, 0x90, 1, 1}, start, {0x05, 0x90, 2, 2}}),
         {{5, {0x90, 2, 2}}}},
        {"running status: 0 before the first status, kept across meta events, one data byte",
         cat({start,
              {0x00, 60, 100},
              {0x01, 0xC1, 3},
              {0x01, 4},
              {0x01, 0xB0, 7, 1},
              {0x01, 0xFF, 0x01, 0x01, 'a'},
              {0x01, 8, 2}}),
         {{0, {0x00, 60, 100}},
          {1, {0xC1, 3}},
          {2, {0xC1, 4}},
          {3, {0xB0, 7, 1}},
          {4, {0xFF, 0x01, 0x01, 'a'}},
          {5, {0xB0, 8, 2}}}},
        {"100 data bytes are sent, 101 are read and dropped; their delta time counts",
         cat({start,
              {0x01, 0xF0, 0x00},
              number(100),
              hundred,
              {0x02, 0xFF, 0x7F},
              number(101),
              hundredOne,
              {0x03, 0x90, 1, 1}}),
         {{1, cat({{0xF0, 0x00, 100}, hundred})}, {6, {0x90, 1, 1}}}},
        {"a delta time of 5 bytes is read into 32 bits; an incomplete last event is left out",
         cat({start, {0x80, 0x80, 0x80, 0x80, 0x01, 0x90, 1, 1}, {0x00, 0x90, 2}}),
         {{1, {0x90, 1, 1}}}},
        {"no mark, no events", {'M', 'T', 'r', 0, 0x90, 1, 1}, {}},
        {"a mark without its length, no events", {'M', 'T', 'r', 'k', 0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readPlayedMidi(c.bytes.data(), c.bytes.size()), c.events);
    }
}

TEST(MidiFileTest, TheUnitFileHoldsTheChannelEventsAtTheirUnits) {
    // Times are absolute units. The file's deltas run from one kept event to the next, so the
    // events left out at 4 and 1501 must not shift anything: the program change is 1500 - 3 = 1497
    // after the note.
    const std::vector<PlayedMidiEvent> played = {
        {0, {0x00, 60, 100}},                // no status yet: left out
        {3, {0x90, 60, 100}},                // kept
        {3, {0xFF, 0x51, 0x03, 1, 2, 3}},    // meta: left out, the tempo stays
        {4, {0xF0, 0x7E, 0x01, 5}},          // system: left out
        {1500, {0xC0, 5}},                   // kept
        {1501, {0x90, 0x90, 1}},             // not a channel message: left out
        {1500 + 0x10000004, {0x80, 60, 0}},  // past the 28 bits of one delta time
    };
    const Bytes file = unitMidiFile(played);
    // 1,500 ticks a quarter note at 1,000,000 microseconds a quarter make one tick one unit. The
    // last gap, 0x10000004, exceeds the largest delta 0x0FFFFFFF, so an empty text event takes up
    // that much and the note-off follows after the remaining 5.
    const Bytes expected =
        cat({fileHeader(0, 1, 1500), trackChunk(cat({{0x00},
                                                     tempo(1000000),
                                                     {0x03, 0x90, 60, 100},
                                                     number(1497),
                                                     {0xC0, 5},
                                                     {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00},
                                                     number(0x10000004 - 0x0FFFFFFF),
                                                     {0x80, 60, 0},
                                                     END}))});
    EXPECT_EQ(file, expected);

    // The last event is taken off before reading back: at 1,500 units a second it lies almost 50
    // hours in, and readMidiFile refuses music longer than 24 hours.
    const Bytes shorter = unitMidiFile({played.begin(), played.end() - 1});
    MidiSong song;
    std::string error;
    ASSERT_TRUE(readMidiFile(shorter.data(), shorter.size(), song, error)) << error;
    ASSERT_EQ(song.events.size(), 2u);
    // Units must survive the round trip unchanged: 3 and 1500 as in the played list, with 1500
    // units being exactly one second.
    EXPECT_EQ(song.units(song.events[0]), 3);
    EXPECT_EQ(song.units(song.events[1]), 1500);
    EXPECT_EQ(song.microseconds(song.events[1]), 1000000);
}

}  // namespace
}  // namespace vyx::soundtrack
