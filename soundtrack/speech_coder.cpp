#include "soundtrack/speech_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "movie/container.h"
#include "movie/speech/fs1016_tables.h"

namespace vyx::soundtrack {

namespace {

using speech::ADAPTIVE_MEMORY;
using speech::SPEECH_FRAME_BYTES;
using speech::SPEECH_FRAME_SAMPLES;
using speech::SPEECH_ORDER;
using speech::SPEECH_SUBFRAME_SAMPLES;

constexpr int N = SPEECH_SUBFRAME_SAMPLES;
constexpr int ORDER = SPEECH_ORDER;
// The weighting filter W(z) / W(z / WEIGHTING), W the analysis's predictor: the smaller the
// factor, the closer the coding noise follows the voice's spectral envelope. 0.4 rather than the
// usual 0.8 keeps the noise out of the envelope's valleys, which at this rate it otherwise fills
// (and drains the formants).
constexpr double WEIGHTING = 0.4;
// The weight, against the weighted error, of the mismatch between the subframe's weighted energy
// and the target's (squared, over the target's energy) when the two gains are chosen: a coder
// that only matches waveforms plays low-correlation sound too quietly.
constexpr float ENERGY_BALANCE = 0.25f;
constexpr double EXPANSION = 0.994;           // bandwidth expansion of the LPC analysis (15 Hz)
constexpr double LAG_WINDOW_HZ = 60;          // Gaussian lag window's width, at 8,000 Hz
constexpr double HIGH_PASS_HZ = 50;           // input high-pass corner
constexpr int WINDOW = SPEECH_FRAME_SAMPLES;  // LPC analysis window, centred on the frame's end

int fieldBits(int subframe) { return subframe % 2 == 0 ? 8 : 6; }

template <typename Visit>
void forEachField(Visit visit, SpeechFrameFields& f) {
    for (int i = 0; i < ORDER; ++i) visit(f.lspCode[size_t(i)], speech::SPEECH_LSP_BITS[i]);
    for (size_t s = 0; s < 4; ++s) {
        visit(f.delayCode[s], fieldBits(int(s)));
        visit(f.pitchGainCode[s], 5);
        visit(f.codebookIndex[s], 9);
        visit(f.codebookGainCode[s], 5);
    }
}

// Second-order Butterworth high-pass (bilinear transform), in double precision.
std::vector<float> highPass(const int16_t* samples, size_t count, size_t padded) {
    const double w = 2 * std::numbers::pi * HIGH_PASS_HZ / SPEECH_INPUT_RATE;
    const double alpha = std::sin(w) / (2 * std::numbers::sqrt2 / 2);
    const double cw = std::cos(w);
    const double a0 = 1 + alpha;
    const double b0 = (1 + cw) / 2 / a0, b1 = -(1 + cw) / a0, b2 = b0;
    const double a1 = -2 * cw / a0, a2 = (1 - alpha) / a0;
    std::vector<float> out(padded, 0.0f);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < padded; ++i) {
        const double x = i < count ? samples[i] : 0.0;
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        out[i] = float(y);
    }
    return out;
}

// The player holds every decoded sample for three of its 22,050 Hz samples, which filters what it
// plays by sinc(f / 7,350): -1.1 dB at 2 kHz, -2.5 dB at 3 kHz, -3.9 dB at 3,675 Hz. The coder
// aims at the inverse: the input through a zero-phase FIR whose response is 1 / sinc(f / 7,350)
// (its cosine series over the band, 2 HOLD_TAPS + 1 taps, within 0.3 dB of it).
constexpr int HOLD_TAPS = 6;

std::vector<float> holdCompensated(const std::vector<float>& x) {
    double c[HOLD_TAPS + 1] = {};
    constexpr int STEPS = 4096;
    for (int i = 0; i < STEPS; ++i) {
        const double w = std::numbers::pi * (i + 0.5) / STEPS;  // midpoints: no 0 / 0 at w = 0
        const double t = w / 2;                                 // pi f / fs
        const double inverse = t / std::sin(t);
        for (int k = 0; k <= HOLD_TAPS; ++k) c[k] += inverse * std::cos(k * w) / STEPS;
    }
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double v = c[0] * x[i];
        for (int k = 1; k <= HOLD_TAPS; ++k) {
            const double before = i >= size_t(k) ? x[i - size_t(k)] : 0.0;
            const double after = i + size_t(k) < x.size() ? x[i + size_t(k)] : 0.0;
            v += c[k] * (before + after);
        }
        out[i] = float(v);
    }
    return out;
}

// The predictor a1..a10 of A(z) = 1 + a1 z^-1 + ... (the decoder's sign convention) of the
// windowed samples; false for silence.
bool lpcAnalysis(const float* x, double a[ORDER]) {
    double windowed[WINDOW];
    for (int i = 0; i < WINDOW; ++i)
        windowed[i] = x[i] * (0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (WINDOW - 1)));
    double r[ORDER + 1];
    for (int k = 0; k <= ORDER; ++k) {
        double sum = 0;
        for (int i = k; i < WINDOW; ++i) sum += windowed[i] * windowed[i - k];
        const double lag = 2 * std::numbers::pi * LAG_WINDOW_HZ * k / speech::SPEECH_LSP_SCALE;
        r[k] = sum * std::exp(-0.5 * lag * lag);
    }
    if (r[0] < 1.0 * WINDOW) return false;  // below one unit of amplitude: nothing to model
    r[0] *= 1.0001;                         // a floor of white noise against ill conditioning
    // Levinson-Durbin.
    double coef[ORDER + 1] = {1};
    double error = r[0];
    for (int i = 1; i <= ORDER; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += coef[j] * r[i - j];
        const double k = -acc / error;
        double next[ORDER + 1];
        std::copy(coef, coef + ORDER + 1, next);
        for (int j = 1; j < i; ++j) next[j] = coef[j] + k * coef[i - j];
        next[i] = k;
        std::copy(next, next + ORDER + 1, coef);
        error *= 1 - k * k;
        if (error <= 0) return false;
    }
    double g = 1;
    for (int k = 1; k <= ORDER; ++k) a[k - 1] = coef[k] * (g *= EXPANSION);
    return true;
}

// The line spectral frequencies (Hz at the decoder's 8,000 scale) of A(z): the roots on the unit
// circle of P(z) = A(z) + z^-11 A(1/z), which holds the 1st, 3rd, ... LSPs besides z = -1, and
// Q(z) = A(z) - z^-11 A(1/z), the 2nd, 4th, ... besides z = 1. False when they cannot all be
// found interlaced.
bool predictorToLsp(const double a[ORDER], double lsp[ORDER]) {
    double coef[ORDER + 2] = {1};
    for (int k = 1; k <= ORDER; ++k) coef[k] = a[k - 1];
    double p[ORDER + 1], q[ORDER + 1];  // P / (1 + z^-1) and Q / (1 - z^-1), symmetric
    for (int k = 0; k <= ORDER; ++k) {
        const double pk = coef[k] + coef[ORDER + 1 - k];
        const double qk = coef[k] - coef[ORDER + 1 - k];
        p[k] = pk - (k ? p[k - 1] : 0);
        q[k] = qk + (k ? q[k - 1] : 0);
    }
    const auto onCircle = [](const double* c, double w) {
        double v = c[ORDER / 2];
        for (int k = 0; k < ORDER / 2; ++k) v += 2 * c[k] * std::cos((ORDER / 2 - k) * w);
        return v;
    };
    constexpr int GRID = 1024;
    int found = 0;
    const double* polys[2] = {p, q};
    double prev[2] = {onCircle(p, 0), onCircle(q, 0)};
    for (int g = 1; g <= GRID && found < ORDER; ++g) {
        const double w = std::numbers::pi * g / GRID;
        for (int which = 0; which < 2; ++which) {
            const double v = onCircle(polys[which], w);
            if ((prev[which] <= 0) != (v <= 0)) {
                if (found % 2 != which) return false;  // not interlaced
                double low = std::numbers::pi * (g - 1) / GRID, high = w;
                double vLow = prev[which];
                for (int it = 0; it < 30; ++it) {
                    const double mid = (low + high) / 2;
                    const double vMid = onCircle(polys[which], mid);
                    if ((vLow <= 0) == (vMid <= 0))
                        low = mid, vLow = vMid;
                    else
                        high = mid;
                }
                lsp[found++] = (low + high) / 2 / (2 * std::numbers::pi) * speech::SPEECH_LSP_SCALE;
            }
            prev[which] = v;
        }
    }
    return found == ORDER;
}

// Each LSP to its nearest level above the LSP quantised before it (there always is one: every
// LSP's highest level is above the highest of the one before).
void quantiseLsps(const double lsp[ORDER], int code[ORDER]) {
    float below = 0;
    for (int i = 0; i < ORDER; ++i) {
        const int levels = 1 << speech::SPEECH_LSP_BITS[i];
        int best = levels - 1;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (int c = 0; c < levels; ++c) {
            const float level = speech::SPEECH_LSP_LEVELS[i][c];
            if (level <= below) continue;
            const double distance = std::fabs(level - lsp[i]);
            if (distance < bestDistance) bestDistance = distance, best = c;
        }
        code[i] = best;
        below = speech::SPEECH_LSP_LEVELS[i][best];
    }
}

// 1 / B(z) over n samples with memory newest first: y[i] = x[i] - sum b[k] y[i-1-k].
void allPole(const float b[ORDER], const float* x, float* y, int n, float memory[ORDER]) {
    for (int i = 0; i < n; ++i) {
        float v = x ? x[i] : 0.0f;
        for (int k = 0; k < ORDER; ++k) v -= b[k] * memory[k];
        std::memmove(memory + 1, memory, (ORDER - 1) * sizeof(float));
        memory[0] = v;
        y[i] = v;
    }
}

// The excitation e (none: zeros) through the synthesis filter 1 / A(z) and the weighting filter
// W(z) / W(z / WEIGHTING), both memories newest first: the synthesis filter's outputs, which are
// also the weighting filter's inputs, and the weighting filter's outputs.
void weightedSynthesis(const float a[ORDER], const float numerator[ORDER],
                       const float denominator[ORDER], const float* e, float* y,
                       float synthesis[ORDER], float weighting[ORDER]) {
    for (int i = 0; i < N; ++i) {
        float v = e ? e[i] : 0.0f;
        for (int k = 0; k < ORDER; ++k) v -= a[k] * synthesis[k];
        float w = v;
        for (int k = 0; k < ORDER; ++k) w += numerator[k] * synthesis[k];
        std::memmove(synthesis + 1, synthesis, (ORDER - 1) * sizeof(float));
        synthesis[0] = v;
        for (int k = 0; k < ORDER; ++k) w -= denominator[k] * weighting[k];
        std::memmove(weighting + 1, weighting, (ORDER - 1) * sizeof(float));
        weighting[0] = w;
        y[i] = w;
    }
}

// The zero-state response of the weighted synthesis filter to x (length N).
void convolve(const float* h, const float* x, float* y) {
    for (int n = 0; n < N; ++n) {
        float sum = 0;
        for (int k = 0; k <= n; ++k) sum += h[n - k] * x[k];
        y[n] = sum;
    }
}

float dot(const float* x, const float* y) {
    float sum = 0;
    for (int i = 0; i < N; ++i) sum += x[i] * y[i];
    return sum;
}

// The gain code of `table` with the least weighted error -2 g c + g^2 e, and that error.
int bestGain(const float table[32], float correlation, float energy, float& error) {
    int best = 0;
    error = std::numeric_limits<float>::infinity();
    for (int g = 0; g < 32; ++g) {
        const float e = table[g] * (table[g] * energy - 2 * correlation);
        if (e < error) error = e, best = g;
    }
    return best;
}

class SpeechCoder {
public:
    SpeechCoder() {
        std::copy(std::begin(speech::SPEECH_INITIAL_LSPS), std::end(speech::SPEECH_INITIAL_LSPS),
                  previousLsps_);
        for (int i = 0; i < ORDER; ++i)
            previousWeighting_[i] = previousAnalysis_[i] = previousLsps_[i];
        for (int code = 0; code < 256; ++code)
            for (int p = 0; p < 256; ++p)
                if (std::fabs(speech::DELAY_CODE_TABLE[code] - speech::DELAYS_ASCENDING[p]) <
                    0.0001f)
                    delayPosition_[code] = p;
    }

    // Codes the frame whose samples start at x (with WINDOW / 2 samples beyond its end readable).
    SpeechFrameFields frame(const float* x, int16_t decoded[SPEECH_FRAME_SAMPLES]) {
        SpeechFrameFields fields;
        double a[ORDER], lsp[ORDER];
        if (lpcAnalysis(x + SPEECH_FRAME_SAMPLES - WINDOW / 2, a) && predictorToLsp(a, lsp))
            std::copy(lsp, lsp + ORDER, previousAnalysis_);
        int codes[ORDER];
        quantiseLsps(previousAnalysis_, codes);
        float current[ORDER];
        for (int i = 0; i < ORDER; ++i) {
            fields.lspCode[size_t(i)] = codes[i];
            current[i] = speech::SPEECH_LSP_LEVELS[i][codes[i]];
        }
        // The weighting follows the analysis's own LSPs, interpolated like the quantised ones.
        float analysed[ORDER];
        std::copy(previousAnalysis_, previousAnalysis_ + ORDER, analysed);
        int position = 0;
        for (int s = 0; s < 4; ++s)
            subframe(s, x + s * N, previousLsps_, current, previousWeighting_, analysed, position,
                     fields, decoded + s * N);
        std::copy(current, current + ORDER, previousLsps_);
        std::copy(analysed, analysed + ORDER, previousWeighting_);
        return fields;
    }

private:
    // A subframe's filters: the synthesis predictor, the weighting's numerator and denominator,
    // and the impulse response of synthesis and weighting together.
    struct Filters {
        float a[ORDER], numerator[ORDER], denominator[ORDER], h[N];
    };
    // The adaptive codebook's choice: delay code, gain code and the delay's filtered vector.
    struct PitchChoice {
        int code = 0, gainCode = 6;
        float delay = 0;
        float y[N] = {};
    };

    void subframe(int s, const float* x, const float* previous, const float* current,
                  const float* previousWeighting, const float* currentWeighting, int& position,
                  SpeechFrameFields& fields, int16_t* decoded) {
        Filters f;
        float lsp[ORDER];
        speech::subframePredictor(previous, current, s, lsp, f.a);
        speech::subframePredictor(previousWeighting, currentWeighting, s, lsp, f.numerator);
        float g = 1;
        for (int k = 0; k < ORDER; ++k) f.denominator[k] = f.numerator[k] * (g *= float(WEIGHTING));

        float target[N];
        weightedTarget(x, f, target);
        float impulse[N] = {1}, zeroSynthesis[ORDER] = {}, zeroWeighting[ORDER] = {};
        weightedSynthesis(f.a, f.numerator, f.denominator, impulse, f.h, zeroSynthesis,
                          zeroWeighting);

        const PitchChoice pitch = searchAdaptiveCodebook(s, f.h, target, position);
        fields.delayCode[size_t(s)] = pitch.code;
        float rest[N];
        const float pitchGain = speech::SPEECH_PITCH_GAIN[pitch.gainCode];
        for (int i = 0; i < N; ++i) rest[i] = target[i] - pitchGain * pitch.y[i];
        const int index = searchStochasticCodebook(f.h, rest);
        fields.codebookIndex[size_t(s)] = index;
        int pitchGainCode = 0, codebookGainCode = 0;
        chooseGains(f.h, target, pitch.y, index, pitchGainCode, codebookGainCode);
        fields.pitchGainCode[size_t(s)] = pitchGainCode;
        fields.codebookGainCode[size_t(s)] = codebookGainCode;
        play(f, pitch.delay, speech::SPEECH_PITCH_GAIN[pitchGainCode], index,
             speech::SPEECH_CODEBOOK_GAIN[codebookGainCode], decoded);
    }

    // The weighted input, W(z) / W(z / WEIGHTING) over x with W the analysis's predictor, less
    // what the weighted synthesis filter's memories alone give.
    void weightedTarget(const float* x, const Filters& f, float target[N]) {
        for (int i = 0; i < N; ++i) {
            float v = x[i];
            for (int k = 0; k < ORDER; ++k) v += f.numerator[k] * speechMemory_[k];
            std::memmove(speechMemory_ + 1, speechMemory_, (ORDER - 1) * sizeof(float));
            speechMemory_[0] = x[i];
            target[i] = v;
        }
        allPole(f.denominator, target, target, N, weightedSpeechMemory_);
        float ringing[N], synthesis[ORDER], weighting[ORDER];
        std::copy(synthesisMemory_, synthesisMemory_ + ORDER, synthesis);
        std::copy(weightedMemory_, weightedMemory_ + ORDER, weighting);
        weightedSynthesis(f.a, f.numerator, f.denominator, nullptr, ringing, synthesis, weighting);
        for (int i = 0; i < N; ++i) target[i] -= ringing[i];
    }

    // Delay and pitch gain: every delay of the table in subframes 0 and 2, the 64 around the
    // previous one (from `position`, its place in DELAYS_ASCENDING) in subframes 1 and 3.
    PitchChoice searchAdaptiveCodebook(int s, const float* h, const float* target, int& position) {
        const bool full = s % 2 == 0;
        const int base = full ? 0 : std::clamp(position - 31, 0, 192);
        const auto delayOf = [&](int code) {
            return full ? speech::DELAY_CODE_TABLE[code] : speech::DELAYS_ASCENDING[base + code];
        };
        PitchChoice best;
        float bestError = std::numeric_limits<float>::infinity();
        for (int code = 0; code < (full ? 256 : 64); ++code) {
            float memory[ADAPTIVE_MEMORY];
            std::copy(adaptiveMemory_, adaptiveMemory_ + ADAPTIVE_MEMORY, memory);
            speech::adaptiveCodebookVector(memory, delayOf(code));
            float y[N];
            convolve(h, memory + ADAPTIVE_MEMORY - N, y);
            float error;
            const int gain = bestGain(speech::SPEECH_PITCH_GAIN, dot(target, y), dot(y, y), error);
            if (error < bestError) {
                bestError = error, best.code = code, best.gainCode = gain;
                std::copy(y, y + N, best.y);
            }
        }
        best.delay = delayOf(best.code);
        if (full) position = delayPosition_[best.code];
        return best;
    }

    // The stochastic code vector nearest `target`: index k's vector starts at 2 (511 - k), so
    // vector k + 1 is vector k delayed by two samples with two new ones in front, and so is its
    // filtered response.
    static int searchStochasticCodebook(const float* h, const float* target) {
        const int8_t* book = speech::STOCHASTIC_CODEBOOK;
        float code[N], y[N];
        for (int i = 0; i < N; ++i) code[i] = book[2 * 511 + i];
        convolve(h, code, y);
        float bestError = std::numeric_limits<float>::infinity();
        int bestIndex = 0;
        for (int k = 0;; ++k) {
            float error;
            bestGain(speech::SPEECH_CODEBOOK_GAIN, dot(target, y), dot(y, y), error);
            if (error < bestError) bestError = error, bestIndex = k;
            if (k == 511) break;
            const int start = 2 * (511 - (k + 1));
            const float c0 = book[start], c1 = book[start + 1];
            for (int n = N - 1; n >= 2; --n) y[n] = y[n - 2] + c0 * h[n] + c1 * h[n - 1];
            y[1] = c0 * h[1] + c1 * h[0];
            y[0] = c0 * h[0];
        }
        return bestIndex;
    }

    // Both gains again, together, for the chosen delay's vector `pitchY` and code vector `index`:
    // the pair of quantised gains nearest the weighted target, the energies' mismatch counted too.
    static void chooseGains(const float* h, const float* target, const float* pitchY, int index,
                            int& pitchGainCode, int& codebookGainCode) {
        float code[N], y[N];
        for (int i = 0; i < N; ++i) code[i] = speech::STOCHASTIC_CODEBOOK[2 * (511 - index) + i];
        convolve(h, code, y);
        const float ta = dot(target, pitchY), tc = dot(target, y), aa = dot(pitchY, pitchY),
                    cc = dot(y, y), ac = dot(pitchY, y), tt = dot(target, target);
        float bestPair = std::numeric_limits<float>::infinity();
        for (int p = 0; p < 32; ++p) {
            const float gp = speech::SPEECH_PITCH_GAIN[p];
            for (int c = 0; c < 32; ++c) {
                const float gc = speech::SPEECH_CODEBOOK_GAIN[c];
                const float energy = gp * gp * aa + gc * gc * cc + 2 * gp * gc * ac;
                const float mismatch = tt > 0 ? (tt - energy) * (tt - energy) / tt : 0.0f;
                const float e = energy - 2 * (gp * ta + gc * tc) + ENERGY_BALANCE * mismatch;
                if (e < bestPair) bestPair = e, pitchGainCode = p, codebookGainCode = c;
            }
        }
    }

    // What the player plays, and the filters' memories after it.
    void play(const Filters& f, float delay, float pitchGain, int index, float codebookGain,
              int16_t* decoded) {
        float synthesis[ORDER];
        std::copy(synthesisMemory_, synthesisMemory_ + ORDER, synthesis);
        speech::synthesiseSpeechSubframe(adaptiveMemory_, synthesisMemory_, f.a, delay, pitchGain,
                                         index, codebookGain, decoded);
        float out[N];
        weightedSynthesis(f.a, f.numerator, f.denominator, adaptiveMemory_ + ADAPTIVE_MEMORY - N,
                          out, synthesis, weightedMemory_);
    }

    float previousLsps_[ORDER];                   // the quantised LSPs of the frame before, Hz
    double previousAnalysis_[ORDER];              // the last LSPs the analysis found, Hz
    float previousWeighting_[ORDER];              // the frame before's LSPs of the weighting, Hz
    int delayPosition_[256] = {};                 // each delay code's place in DELAYS_ASCENDING
    float adaptiveMemory_[ADAPTIVE_MEMORY] = {};  // the decoder's excitation memory
    float synthesisMemory_[ORDER] = {};           // the decoder's 1 / A(z) memory
    float speechMemory_[ORDER] = {};              // input samples, newest first
    float weightedSpeechMemory_[ORDER] = {};      // weighted input, newest first
    float weightedMemory_[ORDER] = {};            // the weighted synthesis filter's outputs
};

}  // namespace

SpeechFrame packSpeechFrame(const SpeechFrameFields& fields) {
    SpeechFrame frame{};
    int position = 0;
    SpeechFrameFields copy = fields;
    forEachField(
        [&](int& value, int bits) {
            for (int i = 0; i < bits; ++i, ++position)
                if ((value >> i) & 1) frame[size_t(position / 8)] |= uint8_t(1 << (position % 8));
        },
        copy);
    return frame;
}

SpeechFrameFields unpackSpeechFrame(const uint8_t frame[SPEECH_FRAME_BYTES]) {
    SpeechFrameFields fields;
    int position = 0;
    forEachField(
        [&](int& value, int bits) {
            value = 0;
            for (int i = 0; i < bits; ++i, ++position)
                value |= ((frame[position / 8] >> (position % 8)) & 1) << i;
        },
        fields);
    return fields;
}

CodedSpeech codeSpeech(const int16_t* samples, size_t count) {
    CodedSpeech coded;
    coded.frames = (count + SPEECH_FRAME_SAMPLES - 1) / SPEECH_FRAME_SAMPLES + 1;
    const size_t total = coded.frames * SPEECH_FRAME_SAMPLES;
    const std::vector<float> input = holdCompensated(highPass(samples, count, total + WINDOW));
    coded.bytes.reserve(coded.frames * SPEECH_FRAME_BYTES);
    coded.decoded.resize(total);
    SpeechCoder coder;
    for (size_t f = 0; f < coded.frames; ++f) {
        const size_t at = f * SPEECH_FRAME_SAMPLES;
        const SpeechFrame frame =
            packSpeechFrame(coder.frame(input.data() + at, &coded.decoded[at]));
        coded.bytes.insert(coded.bytes.end(), frame.begin(), frame.end());
    }
    return coded;
}

SoundTrack speechTrack(std::vector<uint8_t> frames) {
    SoundTrack track;
    track.tag = BLOCK_SOUND_CHUNK;
    const size_t n = frames.size() / SPEECH_FRAME_BYTES;
    track.bytes = std::move(frames);
    track.bytes.resize(n * SPEECH_FRAME_BYTES);
    const double frameSeconds = SPEECH_FRAME_SAMPLES / SPEECH_INPUT_RATE;
    for (size_t i = 0; i < n; ++i) {
        track.unitEnds.push_back((i + 1) * SPEECH_FRAME_BYTES);
        track.unitEndTimes.push_back(double(i) * frameSeconds);
    }
    // Whole frames, each decoded to 1,440 bytes, within the decoded size of a chunk.
    track.maxChunkBytes =
        MAX_CHUNK_DECODED_BYTES / (SPEECH_FRAME_SAMPLES * 3 * 2) * SPEECH_FRAME_BYTES;
    return track;
}

}  // namespace vyx::soundtrack
