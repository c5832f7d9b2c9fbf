/*
 * Runs the ring of block slots shared by the back ends, and holds the pointer to the process's
 * installed output. writeWave() copies samples into a block, hands it to the back end and parks it
 * in the next slot, waiting while that slot's old block is still playing. One mutex guards the
 * slots and is held around every device hook, but released for each sleep.
 */
#include "platform/wave/wave_output.h"

#include "platform/kernel.h"

namespace vyx::platform {

namespace {
std::atomic<WaveOutput*> installedWaveOutput{nullptr};
}  // namespace

// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the object set up before it.
WaveOutput* processWaveOutput() { return installedWaveOutput.load(std::memory_order_acquire); }

void setProcessWaveOutput(WaveOutput* output) {
    installedWaveOutput.store(output, std::memory_order_release);
}

bool WaveOutput::open(uint32_t rate, int channels, int bits) {
    std::lock_guard lock(mutex_);
    // Relaxed is enough under the mutex; the release stores serve isOpen(), which reads without
    // it.
    if (open_.load(std::memory_order_relaxed)) return true;
    for (auto& slot : slots_) slot.reset();
    nextSlot_ = 0;
    const bool opened = openDevice(rate, channels, bits);
    open_.store(opened, std::memory_order_release);
    return opened;
}

bool WaveOutput::writeWave(const uint8_t* samples, uint32_t n, const std::atomic<int32_t>* stop) {
    if (!stop) return writeWave(samples, n, StopTest{});
    return writeWave(samples, n, [stop] { return stop->load(std::memory_order_acquire) != 0; });
}

bool WaveOutput::writeWave(const uint8_t* samples, uint32_t n, const StopTest& stop) {
    bool waited = false;
    std::unique_lock lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) return false;
    // Frees the next slot once its block is done; another writer may take it while this one
    // sleeps, so the slot is looked at again after every sleep.
    while (slots_[nextSlot_] && open_.load(std::memory_order_relaxed)) {
        if (blockDone(*slots_[nextSlot_])) {
            slots_[nextSlot_].reset();
            break;
        }
        // Without this unlock, close(), pause() and other writers would be stuck for the whole
        // wait.
        lock.unlock();
        if (stop && stop()) return waited;
        processKernel().sleep(WAVE_WAIT_MS);
        waited = true;
        if (stop && stop()) return waited;
        lock.lock();
    }
    // close() may have run during the sleep; the samples are then dropped.
    if (!open_.load(std::memory_order_relaxed)) return waited;
    auto block = std::make_unique<WaveBlock>();
    block->bytes.assign(samples, samples + n);
    // The back end may keep the block's address: moving the unique_ptr into the slot does not move
    // the block.
    queueBlock(*block, waited);
    slots_[nextSlot_] = std::move(block);
    nextSlot_ = (nextSlot_ + 1) % WAVE_SLOTS;
    return waited;
}

void WaveOutput::close() {
    std::lock_guard lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) return;
    // The device must forget its blocks before the slots free them, or a back end that queues
    // pointers would read freed memory.
    resetDevice();
    open_.store(false, std::memory_order_release);
    paused_.store(false, std::memory_order_release);
    for (auto& slot : slots_) slot.reset();
    closeDevice();
}

void WaveOutput::pause() {
    std::lock_guard lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) return;
    pauseDevice();
    paused_.store(true, std::memory_order_release);
}

void WaveOutput::resume() {
    std::lock_guard lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) return;
    resumeDevice();
    paused_.store(false, std::memory_order_release);
}

}  // namespace vyx::platform
