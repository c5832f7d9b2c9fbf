// Sound and music in step with the pictures, end to end: a movie made by tavpack, given its
// sound or music by vyxmux, played by the plug-in under vyxplay --headless --record. The movie
// is black but for a white flash at 1 s, the sound a tone from 1 s, the music a note at 1 s: the
// flash's paint, the tone's first sample as the recorded wave output plays it, and the note's
// message are within 20 ms of each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "samples/bmp_writer.h"
#include "tests/host/host_support.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::run;
using test::RunResult;

constexpr int W = 64, H = 32;
constexpr int RATE = 22050;
constexpr uint32_t TOLERANCE_MS = 20;
// The clip beside the repository (build/bin/ -> ../shared/media/).
const fs::path CLIP = fs::path(VYX_BIN_DIR) / ".." / ".." / ".." / "shared" / "media" /
                      "foreman_cif_60.mp4";

std::string quoted(const fs::path& path) {
    std::string text = "'";
    text += path.string();
    text += "'";
    return text;
}
std::string bin(const std::string& program) { return test::binDir() + "/" + program + " "; }

void putLe(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// `seconds` of 22,050 Hz mono 16-bit PCM: silence, and a 1 kHz tone from `toneFrom` s on.
Bytes toneWav(double seconds, double toneFrom) {
    const uint32_t count = uint32_t(seconds * RATE);
    Bytes wav = {'R', 'I', 'F', 'F'};
    putLe(wav, 36 + count * 2, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(wav, 16, 4);
    putLe(wav, 1, 2);
    putLe(wav, 1, 2);
    putLe(wav, RATE, 4);
    putLe(wav, RATE * 2, 4);
    putLe(wav, 2, 2);
    putLe(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    putLe(wav, count * 2, 4);
    const uint32_t from = uint32_t(toneFrom * RATE);
    for (uint32_t i = 0; i < count; ++i) {
        const double t = double(i - from) / RATE;
        putLe(wav, i < from ? 0 : uint16_t(int16_t(std::lround(16000 * std::sin(2 * M_PI * 1000 * t)))),
              2);
    }
    return wav;
}

// A Standard MIDI File of one track, 500 ticks a quarter note at the default tempo (one tick a
// millisecond): a program change at 0, a note from `at` ms for 500 ms.
Bytes noteMidi(uint32_t at) {
    Bytes track = {0x00, 0xC0, 0x00};
    // Delta times below 2^14 in two bytes.
    const auto delta = [&](uint32_t d) {
        track.push_back(uint8_t(0x80 | (d >> 7)));
        track.push_back(uint8_t(d & 0x7F));
    };
    delta(at);
    track.insert(track.end(), {0x90, 0x45, 0x64});
    delta(500);
    track.insert(track.end(), {0x80, 0x45, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xF4, 'M', 'T', 'r', 'k'};
    for (int i = 3; i >= 0; --i) file.push_back(uint8_t(track.size() >> (8 * i)));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

class SyncTest : public test::TempDirTest {
protected:
    // Black frames of 30 a second with source frames 30 to 35 white, as a 3 s movie.
    void makeFlashMovie() {
        const fs::path frames = dir / "frames";
        fs::create_directories(frames);
        for (int i = 0; i < 90; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f_%03d.bmp", i);
            const uint8_t v = i >= 30 && i <= 35 ? 255 : 0;
            ASSERT_TRUE(writeBmp((frames / name).string(), W, H,
                                          [v](int, int) { return Rgb{v, v, v}; }));
        }
        const RunResult r = run(bin("tavpack") + "-q --width 64 --height 32 -o " +
                                quoted(dir / "pictures.vyx") + " " + quoted(frames));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // The record of `movie` with `parameters`: the time of the first paint of a picture whose
    // pixels are (nearly) all white, the moment the recorded wave output plays the tone's first
    // loud sample, and the time of the first note on; none where there is none.
    struct Moments {
        std::optional<uint32_t> flash, tone, note;
    };
    Moments play(const fs::path& movie, const std::string& parameters = "") {
        const fs::path record = dir / "record";
        fs::remove_all(record);
        const RunResult r =
            run(bin("vyxplay") + "--headless --record " + quoted(record) + " " + quoted(movie) +
                " " + parameters);
        EXPECT_EQ(r.status, 0) << r.output;
        Moments m;
        const Bytes raw = test::readBytes(record / "paints.raw");
        for (const test::Paint& p : test::readPaints(record)) {
            if (p.width == 0 || p.offset + p.bytes() > raw.size()) continue;
            size_t white = 0;
            for (size_t i = 0; i < p.bytes(); ++i) white += raw[p.offset + i] > 200;
            if (white * 10 >= p.bytes() * 9) {
                m.flash = p.time;
                break;
            }
        }
        // The blocks play one after another from the moment each is queued (nothing pauses).
        const Bytes wav = test::readBytes(record / "sound.wav");
        double start = 0;
        size_t at = 44;
        for (const std::string& line : test::readLines(record / "sound.tsv")) {
            unsigned time = 0, bytes = 0;
            int waited = 0;
            if (std::sscanf(line.c_str(), "%u\t%u\t%d", &time, &bytes, &waited) != 3) continue;
            start = std::max(start, double(time));
            for (size_t i = 0; i + 1 < bytes && !m.tone && at + i + 1 < wav.size(); i += 2) {
                const int16_t s = int16_t(wav[at + i] | wav[at + i + 1] << 8);
                if (std::abs(s) > 4000) m.tone = uint32_t(std::lround(start + i / 2 * 1000.0 / RATE));
            }
            at += bytes;
            start += bytes / 2 * 1000.0 / RATE;
        }
        for (const std::string& line : test::readLines(record / "midi.tsv")) {
            unsigned time = 0, status = 0, key = 0, velocity = 0;
            if (std::sscanf(line.c_str(), "%u\t%x %x %x", &time, &status, &key, &velocity) == 4 &&
                (status & 0xF0) == 0x90 && velocity > 0) {
                m.note = time;
                break;
            }
        }
        return m;
    }

    // vyxmux `arguments` on pictures.vyx into `name`.
    fs::path mux(const std::string& name, const std::string& arguments) {
        const fs::path out = dir / name;
        const RunResult r =
            run(bin("vyxmux") + quoted(dir / "pictures.vyx") + " " + arguments + " -o " + quoted(out));
        EXPECT_EQ(r.status, 0) << r.output;
        return out;
    }

    static void expectInStep(const Moments& m, bool tone, bool note) {
        ASSERT_TRUE(m.flash);
        std::printf("[ measured ] flash %u ms, tone %d ms, note %d ms\n", *m.flash,
                    m.tone ? int(*m.tone) : -1, m.note ? int(*m.note) : -1);
        // Source frame 30 is the movie's sixth frame: shown 2 slots after the pre-roll of
        // 100 ms, then every 200 ms.
        EXPECT_EQ(*m.flash, 100u + 200 + 5 * 200);
        if (tone) {
            ASSERT_TRUE(m.tone);
            EXPECT_LE(std::abs(int(*m.tone) - int(*m.flash)), int(TOLERANCE_MS)) << *m.tone;
        }
        if (note) {
            ASSERT_TRUE(m.note);
            EXPECT_LE(std::abs(int(*m.note) - int(*m.flash)), int(TOLERANCE_MS)) << *m.note;
        }
    }
};

TEST_F(SyncTest, ToneAndNoteSoundWithTheFlash) {
    makeFlashMovie();
    test::writeBytes(dir / "tone.wav", toneWav(3.0, 1.0));
    test::writeBytes(dir / "note.mid", noteMidi(1000));
    const std::string wav = quoted(dir / "tone.wav"), midi = quoted(dir / "note.mid");
    const struct {
        std::string name, arguments;
        bool tone, note;
    } cases[] = {
        {"delta4.vyx", "--sound " + wav, true, false},
        {"dm2.vyx", "--sound " + wav + " --sound-coding dm2 --sound-rate 11025", true, false},
        {"delta8.vyx", "--sound " + wav + " --sound-coding delta8", true, false},
        {"mpeg.vyx", "--sound " + wav + " --sound-coding mpeg", true, false},
        {"music.vyx", "--midi " + midi, false, true},
        {"both.vyx", "--sound " + wav + " --midi " + midi, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path movie = mux(c.name, c.arguments);
        expectInStep(play(movie), c.tone, c.note);
    }
    // The sound keeps its step at any pre-roll: it starts with the first picture.
    const Moments late = play(dir / "delta4.vyx", "datarate=-400");
    ASSERT_TRUE(late.flash && late.tone);
    EXPECT_EQ(*late.flash, 400u + 200 + 5 * 200);
    EXPECT_LE(std::abs(int(*late.tone) - int(*late.flash)), int(TOLERANCE_MS));
}

// --midi-file in a headless run: the synthesiser's sound on the virtual clock, the note heard
// with the flash, and the file ends with the run (the movie's end and 2 s of quiet music), the
// same file every time.
TEST_F(SyncTest, HeadlessMidiFileSoundsTheNoteWithTheFlashAndEndsWithTheRun) {
    makeFlashMovie();
    test::writeBytes(dir / "note.mid", noteMidi(1000));
    const fs::path movie = mux("music.vyx", "--midi " + quoted(dir / "note.mid"));
    for (const char* name : {"a.wav", "b.wav"}) {
        const RunResult r = run(bin("vyxplay") + "--headless --record " + quoted(dir / "r") +
                                " --midi-file " + quoted(dir / name) + " " + quoted(movie));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    const auto paints = test::readPaints(dir / "r");
    ASSERT_FALSE(paints.empty());
    const Bytes wav = test::readBytes(dir / "a.wav");
    EXPECT_EQ(wav, test::readBytes(dir / "b.wav"));
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav[22], 2);                                             // stereo
    EXPECT_EQ(uint32_t(wav[24] | wav[25] << 8 | wav[26] << 16), 44100u);  // rate
    const size_t frames = (wav.size() - 44) / 4;
    // The music is quiet from 1.8 s, the movie ends with its last picture: 2 s later the run
    // and the file end.
    EXPECT_GT(paints.back().time, 3000u);
    EXPECT_NEAR(double(frames) / 44100, (paints.back().time + 2000) / 1000.0, 0.01);
    std::optional<double> onset;
    for (size_t i = 0; i < frames && !onset; ++i) {
        const int16_t left = int16_t(wav[44 + 4 * i] | wav[45 + 4 * i] << 8);
        if (std::abs(left) > 1000) onset = 1000.0 * double(i) / 44100;
    }
    ASSERT_TRUE(onset);
    EXPECT_NEAR(*onset, 1300.0, TOLERANCE_MS);
}

// --midi-file in a window (real time): the run, and the file, end 2 s after the movie and its
// music have ended. Skipped without a display (run under xvfb-run).
TEST_F(SyncTest, WindowMidiFileEndsWithTheMovieAndItsMusic) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
    makeFlashMovie();
    test::writeBytes(dir / "note.mid", noteMidi(1000));
    const fs::path movie = mux("music.vyx", "--midi " + quoted(dir / "note.mid"));
    const RunResult r = run("SDL_AUDIODRIVER=dummy timeout 30 " + bin("vyxplay") +
                            "--midi-file " + quoted(dir / "w.wav") + " " + quoted(movie));
    ASSERT_EQ(r.status, 0) << r.output;
    const Bytes wav = test::readBytes(dir / "w.wav");
    ASSERT_GT(wav.size(), 44u);
    // The last picture at 3.5 s, then 2 s of silence; the file driver writes in periods.
    const double seconds = double(wav.size() - 44) / (44100 * 4);
    EXPECT_GT(seconds, 5.4);
    EXPECT_LT(seconds, 6.5);
}

// The camera clip with a white flash drawn over frames 30 to 35, through ffmpeg and tavpack's
// stream input. Skipped without ffmpeg or the clip.
TEST_F(SyncTest, CameraClipWithAFlashKeepsItsToneInStep) {
    if (run("command -v ffmpeg").status != 0) GTEST_SKIP() << "no ffmpeg";
    if (!fs::exists(CLIP)) GTEST_SKIP() << "no camera clip at " << CLIP;
    const RunResult made = run(
        "ffmpeg -loglevel error -y -i " + quoted(CLIP) +
        " -frames:v 90 -vf \"scale=64:32,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
        "enable='between(n,30,35)'\" -pix_fmt yuv444p -f yuv4mpegpipe - | " +
        bin("tavpack") + "-q --width 64 --height 32 --source-fps 30 -o " +
        quoted(dir / "pictures.vyx") + " -");
    ASSERT_EQ(made.status, 0) << made.output;
    test::writeBytes(dir / "tone.wav", toneWav(3.0, 1.0));
    for (const char* coding : {"delta4", "mpeg"}) {
        SCOPED_TRACE(coding);
        const fs::path movie = mux(std::string(coding) + ".vyx", "--sound " +
                                                               quoted(dir / "tone.wav") +
                                                               " --sound-coding " + coding);
        expectInStep(play(movie), true, false);
    }
}

}  // namespace
}  // namespace vyx
