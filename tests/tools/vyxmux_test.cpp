// vyxmux and vyxdec sound as programs: a WAV file taken through vyxmux and back out with vyxdec
// sound comes back within each coding's error, the pictures stay the same, an MP3 plays at its
// own speed, and bad input gets a clear message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "soundtrack/mpeg_audio.h"
#include "soundtrack/pcm_convert.h"
#include "soundtrack/wav_file.h"
#include "tests/movie_builder.h"
#include "tests/soundtrack/signals.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::RunResult;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string bin(const std::string& tool) { return std::string(VYX_BIN_DIR) + "/" + tool + " "; }

std::vector<int16_t> wavSamples(const fs::path& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    soundtrack::Audio audio;
    std::string error;
    EXPECT_TRUE(soundtrack::readWav(bytes.data(), bytes.size(), audio, error)) << error;
    EXPECT_EQ(audio.rate, 22050u);
    EXPECT_EQ(audio.channels, 1);
    std::vector<int16_t> samples(audio.samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(std::lround(audio.samples[i] * 32768.0f));
    return samples;
}

class VyxmuxTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // 40 frames: 8 s at 10 display slots per second.
        movie = (dir / "in.vyx").string();
        ASSERT_EQ(run(bin("vyxsample") + "--frames 40 -o '" + movie + "'").status, 0);
    }
    // The source: 3 s of the speech-like signal at 44.1 kHz, stereo (the right channel at half
    // the left's level), 16-bit.
    std::string stereoWav() {
        const std::vector<int16_t> mono = test::speechLike(3 * 44100, 44100);
        std::vector<uint8_t> bytes;
        for (const int16_t s : mono)
            for (const int16_t v : {s, int16_t(s / 2)})
                bytes.insert(bytes.end(), {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)});
        const fs::path path = dir / "source.wav";
        writeFile(path, soundtrack::wavFile(bytes.data(), bytes.size(), 44100, 2));
        return path.string();
    }
    // What the coders aim at: the source mixed to mono and resampled to `rate`.
    static std::vector<int16_t> target(const std::string& wav, double rate) {
        const std::vector<uint8_t> bytes = readFile(wav);
        soundtrack::Audio audio;
        std::string error;
        EXPECT_TRUE(soundtrack::readWav(bytes.data(), bytes.size(), audio, error));
        std::vector<int16_t> out;
        EXPECT_TRUE(
            soundtrack::resampleTo16(soundtrack::mixToMono(audio), audio.rate, rate, out, error));
        return out;
    }
    void expectSamePictures(const std::string& a, const std::string& b) {
        const std::string rawA = (dir / "a.rgb").string(), rawB = (dir / "b.rgb").string();
        ASSERT_EQ(run(bin("vyxdec") + "frames '" + a + "' --raw '" + rawA + "'").status, 0);
        ASSERT_EQ(run(bin("vyxdec") + "frames '" + b + "' --raw '" + rawB + "'").status, 0);
        const std::vector<uint8_t> pa = readFile(rawA), pb = readFile(rawB);
        EXPECT_FALSE(pa.empty());
        EXPECT_TRUE(pa == pb) << "the pictures changed";
    }

    std::string movie;
};

struct RoundTrip {
    const char* coding;
    int factor;
    double snrFloorDb;  // decoded against the target at the coded rate
};

// Measured on this signal (SNR in dB, sound bytes per second with the chunk headers):
//   delta8 22,050 Hz  45.4 dB  22,069 B/s      delta4 11,025 Hz  22.1 dB   5,531 B/s
//   delta4 22,050 Hz  25.9 dB  11,044 B/s      dm2     5,512 Hz   4.6 dB   1,397 B/s
//   dm2    22,050 Hz  17.4 dB   5,531 B/s      mpeg   32 kbit/s  24.6 dB   4,018 B/s
//   dm1    22,050 Hz   5.5 dB   2,775 B/s      (mpeg aligned at the first picture)
// The floors sit a little below.
TEST_F(VyxmuxTest, RoundTripComesBackWithinEachCodingsError) {
    const RoundTrip cases[] = {
        {"delta8", 1, 44.0}, {"delta4", 1, 25.0}, {"dm2", 1, 16.5},  {"dm1", 1, 4.5},
        {"delta4", 2, 21.0}, {"dm2", 4, 3.5},     {"mpeg", 1, 20.0},
    };
    const std::string wav = stereoWav();
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(std::string(c.coding) + " / " + std::to_string(c.factor));
        const std::string out = (dir / "out.vyx").string();
        const std::string rate = c.factor == 1   ? ""
                                 : c.factor == 2 ? " --sound-rate 11025"
                                                 : " --sound-rate 5512";
        const RunResult mux = run(bin("vyxmux") + "'" + movie + "' --sound '" + wav +
                                  "' --sound-coding " + c.coding + rate + " -o '" + out + "'");
        ASSERT_EQ(mux.status, 0) << mux.output;
        // "... N sound bytes per second": the number before the words.
        const size_t words = mux.output.find(" sound bytes per second");
        ASSERT_NE(words, std::string::npos) << mux.output;
        const size_t number = mux.output.rfind(' ', words - 1) + 1;
        const std::string bytesPerSecond = mux.output.substr(number, words - number);
        ASSERT_GT(std::stoi(bytesPerSecond), 0) << mux.output;
        const RunResult dec =
            run(bin("vyxdec") + "sound '" + out + "' '" + (dir / "out.wav").string() + "'");
        ASSERT_EQ(dec.status, 0) << dec.output;
        const std::vector<int16_t> decoded = wavSamples(dir / "out.wav");
        const std::vector<int16_t> want = target(wav, 22050.0 / c.factor);
        // The whole 3 s: the sample codings up to a whole block of the wave output (the player
        // keeps a part block back), MPEG audio after the silence that puts its first sample at
        // the first picture.
        const bool mpeg = std::string(c.coding) == "mpeg";
        if (mpeg) {
            ASSERT_GE(decoded.size(), want.size() + 4410);
        } else {
            ASSERT_GE(decoded.size(), want.size() * size_t(c.factor));
            EXPECT_LT(decoded.size(), want.size() * size_t(c.factor) + 1024);
            EXPECT_EQ(decoded.size() % 1024, 0u);
        }
        std::vector<int16_t> coded;  // one decoded sample per coded one
        for (size_t i = 0; i < decoded.size(); i += size_t(c.factor)) coded.push_back(decoded[i]);
        double snr = -100;
        size_t delay = 0;
        if (mpeg) {
            // The first sample comes 200 ms (two slots at 10 a second) after the sound's start
            // at the end of the pre-roll, the coder's and decoder's delays included: the best
            // alignment is there.
            for (size_t lag = 4000; lag < 4800; ++lag) {
                std::vector<int16_t> shifted(coded.begin() + long(lag), coded.end());
                const double s =
                    test::snrDb(want, shifted, std::min(want.size(), shifted.size()) - 2000);
                if (s > snr) snr = s, delay = lag;
            }
        } else {
            snr = test::snrDb(want, coded, std::min(want.size(), coded.size()));
        }
        std::printf("[ measured ] %s at %d Hz: SNR %.1f dB, %s sound bytes per second, delay %zu\n",
                    c.coding, 22050 / c.factor, snr, bytesPerSecond.c_str(), delay);
        EXPECT_GE(snr, c.snrFloorDb);
        if (mpeg) {
            EXPECT_NEAR(double(delay), 4410.0, 2.0);
        }
        expectSamePictures(movie, out);
    }
}

// Speech: all of the 3 s comes back (played at 7,350 samples per second, each repeated three
// times), at about 600 bytes a second, as loud as the source; measured SNR 7.9 dB.
TEST_F(VyxmuxTest, CelpGivesBackAllTheSpeechsTime) {
    const std::string wav = stereoWav();
    const std::string out = (dir / "out.vyx").string();
    const RunResult mux = run(bin("vyxmux") + "'" + movie + "' --sound '" + wav +
                              "' --sound-coding celp -o '" + out + "'");
    ASSERT_EQ(mux.status, 0) << mux.output;
    EXPECT_NE(mux.output.find("3.00 s of 3.00 s placed"), std::string::npos) << mux.output;
    const size_t words = mux.output.find(" sound bytes per second");
    ASSERT_NE(words, std::string::npos) << mux.output;
    const size_t number = mux.output.rfind(' ', words - 1) + 1;
    const int bytesPerSecond = std::stoi(mux.output.substr(number, words - number));
    EXPECT_GE(bytesPerSecond, 551);
    EXPECT_LE(bytesPerSecond, 620);

    const RunResult dec =
        run(bin("vyxdec") + "sound '" + out + "' '" + (dir / "out.wav").string() + "'");
    ASSERT_EQ(dec.status, 0) << dec.output;
    const std::vector<int16_t> decoded = wavSamples(dir / "out.wav");
    const std::vector<int16_t> want = target(wav, 7350);
    // All of it, but for the last part block (1,024 samples) in the player's staging buffer.
    ASSERT_GE(decoded.size() + 1024, want.size() * 3);
    ASSERT_LE(decoded.size(), want.size() * 3 + 720 + 1024);
    for (size_t i = 0; i + 2 < decoded.size(); i += 3) {
        ASSERT_EQ(decoded[i], decoded[i + 1]);
        ASSERT_EQ(decoded[i], decoded[i + 2]);
    }
    double source = 0, played = 0;
    for (size_t i = 0; i < want.size() && 3 * i < decoded.size(); ++i) {
        source += double(want[i]) * want[i];
        played += double(decoded[3 * i]) * decoded[3 * i];
    }
    std::vector<int16_t> coded;  // one per coded sample
    for (size_t i = 0; i < decoded.size(); i += 3) coded.push_back(decoded[i]);
    const double snr = test::snrDb(want, coded, std::min(want.size(), coded.size()));
    std::printf("[ measured ] celp: %d sound bytes per second, SNR %.1f dB, energy ratio %.2f\n",
                bytesPerSecond, snr, played / source);
    EXPECT_GE(snr, 5.0);
    EXPECT_GT(played, source / 2);
    EXPECT_LT(played, source * 2);
    expectSamePictures(movie, out);
}

// The player, run headless, queues exactly the sound vyxdec sound writes, in every coding.
TEST_F(VyxmuxTest, ThePlayerPlaysWhatVyxdecSoundGives) {
    const std::string wav = stereoWav();
    for (const char* coding : {"delta8", "delta4", "dm2", "dm1", "mpeg", "celp"}) {
        SCOPED_TRACE(coding);
        const std::string out = (dir / "out.vyx").string();
        ASSERT_EQ(run(bin("vyxmux") + "'" + movie + "' --sound '" + wav + "' --sound-coding " +
                      coding + " -o '" + out + "'")
                      .status,
                  0);
        const fs::path decoded = dir / "decoded.wav", record = dir / "record";
        ASSERT_EQ(run(bin("vyxdec") + "sound '" + out + "' '" + decoded.string() + "'").status, 0);
        const RunResult played =
            run(bin("vyxplay") + "--headless --record '" + record.string() + "' '" + out + "'");
        ASSERT_EQ(played.status, 0) << played.output;
        const std::vector<uint8_t> expected = readFile(decoded);
        EXPECT_GT(expected.size(), 100000u);
        EXPECT_TRUE(readFile(record / "sound.wav") == expected);
    }
}

// 116 frames of 1,152 samples at 44,100 Hz, stereo: 3.03 s.
TEST_F(VyxmuxTest, AnMp3PlaysAtItsOwnSpeed) {
    const fs::path mp3 =
        fs::path(__FILE__).parent_path().parent_path() / "data" / "tone_44100_stereo.mp3";
    const std::vector<uint8_t> bytes = readFile(mp3);
    std::vector<soundtrack::MpegFrame> frames;
    size_t skipped = 0;
    std::string error;
    ASSERT_TRUE(soundtrack::splitMpegFrames(bytes.data(), bytes.size(), frames, skipped, error));
    double seconds = 0;
    for (const auto& f : frames) seconds += double(f.samples) / f.rate;

    const std::string out = (dir / "out.vyx").string();
    const RunResult mux = run(bin("vyxmux") + "'" + movie + "' --sound '" + mp3.string() +
                              "' --sound-coding mpeg -o '" + out + "'");
    ASSERT_EQ(mux.status, 0) << mux.output;
    EXPECT_NE(mux.output.find("MPEG audio frames at 44100 Hz"), std::string::npos) << mux.output;
    const RunResult dec =
        run(bin("vyxdec") + "sound '" + out + "' '" + (dir / "out.wav").string() + "'");
    ASSERT_EQ(dec.status, 0) << dec.output;
    EXPECT_NE(dec.output.find("MPEG audio"), std::string::npos) << dec.output;
    const double played = double(wavSamples(dir / "out.wav").size()) / 22050;
    EXPECT_NEAR(played, seconds, seconds / 100);
    expectSamePictures(movie, out);

    // Muxed again, the track is replaced, not added to.
    const std::string again = (dir / "again.vyx").string();
    const RunResult remux = run(bin("vyxmux") + "'" + out + "' --sound '" + mp3.string() +
                                "' --sound-coding mpeg -o '" + again + "'");
    ASSERT_EQ(remux.status, 0) << remux.output;
    EXPECT_NE(remux.output.find("sound chunks of"), std::string::npos) << remux.output;
    EXPECT_TRUE(readFile(again) == readFile(out));
}

TEST_F(VyxmuxTest, BadInputGetsAClearMessage) {
    const std::string out = (dir / "out.vyx").string();
    std::vector<uint8_t> truncated = readFile(stereoWav());
    truncated.resize(truncated.size() / 2);
    writeFile(dir / "truncated.wav", truncated);
    writeFile(dir / "text.wav", {'h', 'e', 'l', 'l', 'o'});
    const std::string truncatedWav = (dir / "truncated.wav").string();
    const std::string textWav = (dir / "text.wav").string();
    const std::string mp3 =
        (fs::path(__FILE__).parent_path().parent_path() / "data" / "tone_44100_stereo.mp3").string();
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"'" + movie + "' --sound '" + truncatedWav + "' -o '" + out + "'", 1,
         truncatedWav + ": truncated WAV file: the data chunk announces 529200 bytes"},
        {"'" + movie + "' --sound '" + textWav + "' -o '" + out + "'", 1,
         textWav + ": not a WAV file (the sample codings take WAV input; --sound-coding mpeg "
                   "takes MPEG audio)"},
        // An MP3 given to a sample coding points at the coding that takes it.
        {"'" + movie + "' --sound '" + mp3 + "' -o '" + out + "'", 1,
         mp3 + ": not a WAV file (it looks like MPEG audio, an MP3); the sample codings take WAV "
               "input: add --sound-coding mpeg to carry it as MPEG audio"},
        {"'" + movie + "' --sound '" + textWav + "' --sound-coding mpeg -o '" + out + "'", 1,
         textWav + ": neither a WAV file nor MPEG audio: no MPEG audio frames found"},
        {"'" + textWav + "' --sound '" + stereoWav() + "' -o '" + out + "'", 1,
         textWav + ": not a movie this player can play"},
        {"'" + movie + "' --sound '" + (dir / "missing.wav").string() + "' -o '" + out + "'", 1,
         "missing.wav"},
        {"'" + movie + "' --sound x --sound-coding aac -o '" + out + "'", 2,
         "vyxmux: unknown sound coding 'aac' (delta8, delta4, dm2, dm1, mpeg or celp)\nTry 'vyxmux "
         "--help'."},
        {"--help", 0, "Usage: vyxmux IN.vyx --sound FILE"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(bin("vyxmux") + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(VyxmuxTest, VyxdecSoundOfAMovieWithoutSoundIsEmpty) {
    const RunResult r =
        run(bin("vyxdec") + "sound '" + movie + "' '" + (dir / "none.wav").string() + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("vyxdec: 0 samples (0.000 s) at 22050 Hz in 0 blocks, no sound"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(readFile(dir / "none.wav").size(), 44u);
    const RunResult bad = run(bin("vyxdec") + "sound '" + movie + "' '" +
                              (dir / "no/such/folder.wav").string() + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("cannot write"), std::string::npos) << bad.output;
}

// The player's decoding, chunk by chunk, frames skipped: a tag 0x03 stream with factor 2 whose
// first byte 0x21 gives 34 and 134, then nibbles 8 that add 0; a frame chunk between its two
// sound chunks; whole blocks of 2,048 bytes only.
TEST_F(VyxmuxTest, VyxdecSoundDecodesTheSideChunksInFileOrder) {
    std::vector<uint8_t> m = test::currentMovie(64, 32, 2);
    std::vector<uint8_t> first = {0, 0, 2, 0, 0x21};
    first.resize(5 + 300, 0x88);
    test::appendChunk(m, 0x03, first);
    test::appendChunk(m, BASE_CHUNK, std::vector<uint8_t>(8, 0x21));
    test::appendChunk(m, 0x03, std::vector<uint8_t>(300, 0x88));
    const fs::path path = dir / "hand.vyx";
    writeFile(path, m);
    const RunResult r =
        run(bin("vyxdec") + "sound '" + path.string() + "' '" + (dir / "hand.wav").string() + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("2048 samples (0.093 s) at 22050 Hz in 2 blocks, sound mode 2"),
              std::string::npos)
        << r.output;
    const std::vector<int16_t> samples = wavSamples(dir / "hand.wav");
    ASSERT_EQ(samples.size(), 2048u);  // 601 bytes, 2,404 samples: two whole blocks
    EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 6),
              (std::vector<int16_t>{34, 34, 134, 134, 134, 134}));
    EXPECT_EQ(samples.back(), 134);
}

}  // namespace
}  // namespace vyx
