// The speech frame decoder: FS-1016 CELP frames of 18 bytes (144 bits, 30 ms) into 240 samples
// at 8,000 samples per second.
//
// Frame bit j is bit (j mod 8) of byte j / 8; the fields follow one another from bit 0, each with
// its least significant bit first: ten LSP codes of 3, 4, 4, 4, 4, 3, 3, 3, 3, 3 bits; then for
// each of the four 60-sample subframes a pitch delay code (8 bits in subframes 1 and 3, 6 in 2 and
// 4), a 5-bit pitch gain code, a 9-bit codebook index and a 5-bit codebook gain code; the last
// 6 bits are not read. Every bit pattern decodes.
//
// Besides each decoder's own state, the process keeps what carries over from one stream to the
// next: the LSPs of the frame decoded last (a new stream interpolates from them), the position of
// the last whole-frame pitch delay, and the interpolation weights of fractional delays. Only one
// thread at a time decodes.
#pragma once

#include <cstdint>

namespace vyx::speech {

inline constexpr int SPEECH_FRAME_BYTES = 18;
inline constexpr int SPEECH_FRAME_SAMPLES = 240;
inline constexpr int SPEECH_SUBFRAME_SAMPLES = 60;
inline constexpr int SPEECH_ORDER = 10;             // LSPs and predictor coefficients
inline constexpr int ADAPTIVE_MEMORY = 149 + 60;    // past excitation samples kept
inline constexpr float SPEECH_LSP_SCALE = 8000.0f;  // LSPs in Hz over this are the frequencies

// The bits of each LSP code.
inline constexpr int SPEECH_LSP_BITS[SPEECH_ORDER] = {3, 4, 4, 4, 4, 3, 3, 3, 3, 3};

// Quantiser levels in Hz of each LSP, by code (the 3-bit LSPs use the first 8).
inline constexpr float SPEECH_LSP_LEVELS[SPEECH_ORDER][16] = {
    {100, 170, 225, 250, 280, 340, 420, 500},
    {210, 235, 265, 295, 325, 360, 400, 440, 480, 520, 560, 610, 670, 740, 810, 880},
    {420, 460, 500, 540, 585, 640, 705, 775, 850, 950, 1050, 1150, 1250, 1350, 1450, 1550},
    {620, 660, 720, 795, 880, 970, 1080, 1170, 1270, 1370, 1470, 1570, 1670, 1770, 1870, 1970},
    {1000, 1050, 1130, 1210, 1285, 1350, 1430, 1510, 1590, 1670, 1750, 1850, 1950, 2050, 2150,
     2250},
    {1470, 1570, 1690, 1830, 2000, 2200, 2400, 2600},
    {1800, 1880, 1960, 2100, 2300, 2480, 2700, 2900},
    {2225, 2400, 2525, 2650, 2800, 2950, 3150, 3350},
    {2760, 2880, 3000, 3100, 3200, 3310, 3430, 3550},
    {3190, 3270, 3350, 3420, 3490, 3590, 3710, 3830},
};

// The pitch gains and the codebook gains, by 5-bit code.
inline constexpr float SPEECH_PITCH_GAIN[32] = {
    -0.993f, -0.831f, -0.693f, -0.555f, -0.414f, -0.229f, 0.0f,   0.139f, 0.255f, 0.368f, 0.457f,
    0.531f,  0.601f,  0.653f,  0.702f,  0.745f,  0.780f,  0.816f, 0.850f, 0.881f, 0.915f, 0.948f,
    0.983f,  1.020f,  1.062f,  1.117f,  1.193f,  1.289f,  1.394f, 1.540f, 1.765f, 1.991f};

inline constexpr float SPEECH_CODEBOOK_GAIN[32] = {
    -1330, -870, -660, -520, -418, -340, -278, -224, -178, -136, -98, -64, -35, -13, -3,  -1,
    1,     3,    13,   35,   64,   98,   136,  178,  224,  278,  340, 418, 520, 660, 870, 1330};

// Weights of the previous LSPs and of the frame's own in each subframe.
inline constexpr float SPEECH_LSP_WEIGHTS[4][2] = {
    {7.0f / 8, 1.0f / 8}, {5.0f / 8, 3.0f / 8}, {3.0f / 8, 5.0f / 8}, {1.0f / 8, 7.0f / 8}};

// The previous LSPs, in Hz, of a process that has decoded nothing yet.
inline constexpr float SPEECH_INITIAL_LSPS[SPEECH_ORDER] = {240,  400,  720,  1040, 1520,
                                                            1840, 2320, 2640, 3120, 3520};

// One decoder per block-coded sound stream.
struct SpeechDecoder {
    // The last 209 excitation samples, oldest first.
    float adaptiveMemory[ADAPTIVE_MEMORY];
    // The last 10 outputs of the synthesis filter, newest first.
    float filterMemory[SPEECH_ORDER];
    // The parameters of the frame decoded last: its LSPs and each subframe's interpolated LSPs (in
    // Hz), pitch delays (samples), pitch gains, codebook indices and codebook gains.
    float lsp[SPEECH_ORDER];
    float subframeLsp[4][SPEECH_ORDER];
    float delay[4];
    float pitchGain[4];
    int codebookIndex[4];
    float codebookGain[4];
    // For each 8-bit delay code, the position of its delay in DELAYS_ASCENDING.
    uint8_t delayPosition[256];
};

// A zero-filled decoder with its delay position table; null when memory is short.
SpeechDecoder* newSpeechDecoder();
// Decodes one frame into 240 samples.
void decodeSpeechFrame(SpeechDecoder* decoder, const uint8_t frame[SPEECH_FRAME_BYTES],
                       int16_t output[SPEECH_FRAME_SAMPLES]);
void freeSpeechDecoder(SpeechDecoder* decoder);

// The predictor coefficients a1 to a10 of A(z) = 1 + a1 z^-1 + ... + a10 z^-10 for ten line
// spectral frequencies given as fractions of the sampling rate (Hz / 8,000).
void lspToPredictor(const double lsp[SPEECH_ORDER], float a[SPEECH_ORDER]);

// The pieces of decodeSpeechFrame, for a coder that has to aim at exactly what is played.
//
// A subframe's interpolated LSPs (Hz) and its predictor coefficients, from the previous frame's
// LSPs and the current frame's (Hz), subframe 0 to 3.
void subframePredictor(const float previous[SPEECH_ORDER], const float current[SPEECH_ORDER],
                       int subframe, float lsp[SPEECH_ORDER], float a[SPEECH_ORDER]);
// Drops the oldest 60 of the 209 excitation samples and writes the adaptive codebook vector of
// `delay` (one of DELAYS_ASCENDING) as the newest 60.
void adaptiveCodebookVector(float* adaptiveMemory, float delay);
// One subframe: the adaptive codebook vector scaled by the pitch gain plus the stochastic code
// vector scaled by the codebook gain becomes the newest excitation, filtered through 1 / A(z)
// (the filter's memory newest first) into 60 output samples.
void synthesiseSpeechSubframe(float* adaptiveMemory, float* filterMemory,
                              const float a[SPEECH_ORDER], float delay, float pitchGain,
                              int codebookIndex, float codebookGain,
                              int16_t output[SPEECH_SUBFRAME_SAMPLES]);

// The process-wide state carried from stream to stream: the previous LSPs in Hz (240, 400, ...,
// 3520 when the process starts) and the previous delay position.
const float* previousSpeechLsps();
int previousSpeechDelayPosition();
// Puts that state back to how the process starts (for tests).
void resetSpeechHistory();

}  // namespace vyx::speech
