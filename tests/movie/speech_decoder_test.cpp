// The speech frame decoder: frame layout, LSP interpolation across frames and streams, the
// LSP-to-predictor conversion, pitch delays, the adaptive codebook and the output's limits.
#include "movie/speech/speech_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "movie/speech/fs1016_tables.h"

namespace vyx::speech {
namespace {

constexpr float ZERO_CODE_LSPS[10] = {100, 210, 420, 620, 1000, 1470, 1800, 2225, 2760, 3190};
constexpr float TOP_CODE_LSPS[10] = {500, 880, 1550, 1970, 2250, 2600, 2900, 3350, 3550, 3830};
constexpr float INITIAL_LSPS[10] = {240, 400, 720, 1040, 1520, 1840, 2320, 2640, 3120, 3520};

struct Fields {
    int lsp[10] = {};
    int delay[4] = {};
    int pitchGain[4] = {};
    int codebookIndex[4] = {};
    int codebookGain[4] = {};
};

using Frame = std::array<uint8_t, SPEECH_FRAME_BYTES>;

Frame pack(const Fields& f) {
    Frame frame{};
    int position = 0;
    const auto put = [&](int value, int bits) {
        for (int i = 0; i < bits; ++i, ++position)
            frame[size_t(position / 8)] |= uint8_t(((value >> i) & 1) << (position % 8));
    };
    const int lspBits[10] = {3, 4, 4, 4, 4, 3, 3, 3, 3, 3};
    for (int i = 0; i < 10; ++i) put(f.lsp[i], lspBits[i]);
    for (int s = 0; s < 4; ++s) {
        put(f.delay[s], s % 2 == 0 ? 8 : 6);
        put(f.pitchGain[s], 5);
        put(f.codebookIndex[s], 9);
        put(f.codebookGain[s], 5);
    }
    EXPECT_EQ(position, 138);
    return frame;
}

int positionOf(float delay) {
    for (int p = 0; p < 256; ++p)
        if (std::fabs(DELAYS_ASCENDING[p] - delay) < 1e-4f) return p;
    return -1;
}

// The 8-bit code of the delay at `position` of the ascending table.
int codeAt(int position) {
    for (int c = 0; c < 256; ++c)
        if (std::fabs(DELAY_CODE_TABLE[c] - DELAYS_ASCENDING[position]) < 1e-4f) return c;
    return -1;
}

struct DecoderDeleter {
    void operator()(SpeechDecoder* d) const { freeSpeechDecoder(d); }
};
using Decoder = std::unique_ptr<SpeechDecoder, DecoderDeleter>;

class SpeechDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { resetSpeechHistory(); }
    Decoder decoder{newSpeechDecoder()};
    int16_t out[SPEECH_FRAME_SAMPLES] = {};
};

TEST_F(SpeechDecoderTest, AllZeroFrameDecodesToTheFirstLevelsAndGains) {
    ASSERT_NE(decoder, nullptr);
    decodeSpeechFrame(decoder.get(), Frame{}.data(), out);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(decoder->lsp[i], ZERO_CODE_LSPS[i]) << i;
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(decoder->codebookGain[s], -1330.0f);
        EXPECT_FLOAT_EQ(decoder->pitchGain[s], -0.993f);
        EXPECT_EQ(decoder->codebookIndex[s], 0);
    }
    // Code 0 is 54 2/3 (position 112); the 6-bit code 0 then starts the window at 81: 44 1/3.
    EXPECT_NEAR(decoder->delay[0], 54.666667f, 1e-4);
    EXPECT_NEAR(decoder->delay[1], 44.333333f, 1e-4);
    EXPECT_EQ(previousSpeechDelayPosition(), 112);
}

// The subframe LSPs of a stream's first frame come from the process's previous LSPs, and a new
// decoder (a new stream) starts from the LSPs of the last frame of the stream before.
TEST_F(SpeechDecoderTest, LspsInterpolateFromTheStartValuesAndAcrossStreams) {
    decodeSpeechFrame(decoder.get(), Frame{}.data(), out);
    const float weights[4] = {1.0f / 8, 3.0f / 8, 5.0f / 8, 7.0f / 8};
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_FLOAT_EQ(decoder->subframeLsp[s][i],
                            INITIAL_LSPS[i] * (1 - weights[s]) + ZERO_CODE_LSPS[i] * weights[s]);
        }
    }
    EXPECT_FLOAT_EQ(decoder->subframeLsp[0][0], 222.5f);
    EXPECT_FLOAT_EQ(decoder->subframeLsp[0][9], 3478.75f);
    decoder.reset();

    Decoder next(newSpeechDecoder());
    Fields top;
    for (int i = 0; i < 10; ++i) top.lsp[i] = (i == 0 || i >= 5) ? 7 : 15;
    decodeSpeechFrame(next.get(), pack(top).data(), out);
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 10; ++i) {
            EXPECT_FLOAT_EQ(next->subframeLsp[s][i],
                            ZERO_CODE_LSPS[i] * (1 - weights[s]) + TOP_CODE_LSPS[i] * weights[s]);
        }
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(previousSpeechLsps()[i], TOP_CODE_LSPS[i]);
}

TEST(LspToPredictorTest, MatchesTheReferenceCoefficients) {
    struct Case {
        double lspHz[10];
        double a[10];
    };
    const Case cases[] = {
        {{240, 400, 720, 1040, 1520, 1840, 2320, 2640, 3120, 3520},
         {-1.524943, 0.723618, -0.252490, 0.170819, -0.032904, 0.034513, -0.033090, 0.112450,
          -0.248580, 0.173870}},
        {{100, 210, 420, 620, 1000, 1470, 1800, 2225, 2760, 3190},
         {-3.538827, 5.438060, -5.216574, 3.985312, -2.858149, 2.158743, -1.631588, 0.925607,
          -0.310437, 0.049906}},
        {{222.5, 376.25, 682.5, 987.5, 1455, 1793.75, 2255, 2588.125, 3075, 3478.75},
         {-1.782078, 1.129273, -0.501589, 0.312117, -0.136652, 0.105365, -0.126309, 0.193853,
          -0.265984, 0.155773}},
    };
    for (const Case& c : cases) {
        double lsp[10];
        for (int i = 0; i < 10; ++i) lsp[i] = c.lspHz[i] / 8000;
        float a[10];
        lspToPredictor(lsp, a);
        for (int k = 0; k < 10; ++k) EXPECT_NEAR(a[k], c.a[k], 2e-6) << "a" << k + 1;
    }
}

// Subframe 1 of an all-zero frame right after the start: the adaptive codebook is still silent,
// so the excitation is -1330 times codebook vector 0, filtered through 1 / A(z) of the LSPs
// 7/8 x start + 1/8 x codes 0. Computed here in double precision from sample `from` on, with a
// silent filter before it.
std::vector<double> firstSubframeOfZeroFrame(int from) {
    const double a[10] = {-1.782078, 1.129273,  -0.501589, 0.312117,  -0.136652,
                          0.105365,  -0.126309, 0.193853,  -0.265984, 0.155773};
    std::vector<double> y(SPEECH_SUBFRAME_SAMPLES, 0.0);
    for (int i = from; i < SPEECH_SUBFRAME_SAMPLES; ++i) {
        y[size_t(i)] = -1330.0 * STOCHASTIC_CODEBOOK[1022 + i];
        for (int k = 1; k <= 10 && i - k >= from; ++k) y[size_t(i)] -= a[k - 1] * y[size_t(i - k)];
    }
    return y;
}

TEST_F(SpeechDecoderTest, FirstSubframeIsTheCodebookVectorThroughTheSynthesisFilter) {
    decodeSpeechFrame(decoder.get(), Frame{}.data(), out);
    const std::vector<double> y = firstSubframeOfZeroFrame(0);
    for (int i = 0; i < SPEECH_SUBFRAME_SAMPLES; ++i)
        EXPECT_NEAR(out[i], std::trunc(y[size_t(i)]), 1.0 + std::fabs(y[size_t(i)]) * 1e-5) << i;
}

// The filter's memory keeps the values before they become samples: the frame's last 10 samples
// are those values truncated and held at the 16-bit limits, not wrapped.
TEST_F(SpeechDecoderTest, LoudSamplesSaturateInsteadOfWrapping) {
    int beyond = 0;
    for (int frame = 0; frame < 3; ++frame) {
        decodeSpeechFrame(decoder.get(), Frame{}.data(), out);
        for (int k = 0; k < 10; ++k) {
            const float v = decoder->filterMemory[k];
            ASSERT_TRUE(std::isfinite(v));
            const int16_t expected = v >= 32767 ? 32767 : v <= -32768 ? -32768 : int16_t(v);
            EXPECT_EQ(out[SPEECH_FRAME_SAMPLES - 1 - k], expected) << frame << " " << k;
            beyond += std::fabs(v) > 32768;
        }
    }
    EXPECT_GT(beyond, 0);
}

TEST_F(SpeechDecoderTest, FilteredValuesThatAreNotNumbersCountAsZero) {
    for (float& m : decoder->filterMemory) m = std::numeric_limits<float>::quiet_NaN();
    decodeSpeechFrame(decoder.get(), Frame{}.data(), out);
    // Each of the first 10 values still reads a NaN from the memory and counts as 0; from then on
    // the filter runs from silence.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0) << i;
    const std::vector<double> y = firstSubframeOfZeroFrame(10);
    for (int i = 10; i < SPEECH_SUBFRAME_SAMPLES; ++i)
        EXPECT_NEAR(out[i], std::trunc(y[size_t(i)]), 1.0 + std::fabs(y[size_t(i)]) * 1e-5) << i;
    for (float m : decoder->filterMemory) EXPECT_FALSE(std::isnan(m));
}

// Subframes 2 and 4 pick entry b + d of the ascending table, b being the position of the delay
// of subframe 1 or 3 minus 31, held within 0 to 192.
TEST_F(SpeechDecoderTest, RelativeDelaysFollowTheWholeDelayBefore) {
    struct Case {
        int position;  // of subframe 1's delay
        int d;         // subframe 2's code
        int expected;  // position of subframe 2's delay
    };
    const Case cases[] = {{112, 0, 81},   {112, 63, 144}, {10, 5, 5},   {30, 63, 63},
                          {250, 63, 255}, {223, 0, 192},  {222, 1, 192}};
    for (const Case& c : cases) {
        Fields f;
        f.delay[0] = codeAt(c.position);
        f.delay[1] = c.d;
        f.delay[2] = codeAt(200);
        f.delay[3] = 0;
        decodeSpeechFrame(decoder.get(), pack(f).data(), out);
        EXPECT_EQ(positionOf(decoder->delay[0]), c.position);
        EXPECT_EQ(positionOf(decoder->delay[1]), c.expected) << c.position << " " << c.d;
        EXPECT_EQ(positionOf(decoder->delay[3]), 169);
        EXPECT_EQ(previousSpeechDelayPosition(), 200);
    }
    EXPECT_NEAR(DELAYS_ASCENDING[144], 65.333333f, 1e-4);
}

// The adaptive codebook on a known past (the ramp 1, 2, 3, ...): a whole delay copies the sample
// D back, so that a delay shorter than the subframe repeats its period; a fractional delay sums
// 8 taps of windowed sinc weights, taking the samples closer than the delay from the vector
// itself. Read back from the memory: after a frame it starts with subframe 1's excitation from
// sample 31 on.
TEST_F(SpeechDecoderTest, AdaptiveCodebookCopiesOrInterpolatesThePast) {
    const int k = 100;  // codebook index
    const int8_t* code = STOCHASTIC_CODEBOOK + 2 * (511 - k);
    const double pitchGain = 1.020;  // code 23
    for (const double delay : {30.0, 54 + 2.0 / 3, 27.5, 20 + 1.0 / 3, 79 + 2.0 / 3, 147.0}) {
        Decoder d(newSpeechDecoder());
        for (int i = 0; i < ADAPTIVE_MEMORY; ++i) d->adaptiveMemory[i] = float(i + 1);
        Fields f;
        f.delay[0] = codeAt(positionOf(float(delay)));
        f.pitchGain[0] = 23;
        f.codebookIndex[0] = k;
        f.codebookGain[0] = 16;                          // +1
        for (int s = 1; s < 4; ++s) f.pitchGain[s] = 6;  // 0.0
        decodeSpeechFrame(d.get(), pack(f).data(), out);
        ASSERT_NEAR(d->delay[0], delay, 1e-4);

        const int whole = int(delay);
        const double fraction = delay - whole;
        double adaptive[60];
        // Sample n of the vector's time line: before 0 the past, where index p of the memory
        // after dropping the oldest 60 is the ramp's p + 61.
        const auto at = [&](int n) { return n < 0 ? 149 + n + 61.0 : adaptive[n]; };
        for (int i = 0; i < 60; ++i) {
            if (fraction < 1e-4) {
                adaptive[i] = at(i - whole);
                continue;
            }
            adaptive[i] = 0;
            for (int j = 0; j < 8; ++j) {
                const double x = std::numbers::pi * (j - 4 + fraction);
                const double hamming =
                    0.54 - 0.46 * std::cos(2 * std::numbers::pi * 12 * (j + fraction) / 96);
                adaptive[i] += at(i - whole + j - 4) * std::sin(x) / x * hamming;
            }
        }
        for (int i = 31; i < 60; ++i) {
            EXPECT_NEAR(d->adaptiveMemory[i - 31], code[i] + pitchGain * adaptive[i], 2e-3)
                << delay << " sample " << i;
        }
    }
}

}  // namespace
}  // namespace vyx::speech
