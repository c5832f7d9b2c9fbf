// The wave output layer: a device that plays queued blocks of samples in order, with a queue of
// 32 slots. Each block written takes the next slot, cyclically; a block stays in its slot until
// the device has played it (its done flag) and a later write needs the slot again. A write whose
// slot still holds a block that is not done waits, sleeping 10 ms at a time on the process's
// kernel, so that the writer never runs more than 32 blocks ahead of the device.
//
// Back ends: platform/wave/sdl_wave.h (SDL2 audio) and platform/wave/recording.h (blocks kept in
// memory, played on the kernel's clock). Every call may come from any thread: the slot state is
// guarded by a mutex that no wait holds.
//
// A host may install the process's wave output (setProcessWaveOutput), as it installs the
// process's kernel: a plug-in it loads then plays on that output instead of the system's audio
// device, so that a headless host records the sound on its virtual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vyx::platform {

inline constexpr int WAVE_SLOTS = 32;
inline constexpr uint32_t WAVE_WAIT_MS = 10;

// Asked by a wait whether the writer is to give up: true ends the wait.
using StopTest = std::function<bool()>;

// One queued block: its samples and the done flag its back end sets once it has played them
// (or dropped them in a reset).
struct WaveBlock {
    std::vector<uint8_t> bytes;
    std::atomic<bool> done{false};
    int64_t playEnd = 0;  // for back ends that play on a clock: when the block's sound ends
};

class WaveOutput {
public:
    // A back end's destructor closes the device (close()) before its own members go.
    virtual ~WaveOutput() = default;

    // Opens the device for PCM with `channels` interleaved channels of `bits` bits at `rate`
    // samples per second. True when it is open, also when it was open already (the format is then
    // the first open's).
    bool open(uint32_t rate, int channels, int bits);
    // Queues n bytes of samples as one block. Returns true when the call had to wait for a free
    // slot. With the device closed the samples are dropped and the result is false at once. When
    // `stop` is given and becomes nonzero while the call waits, the wait ends and the samples are
    // dropped.
    bool writeWave(const uint8_t* samples, uint32_t n, const std::atomic<int32_t>* stop = nullptr);
    // The same with a stop test, asked before the first wait and after every sleep: once it says
    // true the samples are dropped. An empty test never stops.
    bool writeWave(const uint8_t* samples, uint32_t n, const StopTest& stop);
    // Resets the device (every queued block stops and counts as done), frees every slot and closes
    // the device. Nothing when closed.
    void close();
    // Pauses and restarts the playing of queued blocks; nothing when closed. A close ends a pause.
    void pause();
    void resume();
    bool isOpen() const { return open_.load(std::memory_order_acquire); }
    bool isPaused() const { return paused_.load(std::memory_order_acquire); }

protected:
    // The back end's device. Called with the slot state locked; none of them may wait for a
    // writer.
    virtual bool openDevice(uint32_t rate, int channels, int bits) = 0;
    // Starts playing `block` after the blocks queued before it; `waited` tells whether the write
    // had to wait for its slot.
    virtual void queueBlock(WaveBlock& block, bool waited) = 0;
    // Whether the device has played `block` (it is the oldest block still in a slot, or older).
    virtual bool blockDone(WaveBlock& block) { return block.done.load(std::memory_order_acquire); }
    // Stops every queued block and forgets it (the slots are freed after this).
    virtual void resetDevice() = 0;
    virtual void closeDevice() = 0;
    virtual void pauseDevice() = 0;
    virtual void resumeDevice() = 0;

private:
    std::mutex mutex_;
    std::atomic<bool> open_{false};
    std::atomic<bool> paused_{false};
    std::unique_ptr<WaveBlock> slots_[WAVE_SLOTS];
    int nextSlot_ = 0;
};

// The wave output the host installed for the process; null when it installed none.
WaveOutput* processWaveOutput();
// Installs `output` for the whole process (null: none). Install it before the plug-in opens it,
// and keep it alive while the plug-in may use it.
void setProcessWaveOutput(WaveOutput* output);

}  // namespace vyx::platform
