// Feeds arbitrary side chunks, of every tag, any length and in any order, to the sound decoder,
// which writes to a recording wave output on a virtual clock (MPEG audio on its own thread) that
// counts the blocks and their bytes.
//
// Input: one byte of switches (bit 0 "nosound", bit 1 "nomidi"), then chunks of a tag byte
// (taken modulo 10, so that every tag the handler knows comes up often, 9 standing for any
// other), a 16-bit little-endian length and that many payload bytes (fewer at the end). Chunks are
// handed over whole, however much sound they hold (a factor of 32,767 makes 64 KB of codes hours
// of sound): the decoder's stop test, as a player told to end would give it, says stop once the
// recording holds 1 MB of samples, and the decoder must then give up the chunk at once with
// nothing staged. The decoder is reset at the end, which stops its MPEG task.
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

constexpr uint64_t BUDGET = 1u << 20;  // bytes of samples per input

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static SteppingKernel kernel;
    vyx::platform::setProcessKernel(&kernel);
    const vyx::plugin::SoundSwitches switches{.noSound = (data[0] & 1) != 0,
                                              .noMidi = (data[0] & 2) != 0};
    vyx::platform::RecordingWaveOutput output;
    output.keepNothing();  // counted only: the blocks themselves are the queue's
    check(output.open(22050, 1, 16));
    vyx::plugin::SoundDecoder decoder;
    decoder.setOutput(&output);
    uint64_t midiBytes = 0;
    decoder.setMidiSink([&](const uint8_t*, uint32_t n) { midiBytes += n; });
    decoder.setMessageBox([](const char*, const char*) {});

    // Past the budget every block is refused, as by a player that was stopped.
    const vyx::platform::StopTest stop = [&] { return output.sampleBytes() >= BUDGET; };
    bool mpegSeen = false;  // MPEG frames come from the task's thread, past any stop test
    size_t at = 1;
    while (at < size) {
        const int tag = data[at] % 10;
        const size_t length =
            at + 2 < size ? std::min<size_t>(size - at - 3, data[at + 1] | data[at + 2] << 8) : 0;
        const uint8_t* payload = data + std::min(at + 3, size);
        at = std::min(at + 3, size) + length;
        decoder.handleChunk(tag, payload, uint32_t(length), switches, stop);
        mpegSeen |= tag == 8;
        // The decoder's own blocks stop at the budget.
        if (!mpegSeen) check(output.sampleBytes() <= BUDGET + vyx::plugin::SOUND_BLOCK_BYTES);

        check(decoder.stagingFill() < vyx::plugin::SOUND_BLOCK_BYTES);
        check(decoder.speechStagingFill() < vyx::plugin::SOUND_BLOCK_BYTES);
        check(decoder.frameFill() <= vyx::plugin::SPEECH_FRAME_BYTES);
    }
    decoder.reset();
    check(decoder.mpegState() == vyx::plugin::MpegTask::State::Ended);
    check(output.sampleBytes() % 2 == 0);
    check(!switches.noMidi || midiBytes == 0);
    check(!switches.noSound || output.blockCount() == 0);
    return 0;
}
