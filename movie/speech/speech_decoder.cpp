#include "movie/speech/speech_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "movie/speech/fs1016_tables.h"

namespace vyx::speech {

namespace {

using Lsps = std::array<float, SPEECH_ORDER>;
constexpr Lsps INITIAL_LSPS = {
    SPEECH_INITIAL_LSPS[0], SPEECH_INITIAL_LSPS[1], SPEECH_INITIAL_LSPS[2], SPEECH_INITIAL_LSPS[3],
    SPEECH_INITIAL_LSPS[4], SPEECH_INITIAL_LSPS[5], SPEECH_INITIAL_LSPS[6], SPEECH_INITIAL_LSPS[7],
    SPEECH_INITIAL_LSPS[8], SPEECH_INITIAL_LSPS[9]};

// Carried from stream to stream.
Lsps previousLsps = INITIAL_LSPS;
int previousDelayPosition = 0;

// The fractions a delay can have, and the 8 interpolation taps of each:
// W_f[j] = sinc(pi (j - 4 + f)) x H[12 (j + f)], H the 97-point Hamming window.
constexpr int FRACTIONS = 5;
constexpr double FRACTION_VALUES[FRACTIONS] = {1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 3.0 / 4};
constexpr int TAPS = 8;

using Weights = std::array<std::array<float, TAPS>, FRACTIONS>;

const Weights& interpolationWeights() {
    static const Weights weights = [] {
        Weights w{};
        for (int f = 0; f < FRACTIONS; ++f) {
            for (int j = 0; j < TAPS; ++j) {
                const double x = std::numbers::pi * (j - 4 + FRACTION_VALUES[f]);
                const double sinc = x == 0 ? 1.0 : std::sin(x) / x;
                const double k = 12 * (j + FRACTION_VALUES[f]);
                const double hamming = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * k / 96);
                w[size_t(f)][size_t(j)] = float(sinc * hamming);
            }
        }
        return w;
    }();
    return weights;
}

// The fraction among FRACTION_VALUES within 0.01 of `fraction`; the first (1/4) when none is.
int fractionIndex(double fraction) {
    for (int f = 0; f < FRACTIONS; ++f)
        if (std::fabs(fraction - FRACTION_VALUES[f]) < 0.01) return f;
    return 0;
}

class BitReader {
public:
    explicit BitReader(const uint8_t* bytes) : bytes_(bytes) {}
    int read(int bits) {
        int value = 0;
        for (int i = 0; i < bits; ++i, ++position_)
            value |= ((bytes_[position_ / 8] >> (position_ % 8)) & 1) << i;
        return value;
    }

private:
    const uint8_t* bytes_;
    int position_ = 0;
};

// The output sample of one filtered value: truncated toward zero and held at the 16-bit limits.
int16_t toSample(float value) {
    if (value >= 32767.0f) return 32767;
    if (value <= -32768.0f) return -32768;
    return int16_t(value);
}

}  // namespace

// Step b: the adaptive codebook vector of `delay` into the 60 newest memory samples, after the
// memory has dropped its oldest 60.
void adaptiveCodebookVector(float* memory, float delay) {
    constexpr int kept = ADAPTIVE_MEMORY - SPEECH_SUBFRAME_SAMPLES;
    std::memmove(memory, memory + SPEECH_SUBFRAME_SAMPLES, kept * sizeof(float));
    float* out = memory + kept;
    const int whole = int(delay);  // delays are positive: truncation
    const double fraction = double(delay) - whole;
    if (fraction < 0.0001) {
        // Forward, so that a delay shorter than the subframe repeats its period.
        for (int i = 0; i < SPEECH_SUBFRAME_SAMPLES; ++i) out[i] = out[i - whole];
        return;
    }
    const auto& w = interpolationWeights()[size_t(fractionIndex(fraction))];
    for (int i = 0; i < SPEECH_SUBFRAME_SAMPLES; ++i) {
        float sum = 0;
        for (int j = 0; j < TAPS; ++j) sum += out[i - whole + j - 4] * w[size_t(j)];
        out[i] = sum;
    }
}

void synthesiseSpeechSubframe(float* adaptiveMemory, float* filterMemory,
                              const float a[SPEECH_ORDER], float delay, float pitchGain,
                              int codebookIndex, float codebookGain,
                              int16_t output[SPEECH_SUBFRAME_SAMPLES]) {
    const int8_t* code = STOCHASTIC_CODEBOOK + 2 * (511 - codebookIndex);
    adaptiveCodebookVector(adaptiveMemory, delay);
    float* excitation = adaptiveMemory + ADAPTIVE_MEMORY - SPEECH_SUBFRAME_SAMPLES;
    for (int i = 0; i < SPEECH_SUBFRAME_SAMPLES; ++i)
        excitation[i] = codebookGain * code[i] + pitchGain * excitation[i];
    // 1 / A(z): y[n] = e[n] - (a1 y[n-1] + ... + a10 y[n-10]). A value that is not a number
    // (an unstable filter overflowing) counts as 0, also in the filter's memory.
    float* y = filterMemory;
    for (int i = 0; i < SPEECH_SUBFRAME_SAMPLES; ++i) {
        float value = excitation[i];
        for (int k = 0; k < SPEECH_ORDER; ++k) value -= a[k] * y[k];
        if (std::isnan(value)) value = 0;
        std::memmove(y + 1, y, (SPEECH_ORDER - 1) * sizeof(float));
        y[0] = value;
        output[i] = toSample(value);
    }
}

void subframePredictor(const float previous[SPEECH_ORDER], const float current[SPEECH_ORDER],
                       int subframe, float lsp[SPEECH_ORDER], float a[SPEECH_ORDER]) {
    for (int i = 0; i < SPEECH_ORDER; ++i)
        lsp[i] = previous[i] * SPEECH_LSP_WEIGHTS[subframe][0] +
                 current[i] * SPEECH_LSP_WEIGHTS[subframe][1];
    double fractions[SPEECH_ORDER];
    for (int i = 0; i < SPEECH_ORDER; ++i) fractions[i] = lsp[i] / SPEECH_LSP_SCALE;
    lspToPredictor(fractions, a);
}

// A(z) from its line spectral frequencies. With the LSPs' angles t_i = 2 pi f_i and the
// second-order sections S_i(z) = 1 - 2 cos(t_i) z^-1 + z^-2 (roots on the unit circle at +-t_i),
// A(z) is the mean of two symmetric polynomials of degree 11:
//     P(z) = (1 + z^-1) S_1(z) S_3(z) S_5(z) S_7(z) S_9(z)      (the odd-numbered LSPs)
//     Q(z) = (1 - z^-1) S_2(z) S_4(z) S_6(z) S_8(z) S_10(z)     (the even-numbered LSPs)
// Both have leading coefficient 1 and their z^-11 terms (+1 and -1) cancel in the mean, which
// leaves A(z) = (P(z) + Q(z)) / 2 = 1 + a1 z^-1 + ... + a10 z^-10 with a_k = (P_k + Q_k) / 2.
// The products are multiplied out in double precision.
void lspToPredictor(const double lsp[SPEECH_ORDER], float a[SPEECH_ORDER]) {
    constexpr int degree = SPEECH_ORDER + 1;
    double p[degree + 1] = {1, 1};   // 1 + z^-1
    double q[degree + 1] = {1, -1};  // 1 - z^-1
    int pDegree = 1, qDegree = 1;
    const auto multiply = [](double* poly, int& polyDegree, double c) {
        // poly x (1 - 2c z^-1 + z^-2), from the highest power down so that every term reads the
        // old coefficients.
        for (int k = polyDegree + 2; k >= 0; --k) {
            double v = k <= polyDegree ? poly[k] : 0;
            if (k >= 1 && k - 1 <= polyDegree) v -= 2 * c * poly[k - 1];
            if (k >= 2 && k - 2 <= polyDegree) v += poly[k - 2];
            poly[k] = v;
        }
        polyDegree += 2;
    };
    for (int i = 0; i < SPEECH_ORDER; ++i) {
        const double c = std::cos(2 * std::numbers::pi * lsp[i]);
        if (i % 2 == 0)
            multiply(p, pDegree, c);
        else
            multiply(q, qDegree, c);
    }
    for (int k = 1; k <= SPEECH_ORDER; ++k) a[k - 1] = float((p[k] + q[k]) / 2);
}

SpeechDecoder* newSpeechDecoder() {
    auto* decoder = new (std::nothrow) SpeechDecoder;
    if (!decoder) return nullptr;
    std::memset(decoder, 0, sizeof *decoder);
    for (int code = 0; code < 256; ++code) {
        for (int p = 0; p < 256; ++p) {
            if (std::fabs(DELAY_CODE_TABLE[code] - DELAYS_ASCENDING[p]) < 0.0001f) {
                decoder->delayPosition[code] = uint8_t(p);
                break;
            }
        }
    }
    return decoder;
}

void freeSpeechDecoder(SpeechDecoder* decoder) { delete decoder; }

void decodeSpeechFrame(SpeechDecoder* d, const uint8_t frame[SPEECH_FRAME_BYTES],
                       int16_t output[SPEECH_FRAME_SAMPLES]) {
    BitReader bits(frame);
    for (int i = 0; i < SPEECH_ORDER; ++i)
        d->lsp[i] = SPEECH_LSP_LEVELS[i][bits.read(SPEECH_LSP_BITS[i])];
    int delayCode[4], pitchGainCode[4], codebookGainCode[4];
    for (int s = 0; s < 4; ++s) {
        delayCode[s] = bits.read(s % 2 == 0 ? 8 : 6);
        pitchGainCode[s] = bits.read(5);
        d->codebookIndex[s] = bits.read(9);
        codebookGainCode[s] = bits.read(5);
    }

    float a[4][SPEECH_ORDER];
    for (int s = 0; s < 4; ++s)
        subframePredictor(previousLsps.data(), d->lsp, s, d->subframeLsp[s], a[s]);
    std::copy(d->lsp, d->lsp + SPEECH_ORDER, previousLsps.begin());

    for (int s = 0; s < 4; ++s) {
        if (s % 2 == 0) {
            d->delay[s] = DELAY_CODE_TABLE[delayCode[s]];
            previousDelayPosition = d->delayPosition[delayCode[s]];
        } else {
            const int base = std::clamp(previousDelayPosition - 31, 0, 192);
            d->delay[s] = DELAYS_ASCENDING[base + delayCode[s]];
        }
        d->pitchGain[s] = SPEECH_PITCH_GAIN[pitchGainCode[s]];
        d->codebookGain[s] = SPEECH_CODEBOOK_GAIN[codebookGainCode[s]];
    }

    for (int s = 0; s < 4; ++s)
        synthesiseSpeechSubframe(d->adaptiveMemory, d->filterMemory, a[s], d->delay[s],
                                 d->pitchGain[s], d->codebookIndex[s], d->codebookGain[s],
                                 output + s * SPEECH_SUBFRAME_SAMPLES);
}

const float* previousSpeechLsps() { return previousLsps.data(); }
int previousSpeechDelayPosition() { return previousDelayPosition; }

void resetSpeechHistory() {
    previousLsps = INITIAL_LSPS;
    previousDelayPosition = 0;
}

}  // namespace vyx::speech
