// vyxmux --midi and vyxdec midi as programs: a multi-track MIDI file with tempo changes, put into
// a movie and played by the player's MIDI thread (on virtual time, the chunks queued when the
// player reads them), sounds every channel event in order within 1 ms of its tempo-mapped time
// and never waits for room in the FIFO; vyxdec midi gives the same events back at the same times.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "movie/container.h"
#include "platform/kernel.h"
#include "platform/midi/recording.h"
#include "plugin/sound/midi_player.h"
#include "soundtrack/midi_file.h"
#include "soundtrack/wav_file.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::run;
using test::RunResult;

// A path that cannot be opened gives an empty vector, not an error, so two unreadable files
// compare equal; callers need their own check that something was read.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// program run next opens it.
void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string bin(const std::string& tool) { return std::string(VYX_BIN_DIR) + "/" + tool + " "; }

// A small MIDI file writer: events at absolute ticks, each track's events in the order given.
class MidiWriter {
public:
    // The division goes into the header as two bytes, high byte first: 480 is 0x01E0, written 1,
    // 0xE0. It must stay below 0x8000, because a set top bit would mean SMPTE timing.
    explicit MidiWriter(int ticksPerQuarter) : division_(ticksPerQuarter) {}
    // Starts a new track.
    void track() { tracks_.emplace_back(); }
    // Needs an earlier track() call, since back() on an empty list is undefined. Ticks must not
    // fall within a track: file() stores the unsigned difference from the event before. The bytes
    // are the whole event, status byte included.
    void event(uint64_t tick, Bytes bytes) { tracks_.back().push_back({tick, std::move(bytes)}); }
    void tempo(uint64_t tick, uint32_t micros) {
        // Microseconds per quarter note as 24 bits, high byte first: 500000 is 0x07A120, written
        // 0x07, 0xA1, 0x20.
        event(tick, {0xFF, 0x51, 3, uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)});
    }
    // Format 1; channel events with the same status as the one before go with running status.
    Bytes file() const {
        // The chunk length is 6 and the format 1. The track count fills only the low byte of its
        // field, so it must stay within 255.
        Bytes out = {'M',
                     'T',
                     'h',
                     'd',
                     0,
                     0,
                     0,
                     6,
                     0,
                     1,
                     0,
                     uint8_t(tracks_.size()),
                     uint8_t(division_ >> 8),
                     uint8_t(division_)};
        for (const auto& events : tracks_) {
            Bytes track;
            uint64_t previous = 0;
            // No status byte is 0, so the first channel event of each track is written in full.
            uint8_t running = 0;
            for (const auto& [tick, bytes] : events) {
                putNumber(track, uint32_t(tick - previous));
                previous = tick;
                const bool channel = bytes[0] < 0xF0;
                // The bool adds 1 to skip a repeated status byte. 0x90 60 100 followed 200 ticks
                // later by 0x90 60 0 stores the second event as delta 0x81 0x48, then 60 0.
                track.insert(track.end(), bytes.begin() + (channel && bytes[0] == running),
                             bytes.end());
                running = channel ? bytes[0] : running;
            }
            // Every track gets its end-of-track event here, so callers don't add one. It goes in
            // before the length is written, because the length must count it.
            track.insert(track.end(), {0, 0xFF, 0x2F, 0});
            out.insert(out.end(), {'M', 'T', 'r', 'k'});
            for (int i = 3; i >= 0; --i) out.push_back(uint8_t(track.size() >> (8 * i)));
            out.insert(out.end(), track.begin(), track.end());
        }
        return out;
    }
    // Every channel event at its time in seconds, with the tempo changes of all tracks, in time
    // order (ties in track order, then file order).
    std::vector<std::pair<double, Bytes>> timedChannelEvents() const {
        // MIDI assumes 500000 microseconds a quarter until told otherwise. A tempo event at tick 0
        // replaces this entry, and of two changes at the same tick the one read last wins.
        std::map<uint64_t, uint32_t> tempos = {{0, 500000}};
        std::vector<std::pair<uint64_t, Bytes>> all;
        for (const auto& events : tracks_)
            for (const auto& [tick, bytes] : events) {
                // The tempo value follows the three bytes 0xFF 0x51 3. Other meta events and
                // system-exclusive messages match neither branch and drop out, as the expected
                // list holds channel events only.
                if (bytes[0] == 0xFF && bytes[1] == 0x51)
                    tempos[tick] = uint32_t(bytes[3] << 16 | bytes[4] << 8 | bytes[5]);
                else if (bytes[0] < 0xF0)
                    all.push_back({tick, bytes});
            }
        // Has to be stable: the events were gathered track by track, and the tests compare them
        // index by index, so swapped ties would fail.
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::pair<double, Bytes>> out;
        for (const auto& [tick, bytes] : all) {
            double seconds = 0;
            // Adds up the stretch spent in each tempo before the event. Tick 4320 of the test
            // song: 1920 ticks at 500000 give 2.0 s, 2180 at 400000 give 1.8167 s, 220 at 750000
            // give 0.3438 s, together 4.1604 s. A change at the event's own tick adds nothing.
            for (auto t = tempos.begin(); t != tempos.end() && t->first < tick; ++t) {
                const auto next = std::next(t);
                const uint64_t end = next == tempos.end() ? tick : std::min(next->first, tick);
                seconds += double(end - t->first) * t->second / division_ / 1e6;
            }
            out.push_back({seconds, bytes});
        }
        return out;
    }

private:
    // MIDI's variable-length number: groups of 7 bits, highest first, with the top bit set on all
    // but the last. 200 becomes 0x81 0x48, and 0 still gives one byte.
    static void putNumber(Bytes& out, uint32_t value) {
        Bytes groups{uint8_t(value & 0x7F)};
        while (value >>= 7) groups.insert(groups.begin(), uint8_t(0x80 | (value & 0x7F)));
        out.insert(out.end(), groups.begin(), groups.end());
    }

    int division_;
    // Ticks stay absolute here, which lets timedChannelEvents() merge the tracks directly; only
    // file() turns them into differences.
    std::vector<std::vector<std::pair<uint64_t, Bytes>>> tracks_;
};

// 480 ticks a quarter note; a tempo map of four tempos in the first track (one change falls
// between a note-on and its note-off), a fifth tempo in the last track; a melody with running
// status and a system-exclusive message, a drum track with program changes, pitch bends and text.
MidiWriter testSong() {
    MidiWriter w(480);
    w.track();
    w.event(0, {0xFF, 0x03, 4, 't', 'e', 'm', 'p'});
    w.event(0, {0xFF, 0x58, 4, 4, 2, 24, 8});
    w.tempo(0, 500000);
    w.tempo(1920, 400000);
    // Falls inside the note of i = 17, which starts at tick 4080 and ends at 4280, so that note's
    // length is made of two tempos.
    w.tempo(4100, 750000);  // while a note sounds
    w.tempo(6000, 300000);
    w.track();
    w.event(0, {0xC0, 0});
    for (uint64_t i = 0; i < 40; ++i) {
        const uint8_t note = uint8_t(60 + i % 12);
        w.event(i * 240, {0x90, note, 100});
        // A note-on with velocity 0 ends the note. Keeping status 0x90 is what gives file()
        // repeated statuses to leave out.
        w.event(i * 240 + 200, {0x90, note, 0});
        // Tick 2610 lies between this note's end at 2600 and the next start at 2640, so the
        // track's ticks keep rising. The 5 counts the bytes after it, 0xF7 included.
        if (i == 10) w.event(i * 240 + 210, {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    }
    w.track();
    for (uint64_t i = 0; i < 60; ++i) {
        if (i % 16 == 0) w.event(i * 170, {0xC9, uint8_t(i / 16)});
        if (i % 7 == 3) w.event(i * 170, {0xFF, 0x01, 2, 'h', 'i'});
        w.event(i * 170, {0x99, 36, 90});
        // The low data byte differs in each round, so a lost or swapped bend shows up in the
        // comparison. It must stay below 128; the highest here is 59.
        w.event(i * 170 + 5, {0xE1, uint8_t(i), 64});
        w.event(i * 170 + 80, {0x89, 36, 0});
    }
    w.track();
    // Sits in a track with no notes, so it only counts if tempo changes apply across all tracks.
    w.tempo(8000, 600000);
    return w;
}

class VyxmuxMidiTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // 40 frames: 8 s at 10 display slots per second; the music lasts about 10.7 s.
        movie = (dir / "in.vyx").string();
        ASSERT_EQ(run(bin("vyxsample") + "--frames 40 -o '" + movie + "'").status, 0);
        midi = (dir / "song.mid").string();
        writeFile(midi, testSong().file());
    }
    // The payloads of the movie's MIDI chunks, each with the moment the player reads it at 10
    // display slots a second after the default pre-roll of 100 ms: once the picture before its
    // frame group has been shown.
    static std::vector<std::pair<uint32_t, Bytes>> midiChunks(const Bytes& m) {
        MovieHeader header;
        EXPECT_EQ(readMovieHeader(m.data(), m.size(), header), HeaderStatus::Ok);
        std::vector<std::pair<uint32_t, Bytes>> out;
        int pictures = 0;
        ChunkView c;
        for (size_t at = header.size; readChunkAt(m.data(), m.size(), at, c) == ChunkStatus::Chunk;
             at += CHUNK_HEADER_SIZE + c.length) {
            if (c.tag == MIDI_CHUNK)
                out.push_back(
                    {uint32_t(100 + 2 * pictures * 1000 / 10), {c.payload, c.payload + c.length}});
            pictures += c.tag == DETAIL_CHUNK ? 1 : c.tag == IFRAME_CHUNK ? 4 : 0;
        }
        return out;
    }

    std::string movie;
    std::string midi;
};

TEST_F(VyxmuxMidiTest, ThePlayerSoundsEveryEventAtItsTempoMappedTime) {
    const std::string out = (dir / "out.vyx").string();
    const RunResult mux =
        run(bin("vyxmux") + "'" + movie + "' --midi '" + midi + "' -o '" + out + "'");
    ASSERT_EQ(mux.status, 0) << mux.output;
    EXPECT_NE(mux.output.find("music: format 1, 4 tracks, 5 tempo changes; 265 events"),
              std::string::npos)
        << mux.output;
    EXPECT_NE(mux.output.find("1 system-exclusive and 11 meta events left out"), std::string::npos)
        << mux.output;
    const auto chunks = midiChunks(readFile(out));
    ASSERT_GT(chunks.size(), 10u);

    platform::VirtualKernel kernel;
    platform::Kernel& previous = platform::processKernel();
    platform::setProcessKernel(&kernel);
    std::vector<platform::MidiEvent> sent;
    {
        platform::RecordingMidiOutput recording;
        plugin::MidiPlayer player(recording);
        ASSERT_TRUE(player.open());  // the time base: 0
        kernel.waitUntilIdle();
        const auto runTo = [&](uint32_t time) {
            while (kernel.tickCount() < time) kernel.advanceTo(kernel.tickCount() + 1);
        };
        for (const auto& [at, payload] : chunks) {
            runTo(at);
            EXPECT_FALSE(player.queueBytes(payload.data(), uint32_t(payload.size())))
                << "the FIFO held up the player at " << at << " ms";
        }
        runTo(11000);
        player.close();
        sent = recording.events();
    }
    platform::setProcessKernel(&previous);

    const auto expected = testSong().timedChannelEvents();
    std::vector<platform::MidiEvent> notes;
    for (const auto& e : sent)
        if (e.kind == platform::MidiEvent::Kind::Long && e.bytes[0] < 0xF0) notes.push_back(e);
    ASSERT_EQ(notes.size(), expected.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes[i].bytes, expected[i].second) << "event " << i;
        // The music starts with the first picture: 100 ms of pre-roll, then two slots.
        EXPECT_NEAR(double(notes[i].time), 300 + expected[i].first * 1000, 1.0) << "event " << i;
    }
    EXPECT_GT(expected.back().first, 9.0);

    // vyxdec midi: the same events at the same units.
    const fs::path back = dir / "back.mid";
    const RunResult dec = run(bin("vyxdec") + "midi '" + out + "' '" + back.string() + "'");
    ASSERT_EQ(dec.status, 0) << dec.output;
    const Bytes file = readFile(back);
    soundtrack::MidiSong song;
    std::string error;
    ASSERT_TRUE(soundtrack::readMidiFile(file.data(), file.size(), song, error)) << error;
    EXPECT_EQ(song.format, 0);
    Bytes track;
    for (const auto& chunk : chunks)
        track.insert(track.end(), chunk.second.begin(), chunk.second.end());
    const auto played = soundtrack::readPlayedMidi(track.data(), track.size());
    ASSERT_EQ(played.size(), expected.size() + 1);  // and the end of track
    EXPECT_EQ(played.back().bytes, (Bytes{0xFF, 0x2F, 0x00}));
    ASSERT_EQ(song.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const soundtrack::MidiEvent& e = song.events[i];
        EXPECT_EQ(Bytes(e.bytes, e.bytes + e.size), expected[i].second) << "event " << i;
        EXPECT_EQ(uint64_t(song.units(e)), played[i].unit) << "event " << i;
        EXPECT_NEAR(double(song.units(e)), 450 + expected[i].first * 1500, 0.5 + 1e-6)
            << "event " << i;
    }
}

TEST_F(VyxmuxMidiTest, SoundAndMusicTogetherAreEachAsTheyAreAlone) {
    std::vector<int16_t> tone(22050);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(double(i) * 0.05));
    const fs::path wav = dir / "tone.wav";
    // The size is in bytes, two per sample; the samples are one second of mono at 22050 Hz.
    writeFile(wav, soundtrack::wavFile(reinterpret_cast<const uint8_t*>(tone.data()),
                                       tone.size() * 2, 22050, 1));
    const std::string sound = (dir / "sound.vyx").string(), music = (dir / "music.vyx").string(),
                      both = (dir / "both.vyx").string();
    ASSERT_EQ(
        run(bin("vyxmux") + "'" + movie + "' --sound '" + wav.string() + "' -o '" + sound + "'")
            .status,
        0);
    ASSERT_EQ(
        run(bin("vyxmux") + "'" + movie + "' --midi '" + midi + "' -o '" + music + "'").status, 0);
    const RunResult r = run(bin("vyxmux") + "'" + movie + "' --midi '" + midi + "' --sound '" +
                            wav.string() + "' -o '" + both + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("sound bytes per second"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("MIDI bytes per second"), std::string::npos) << r.output;
    const auto decoded = [&](const std::string& m, const char* command, const char* name) {
        const fs::path path = dir / name;
        EXPECT_EQ(run(bin("vyxdec") + command + " '" + m + "' '" + path.string() + "'").status, 0);
        return readFile(path);
    };
    // Compares decoded output rather than the movies, which differ because one also carries the
    // music.
    EXPECT_EQ(decoded(both, "sound", "a.wav"), decoded(sound, "sound", "b.wav"));
    EXPECT_EQ(decoded(both, "midi", "a.mid"), decoded(music, "midi", "b.mid"));
    // Without this, two empty results would pass the comparison above.
    EXPECT_FALSE(decoded(both, "midi", "a.mid").empty());
}

TEST_F(VyxmuxMidiTest, BadInputGetsAClearMessage) {
    const std::string out = (dir / "out.vyx").string();
    const fs::path format2 = dir / "format2.mid";
    Bytes bytes = readFile(midi);
    // Byte 9 is the low byte of the format number, after the 4-byte tag, the 4-byte length and the
    // high byte.
    bytes[9] = 2;
    writeFile(format2, bytes);
    // Status 1 goes with input that is refused, 2 with an incomplete command line.
    const struct {
        std::string command;
        int status;
        std::string message;
    } cases[] = {
        {"vyxmux '" + movie + "' --midi '" + format2.string() + "' -o '" + out + "'", 1,
         format2.string() +
             ": format 2 MIDI files (independent patterns) are not supported: use format 0 or 1"},
        {"vyxmux '" + midi + "' --midi '" + midi + "' -o '" + out + "'", 1,
         midi + ": not a movie this player can play"},
        {"vyxmux '" + movie + "' -o '" + out + "'", 2, "missing --sound FILE or --midi FILE"},
        {"vyxdec midi '" + movie + "' '" + out + "'", 1,
         "vyxdec: " + movie + " has no MIDI chunks: no music to write"},
        {"vyxdec midi '" + movie + "'", 2, "midi takes exactly FILE and OUT.mid"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(std::string(VYX_BIN_DIR) + "/" + c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // No refused run may leave a file at the output path.
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace vyx
