// The speech coder: its frames decode with the player's decoder to exactly what the coder
// reckoned with, every field is in range with increasing LSPs, the coding is deterministic, and
// the speech-like signal comes back recognisably.
#include "soundtrack/speech_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "movie/speech/speech_decoder.h"
#include "tests/soundtrack/signals.h"

namespace vyx {
namespace {

using soundtrack::CodedSpeech;
using soundtrack::codeSpeech;

constexpr double RATE = soundtrack::SPEECH_INPUT_RATE;

struct Signal {
    const char* name;
    std::vector<int16_t> samples;
};

// Speech-like sound with a pause, silence, noise, a full-scale square wave (clipping) and a
// tone near the top of the band: the coder's choices must stay valid on all of them.
std::vector<Signal> signals() {
    std::vector<Signal> out;
    std::vector<int16_t> speech = test::speechLike(size_t(RATE), RATE);
    speech.insert(speech.begin() + 3000, 2000, 0);
    out.push_back({"speech-like", speech});
    out.push_back({"silence", std::vector<int16_t>(1000, 0)});
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-20000, 20000);
    std::vector<int16_t> white(2400);
    for (auto& s : white) s = int16_t(noise(random));
    out.push_back({"noise", white});
    std::vector<int16_t> square(2400), tone(2400);
    for (size_t i = 0; i < square.size(); ++i) {
        square[i] = (i / 20) % 2 ? 32767 : -32768;
        tone[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 3500 * double(i) / RATE)));
    }
    out.push_back({"square", square});
    out.push_back({"tone", tone});
    return out;
}

std::vector<int16_t> decodeWithThePlayersDecoder(const CodedSpeech& coded) {
    speech::resetSpeechHistory();
    speech::SpeechDecoder* decoder = speech::newSpeechDecoder();
    std::vector<int16_t> out(coded.frames * speech::SPEECH_FRAME_SAMPLES);
    for (size_t f = 0; f < coded.frames; ++f)
        speech::decodeSpeechFrame(decoder, &coded.bytes[f * speech::SPEECH_FRAME_BYTES],
                                  &out[f * speech::SPEECH_FRAME_SAMPLES]);
    speech::freeSpeechDecoder(decoder);
    return out;
}

TEST(SpeechCoder, FramesDecodeToWhatTheCoderAimedAtWithValidFields) {
    for (const Signal& s : signals()) {
        SCOPED_TRACE(s.name);
        const CodedSpeech coded = codeSpeech(s.samples.data(), s.samples.size());
        // Every sample's frame, and one more that the player decodes when the stream ends.
        const size_t frames = (s.samples.size() + 239) / 240 + 1;
        ASSERT_EQ(coded.frames, frames);
        ASSERT_EQ(coded.bytes.size(), frames * 18);
        EXPECT_TRUE(decodeWithThePlayersDecoder(coded) == coded.decoded);

        for (size_t f = 0; f < frames; ++f) {
            SCOPED_TRACE(f);
            const uint8_t* frame = &coded.bytes[f * 18];
            EXPECT_EQ(frame[17] & 0xFC, 0) << "the last 6 bits";
            const soundtrack::SpeechFrameFields fields = soundtrack::unpackSpeechFrame(frame);
            EXPECT_TRUE(soundtrack::packSpeechFrame(fields) ==
                        *reinterpret_cast<const soundtrack::SpeechFrame*>(frame));
            for (int i = 1; i < speech::SPEECH_ORDER; ++i)
                EXPECT_LT(speech::SPEECH_LSP_LEVELS[i - 1][fields.lspCode[size_t(i - 1)]],
                          speech::SPEECH_LSP_LEVELS[i][fields.lspCode[size_t(i)]])
                    << "LSP " << i;
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_LT(fields.delayCode[k], k % 2 ? 64 : 256);
                EXPECT_LT(fields.pitchGainCode[k], 32);
                EXPECT_LT(fields.codebookIndex[k], 512);
                EXPECT_LT(fields.codebookGainCode[k], 32);
            }
        }
    }
}

TEST(SpeechCoder, IsDeterministicAndSilenceStaysQuiet) {
    const std::vector<Signal> all = signals();
    const Signal& speech = all[0];
    const CodedSpeech a = codeSpeech(speech.samples.data(), speech.samples.size());
    const CodedSpeech b = codeSpeech(speech.samples.data(), speech.samples.size());
    EXPECT_TRUE(a.bytes == b.bytes);

    const Signal& silence = all[1];
    const CodedSpeech quiet = codeSpeech(silence.samples.data(), silence.samples.size());
    for (const int16_t v : quiet.decoded) ASSERT_LE(std::abs(v), 4);
}

// The voiced signal's waveform comes back: measured 7.8 dB (an SNR of the whole signal; the
// weighting trades waveform match for spectral shape).
TEST(SpeechCoder, TheSpeechLikeSignalComesBack) {
    const std::vector<int16_t> speech = test::speechLike(2 * size_t(RATE), RATE);
    const CodedSpeech coded = codeSpeech(speech.data(), speech.size());
    const double snr = test::snrDb(speech, coded.decoded, speech.size());
    std::printf("[ measured ] SNR %.1f dB\n", snr);
    EXPECT_GE(snr, 5.0);
}

// The voice's top harmonics, as the player plays them (each sample held for three of its 22,050 Hz
// samples, which takes 2.5 dB off at 3 kHz), keep their level against the low ones: a 150 Hz
// voice with harmonics to 3.45 kHz, the energy of those from 2.4 kHz up over those to 1 kHz,
// played against the source. Measured +0.2 dB (-2.0 dB without the hold's inverse).
TEST(SpeechCoder, ThePlayedSoundKeepsTheTopOfTheBand) {
    const auto voice = [](double rate, size_t count) {
        std::vector<int16_t> out(count);
        for (size_t i = 0; i < count; ++i) {
            const double t = double(i) / rate;
            double v = 0;
            for (int h = 1; h * 150 <= 3450; ++h)
                v += std::sin(2 * M_PI * 150 * h * t + h) / std::sqrt(h);
            out[i] = int16_t(std::lround(v * 1500));
        }
        return out;
    };
    const size_t count = size_t(RATE);  // 1 s
    const CodedSpeech coded = codeSpeech(voice(RATE, count).data(), count);
    std::vector<double> played(3 * count);
    for (size_t i = 0; i < played.size(); ++i) played[i] = coded.decoded[i / 3];
    const std::vector<int16_t> source = voice(22050, played.size());
    // The energy at the harmonics from `low` to `high` Hz over the last half second, by DFT.
    const auto band = [](const auto& x, double low, double high) {
        double sum = 0;
        for (int h = 1; h * 150 <= 3450; ++h) {
            if (h * 150 < low || h * 150 > high) continue;
            double re = 0, im = 0;
            for (size_t i = x.size() / 2; i < x.size(); ++i) {
                const double w = 2 * M_PI * 150 * h * double(i) / 22050;
                re += x[i] * std::cos(w), im += x[i] * std::sin(w);
            }
            sum += re * re + im * im;
        }
        return sum;
    };
    const double tilt = 10 * std::log10(band(played, 2400, 3450) / band(played, 0, 1000)) -
                        10 * std::log10(band(source, 2400, 3450) / band(source, 0, 1000));
    std::printf("[ measured ] top of the band against the source: %+.1f dB\n", tilt);
    EXPECT_GT(tilt, -1.5);
    EXPECT_LT(tilt, 1.5);
}

// Frames and bits: fields least significant bit first from bit 0 of byte 0, in frame order.
TEST(SpeechCoder, PacksFieldsLeastSignificantBitFirst) {
    soundtrack::SpeechFrameFields fields;
    fields.lspCode[0] = 5;           // bits 0 to 2
    fields.lspCode[1] = 0xF;         // bits 3 to 6
    fields.delayCode[0] = 0x81;      // bits 34 to 41
    fields.codebookGainCode[3] = 1;  // bits 133 to 137
    const soundtrack::SpeechFrame frame = soundtrack::packSpeechFrame(fields);
    soundtrack::SpeechFrame want{};
    want[0] = 0x05 | 0x78;
    want[4] = 0x04;   // bit 34
    want[5] = 0x02;   // bit 41
    want[16] = 0x20;  // bit 133
    EXPECT_TRUE(frame == want);
}

TEST(SpeechCoder, TrackTimesFollowWhenEachFramePlays) {
    const soundtrack::SoundTrack track = soundtrack::speechTrack(std::vector<uint8_t>(18 * 4 + 5));
    EXPECT_EQ(track.tag, 0x06);
    EXPECT_TRUE(track.prefix.empty());
    EXPECT_EQ(track.bytes.size(), 72u);
    EXPECT_EQ(track.unitEnds, (std::vector<size_t>{18, 36, 54, 72}));
    ASSERT_EQ(track.unitEndTimes.size(), 4u);
    EXPECT_DOUBLE_EQ(track.unitEndTimes[0], 0.0);
    EXPECT_DOUBLE_EQ(track.unitEndTimes[3], 3 * 720 / 22050.0);
    EXPECT_EQ(track.maxChunkBytes % 18, 0u);
}

}  // namespace
}  // namespace vyx
