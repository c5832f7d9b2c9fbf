// The virtual kernel: participants' sleeps and waits, and the driver that moves the time on.
//
// One mutex guards everything but the time itself (an atomic, written under the mutex, so that
// any thread can read it). `busy` counts the participants that are working; the driver waits on
// `idle` until it is 0. A participant goes idle itself (sleep, beginWait, end), but is made busy
// again by whoever wakes it, under the mutex, before it is woken: a busy count of 0 therefore
// always means that nothing runs until the driver acts.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace vyx::platform {

namespace {

using Lock = std::unique_lock<std::mutex>;

// A time less than this many ms after the current one is ahead of it; any other is behind.
constexpr uint32_t HALF_RANGE = 0x80000000u;

enum class Activity { Busy, Sleeping, Waiting, Ended };

struct Participant {
    const void* kernel = nullptr;  // the State it belongs to
    int index = 0;                 // start order
    // Guarded by the kernel's mutex.
    Activity activity = Activity::Busy;
    uint32_t wakeAt = 0;            // while sleeping
    WaitToken token = 0;            // while waiting
    std::condition_variable woken;  // a sleep is over (activity became Busy)
    std::atomic<bool> finished{false};
    std::mutex joinMutex;
    std::thread thread;  // guarded by joinMutex
};

// The participant the calling thread is, if any.
thread_local Participant* currentParticipant = nullptr;

void join(Participant& participant) {
    std::lock_guard lock(participant.joinMutex);
    if (participant.thread.joinable()) participant.thread.join();
}

class VirtualThread final : public KernelThread {
public:
    explicit VirtualThread(std::shared_ptr<Participant> participant)
        : participant_(std::move(participant)) {}
    ~VirtualThread() override { join(); }
    bool finished() const override {
        return participant_->finished.load(std::memory_order_acquire);
    }
    void join() override { platform::join(*participant_); }

private:
    std::shared_ptr<Participant> participant_;
};

}  // namespace

struct VirtualKernel::State {
    explicit State(uint32_t start) : now(start) {}

    mutable std::mutex mutex;
    std::condition_variable idle;  // busy reached 0, or release
    std::atomic<uint32_t> now;
    int busy = 0;
    int started = 0;
    int running = 0;
    bool released = false;
    WaitToken lastToken = 0;
    std::vector<std::shared_ptr<Participant>> participants;  // in start order

    // The calling thread's participant record, null for the driver.
    Participant* self() const {
        Participant* participant = currentParticipant;
        return participant && participant->kernel == this ? participant : nullptr;
    }

    // Moves a participant to `activity`, keeping the busy count. With the mutex held.
    void set(Participant& participant, Activity activity) {
        const bool wasBusy = participant.activity == Activity::Busy;
        participant.activity = activity;
        if (activity == Activity::Busy && !wasBusy) ++busy;
        if (activity != Activity::Busy && wasBusy && --busy == 0) idle.notify_all();
    }

    // Driver: waits until every participant is idle (or they were released).
    void waitIdleUnlessReleased(Lock& lock) {
        idle.wait(lock, [&] { return busy == 0 || released; });
    }

    // Ends the wait of the participant waiting with `token`, if any.
    void endWait(WaitToken token) {
        if (token == 0) return;
        std::lock_guard lock(mutex);
        for (const auto& participant : participants)
            if (participant->activity == Activity::Waiting && participant->token == token) {
                participant->token = 0;
                set(*participant, Activity::Busy);
                return;
            }
    }

    // Moves the time `step` ms on and wakes the participants due, one after another; the driver
    // waits until everybody is idle before it moves the time, before it wakes the next
    // participant, and at the end.
    void advance(Lock& lock, uint32_t step, bool driver) {
        if (driver) waitIdleUnlessReleased(lock);
        const uint32_t from = now.load(std::memory_order_relaxed);
        now.store(from + step, std::memory_order_release);
        std::vector<Participant*> due;
        for (const auto& participant : participants)
            if (participant->activity == Activity::Sleeping && participant->wakeAt - from <= step)
                due.push_back(participant.get());
        std::stable_sort(due.begin(), due.end(),
                         [from](const Participant* a, const Participant* b) {
                             return a->wakeAt - from < b->wakeAt - from;
                         });
        for (Participant* participant : due) {
            if (participant->activity != Activity::Sleeping) continue;  // released meanwhile
            set(*participant, Activity::Busy);
            participant->woken.notify_one();
            if (driver) waitIdleUnlessReleased(lock);
        }
        if (driver) waitIdleUnlessReleased(lock);
    }
};

VirtualKernel::VirtualKernel(uint32_t start) : state_(std::make_unique<State>(start)) {}

VirtualKernel::~VirtualKernel() {
    if (&processKernel() == this) setProcessKernel(nullptr);
    release();
    std::vector<std::shared_ptr<Participant>> participants;
    {
        std::lock_guard lock(state_->mutex);
        participants = state_->participants;
    }
    for (const auto& participant : participants) join(*participant);
}

uint32_t VirtualKernel::tickCount() { return state_->now.load(std::memory_order_acquire); }

void VirtualKernel::sleep(uint32_t ms) {
    State& state = *state_;
    const uint32_t step = std::max<uint32_t>(ms, 1);
    Lock lock(state.mutex);
    Participant* self = state.self();
    if (!self) {
        state.advance(lock, step, true);
        return;
    }
    if (state.released) {
        state.now.store(state.now.load(std::memory_order_relaxed) + step,
                        std::memory_order_release);
        return;
    }
    self->wakeAt = state.now.load(std::memory_order_relaxed) + step;
    state.set(*self, Activity::Sleeping);
    self->woken.wait(lock, [&] { return self->activity == Activity::Busy; });
    // Woken early by release: the sleep still takes its time.
    const uint32_t left = self->wakeAt - state.now.load(std::memory_order_relaxed);
    if (left != 0 && left <= step) state.now.store(self->wakeAt, std::memory_order_release);
}

std::unique_ptr<KernelThread> VirtualKernel::startThread(std::function<void()> body) {
    State& state = *state_;
    auto participant = std::make_shared<Participant>();
    participant->kernel = &state;
    {
        std::lock_guard lock(state.mutex);
        participant->index = int(state.participants.size());
        state.participants.push_back(participant);
        ++state.busy;
        ++state.started;
        ++state.running;
    }
    try {
        std::lock_guard joinLock(participant->joinMutex);
        participant->thread = std::thread([&state, participant, body = std::move(body)] {
            currentParticipant = participant.get();
            body();
            std::lock_guard lock(state.mutex);
            participant->finished.store(true, std::memory_order_release);
            state.set(*participant, Activity::Ended);
            --state.running;
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(state.mutex);
        state.set(*participant, Activity::Ended);
        --state.started;
        --state.running;
        return nullptr;
    }
    return std::make_unique<VirtualThread>(std::move(participant));
}

WaitToken VirtualKernel::beginWait() {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    Participant* self = state.self();
    if (!self) return 0;
    self->token = ++state.lastToken;
    state.set(*self, Activity::Waiting);
    return self->token;
}

void VirtualKernel::endWaitOf(WaitToken token) { state_->endWait(token); }

void VirtualKernel::endWait(WaitToken token) { state_->endWait(token); }

void VirtualKernel::waitUntilIdle() {
    Lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->busy == 0; });
}

std::optional<uint32_t> VirtualKernel::nextWakeTime() const {
    std::lock_guard lock(state_->mutex);
    const uint32_t now = state_->now.load(std::memory_order_relaxed);
    std::optional<uint32_t> earliest;
    for (const auto& participant : state_->participants)
        if (participant->activity == Activity::Sleeping &&
            (!earliest || participant->wakeAt - now < *earliest - now))
            earliest = participant->wakeAt;
    return earliest;
}

void VirtualKernel::advanceTo(uint32_t time) {
    State& state = *state_;
    Lock lock(state.mutex);
    const bool driver = !state.self();
    if (driver) state.waitIdleUnlessReleased(lock);
    const uint32_t step = time - state.now.load(std::memory_order_relaxed);
    if (step != 0 && step < HALF_RANGE) state.advance(lock, step, driver);
}

int VirtualKernel::threadsStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

int VirtualKernel::threadsRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void VirtualKernel::release() {
    State& state = *state_;
    std::lock_guard lock(state.mutex);
    state.released = true;
    for (const auto& participant : state.participants)
        if (participant->activity == Activity::Sleeping) {
            state.set(*participant, Activity::Busy);
            participant->woken.notify_one();
        }
    state.idle.notify_all();
}

void settle(VirtualKernel& kernel, const std::function<int()>& pump) {
    do kernel.waitUntilIdle();
    while (pump() > 0);
}

}  // namespace vyx::platform
