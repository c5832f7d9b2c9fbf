// Calls from worker threads to the window thread: one queue for the process, guarded by one lock.
// A call lives on the heap, shared by the queue and, for invoke, by the waiting worker.
#include "platform/ui/calls.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/ui/backend.h"

namespace vyx::ui {

struct Invoker::State {
    Backend* backend;
    std::thread::id thread;
    bool closed = false;
};

namespace {

struct Call {
    enum class Status { Queued, Running, Done, Dropped };
    std::function<void()> run;
    std::shared_ptr<Invoker::State> owner;  // null for calls of no invoker
    Status status = Status::Queued;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;  // a call queued, ran or was dropped
    std::deque<std::shared_ptr<Call>> calls;
};

Queue& queue() {
    static Queue q;
    return q;
}

void enqueue(Backend& backend, const std::shared_ptr<Call>& call) {
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.calls.push_back(call);
    }
    q.changed.notify_all();
    backend.wake();
}

}  // namespace

Invoker::Invoker(Backend& backend) : state_(std::make_shared<State>()) {
    state_->backend = &backend;
    state_->thread = std::this_thread::get_id();
}

Invoker::~Invoker() { close(); }

bool Invoker::invoke(std::function<void()> call) {
    if (std::this_thread::get_id() == state_->thread) {
        if (closed()) return false;
        call();
        return true;
    }
    auto c = std::make_shared<Call>();
    c->run = std::move(call);
    c->owner = state_;
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (state_->closed) return false;
    }
    enqueue(*state_->backend, c);
    std::unique_lock lock(q.mutex);
    q.changed.wait(lock, [&] {
        return c->status == Call::Status::Done || c->status == Call::Status::Dropped;
    });
    return c->status == Call::Status::Done;
}

bool Invoker::post(std::function<void()> call) {
    auto c = std::make_shared<Call>();
    c->run = std::move(call);
    c->owner = state_;
    {
        std::lock_guard lock(queue().mutex);
        if (state_->closed) return false;
    }
    enqueue(*state_->backend, c);
    return true;
}

void Invoker::close() {
    Queue& q = queue();
    std::deque<std::shared_ptr<Call>> dropped;
    {
        std::lock_guard lock(q.mutex);
        state_->closed = true;
        for (auto it = q.calls.begin(); it != q.calls.end();) {
            if ((*it)->owner == state_) {
                (*it)->status = Call::Status::Dropped;
                dropped.push_back(std::move(*it));
                it = q.calls.erase(it);
            } else {
                ++it;
            }
        }
    }
    q.changed.notify_all();
    // The dropped calls' functions are destroyed here, outside the lock.
}

bool Invoker::closed() const {
    std::lock_guard lock(queue().mutex);
    return state_->closed;
}

void postCall(Backend& backend, std::function<void()> call) {
    auto c = std::make_shared<Call>();
    c->run = std::move(call);
    enqueue(backend, c);
}

int processCalls(int maxCalls) {
    Queue& q = queue();
    int count = 0;
    while (count < maxCalls) {
        std::shared_ptr<Call> c;
        {
            std::lock_guard lock(q.mutex);
            if (q.calls.empty()) break;
            c = std::move(q.calls.front());
            q.calls.pop_front();
            c->status = Call::Status::Running;
        }
        c->run();
        {
            std::lock_guard lock(q.mutex);
            c->status = Call::Status::Done;
        }
        q.changed.notify_all();
        ++count;
    }
    return count;
}

bool callsPending() {
    std::lock_guard lock(queue().mutex);
    return !queue().calls.empty();
}

bool waitForCalls(uint32_t timeoutMs) {
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    return q.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !q.calls.empty(); });
}

}  // namespace vyx::ui
