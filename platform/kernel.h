// The kernel layer: the tick count, sleeping and yielding, and threads, as the plug-in and the
// programs that host it see them. The process has one kernel (processKernel): the system's, or
// one a host installed before it loaded a plug-in, such as a VirtualKernel that runs a whole
// plug-in on virtual time, deterministically and without sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"

namespace vyx::platform {

// A thread started by a kernel. Destroying the handle of a thread that has not ended waits for
// it (join) first.
class KernelThread {
public:
    virtual ~KernelThread() = default;
    // True once the thread's body has returned. Any thread.
    virtual bool finished() const = 0;
    // Waits until the body has returned. Not from the thread itself.
    virtual void join() = 0;
};

// Wait tokens: a thread that blocks until another thread wakes it (a synchronous window message
// waiting for the window's owner) tells the kernel, so that a virtual kernel knows the thread is
// waiting rather than working.
using WaitToken = uint64_t;

class Kernel : public Clock {
public:
    // Starts `body` on a new thread; null when no thread can be created.
    virtual std::unique_ptr<KernelThread> startThread(std::function<void()> body) = 0;

    // The calling thread is about to block until another thread calls endWaitOf with the token
    // (or a timeout ends the wait).
    virtual WaitToken beginWait() { return 0; }
    // The waking side, before it wakes the waiting thread: the wait is over.
    virtual void endWaitOf(WaitToken) {}
    // The waiting thread, after it woke for any reason (also a timeout): its wait is over.
    virtual void endWait(WaitToken) {}
};

// The system's kernel: steady clock, the operating system's sleep, std::thread.
class SystemKernel final : public Kernel {
public:
    uint32_t tickCount() override { return clock_.tickCount(); }
    void sleep(uint32_t ms) override { clock_.sleep(ms); }
    std::unique_ptr<KernelThread> startThread(std::function<void()> body) override;

private:
    SystemClock clock_;
};

// Virtual time for a whole program run, in lockstep with a driver thread (the host). The
// participants are the threads started through this kernel; the driver is every other thread,
// normally the one that runs the host's loop. A participant's sleep of n ms waits until the
// driver has moved the time n ms on (a yield, sleep 0, waits 1 ms); the driver moves it on only
// when every participant is idle, that is sleeping, waiting with a wait token (beginWait) or
// ended. The driver's loop, one virtual millisecond after another:
//     do its own work for the current time while the participants are idle (deliver stream data,
//     inject clicks, pump messages);
//     advanceTo(next time): wakes the participants due;
//     settle: waitUntilIdle(), pump the messages they sent, until nothing is pending.
// Results then depend only on the inputs, never on the machine's speed or scheduling.
class VirtualKernel final : public Kernel {
public:
    explicit VirtualKernel(uint32_t start = 0);
    ~VirtualKernel() override;

    uint32_t tickCount() override;
    // Participant: waits until the time reaches now + max(ms, 1). Driver: moves the time ms on
    // (waking the participants due), like advanceTo.
    void sleep(uint32_t ms) override;
    std::unique_ptr<KernelThread> startThread(std::function<void()> body) override;
    WaitToken beginWait() override;
    void endWaitOf(WaitToken token) override;
    void endWait(WaitToken token) override;

    // Driver: waits until every participant is idle.
    void waitUntilIdle();
    // The earliest time a sleeping participant wakes at; none when no participant sleeps.
    std::optional<uint32_t> nextWakeTime() const;
    // Driver: sets the time to `time` (never back) and wakes the participants due by then.
    void advanceTo(uint32_t time);
    // Participants started so far, and those whose bodies have not returned yet.
    int threadsStarted() const;
    int threadsRunning() const;
    // Driver, at the end of a run: from now on participants no longer wait for the driver; their
    // sleeps move the time on themselves, so that they can be stopped and joined.
    void release();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process's kernel: the system's unless a host installed another.
Kernel& processKernel();
// Installs `kernel` as the process's kernel (null: the system's again). A host does this before
// it loads a plug-in and keeps the kernel alive until the plug-in is unloaded.
void setProcessKernel(Kernel* kernel);

}  // namespace vyx::platform
