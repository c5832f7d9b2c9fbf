// vyxdec video end to end: a flash-and-tone movie with a music track is played once by
// vyxplay --headless --record and exported to each container; the files are read back with
// ffprobe and FFmpeg's decoders and held to the record. Then the command line's errors, and the
// sound timeline on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "movie/container.h"
#include "soundtrack/midi_file.h"
#include "soundtrack/wav_file.h"
#include "tests/host/host_support.h"
#include "tests/movie_builder.h"
#include "tests/test_support.h"
#include "tests/video/decoded_file.h"
#include "tools/video/export_audio.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int W = 64, H = 32;    // the movie; painted at twice the size
constexpr int FRAMES = 20;       // 4 s at 10 slots per second
constexpr int FLASH_FRAME = 6;   // white; every other frame is black
constexpr double SLOT_MS = 100;  // fps=10
// In the sound file: vyxmux's placement plays it from 0.1 s on the player's clock, and frame 6 is
// painted at 1.5 s, so the two come together.
constexpr double TONE_AT_S = 1.4;
constexpr double TONE_S = 0.4;
constexpr uint32_t NOTES_MS[] = {2500, 3300};  // in the music file

const char* const CONTAINERS[] = {"mp4", "webm", "mkv", "gif"};

std::string bin(const std::string& program) { return test::binDir() + "/" + program; }

// A palette with black at 0 and white at 1.
Bytes flashPalette() {
    Bytes p(PALETTE_SIZE, 128);
    for (int c = 0; c < 3; ++c) {
        p[size_t(c)] = 0;
        p[size_t(3 + c)] = 255;
    }
    return p;
}

double meanBrightness(const Bytes& bgr) {
    double sum = 0;
    for (uint8_t b : bgr) sum += b;
    return bgr.empty() ? 0 : sum / double(bgr.size());
}

// The first time a mono signal rises above `level` at or after `fromMs`, in its own time.
std::optional<double> onsetMs(const std::vector<float>& samples, uint32_t rate, double fromMs,
                              float level = 0.05f) {
    for (size_t i = size_t(std::max(0.0, fromMs) * rate / 1000); i < samples.size(); ++i)
        if (std::fabs(samples[i]) > level) return 1000.0 * double(i) / rate;
    return std::nullopt;
}

struct RecordedBlock {
    uint32_t time = 0, bytes = 0;
};

class VyxdecVideoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vyx_video_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);

        Bytes movie = test::currentMovie(W, H, FRAMES, flashPalette());
        for (int f = 0; f < FRAMES; ++f)
            test::appendSolidKFrame(movie, W, H, f == FLASH_FRAME ? 1 : 0);
        test::writeBytes(dir / "pictures.vyx", movie);

        // The tone: 880 Hz at half scale, silence around it.
        std::vector<int16_t> tone(size_t(22050 * 4), 0);
        for (size_t i = size_t(TONE_AT_S * 22050); i < size_t((TONE_AT_S + TONE_S) * 22050); ++i)
            tone[i] = int16_t(16000 * std::sin(2 * M_PI * 880 * double(i) / 22050));
        test::writeBytes(dir / "tone.wav",
                         soundtrack::wavFile(reinterpret_cast<const uint8_t*>(tone.data()),
                                             tone.size() * 2, 22050, 1));
        std::vector<soundtrack::PlayedMidiEvent> song = {{0, {0xC0, 0}}};
        for (uint32_t ms : NOTES_MS) {
            song.push_back({uint64_t(ms) * 3 / 2, {0x90, 69, 120}});
            song.push_back({uint64_t(ms + 250) * 3 / 2, {0x80, 69, 0}});
        }
        test::writeBytes(dir / "song.mid", soundtrack::unitMidiFile(song));
        moviePath = (dir / "movie.vyx").string();
        const auto muxed = test::run(bin("vyxmux") + " " + (dir / "pictures.vyx").string() +
                                     " --sound " + (dir / "tone.wav").string() + " --midi " +
                                     (dir / "song.mid").string() + " -o " + moviePath);
        ASSERT_EQ(muxed.status, 0) << muxed.output;

        const auto played = test::run(bin("vyxplay") + " --headless --record " +
                                      (dir / "record").string() + " " + moviePath + " fps=10");
        ASSERT_EQ(played.status, 0) << played.output;
    }
    static void TearDownTestSuite() {
        if (!std::getenv("VYX_KEEP_TEST_DIRS")) fs::remove_all(dir);
    }
    // The movie exported to `container` (once per test program, when a test first asks: ctest
    // runs every test in a program of its own).
    static std::string output(const std::string& container) {
        const std::string path = (dir / ("movie." + container)).string();
        if (!outputs.count(container)) {
            const auto exported =
                test::run(bin("vyxdec") + " video " + moviePath + " " + path + " fps=10");
            outputs[container] = exported.output;
            EXPECT_EQ(exported.status, 0) << exported.output;
        }
        return path;
    }

    // The record's paints of the movie's pictures (not the start picture), with their bytes.
    static std::vector<std::pair<test::Paint, Bytes>> moviePaints() {
        const Bytes raw = test::readBytes(dir / "record" / "paints.raw");
        std::vector<std::pair<test::Paint, Bytes>> paints;
        for (const auto& p : test::readPaints(dir / "record"))
            if (p.width == 2 * W && p.height == 2 * H)
                paints.push_back({p, Bytes(raw.begin() + ptrdiff_t(p.offset),
                                           raw.begin() + ptrdiff_t(p.offset + p.bytes()))});
        return paints;
    }
    // Where the export's frame 0 lies on the player's clock: on the slot grid of the first
    // picture.
    static double origin() {
        const double first = moviePaints().front().first.time;
        return first - std::floor(first / SLOT_MS) * SLOT_MS;
    }
    static double recordedFlashMs() {
        for (const auto& [paint, bytes] : moviePaints())
            if (meanBrightness(bytes) > 200) return paint.time;
        ADD_FAILURE() << "the record shows no flash";
        return 0;
    }
    // The record's sound blocks with the times they played: a block starts at the later of its
    // queue time and the end of the one before.
    struct PlayedBlock {
        double start = 0, end = 0;
        size_t offset = 0, bytes = 0;  // in sound.wav
    };
    static std::vector<PlayedBlock> recordedBlocks() {
        std::vector<PlayedBlock> played;
        double end = 0;
        size_t offset = 44;
        for (const auto& line : test::readLines(dir / "record" / "sound.tsv")) {
            RecordedBlock b;
            int waited = 0;
            if (std::sscanf(line.c_str(), "%u\t%u\t%d", &b.time, &b.bytes, &waited) != 3) continue;
            const double start = std::max(end, double(b.time));
            end = start + 1000.0 * b.bytes / 2 / 22050;
            played.push_back({start, end, offset, b.bytes});
            offset += b.bytes;
        }
        return played;
    }
    // The tone's first sample as the recorded wave output played it.
    static double recordedToneMs() {
        const Bytes wav = test::readBytes(dir / "record" / "sound.wav");
        for (const auto& b : recordedBlocks())
            for (size_t i = 0; i + 1 < b.bytes; i += 2) {
                const int16_t s = int16_t(wav[b.offset + i] | wav[b.offset + i + 1] << 8);
                if (std::abs(s) > 0.05 * 32768) return b.start + 1000.0 * double(i / 2) / 22050;
            }
        ADD_FAILURE() << "the record holds no tone";
        return 0;
    }
    // When the player's last output ended: one slot after the last paint, the end of the last
    // sound block, or the last music message, whichever is latest (pictures only for `sound`
    // false).
    static double recordedEndMs(bool sound) {
        double end = moviePaints().back().first.time + SLOT_MS;
        if (!sound) return end;
        const auto blocks = recordedBlocks();
        if (!blocks.empty()) end = std::max(end, blocks.back().end);
        for (const auto& line : test::readLines(dir / "record" / "midi.tsv")) {
            unsigned time = 0;
            if (std::sscanf(line.c_str(), "%u", &time) == 1) end = std::max(end, double(time));
        }
        return end;
    }

    static fs::path dir;
    static std::string moviePath;
    static std::map<std::string, std::string> outputs;
};

fs::path VyxdecVideoTest::dir;
std::string VyxdecVideoTest::moviePath;
std::map<std::string, std::string> VyxdecVideoTest::outputs;

TEST_F(VyxdecVideoTest, EveryContainerHasItsStreamsAndThePlayersRunningTime) {
    const std::map<std::string, std::string> streams = {
        {"mp4", "h264,aac"}, {"webm", "vp9,opus"}, {"mkv", "ffv1,flac"}, {"gif", "gif"}};
    for (const char* c : CONTAINERS) {
        SCOPED_TRACE(c);
        // The file runs from the grid's origin to the end of what the player showed and played.
        const double running = recordedEndMs(std::string(c) != "gif") - origin();
        const auto probe = test::run(
            "ffprobe -v error -show_entries stream=codec_name:format="
            "duration -of default=nw=1:nk=1 " +
            output(c));
        ASSERT_EQ(probe.status, 0) << probe.output;
        std::vector<std::string> lines;
        for (size_t at = 0, next; at < probe.output.size(); at = next + 1) {
            next = probe.output.find('\n', at);
            if (next == std::string::npos) next = probe.output.size();
            if (next > at) lines.push_back(probe.output.substr(at, next - at));
        }
        ASSERT_FALSE(lines.empty());
        std::string codecs;
        for (size_t i = 0; i + 1 < lines.size(); ++i) codecs += (i ? "," : "") + lines[i];
        EXPECT_EQ(codecs, streams.at(c));
        EXPECT_NEAR(std::stod(lines.back()) * 1000, running, SLOT_MS);
        EXPECT_NE(outputs.at(c).find("pictures 128x64 at 10 per second"), std::string::npos)
            << outputs[c];
    }
    // Nothing is left beside the files but the files.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(VyxdecVideoTest, TheFlashAndTheToneComeWhenThePlayerShowedAndPlayedThem) {
    // However the movie's sound is placed, the export keeps the player's timing of both.
    const double flash = recordedFlashMs(), tone = recordedToneMs();
    for (const char* c : CONTAINERS) {
        SCOPED_TRACE(c);
        const test::DecodedFile file = test::decodeFile(output(c));
        ASSERT_TRUE(file.error.empty()) << file.error;
        std::optional<double> exportedFlash;
        for (const auto& picture : file.pictures)
            if (!exportedFlash && meanBrightness(picture.bgr) > 200) exportedFlash = picture.ms;
        ASSERT_TRUE(exportedFlash);
        EXPECT_NEAR(*exportedFlash + origin(), flash, 20);
        if (std::string(c) == "gif") continue;
        const auto exportedTone = onsetMs(file.audio, file.audioRate, 0, 0.1f);
        ASSERT_TRUE(exportedTone);
        EXPECT_NEAR(*exportedTone + file.audioStartMs + origin(), tone, 20);
        EXPECT_NEAR(*exportedTone + file.audioStartMs - *exportedFlash, tone - flash, 20);
    }
}

TEST_F(VyxdecVideoTest, TheLosslessExportHoldsThePaintsOfTheRecord) {
    const test::DecodedFile file = test::decodeFile(output("mkv"));
    ASSERT_EQ(file.videoCodec, "ffv1");
    const auto paints = moviePaints();
    ASSERT_GT(paints.size(), size_t(2 * FRAMES - 4));
    // Every painted picture is the frame of its slot, and stays until the next paint's.
    const double o = origin();
    size_t next = 0;
    for (size_t n = 0; n < file.pictures.size(); ++n) {
        const double at = o + double(n) * SLOT_MS;
        EXPECT_NEAR(file.pictures[n].ms, double(n) * SLOT_MS, 1);
        while (next < paints.size() && paints[next].first.time <= at) ++next;
        if (next == 0) continue;  // the start picture, stretched
        ASSERT_TRUE(file.pictures[n].bgr == paints[next - 1].second)
            << "frame " << n << " at " << at << " ms, paint at " << paints[next - 1].first.time;
    }
    EXPECT_EQ(next, paints.size()) << "a paint is missing from the frames";
}

TEST_F(VyxdecVideoTest, TheMusicStartsWhereTheMidiThreadSentItsNotes) {
    std::vector<uint32_t> noteOns;
    for (const auto& line : test::readLines(dir / "record" / "midi.tsv")) {
        unsigned time = 0, status = 0, key = 0, velocity = 0;
        if (std::sscanf(line.c_str(), "%u\t%x %x %x", &time, &status, &key, &velocity) == 4 &&
            (status & 0xF0) == 0x90 && velocity > 0)
            noteOns.push_back(time);
    }
    ASSERT_EQ(noteOns.size(), std::size(NOTES_MS));
    const test::DecodedFile file = test::decodeFile(output("mkv"));  // FLAC: as it was mixed
    ASSERT_EQ(file.audioCodec, "flac");
    for (const uint32_t sent : noteOns) {
        // Each note is heard from its time on, after the tone and the note before have ended.
        const double local = sent - origin() - file.audioStartMs;
        const auto heard = onsetMs(file.audio, file.audioRate, local - 150, 0.02f);
        ASSERT_TRUE(heard) << sent;
        EXPECT_NEAR(*heard, local, 20) << "the note sent at " << sent;
    }
}

TEST_F(VyxdecVideoTest, SizeAndRateFollowTheParametersAndOptions) {
    struct Case {
        std::string arguments;
        std::string expected;  // ffprobe's width, height and frame rate
    };
    const Case cases[] = {
        {"fps=10 nolpf", "64,32,10/1"},
        {"fps=20", "128,64,20/1"},
        {"fps=10 --rate 25 --size 256x96 --filter bilinear", "256,96,25/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string out = (dir / "options.mp4").string();
        const auto exported =
            test::run(bin("vyxdec") + " video -q " + moviePath + " " + out + " " + c.arguments);
        ASSERT_EQ(exported.status, 0) << exported.output;
        EXPECT_EQ(exported.output, "");
        const auto probe = test::run(
            "ffprobe -v error -select_streams v -show_entries "
            "stream=width,height,r_frame_rate -of csv=p=0 " +
            out);
        EXPECT_EQ(probe.output, c.expected + "\n");
        fs::remove(out);
    }
}

TEST(VyxdecVideoCommandLine, RefusesWhatItCannotWriteAndLeavesNothing) {
    const fs::path dir =
        fs::temp_directory_path() / ("vyx_video_cli_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Bytes movie = test::currentMovie(W, H, 2, flashPalette());
    test::appendSolidKFrame(movie, W, H, 0);
    test::writeBytes(dir / "m.vyx", movie);
    test::writeBytes(dir / "not-a-movie.vyx", Bytes(100, 7));
    const std::string m = (dir / "m.vyx").string();
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {m + " " + (dir / "out.avi").string(), 2, "out.avi: its name must end in .mp4, .webm"},
        {m, 2, "needs a MOVIE and an OUT"},
        {m + " " + (dir / "o.mp4").string() + " --size 10", 2, "--size takes WxH"},
        {m + " " + (dir / "o.mp4").string() + " --crf 60", 2, "from 0 to 51"},
        {m + " " + (dir / "o.mp4").string() + " --filter wobbly", 2, "--filter takes"},
        {m + " " + (dir / "o.mp4").string() + " --size 33x20", 1, "even width and height"},
        {(dir / "missing.vyx").string() + " " + (dir / "o.mp4").string(), 1, "missing.vyx"},
        {(dir / "not-a-movie.vyx").string() + " " + (dir / "o.mp4").string(), 1,
         "not-a-movie.vyx is not a movie"},
        {m + " " + (dir / "no-such-folder" / "o.mp4").string(), 1, "no-such-folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = test::run(bin("vyxdec") + " video " + c.arguments);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // No output and no temporary file stays behind.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"m.vyx", "not-a-movie.vyx"}));

    const auto list = test::run(bin("vyxdec") + " video --list");
    EXPECT_EQ(list.status, 0);
    for (const char* expected :
         {".mp4", "libx264", "aac", ".webm", "libvpx-vp9", ".mkv", "ffv1", "flac", ".gif"})
        EXPECT_NE(list.output.find(expected), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("missing"), std::string::npos) << list.output;
    fs::remove_all(dir);
}

// The wave output's blocks at their play times, 1,000 Hz mono 16-bit so that a sample is 1 ms.
TEST(SoundTimeline, BlocksPlayAtTheirQueueTimesOrAfterTheBlockBeforeAndPausesStandStill) {
    using platform::WaveEvent;
    const auto block = [](uint32_t time, uint32_t samples) {
        return WaveEvent{WaveEvent::Kind::Block, time, samples * 2, false};
    };
    const auto pause = [](WaveEvent::Kind kind, uint32_t time) {
        return WaveEvent{kind, time, 0, false};
    };
    struct Case {
        const char* what;
        std::vector<WaveEvent> events;
        std::vector<int> expected;  // the block number heard each millisecond, 0 for silence
    };
    const Case cases[] = {
        {"a gap between blocks", {block(1, 2), block(5, 2)}, {0, 1, 1, 0, 0, 2, 2, 0}},
        {"queued ahead", {block(1, 2), block(1, 2)}, {0, 1, 1, 2, 2, 0, 0, 0}},
        {"a pause in a block",
         {block(0, 4), pause(WaveEvent::Kind::Pause, 2), pause(WaveEvent::Kind::Resume, 5)},
         {1, 1, 0, 0, 0, 1, 1, 0}},
        {"queued while paused",
         {pause(WaveEvent::Kind::Pause, 0), block(1, 2), pause(WaveEvent::Kind::Resume, 3)},
         {0, 0, 0, 1, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes samples;
        int number = 0;
        for (const auto& e : c.events) {
            if (e.kind != WaveEvent::Kind::Block) continue;
            ++number;
            for (uint32_t i = 0; i < e.bytes / 2; ++i) {
                const int16_t value = int16_t(number * 8192);
                samples.push_back(uint8_t(value));
                samples.push_back(uint8_t(value >> 8));
            }
        }
        const video::MonoSound out = video::soundTimeline(c.events, samples, 1000, 1, 16, 8);
        ASSERT_EQ(out.samples.size(), c.expected.size());
        std::vector<int> heard;
        for (float s : out.samples) heard.push_back(int(std::lround(s * 4)));
        EXPECT_EQ(heard, c.expected);
        const int lastHeard =
            int(std::find_if(c.expected.rbegin(), c.expected.rend(), [](int v) { return v != 0; })
                    .base() -
                c.expected.begin());
        EXPECT_EQ(video::WaveTimeline(c.events, samples, 1000, 1, 16, 8).endMs(),
                  uint32_t(lastHeard));
    }
}

// The mixer resamples a piece at a time: the pieces' sizes change nothing, and a block keeps its
// time at the new rate.
TEST(SoundMixer, PiecesOfAnySizeGiveTheSameSoundAtItsTime) {
    using platform::WaveEvent;
    const std::vector<WaveEvent> events = {{WaveEvent::Kind::Block, 250, 2 * 2205, false}};
    Bytes samples;
    for (int i = 0; i < 2205; ++i) {
        const int16_t v = int16_t(12000 * std::sin(2 * M_PI * 440 * i / 22050.0));
        samples.push_back(uint8_t(v));
        samples.push_back(uint8_t(v >> 8));
    }
    const auto mix = [&](size_t piece) {
        video::WaveTimeline timeline(events, samples, 22050, 1, 16, 1000);
        video::SoundMixer mixer(&timeline, nullptr, 48000, 1000);
        std::string error;
        EXPECT_TRUE(mixer.open(error)) << error;
        std::vector<float> out(48000 * 2);
        for (size_t at = 0; at < 48000; at += piece)
            mixer.next(out.data() + at * 2, std::min(piece, 48000 - at));
        return out;
    };
    const std::vector<float> whole = mix(48000);
    EXPECT_EQ(mix(1000), whole);
    EXPECT_EQ(mix(4097), whole);
    std::vector<float> left;
    for (size_t i = 0; i < whole.size(); i += 2) {
        EXPECT_EQ(whole[i], whole[i + 1]);  // mono on both channels
        left.push_back(whole[i]);
    }
    const auto start = onsetMs(left, 48000, 0, 0.02f);
    ASSERT_TRUE(start);
    EXPECT_NEAR(*start, 250, 1);
    std::optional<double> end;
    for (size_t i = left.size(); i-- > 0;)
        if (std::fabs(left[i]) > 0.02f) {
            end = 1000.0 * double(i) / 48000;
            break;
        }
    ASSERT_TRUE(end);
    EXPECT_NEAR(*end, 350, 2);
}

}  // namespace
}  // namespace vyx
