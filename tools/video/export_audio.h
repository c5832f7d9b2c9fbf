// The sound track of an export: the wave output's blocks laid out at the times they played, and
// the music the MIDI thread sent, synthesised offline by the player's own FluidSynth back end,
// both resampled to the codec's rate and mixed, made a piece at a time so that a long movie's
// sound need not fit in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/midi/recording.h"
#include "platform/wave/recording.h"

struct SwrContext;

namespace vyx::platform {
class FluidSynthMidiOutput;
}

namespace vyx::video {

// The wave output's blocks at their play times on the wall clock, mono: a block starts at the
// later of its queue time and the end of the block before it and plays its samples; while the
// output is paused the play position stands still (silence). 8- and 16-bit PCM of any channel
// count are mixed to mono. `samples` must outlive the timeline.
class WaveTimeline {
public:
    WaveTimeline(const std::vector<platform::WaveEvent>& events,
                 const std::vector<uint8_t>& samples, uint32_t rate, int channels, int bits,
                 uint32_t stopMs);
    // Nothing was queued (or the format is not one the timeline reads).
    bool empty() const { return blocks_.empty(); }
    uint32_t rate() const { return rate_; }
    // The wall-clock time the last block stops playing; 0 when empty.
    uint32_t endMs() const;
    // The next `n` samples, from time 0 on in successive calls, as floats from -1 to 1.
    void next(float* out, size_t n);

private:
    struct Block {
        int64_t start = 0;  // in frames of the play position
        size_t offset = 0;  // into the samples
        size_t frames = 0;
    };
    struct Pause {
        int64_t from = 0, to = 0;  // wall-clock frames
    };
    const std::vector<uint8_t>& samples_;
    uint32_t rate_ = 0;
    int channels_ = 1, sampleBytes_ = 2;
    std::vector<Block> blocks_;
    std::vector<Pause> pauses_;
    int64_t endPosition_ = 0;
    // Where next() goes on.
    int64_t wall_ = 0, pausedFrames_ = 0;
    size_t pause_ = 0, block_ = 0;
};

// The MIDI messages as FluidSynth plays them, 44,100 Hz stereo, each message given to the
// synthesiser at its time.
class MusicSynthesis {
public:
    static constexpr uint32_t RATE = 44100;
    explicit MusicSynthesis(const std::vector<platform::MidiEvent>& events);
    ~MusicSynthesis();
    // False with `error` when the synthesiser or its sound font cannot be opened.
    bool open(std::string& error);
    // The next `frames` stereo frames, interleaved, from time 0 on in successive calls.
    void next(float* out, size_t frames);

private:
    const std::vector<platform::MidiEvent>& events_;
    std::unique_ptr<platform::FluidSynthMidiOutput> synth_;
    size_t event_ = 0;
    uint64_t done_ = 0;
    std::vector<int16_t> block_;
};

// The sound and the music, each resampled (libswresample) to `rate` in stereo and mixed, clipped
// to -1 to 1. Either source may be absent.
class SoundMixer {
public:
    SoundMixer(WaveTimeline* sound, MusicSynthesis* music, uint32_t rate, uint32_t endMs);
    ~SoundMixer();
    SoundMixer(const SoundMixer&) = delete;
    SoundMixer& operator=(const SoundMixer&) = delete;
    bool open(std::string& error);
    // The next `frames` stereo frames, interleaved, from time 0 on; silence after `endMs`.
    void next(float* out, size_t frames);

private:
    struct Source {
        int channels = 0;
        uint32_t rate = 0;
        uint64_t total = 0, made = 0;  // input frames up to endMs, and those resampled so far
        SwrContext* swr = nullptr;
        std::vector<float> output;  // resampled, not yet mixed
        size_t read = 0;
        bool flushed = false;
    };
    void fill(Source& source, size_t frames, bool isSound);

    WaveTimeline* sound_;
    MusicSynthesis* music_;
    uint32_t rate_, endMs_;
    Source sources_[2];
};

// The wave output's blocks at their play times, from time 0 to `endMs`: the whole of a
// WaveTimeline (rate 0 and no samples when nothing was queued).
struct MonoSound {
    uint32_t rate = 0;
    std::vector<float> samples;
};
MonoSound soundTimeline(const std::vector<platform::WaveEvent>& events,
                        const std::vector<uint8_t>& samples, uint32_t rate, int channels, int bits,
                        uint32_t endMs);

}  // namespace vyx::video
