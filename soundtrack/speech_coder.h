// An FS-1016 CELP speech coder for block-coded sound chunks (tag 0x06): 18-byte frames of 240
// samples, analysed by synthesis through the player's own speech decoder, so that every choice is
// judged on exactly what will be played.
//
// The player repeats every decoded sample three times into its 22,050 Hz output, so it plays the
// speech at 7,350 samples per second; the coder takes its input at that rate (SPEECH_INPUT_RATE),
// which keeps the voice at its pitch and the sound in step with the pictures.
//
// Per frame: the input high-passed and through the inverse of the player's sample hold, a
// 10th-order LPC analysis over a Hamming window centred on the frame's end (where the frame's own
// LSPs apply fully), lag-windowed autocorrelation, bandwidth expansion, line spectral pairs
// quantised to the nearest levels that keep them increasing. Per 60-sample subframe: the
// interpolated predictor, a target weighted by W(z) / W(z / 0.4) (W the analysis's own predictor,
// interpolated), the adaptive codebook (every delay of the delay code table in subframes 1 and 3,
// the 64 neighbours of the delay before in 2 and 4) with its pitch gain, then the 512 overlapping
// stochastic code vectors (filtered with the shift recursion) with their gain; each pair of code
// and gain chosen for the least weighted error with the gain as quantised; then both gains again
// as a pair, by the weighted error and the mismatch of the energies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "movie/speech/speech_decoder.h"
#include "soundtrack/mux.h"

namespace vyx::soundtrack {

inline constexpr double SPEECH_INPUT_RATE = 7350.0;

// The fields of one frame, as codes.
struct SpeechFrameFields {
    std::array<int, speech::SPEECH_ORDER> lspCode{};
    std::array<int, 4> delayCode{};  // 8 bits in subframes 1 and 3, 6 bits in 2 and 4
    std::array<int, 4> pitchGainCode{};
    std::array<int, 4> codebookIndex{};
    std::array<int, 4> codebookGainCode{};
};

using SpeechFrame = std::array<uint8_t, speech::SPEECH_FRAME_BYTES>;

// The frame's bits, each field least significant bit first from bit 0 of byte 0; the last 6 bits
// are 0.
SpeechFrame packSpeechFrame(const SpeechFrameFields& fields);
SpeechFrameFields unpackSpeechFrame(const uint8_t frame[speech::SPEECH_FRAME_BYTES]);

struct CodedSpeech {
    std::vector<uint8_t> bytes;    // whole frames
    std::vector<int16_t> decoded;  // what a fresh player decodes them to, 240 per frame
    size_t frames = 0;
};

// Codes `count` samples at SPEECH_INPUT_RATE into ceil(count / 240) frames, plus one frame of
// silence after them: the player decodes a frame only once the byte after it has arrived, so the
// last frame of a stream is never played. Deterministic.
CodedSpeech codeSpeech(const int16_t* samples, size_t count);

// The speech frames as a sound track: cut between frames; unit i ends when frame i has arrived,
// which is when the frame before it plays, so the times run 0, 1, 2 ... frames of 720 / 22,050 s.
SoundTrack speechTrack(std::vector<uint8_t> frames);

}  // namespace vyx::soundtrack
