// vyxplay --headless --record with the real plug-in and a movie with sound: sound.wav holds what
// the sound decoder makes of the movie's chunks, sound.tsv when each block was queued, and a
// pause stops the queueing while the pictures stand still. midi.tsv holds the movie's music as
// the MIDI thread sent it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>

#include "movie/bytes.h"
#include "movie/container.h"
#include "platform/wave/wave_output.h"
#include "plugin/sound/sound_decoder.h"
#include "samples/synthetic_movie.h"
#include "tests/host/host_support.h"
#include "tests/sound/sound_test_support.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::run;
using test::RunResult;

constexpr int W = 64, H = 32;
constexpr size_t WAV_HEADER_BYTES = 44;

// Every block is played the moment it is queued: the samples as the decoder hands them on.
class CollectingWaveOutput final : public platform::WaveOutput {
public:
    Bytes bytes;

protected:
    bool openDevice(uint32_t, int, int) override { return true; }
    void queueBlock(platform::WaveBlock& block, bool) override {
        bytes.insert(bytes.end(), block.bytes.begin(), block.bytes.end());
        block.done.store(true, std::memory_order_release);
    }
    void resetDevice() override {}
    void closeDevice() override {}
    void pauseDevice() override {}
    void resumeDevice() override {}
};

// One line of sound.tsv.
struct SoundEvent {
    std::string kind;  // "block", "pause" or "resume"
    uint32_t time = 0;
    uint32_t bytes = 0;
    int waited = 0;
};

std::vector<SoundEvent> readSoundEvents(const std::filesystem::path& record) {
    std::vector<SoundEvent> events;
    for (const auto& line : test::readLines(record / "sound.tsv")) {
        SoundEvent e;
        char word[16] = {};
        if (std::sscanf(line.c_str(), "%u\t%u\t%d", &e.time, &e.bytes, &e.waited) == 3) {
            e.kind = "block";
        } else if (std::sscanf(line.c_str(), "%15[a-z]\t%u", word, &e.time) == 2) {
            e.kind = word;
        } else {
            ADD_FAILURE() << "sound.tsv line does not parse: " << line;
            continue;
        }
        events.push_back(e);
    }
    return events;
}

class VyxplaySoundTest : public test::TempDirTest {
protected:
    // The synthetic movie (25 frames, 5 s at 10 pictures per second, in-between ones included)
    // with a sound chunk of tag `tag` before each of its chunks: soundFor(k) for the k-th.
    void makeMovie(int tag, const std::function<Bytes(size_t)>& soundFor) {
        tag_ = tag;
        const Bytes pictures = samples::syntheticMovie(W, H, 10);
        MovieHeader header;
        ASSERT_EQ(readMovieHeader(pictures.data(), pictures.size(), header), HeaderStatus::Ok);
        movie.assign(pictures.begin(), pictures.begin() + ptrdiff_t(header.size));
        ChunkView chunk;
        for (size_t at = header.size;
             readChunkAt(pictures.data(), pictures.size(), at, chunk) == ChunkStatus::Chunk;
             at += CHUNK_HEADER_SIZE + chunk.length) {
            const Bytes sound = soundFor(chunks.size());
            if (!sound.empty()) appendChunk(uint8_t(tag), sound);
            movie.insert(movie.end(), pictures.begin() + ptrdiff_t(at),
                         pictures.begin() + ptrdiff_t(at + CHUNK_HEADER_SIZE + chunk.length));
        }
        moviePath = (dir / "movie.vyx").string();
        test::writeBytes(moviePath, movie);
    }
    // Random codes of `tag` (0x02 to 0x05), `bytes` a chunk, repetition factor `factor`.
    void makeSampleMovie(int tag, size_t bytes, int factor = 1) {
        std::mt19937 rng(4);
        makeMovie(tag, [&](size_t k) {
            Bytes sound;
            if (k == 0) sound = {0, 0, uint8_t(factor), 0};
            // Codes 1 to 127 of 0x02 stay clear of the resets to 0 and of the unused half.
            for (size_t i = 0; i < bytes; ++i)
                sound.push_back(uint8_t(tag == SOUND_DELTA_CHUNK ? 1 + rng() % 127 : rng()));
            return sound;
        });
    }
    void appendChunk(uint8_t tag, const Bytes& payload) {
        MemoryOutput out;
        ASSERT_TRUE(writeChunk(out, tag, payload.data(), uint32_t(payload.size())));
        movie.insert(movie.end(), out.bytes.begin(), out.bytes.end());
        chunks.push_back(payload);
    }
    RunResult record(const std::string& name, const std::string& arguments) const {
        return run(test::binDir() + "/vyxplay --headless --record '" + (dir / name).string() +
                   "' " + arguments);
    }
    // What the wave output receives from the movie's sound chunks.
    Bytes decodedSound() const {
        CollectingWaveOutput output;
        EXPECT_TRUE(output.open(22050, 1, 16));
        plugin::SoundDecoder decoder;
        decoder.setOutput(&output);
        for (const Bytes& payload : chunks)
            decoder.handleChunk(tag_, payload.data(), uint32_t(payload.size()));
        decoder.setOutput(nullptr);
        return output.bytes;
    }

    Bytes movie;
    int tag_ = 0;
    std::vector<Bytes> chunks;  // the sound chunks' payloads
    std::string moviePath;
};

TEST_F(VyxplaySoundTest, RecordHoldsTheDecodedSoundAndWhenItWasQueued) {
    makeSampleMovie(SOUND_DELTA_CHUNK,
                    12000);  // 13.6 s of sound: the queue fills and the player waits for it
    const RunResult r = record("r", moviePath + " fps=10");
    ASSERT_EQ(r.status, 0) << r.output;

    const Bytes wav = test::readBytes(dir / "r" / "sound.wav");
    ASSERT_GT(wav.size(), WAV_HEADER_BYTES);
    EXPECT_EQ(readLe32(&wav[24]), 22050u);  // rate
    EXPECT_EQ(wav[22], 1);                  // channels
    EXPECT_EQ(wav[34], 16);                 // bits
    const Bytes expected = decodedSound();
    ASSERT_EQ(expected.size() % plugin::SOUND_BLOCK_BYTES, 0u);
    EXPECT_GT(expected.size(), platform::WAVE_SLOTS * plugin::SOUND_BLOCK_BYTES);
    EXPECT_TRUE(Bytes(wav.begin() + WAV_HEADER_BYTES, wav.end()) == expected);

    const auto events = readSoundEvents(dir / "r");
    ASSERT_EQ(events.size(), expected.size() / plugin::SOUND_BLOCK_BYTES);
    int waits = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, "block");
        EXPECT_EQ(events[i].bytes, plugin::SOUND_BLOCK_BYTES);
        if (i > 0) {
            EXPECT_GE(events[i].time, events[i - 1].time);
        }
        waits += events[i].waited;
    }
    // The first 32 blocks find free slots; later ones wait for the device to play one.
    for (size_t i = 0; i < platform::WAVE_SLOTS; ++i) EXPECT_EQ(events[i].waited, 0) << i;
    EXPECT_GT(waits, 0);

    // The player re-anchors its clock after every wait: the pictures keep pace with the sound,
    // whose queue runs up to 32 blocks (1.5 s) ahead, instead of ending at 5 s.
    const auto paints = test::readPaints(dir / "r");
    ASSERT_FALSE(paints.empty());
    const double soundEndMs = 1000.0 * double(expected.size()) / (2 * 22050);
    const double queueMs = platform::WAVE_SLOTS * 1000.0 * plugin::SOUND_BLOCK_BYTES / 44100;
    EXPECT_GT(double(paints.back().time), soundEndMs - queueMs - 500);
    EXPECT_LT(double(paints.back().time), soundEndMs);

    // The same inputs give the same record.
    ASSERT_EQ(record("again", moviePath + " fps=10").status, 0);
    for (const char* file : {"sound.wav", "sound.tsv"})
        EXPECT_EQ(test::readBytes(dir / "r" / file), test::readBytes(dir / "again" / file));
}

// 6.8 s of sound before the first picture: the player waits for the wave queue to play out for
// more than 5 s without painting. The run goes on meanwhile (the quiet time that ends a run
// after the last paint starts once the wait is over): every picture and every block is
// recorded, as with --until.
TEST_F(VyxplaySoundTest, TheRunGoesOnWhileThePlayerWaitsForTheWaveQueue) {
    makeMovie(SOUND_DELTA_CHUNK, [](size_t k) {
        Bytes sound(k < 2 ? 75000 : 0, 1);
        if (k == 0) sound.insert(sound.begin(), {0, 0, 1, 0});
        return sound;
    });
    const RunResult r = record("r", moviePath);
    ASSERT_EQ(r.status, 0) << r.output;
    const RunResult all = record("all", "--until 20000 " + moviePath);
    ASSERT_EQ(all.status, 0) << all.output;
    const auto paints = test::readPaints(dir / "r");
    ASSERT_GT(paints.size(), 40u);
    EXPECT_GT(paints[1].time, 5000u);  // the first picture after the start picture
    EXPECT_EQ(paints.size(), test::readPaints(dir / "all").size());
    EXPECT_EQ(test::readBytes(dir / "r" / "sound.wav"), test::readBytes(dir / "all" / "sound.wav"));
    EXPECT_EQ(test::readBytes(dir / "r" / "sound.wav").size() - WAV_HEADER_BYTES,
              decodedSound().size());
}

// Music of 6,000 bytes before the first picture, all of it due at 3 s: the player waits for
// room in the 4,095-byte MIDI FIFO until then, painting nothing. The run goes on meanwhile, and
// every note and picture is recorded.
TEST_F(VyxplaySoundTest, TheRunGoesOnWhileThePlayerWaitsForTheMidiFifo) {
    constexpr int NOTES = 1500;
    makeMovie(MIDI_CHUNK, [](size_t k) {
        Bytes track;
        if (k > 0) return track;
        track = {'M', 'T', 'r', 'k', 0, 0, 0, 0, 0xA3, 0x14, 0x90, 0x3C, 0x64};  // 4,500 units
        for (int i = 1; i < NOTES; ++i) track.insert(track.end(), {0x00, 0x90, 0x3C, 0x64});
        return track;
    });
    const RunResult r = record("r", moviePath);
    ASSERT_EQ(r.status, 0) << r.output;
    size_t notes = 0;
    for (const auto& line : test::readLines(dir / "r" / "midi.tsv"))
        notes += line.find("90 3C 64") != std::string::npos;
    EXPECT_EQ(notes, size_t(NOTES));
    const auto paints = test::readPaints(dir / "r");
    ASSERT_GT(paints.size(), 40u);
    EXPECT_GE(paints[1].time, 3000u);
}

TEST_F(VyxplaySoundTest, PauseStopsTheQueueAndBothGoOnTogether) {
    makeSampleMovie(SOUND_DELTA_CHUNK, 4410);  // 200 ms of sound for each frame
    const RunResult r = record("r", "--click 600 --click 1600 " + moviePath + " fps=10");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto events = readSoundEvents(dir / "r");
    std::optional<uint32_t> paused, resumed;
    for (const auto& e : events) {
        if (e.kind == "pause") paused = e.time;
        if (e.kind == "resume") resumed = e.time;
    }
    ASSERT_TRUE(paused && resumed);
    // At the player's next slot after the click.
    EXPECT_GE(*paused, 600u);
    EXPECT_LE(*paused, 700u);
    EXPECT_GE(*resumed, 1600u);
    EXPECT_LE(*resumed, 1700u);
    bool blockAfter = false;
    for (const auto& e : events) {
        if (e.kind != "block") continue;
        EXPECT_FALSE(e.time > *paused && e.time < *resumed) << "block at " << e.time;
        blockAfter = blockAfter || e.time >= *resumed;
    }
    EXPECT_TRUE(blockAfter);
    bool paintedDuring = false, paintedAfter = false;
    for (const auto& p : test::readPaints(dir / "r")) {
        if (p.width == 0) continue;  // a background paint
        // The window repaints the paused picture with the play symbol at the click.
        paintedDuring = paintedDuring || (p.time > *paused + 100 && p.time < *resumed);
        paintedAfter = paintedAfter || (p.time >= *resumed && p.time < *resumed + 200);
    }
    EXPECT_FALSE(paintedDuring);
    EXPECT_TRUE(paintedAfter);
    // Nothing is lost by the pause.
    const Bytes wav = test::readBytes(dir / "r" / "sound.wav");
    EXPECT_TRUE(Bytes(wav.begin() + WAV_HEADER_BYTES, wav.end()) == decodedSound());
}

TEST_F(VyxplaySoundTest, EveryCodingPlaysAsTheDecoderDecodesIt) {
    const struct {
        int tag;
        size_t bytes;
        int factor;
    } cases[] = {
        {SOUND_DELTA_CHUNK, 2205, 2},                                // 11,025 samples a second
        {SOUND_NIBBLE_CHUNK, 2205, 1},                               // 4,410 samples a chunk
        {SOUND_2BIT_CHUNK, 1103, 1},    {SOUND_1BIT_CHUNK, 276, 4},  // 5,512 samples a second
        {BLOCK_SOUND_CHUNK, 18 * 7, 0},  // 7 speech frames of 720 samples each
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        chunks.clear();
        if (c.tag == BLOCK_SOUND_CHUNK) {
            std::mt19937 rng(5);
            makeMovie(c.tag, [&](size_t) {
                Bytes frames(c.bytes);
                for (auto& byte : frames) byte = uint8_t(rng());
                return frames;
            });
        } else {
            makeSampleMovie(c.tag, c.bytes, c.factor);
        }
        const RunResult r = record("r", moviePath + " fps=10");
        ASSERT_EQ(r.status, 0) << r.output;
        const Bytes wav = test::readBytes(dir / "r" / "sound.wav");
        const Bytes expected = decodedSound();
        EXPECT_GT(expected.size(), 150000u);  // 3.4 s and more
        ASSERT_GE(wav.size(), WAV_HEADER_BYTES);
        EXPECT_TRUE(Bytes(wav.begin() + WAV_HEADER_BYTES, wav.end()) == expected);
    }
}

// 116 frames of 1,152 samples at 44,100 Hz, stereo: 3.03 s.
TEST_F(VyxplaySoundTest, AnMp3At44100HzStereoPlaysAtItsOwnSpeed) {
    const Bytes mp3 = test::readBytes(test::testDataDir() / "tone_44100_stereo.mp3");
    ASSERT_EQ(mp3.size(), 12121u);
    makeMovie(MPEG_AUDIO_CHUNK, [&](size_t k) {
        const size_t at = std::min(mp3.size(), k * 1000);
        return Bytes(mp3.begin() + ptrdiff_t(at),
                     mp3.begin() + ptrdiff_t(std::min(mp3.size(), at + 1000)));
    });
    const RunResult r = record("r", moviePath + " fps=10");
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes wav = test::readBytes(dir / "r" / "sound.wav");
    ASSERT_GE(wav.size(), WAV_HEADER_BYTES);
    const double seconds = double(wav.size() - WAV_HEADER_BYTES) / (2 * 22050);
    EXPECT_NEAR(seconds, 116 * 1152 / 44100.0, 0.01 * 116 * 1152 / 44100.0);
}

TEST_F(VyxplaySoundTest, NoSoundQueuesNothing) {
    makeSampleMovie(SOUND_DELTA_CHUNK, 4410);
    const RunResult r = record("r", moviePath + " fps=10 nosound");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(test::readBytes(dir / "r" / "sound.wav").size(), WAV_HEADER_BYTES);
    EXPECT_TRUE(test::readLines(dir / "r" / "sound.tsv").empty());
}

// 16 notes of 1,500 units (1 s) each, spread over the movie's chunks, two bytes at a time: the
// thread's clock starts when the instance opens the output, at 0, and every event after the first
// is sent in the millisecond its time comes; the run goes on after the last picture until the
// music is over.
TEST_F(VyxplaySoundTest, MidiPlaysOnTheThreadsClockUntilTheMusicEnds) {
    Bytes track = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    std::vector<std::string> expected;
    for (int note = 0; note < 16; ++note) {
        const uint8_t key = uint8_t(60 + note);
        // A note on at once after the note off before it, then its note off 1,500 units later.
        track.insert(track.end(), {0x00, 0x90, key, 0x64});
        track.insert(track.end(), {0x8B, 0x5C, 0x80, key, 0x40});
        char on[32], off[32];
        std::snprintf(on, sizeof on, "%d\t90 %02X 64", 1000 * note, key);
        std::snprintf(off, sizeof off, "%d\t80 %02X 40", 1000 * (note + 1), key);
        expected.push_back(on);
        expected.push_back(off);
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    expected.push_back("16000\tFF 2F 00");
    makeMovie(MIDI_CHUNK, [&](size_t k) {
        const size_t at = std::min(track.size(), k * 8);
        return Bytes(track.begin() + ptrdiff_t(at),
                     track.begin() + ptrdiff_t(std::min(track.size(), at + 8)));
    });
    ASSERT_LE(track.size(), 8 * chunks.size());
    const RunResult r = record("r", moviePath + " fps=10");
    ASSERT_EQ(r.status, 0) << r.output;
    auto lines = test::readLines(dir / "r" / "midi.tsv");
    ASSERT_EQ(lines.size(), expected.size());
    // The first note is sent as its bytes arrive, by the movie's first picture (the paint after
    // the start picture's).
    const auto paints = test::readPaints(dir / "r");
    ASSERT_GE(paints.size(), 2u);
    EXPECT_LE(std::stoul(lines[0]), paints[1].time);
    lines[0] = expected[0];
    EXPECT_EQ(lines, expected);
    EXPECT_LT(paints.back().time, 6000u);

    ASSERT_EQ(record("none", moviePath + " fps=10 nomidi").status, 0);
    EXPECT_TRUE(test::readLines(dir / "none" / "midi.tsv").empty());
}

}  // namespace
}  // namespace vyx
