// The kernel layer: the tick count, sleeping and yielding, and threads, as the plug-in and the
// programs that host it see them. The process has one kernel (processKernel): the system's, or
// one a host installed before it loaded a plug-in, such as a VirtualKernel that runs a whole
// plug-in on virtual time, deterministically and without sleeping.
#pragma once

#include <atomic>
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

    // The calling thread is about to hand data to an output that may make it wait until the
    // output frees itself as time passes (a wave queue playing out, a MIDI FIFO draining), and
    // has done so; the calls nest. A host on virtual time goes on while such a wait lasts.
    virtual void beginOutputWork() {}
    virtual void endOutputWork() {}
};

// beginOutputWork and endOutputWork of the process's kernel around a scope.
class OutputWork {
public:
    OutputWork();
    ~OutputWork();
    OutputWork(const OutputWork&) = delete;
    OutputWork& operator=(const OutputWork&) = delete;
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
// normally the one that runs the host's loop (there is one driver at a time). A participant's
// sleep of n ms waits until the driver has moved the time n ms on (a yield, sleep 0, waits 1 ms);
// the driver moves it on only when every participant is idle, that is sleeping, waiting with a
// wait token (beginWait) or ended. The driver's loop, one virtual millisecond after another:
//     do its own work for the current time while the participants are idle (deliver stream data,
//     inject clicks, pump messages);
//     advanceTo(next time): wakes the participants due;
//     settle: waitUntilIdle(), pump the messages they sent, until nothing is pending (the free
//     function settle below).
// Results then depend only on the inputs, never on the machine's speed or scheduling.
//
// Participants must block only in the kernel's sleeps or in waits announced with wait tokens (a
// sendMessage to another thread's window is one); a participant blocked any other way counts as
// working, and the driver waits for it. Whoever ends a wait marks the waiting participant as
// working again before it wakes it (advanceTo, release, endWaitOf), so the driver never sees a
// participant as idle that is about to run. Participants woken by the same advanceTo run one
// after another: earliest wake time first, then in the order they were started, each once the
// one before is idle. Participants started together, or woken by handled messages, run at the
// same time as each other, all at the same virtual time.
class VirtualKernel final : public Kernel {
public:
    explicit VirtualKernel(uint32_t start = 0);
    // Uninstalls the kernel if it is the process's, releases (release) and joins every
    // participant. Participants must end by themselves once their sleeps no longer wait.
    ~VirtualKernel() override;

    // Any thread.
    uint32_t tickCount() override;
    // Participant: waits until the time reaches now + max(ms, 1) (after release: moves the time
    // that far on itself and returns). Driver: moves the time max(ms, 1) on like advanceTo.
    void sleep(uint32_t ms) override;
    // The new participant counts as working from now until it first sleeps, waits or ends. The
    // driver joins (or destroys the handle of) a participant that may still sleep only after
    // release: before, its sleeps end only when the driver moves the time on.
    std::unique_ptr<KernelThread> startThread(std::function<void()> body) override;
    // Participant: it is idle from now on, until the token's wait ends. Other threads: 0, and
    // endWaitOf/endWait of 0 do nothing.
    WaitToken beginWait() override;
    // Any thread, before it wakes the waiting participant: marks it as working.
    void endWaitOf(WaitToken token) override;
    // The waiting participant, once it woke (also by a timeout): marks itself as working unless
    // endWaitOf did.
    void endWait(WaitToken token) override;

    // Driver: waits until every participant is idle.
    void waitUntilIdle();
    // The earliest time a sleeping participant wakes at; none when no participant sleeps.
    std::optional<uint32_t> nextWakeTime() const;
    // Driver: waits until every participant is idle, sets the time to `time` (never back: a time
    // up to 2^31 ms behind the current one changes nothing), wakes the participants due by then
    // one after another, and returns when every participant is idle again.
    void advanceTo(uint32_t time);
    // Participants started so far, and those whose bodies have not returned yet.
    int threadsStarted() const;
    int threadsRunning() const;
    // Output work (beginOutputWork) in progress; a participant in it while every participant is
    // idle is waiting for its output. Any thread.
    void beginOutputWork() override { outputWork_.fetch_add(1, std::memory_order_acq_rel); }
    void endOutputWork() override { outputWork_.fetch_sub(1, std::memory_order_acq_rel); }
    int outputWork() const { return outputWork_.load(std::memory_order_acquire); }
    // Driver, at the end of a run, before it joins participants that may sleep: from now on
    // participants no longer wait for the driver; their sleeps, also the ones in progress, move
    // the time on themselves, so that they can be stopped and joined.
    void release();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::atomic<int> outputWork_{0};
};

// The driver's settle step: waits until every participant is idle, lets `pump` handle what they
// asked of the driver (normally pumpMessages, returning how many things it handled), and repeats
// until `pump` returns 0. Then nothing more happens at the current time until the driver moves
// it on.
void settle(VirtualKernel& kernel, const std::function<int()>& pump);

// The process's kernel: the system's unless a host installed another.
Kernel& processKernel();
// Installs `kernel` as the process's kernel (null: the system's again). A host does this before
// it loads a plug-in and keeps the kernel alive until the plug-in is unloaded.
void setProcessKernel(Kernel* kernel);

}  // namespace vyx::platform
