// Calls from worker threads, run on the dialogs' window thread: an Invoker that waits for its call
// or queues it, and refuses once the windows it serves are gone, and the round of calls that a back
// end's event loop runs.
//
// The plug-in's window layer has a way of its own into a window's thread (sendMessage and
// postMessage, platform/window.h): messages to a window, on per-thread queues that any thread may
// own, whose waits count as idle on the virtual kernel so that a headless run stays in lockstep.
// The dialogs have one window thread, the one that runs the toolkit's loop, and calls that are not
// messages to a window; a worker of tavpack's window hands it work with the Invoker here.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>

namespace vyx::ui {

class Backend;

// Work for the window thread. The window thread makes the Invoker; worker threads hand it
// functions. close() (window thread) ends it: calls still waiting are dropped and later ones are
// refused, so a worker never touches a window that is gone.
class Invoker {
public:
    explicit Invoker(Backend& backend);
    ~Invoker();  // closes
    Invoker(const Invoker&) = delete;
    Invoker& operator=(const Invoker&) = delete;

    // Runs `call` on the window thread and waits until it has run (on the window thread itself:
    // runs it at once). False when the invoker is closed, before or while waiting, and `call`
    // did not run.
    bool invoke(std::function<void()> call);
    // Queues `call` for the window thread and returns at once; false when closed.
    bool post(std::function<void()> call);
    void close();
    bool closed() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Queues `call` for the window thread's next round of calls (any thread).
void postCall(Backend& backend, std::function<void()> call);

// Window thread: runs the calls waiting for it, oldest first, including ones queued meanwhile,
// up to `maxCalls` of them. Returns how many ran. Back ends call it from their event loops, also
// inside message boxes.
int processCalls(int maxCalls = INT_MAX);
// Any thread: true when calls wait for the window thread.
bool callsPending();
// Waits up to timeoutMs until calls wait for the window thread; true when some do.
bool waitForCalls(uint32_t timeoutMs);

}  // namespace vyx::ui
