// Feeds arbitrary side chunks, of every tag, any length and in any order, to the sound decoder,
// which writes to a recording wave output on a virtual clock (MPEG audio on its own thread).
//
// Input: one byte of switches (bit 0 "nosound", bit 1 "nomidi"), then chunks of a tag byte
// (taken modulo 10, so that every tag the handler knows comes up often, 9 standing for any
// other), a 16-bit little-endian length and that many payload bytes (fewer at the end). Sample
// chunks are cut short where their samples, repeated by the factor, would take the recording past
// 2 MB. The decoder is reset at the end, which stops its MPEG task.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/kernel.h"
#include "platform/wave/recording.h"
#include "plugin/sound/sound_decoder.h"

namespace {

// A virtual clock that a sleep moves on at once.
class SteppingKernel final : public vyx::platform::Kernel {
public:
    uint32_t tickCount() override { return now_.load(std::memory_order_acquire); }
    void sleep(uint32_t ms) override {
        now_.fetch_add(ms == 0 ? 1 : ms, std::memory_order_acq_rel);
        std::this_thread::yield();
    }
    std::unique_ptr<vyx::platform::KernelThread> startThread(std::function<void()> body) override {
        return system_.startThread(std::move(body));
    }

private:
    std::atomic<uint32_t> now_{0};
    vyx::platform::SystemKernel system_;
};

void check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr uint64_t BUDGET = 2u << 20;  // bytes of samples per input

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static SteppingKernel kernel;
    vyx::platform::setProcessKernel(&kernel);
    const vyx::plugin::SoundSwitches switches{.noSound = (data[0] & 1) != 0,
                                              .noMidi = (data[0] & 2) != 0};
    vyx::platform::RecordingWaveOutput output;
    check(output.open(22050, 1, 16));
    vyx::plugin::SoundDecoder decoder;
    decoder.setOutput(&output);
    uint64_t midiBytes = 0;
    decoder.setMidiSink([&](const uint8_t*, uint32_t n) { midiBytes += n; });
    decoder.setMessageBox([](const char*, const char*) {});

    uint64_t sampleBytes = 0;  // what the sample chunks have staged so far
    size_t at = 1;
    while (at < size) {
        const int tag = data[at] % 10;
        const size_t length =
            at + 2 < size ? std::min<size_t>(size - at - 3, data[at + 1] | data[at + 2] << 8) : 0;
        const uint8_t* payload = data + std::min(at + 3, size);
        at = std::min(at + 3, size) + length;

        uint32_t n = uint32_t(length);
        if (tag >= 2 && tag <= 5 && !switches.noSound) {
            int64_t factor = decoder.soundMode();
            if (factor == 0) factor = n > 3 ? int16_t(payload[2] | payload[3] << 8) : 0;
            const uint64_t perByte = uint64_t(2) << (tag - 2);  // bytes before the factor
            const uint64_t perCode = perByte * uint64_t(std::max<int64_t>(factor, 1));
            const uint64_t room = sampleBytes < BUDGET ? (BUDGET - sampleBytes) / perCode : 0;
            n = uint32_t(std::min<uint64_t>(n, room + 4));
            sampleBytes += n * perCode;
        }
        decoder.handleChunk(tag, payload, n, switches);

        check(decoder.stagingFill() < vyx::plugin::SOUND_BLOCK_BYTES);
        check(decoder.speechStagingFill() < vyx::plugin::SOUND_BLOCK_BYTES);
        check(decoder.frameFill() <= vyx::plugin::SPEECH_FRAME_BYTES);
    }
    decoder.reset();
    check(decoder.mpegState() == vyx::plugin::MpegTask::State::Ended);
    for (const auto& e : output.events()) check(e.bytes % 2 == 0);
    check(!switches.noMidi || midiBytes == 0);
    check(!switches.noSound || output.samples().empty());
    return 0;
}
