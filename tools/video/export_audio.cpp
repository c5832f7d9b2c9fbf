/*
 * Turns recorded wave and MIDI events into one stereo float stream, pulled a piece at a time.
 * WaveTimeline lays the blocks out when it is built and then yields mono samples; MusicSynthesis
 * sends messages to FluidSynth and renders between them; SoundMixer resamples both, adds them and
 * clips. Each next() goes on where the last one stopped, so a source can be read once, forwards,
 * by one reader. The music and the mixer must be opened before the first SoundMixer::next(), and
 * the events, samples and sources must stay alive meanwhile. soundTimeline() makes the wave part
 * alone, whole in memory.
 */
#include "tools/video/export_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "platform/midi/fluidsynth.h"

namespace vyx::video {

WaveTimeline::WaveTimeline(const std::vector<platform::WaveEvent>& events,
                           const std::vector<uint8_t>& samples, uint32_t rate, int channels,
                           int bits, uint32_t stopMs)
    : samples_(samples), rate_(rate), channels_(channels), sampleBytes_(bits == 8 ? 1 : 2) {
    // A format that cannot be read leaves blocks_ empty, so empty() is true, endMs() returns 0
    // before it would divide by the rate, and next() gives silence.
    if (!rate || channels < 1 || (bits != 8 && bits != 16)) return;
    const size_t frameBytes = size_t(sampleBytes_ * channels);
    const auto frames = [rate](uint64_t ms) { return int64_t(ms * rate / 1000); };
    uint64_t pausedMs = 0;
    bool paused = false;
    uint32_t pauseStart = 0;
    size_t offset = 0;
    for (const auto& e : events) {
        switch (e.kind) {
            case platform::WaveEvent::Kind::Block: {
                // Queued while paused, a block waits for the resume.
                const uint64_t queuedAt = (paused ? pauseStart : e.time) - pausedMs;
                // Positions leave the pauses out. At 8,000 Hz, after a pause from 1,000 to 1,500
                // ms, a block queued at 2,000 ms has queuedAt 1,500 and starts at frame 12,000, or
                // later if the block before it ends later. An incomplete last frame is not played,
                // but offset still moves by all of e.bytes to stay in step with the samples.
                Block block{std::max(endPosition_, frames(queuedAt)), offset, e.bytes / frameBytes};
                endPosition_ = block.start + int64_t(block.frames);
                blocks_.push_back(block);
                offset += e.bytes;
                break;
            }
            case platform::WaveEvent::Kind::Pause:
                if (!paused) pauseStart = e.time;
                paused = true;
                break;
            case platform::WaveEvent::Kind::Resume:
                if (paused) {
                    // The later of the two times, so that a resume stamped before its pause gives
                    // an empty pause and not a wrapped unsigned length.
                    const uint32_t to = std::max(pauseStart, e.time);
                    pauses_.push_back({frames(pauseStart), frames(to)});
                    pausedMs += to - pauseStart;
                }
                paused = false;
                break;
        }
    }
    if (paused) pauses_.push_back({frames(pauseStart), frames(std::max(pauseStart, stopMs))});
}

uint32_t WaveTimeline::endMs() const {
    if (blocks_.empty()) return 0;
    // Back from the play position to wall time: every pause that began before the end delays it.
    int64_t end = endPosition_;
    // Pauses are in wall time, so each one that counts pushes the end out before the next is
    // tested. At 8,000 Hz an end of 8,000 with pauses from 4,000 to 6,000 and from 9,000 to 10,000
    // becomes 10,000, then 11,000 frames, which is 1,375 ms. Fractions round up.
    for (const auto& pause : pauses_)
        if (pause.from < end) end += pause.to - pause.from;
    return uint32_t(std::min<uint64_t>((uint64_t(end) * 1000 + rate_ - 1) / rate_, UINT32_MAX));
}

void WaveTimeline::next(float* out, size_t n) {
    for (size_t i = 0; i < n; ++i, ++wall_) {
        out[i] = 0.0f;
        // Pauses that are over are added up and passed, which turns the wall clock into the play
        // position. Inside a pause the sample stays 0 while wall_ still advances with the loop.
        while (pause_ < pauses_.size() && wall_ >= pauses_[pause_].to) {
            pausedFrames_ += pauses_[pause_].to - pauses_[pause_].from;
            ++pause_;
        }
        if (pause_ < pauses_.size() && wall_ >= pauses_[pause_].from) continue;
        const int64_t position = wall_ - pausedFrames_;
        while (block_ < blocks_.size() &&
               blocks_[block_].start + int64_t(blocks_[block_].frames) <= position)
            ++block_;
        if (block_ >= blocks_.size() || position < blocks_[block_].start) continue;
        const Block& b = blocks_[block_];
        const size_t at = b.offset + size_t(position - b.start) * size_t(sampleBytes_ * channels_);
        if (at + size_t(sampleBytes_ * channels_) > samples_.size()) continue;
        float sum = 0;
        for (int c = 0; c < channels_; ++c) {
            const uint8_t* s = &samples_[at + size_t(c * sampleBytes_)];
            // 8-bit samples are unsigned around 128, 16-bit ones signed with the low byte first:
            // an 8-bit 0 and the 16-bit bytes 00 80 both give -1.
            sum += sampleBytes_ == 1 ? (float(s[0]) - 128.0f) / 128.0f
                                     : float(int16_t(uint16_t(s[0] | s[1] << 8))) / 32768.0f;
        }
        out[i] = sum / float(channels_);
    }
}

MonoSound soundTimeline(const std::vector<platform::WaveEvent>& events,
                        const std::vector<uint8_t>& samples, uint32_t rate, int channels, int bits,
                        uint32_t endMs) {
    WaveTimeline timeline(events, samples, rate, channels, bits, endMs);
    MonoSound sound;
    if (timeline.empty()) return sound;
    sound.rate = rate;
    sound.samples.resize(size_t(uint64_t(endMs) * rate / 1000));
    timeline.next(sound.samples.data(), sound.samples.size());
    return sound;
}

MusicSynthesis::MusicSynthesis(const std::vector<platform::MidiEvent>& events) : events_(events) {}

// Defined here because unique_ptr needs the complete FluidSynthMidiOutput to delete it, and the
// header only declares it.
MusicSynthesis::~MusicSynthesis() = default;

bool MusicSynthesis::open(std::string& error) {
    platform::FluidSynthOptions options;
    options.audioDriver = "none";
    synth_ = std::make_unique<platform::FluidSynthMidiOutput>(options);
    if (synth_->open()) return true;
    // After a failed open() next() must not be called, as it uses synth_ unchecked.
    synth_.reset();
    error =
        "cannot start the FluidSynth synthesiser: no General MIDI sound font loads (looked "
        "for TimGM6mb.sf2, default-GM.sf2 and FluidR3_GM.sf2 in /usr/share/sounds/sf2/)";
    return false;
}

void MusicSynthesis::next(float* out, size_t frames) {
    const uint64_t end = done_ + frames;
    // Rendering stops at each message's frame, so a message takes effect at its time whatever size
    // the caller asks for: one at 10 ms goes out before frame 441.
    while (done_ < end) {
        // The messages due by now go to the synthesiser first.
        for (; event_ < events_.size() && uint64_t(events_[event_].time) * RATE / 1000 <= done_;
             ++event_) {
            const auto& e = events_[event_];
            switch (e.kind) {
                case platform::MidiEvent::Kind::Long:
                    synth_->sendLong(e.bytes.data(), uint32_t(e.bytes.size()));
                    break;
                case platform::MidiEvent::Kind::Short: {
                    // Packed with the first byte lowest: 90 3C 40 becomes 0x403C90.
                    uint32_t message = 0;
                    for (size_t i = 0; i < e.bytes.size() && i < 3; ++i)
                        message |= uint32_t(e.bytes[i]) << (8 * i);
                    synth_->sendShort(message);
                    break;
                }
                case platform::MidiEvent::Kind::Reset:
                    synth_->reset();
                    break;
            }
        }
        uint64_t until = end;
        if (event_ < events_.size())
            until =
                std::min(until, std::max(done_ + 1, uint64_t(events_[event_].time) * RATE / 1000));
        // At most 4,096 frames at once, which bounds block_. `until` lies beyond done_, so n is at
        // least 1 and the loop advances.
        const int n = int(std::min<uint64_t>(until - done_, 4096));
        block_.assign(size_t(n) * 2, 0);
        synth_->render(block_.data(), n);
        for (size_t i = 0; i < block_.size(); ++i) *out++ = float(block_[i]) / 32768.0f;
        done_ += uint64_t(n);
    }
}

SoundMixer::SoundMixer(WaveTimeline* sound, MusicSynthesis* music, uint32_t rate, uint32_t endMs)
    : sound_(sound), music_(music), rate_(rate), endMs_(endMs) {}

SoundMixer::~SoundMixer() {
    for (auto& s : sources_) swr_free(&s.swr);
}

bool SoundMixer::open(std::string& error) {
    for (int i = 0; i < 2; ++i) {
        Source& s = sources_[i];
        // Source 0 is the sound, source 1 the music. An absent one keeps a null swr, by which
        // next() skips it.
        if (i == 0 ? !sound_ : !music_) continue;
        s.channels = i == 0 ? 1 : 2;
        s.rate = i == 0 ? sound_->rate() : MusicSynthesis::RATE;
        s.total = uint64_t(endMs_) * s.rate / 1000;
        AVChannelLayout layout;
        // The same layout goes in and out, so only the rate changes here; next() spreads mono to
        // both sides.
        av_channel_layout_default(&layout, s.channels);
        if (swr_alloc_set_opts2(&s.swr, &layout, AV_SAMPLE_FMT_FLT, int(rate_), &layout,
                                AV_SAMPLE_FMT_FLT, int(s.rate), 0, nullptr) < 0 ||
            swr_init(s.swr) < 0) {
            error = "cannot set up the resampler";
            return false;
        }
    }
    return true;
}

// Resamples more of the source until `frames` of it wait to be mixed or it has ended.
void SoundMixer::fill(Source& s, size_t frames, bool isSound) {
    std::vector<float> input;
    while (s.output.size() / size_t(s.channels) - s.read < frames && !s.flushed) {
        // A tenth of a second at a time. Once total is reached n is 0, and the call with null
        // input draws out the tail the resampler still holds.
        const uint64_t n = std::min<uint64_t>(s.total - s.made, s.rate / 10);
        input.assign(size_t(n) * size_t(s.channels), 0.0f);
        if (n) {
            if (isSound)
                sound_->next(input.data(), size_t(n));
            else
                music_->next(input.data(), size_t(n));
        }
        const int room = swr_get_out_samples(s.swr, int(n)) + 16;
        const size_t at = s.output.size();
        s.output.resize(at + size_t(room) * size_t(s.channels));
        uint8_t* to = reinterpret_cast<uint8_t*>(s.output.data() + at);
        const uint8_t* from = reinterpret_cast<const uint8_t*>(input.data());
        const int made = swr_convert(s.swr, &to, room, n ? &from : nullptr, int(n));
        s.output.resize(at + size_t(std::max(made, 0)) * size_t(s.channels));
        s.made += n;
        if (!n) s.flushed = true;
    }
}

void SoundMixer::next(float* out, size_t frames) {
    std::fill(out, out + frames * 2, 0.0f);
    for (int i = 0; i < 2; ++i) {
        Source& s = sources_[i];
        if (!s.swr) continue;
        fill(s, frames, i == 0);
        const size_t have = std::min(frames, s.output.size() / size_t(s.channels) - s.read);
        for (size_t f = 0; f < have; ++f)
            for (int c = 0; c < 2; ++c)
                out[f * 2 + size_t(c)] += s.output[(s.read + f) * size_t(s.channels) +
                                                   size_t(std::min(c, s.channels - 1))];
        s.read += have;
        // What was mixed is dropped now and then.
        if (s.read > size_t(rate_)) {
            // Waiting for a second's worth spares moving the remaining samples on every call.
            s.output.erase(s.output.begin(),
                           s.output.begin() + ptrdiff_t(s.read * size_t(s.channels)));
            s.read = 0;
        }
    }
    // Clipped after adding, as two sources within range can sum beyond it: 0.8 and 0.5 give 1.3,
    // which becomes 1.
    for (size_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace vyx::video
