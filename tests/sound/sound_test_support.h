// Helpers of the sound tests: a kernel whose clock moves when somebody sleeps, and the recorded
// sound as 16-bit samples.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/wave/recording.h"

namespace vyx::test {

// A kernel on a virtual clock that a sleep of n ms moves n ms on at once (a yield 1 ms), after
// which the sleeper gives the processor away once; threads are the system's. Installed as the
// process's kernel for its lifetime.
class SteppingKernel final : public platform::Kernel {
public:
    SteppingKernel() { platform::setProcessKernel(this); }
    ~SteppingKernel() override { platform::setProcessKernel(nullptr); }
    uint32_t tickCount() override { return now_.load(std::memory_order_acquire); }
    void sleep(uint32_t ms) override {
        advance(ms == 0 ? 1 : ms);
        if (counted_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
            {
                std::lock_guard lock(sleepsMutex_);
                ++sleeps_;
            }
            slept_.notify_all();
        }
        std::this_thread::yield();
    }
    // Counts the sleeps of `thread` from now on (only its: the others take no lock).
    void countSleepsOf(std::thread::id thread) {
        std::lock_guard lock(sleepsMutex_);
        sleeps_ = 0;
        counted_.store(thread, std::memory_order_release);
    }
    // Another thread: waits until the counted thread has slept `count` times, at most `limit`;
    // whether it has.
    bool waitForSleeps(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(sleepsMutex_);
        return slept_.wait_for(lock, limit, [&] { return sleeps_ >= count; });
    }
    std::unique_ptr<platform::KernelThread> startThread(std::function<void()> body) override {
        return system_.startThread(std::move(body));
    }
    void advance(uint32_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

private:
    std::atomic<uint32_t> now_{0};
    std::atomic<std::thread::id> counted_{};
    std::mutex sleepsMutex_;
    std::condition_variable slept_;
    int sleeps_ = 0;
    platform::SystemKernel system_;
};

inline std::vector<int16_t> toSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
    return samples;
}

inline std::vector<platform::WaveEvent> blockEvents(const platform::RecordingWaveOutput& output) {
    std::vector<platform::WaveEvent> blocks;
    for (const auto& e : output.events())
        if (e.kind == platform::WaveEvent::Kind::Block) blocks.push_back(e);
    return blocks;
}

// The folder of the tests' data files.
inline std::filesystem::path testDataDir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
}

}  // namespace vyx::test
