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

// The process's kernel: the system's unless a host installed another.
Kernel& processKernel();
// Installs `kernel` as the process's kernel (null: the system's again). A host does this before
// it loads a plug-in and keeps the kernel alive until the plug-in is unloaded.
void setProcessKernel(Kernel* kernel);

}  // namespace vyx::platform
