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

namespace vyx::plugin {

inline constexpr int SPEECH_FRAME_BYTES = 18;
inline constexpr int SPEECH_FRAME_SAMPLES = 240;
inline constexpr int SPEECH_SUBFRAME_SAMPLES = 60;
inline constexpr int SPEECH_ORDER = 10;             // LSPs and predictor coefficients
inline constexpr int ADAPTIVE_MEMORY = 149 + 60;    // past excitation samples kept
inline constexpr float SPEECH_LSP_SCALE = 8000.0f;  // LSPs in Hz over this are the frequencies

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

// The process-wide state carried from stream to stream: the previous LSPs in Hz (240, 400, ...,
// 3520 when the process starts) and the previous delay position.
const float* previousSpeechLsps();
int previousSpeechDelayPosition();
// Puts that state back to how the process starts (for tests).
void resetSpeechHistory();

}  // namespace vyx::plugin
