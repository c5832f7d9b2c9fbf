#include "tools/video/export_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "platform/midi/fluidsynth.h"

namespace vyx::video {

namespace {

// FluidSynth's own rate when none is set.
constexpr uint32_t SYNTH_RATE = 44100;

struct PauseSpan {
    uint32_t from = 0, to = 0;  // wall-clock milliseconds
};

// The blocks in play-position space (paused time taken out), and the pauses in wall time.
struct Layout {
    struct Block {
        int64_t start = 0;  // in frames of the play position
        size_t offset = 0;  // into the samples
        size_t frames = 0;
    };
    std::vector<Block> blocks;
    std::vector<PauseSpan> pauses;
    int64_t endPosition = 0;  // frames
};

Layout layBlocks(const std::vector<platform::WaveEvent>& events, uint32_t rate, int frameBytes,
                 uint32_t stopMs) {
    Layout layout;
    uint64_t pausedMs = 0;
    bool paused = false;
    uint32_t pauseStart = 0;
    size_t offset = 0;
    for (const auto& e : events) {
        switch (e.kind) {
            case platform::WaveEvent::Kind::Block: {
                const uint64_t queueMs = (paused ? pauseStart : e.time) - pausedMs;
                const int64_t queued = int64_t(queueMs * rate / 1000);
                Layout::Block block{std::max(layout.endPosition, queued), offset,
                                    e.bytes / size_t(frameBytes)};
                layout.endPosition = block.start + int64_t(block.frames);
                layout.blocks.push_back(block);
                offset += e.bytes;
                break;
            }
            case platform::WaveEvent::Kind::Pause:
                if (!paused) pauseStart = e.time;
                paused = true;
                break;
            case platform::WaveEvent::Kind::Resume:
                if (paused) {
                    layout.pauses.push_back({pauseStart, std::max(pauseStart, e.time)});
                    pausedMs += std::max(pauseStart, e.time) - pauseStart;
                }
                paused = false;
                break;
        }
    }
    if (paused) layout.pauses.push_back({pauseStart, std::max(pauseStart, stopMs)});
    return layout;
}

}  // namespace

AudioBuffer soundTimeline(const std::vector<platform::WaveEvent>& events,
                          const std::vector<uint8_t>& samples, uint32_t rate, int channels,
                          int bits, uint32_t endMs) {
    AudioBuffer out;
    const int sampleBytes = bits == 8 ? 1 : 2;
    if (!rate || channels < 1 || (bits != 8 && bits != 16)) return out;
    const int frameBytes = sampleBytes * channels;
    const Layout layout = layBlocks(events, rate, frameBytes, endMs);
    if (layout.blocks.empty()) return out;

    // The sound at its play positions, mixed to mono.
    std::vector<float> byPosition(size_t(std::max<int64_t>(layout.endPosition, 0)), 0.0f);
    for (const auto& block : layout.blocks) {
        for (size_t i = 0; i < block.frames; ++i) {
            const size_t at = block.offset + i * size_t(frameBytes);
            if (at + size_t(frameBytes) > samples.size()) break;
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                const uint8_t* s = &samples[at + size_t(c * sampleBytes)];
                sum += sampleBytes == 1 ? (float(s[0]) - 128.0f) / 128.0f
                                        : float(int16_t(uint16_t(s[0] | s[1] << 8))) / 32768.0f;
            }
            byPosition[size_t(block.start) + i] = sum / float(channels);
        }
    }

    // Wall time: the play position stands still while paused.
    out.rate = rate;
    out.channels = 1;
    out.samples.assign(size_t(uint64_t(endMs) * rate / 1000), 0.0f);
    size_t pause = 0;
    int64_t pausedFrames = 0;
    for (size_t w = 0; w < out.samples.size(); ++w) {
        while (pause < layout.pauses.size() &&
               int64_t(w) >= int64_t(uint64_t(layout.pauses[pause].to) * rate / 1000)) {
            pausedFrames += int64_t(uint64_t(layout.pauses[pause].to) * rate / 1000) -
                            int64_t(uint64_t(layout.pauses[pause].from) * rate / 1000);
            ++pause;
        }
        if (pause < layout.pauses.size() &&
            int64_t(w) >= int64_t(uint64_t(layout.pauses[pause].from) * rate / 1000))
            continue;
        const int64_t position = int64_t(w) - pausedFrames;
        if (position >= 0 && size_t(position) < byPosition.size())
            out.samples[w] = byPosition[size_t(position)];
    }
    return out;
}

uint32_t soundEndMs(const std::vector<platform::WaveEvent>& events, uint32_t rate, int channels,
                    int bits) {
    if (!rate || channels < 1 || (bits != 8 && bits != 16)) return 0;
    const Layout layout = layBlocks(events, rate, channels * (bits == 8 ? 1 : 2), 0);
    if (layout.blocks.empty()) return 0;
    // Back from play position to wall time: every pause that began before the end delays it.
    uint64_t endMs = (uint64_t(layout.endPosition) * 1000 + rate - 1) / rate;
    for (const auto& pause : layout.pauses)
        if (pause.from < endMs) endMs += pause.to - pause.from;
    return uint32_t(std::min<uint64_t>(endMs, UINT32_MAX));
}

bool synthesiseMusic(const std::vector<platform::MidiEvent>& events, uint32_t endMs,
                     AudioBuffer& music, std::string& error) {
    platform::FluidSynthOptions options;
    options.audioDriver = "none";
    platform::FluidSynthMidiOutput synth(options);
    if (!synth.open()) {
        error = "cannot start the FluidSynth synthesiser: no General MIDI sound font loads "
                "(looked for TimGM6mb.sf2, default-GM.sf2 and FluidR3_GM.sf2 in "
                "/usr/share/sounds/sf2/)";
        return false;
    }
    music.rate = SYNTH_RATE;
    music.channels = 2;
    const size_t total = size_t(uint64_t(endMs) * SYNTH_RATE / 1000);
    music.samples.assign(total * 2, 0.0f);
    size_t done = 0;
    std::vector<int16_t> block;
    const auto renderTo = [&](size_t frame) {
        while (done < frame) {
            const int n = int(std::min<size_t>(frame - done, 4096));
            block.assign(size_t(n) * 2, 0);
            synth.render(block.data(), n);
            for (size_t i = 0; i < block.size(); ++i)
                music.samples[done * 2 + i] = float(block[i]) / 32768.0f;
            done += size_t(n);
        }
    };
    for (const auto& e : events) {
        renderTo(std::min(total, size_t(uint64_t(e.time) * SYNTH_RATE / 1000)));
        switch (e.kind) {
            case platform::MidiEvent::Kind::Long:
                synth.sendLong(e.bytes.data(), uint32_t(e.bytes.size()));
                break;
            case platform::MidiEvent::Kind::Short: {
                uint32_t message = 0;
                for (size_t i = 0; i < e.bytes.size() && i < 3; ++i)
                    message |= uint32_t(e.bytes[i]) << (8 * i);
                synth.sendShort(message);
                break;
            }
            case platform::MidiEvent::Kind::Reset:
                synth.reset();
                break;
        }
    }
    renderTo(total);
    synth.close();
    return true;
}

bool resample(const AudioBuffer& in, uint32_t rate, int channels, AudioBuffer& out,
              std::string& error) {
    out.rate = rate;
    out.channels = channels;
    out.samples.clear();
    if (in.samples.empty()) return true;
    AudioBuffer converted;
    converted.channels = in.channels;
    if (in.rate == rate) {
        converted.samples = in.samples;
    } else {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, in.channels);
        SwrContext* swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, int(rate), &layout,
                                AV_SAMPLE_FMT_FLT, int(in.rate), 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            error = "cannot set up the resampler";
            return false;
        }
        const int64_t frames = int64_t(in.frames());
        const int64_t expected = frames * rate / in.rate;
        converted.samples.resize(size_t(expected + 256) * size_t(in.channels));
        const uint8_t* input = reinterpret_cast<const uint8_t*>(in.samples.data());
        int64_t made = 0;
        // The whole input, then the resampler's tail.
        for (int pass = 0; pass < 2; ++pass) {
            uint8_t* output =
                reinterpret_cast<uint8_t*>(converted.samples.data() + size_t(made) * size_t(in.channels));
            const int room = int(int64_t(converted.samples.size() / size_t(in.channels)) - made);
            const int n = swr_convert(swr, &output, room, pass == 0 ? &input : nullptr,
                                      pass == 0 ? int(frames) : 0);
            if (n < 0) {
                swr_free(&swr);
                error = "cannot resample the sound";
                return false;
            }
            made += n;
        }
        swr_free(&swr);
        converted.samples.resize(size_t(expected) * size_t(in.channels), 0.0f);
    }
    const size_t frames = converted.samples.size() / size_t(in.channels);
    out.samples.assign(frames * size_t(channels), 0.0f);
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out.samples[f * size_t(channels) + size_t(c)] =
                converted.samples[f * size_t(in.channels) + size_t(std::min(c, in.channels - 1))];
    return true;
}

}  // namespace vyx::video
