// The sound track of an export: the wave output's blocks laid out at the times they played, and
// the music the MIDI thread sent, synthesised offline by the player's own FluidSynth back end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/midi/recording.h"
#include "platform/wave/recording.h"

namespace vyx::video {

// Samples of one channel, or interleaved channels, as floats from -1 to 1.
struct AudioBuffer {
    uint32_t rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

// The wave output's blocks at their play times, from time 0 to `endMs`, mono at the output's
// rate: a block starts at the later of its queue time and the end of the block before it and
// plays its samples; while the output is paused the play position stands still (silence). 8- and
// 16-bit PCM of any channel count are mixed to mono. Empty (rate 0) when nothing was queued.
AudioBuffer soundTimeline(const std::vector<platform::WaveEvent>& events,
                          const std::vector<uint8_t>& samples, uint32_t rate, int channels,
                          int bits, uint32_t endMs);

// The time the last block stops playing (pauses counted); 0 when nothing was queued.
uint32_t soundEndMs(const std::vector<platform::WaveEvent>& events, uint32_t rate, int channels,
                    int bits);

// The MIDI messages synthesised from time 0 to `endMs` as FluidSynth plays them, 44,100 Hz
// stereo, each message given to the synthesiser at its time. False with `error` when the
// synthesiser or its sound font cannot be opened.
bool synthesiseMusic(const std::vector<platform::MidiEvent>& events, uint32_t endMs,
                     AudioBuffer& music, std::string& error);

// `in` at `rate` with `channels` channels (libswresample; mono is copied to every channel).
bool resample(const AudioBuffer& in, uint32_t rate, int channels, AudioBuffer& out,
              std::string& error);

}  // namespace vyx::video
