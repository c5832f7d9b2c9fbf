// The kernel layer's clock: a 32-bit millisecond tick count that wraps, and sleeping. Everything
// that paces itself against time (the player, its pre-roll, the MIDI thread, the compressor's
// spinner) asks a Clock, so that tests run the same rules on a virtual clock: deterministically,
// and without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vyx::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, modulo 2^32. Differences of two readings taken in
    // unsigned 32-bit arithmetic stay right across the wrap.
    virtual uint32_t tickCount() = 0;
    // Sleeps at least `ms` milliseconds; 0 gives the processor to other threads once (a yield).
    virtual void sleep(uint32_t ms) = 0;
};

// Milliseconds from `start` to `now` in unsigned 32-bit arithmetic (right across the wrap).
inline uint32_t elapsedSince(uint32_t start, uint32_t now) { return now - start; }

// The real clock: a steady clock (never set back), and the operating system's sleep.
class SystemClock final : public Clock {
public:
    uint32_t tickCount() override;
    void sleep(uint32_t ms) override;

private:
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// The process's real clock.
Clock& systemClock();

// A clock that moves only when told to, or when somebody sleeps on it: a sleep of n ms moves it
// n ms on at once, and a yield (sleep 0) moves it `yieldStep` ms on, so that a polling loop makes
// progress in virtual time. Safe to read and advance from several threads.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint32_t start = 0, uint32_t yieldStep = 1)
        : now_(start), yieldStep_(yieldStep) {}

    uint32_t tickCount() override { return now_.load(std::memory_order_acquire); }
    void sleep(uint32_t ms) override { advance(ms == 0 ? yieldStep_ : ms); }

    void advance(uint32_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }
    void set(uint32_t now) { now_.store(now, std::memory_order_release); }

private:
    std::atomic<uint32_t> now_;
    const uint32_t yieldStep_;
};

}  // namespace vyx::platform
