// Inside the window layer: the window record, the per-thread message queue and what a back end
// provides. Only the layer's own sources include this.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/window.h"

namespace vyx::platform {

namespace detail {

struct ThreadQueue;

// What a back end does for its windows. One object per back end, alive for the whole process.
class Backend {
public:
    virtual ~Backend() = default;
    // A paint of the window's contents: `screen` is the window's whole picture (red, green, blue,
    // rows from the top); `picture` is what paintPicture was handed (null for the background).
    struct Paint {
        const uint8_t* screen;
        WindowExtent size;
        const uint8_t* picture;
        int pictureWidth;
        int pictureHeight;
        bool erased;
    };
    virtual void present(WindowObject& window, const Paint& paint) = 0;
    virtual void resize(WindowObject& /*window*/, int /*width*/, int /*height*/) {}
    virtual MessageBoxResult messageBox(WindowObject* owner, const char* text,
                                        const char* caption) = 0;
    virtual void destroyed(WindowObject& /*window*/) {}

    // Back ends with native events register with their thread's queue as an event source.
    // Any thread: something is pending for the owner thread; make a wait in waitEvents return.
    virtual void wake() {}
    // Owner thread: handles the native events pending now; returns how many.
    virtual int pollEvents() { return 0; }
    // Owner thread: waits up to timeoutMs for a native event (or a wake); true when one came.
    virtual bool waitEvents(uint32_t /*timeoutMs*/) { return false; }
};

// A back end's own per-window data.
struct BackendState {
    virtual ~BackendState() = default;
};

// A message sent from another thread, living on the sender's stack until it is done or failed.
struct SentMessage {
    enum class State { Queued, Running, Done, Failed };
    WindowObject* target;
    Message message;
    WindowParam wParam;
    WindowParam lParam;
    WindowResult result = 0;
    State state = State::Queued;
    ThreadQueue* sender;  // notified when the state leaves Queued/Running
};

struct PostedItem {
    WindowObject* target;
    std::function<void(Window)> action;
};

// One per thread that owns windows or sends messages. Guarded by windowMutex().
struct ThreadQueue {
    std::thread::id thread;
    std::condition_variable changed;  // a message arrived, or a send of this thread finished
    std::deque<SentMessage*> sent;
    std::deque<PostedItem> posted;
    std::vector<WindowObject*> windows;
    std::vector<Backend*> sources;
    // While the thread is blocked in a send of its own: the kernel's token of that wait, ended by
    // whoever gives it something to do (its message handled or dropped, a message sent to it).
    WaitToken kernelWait = 0;
    // Wakes the thread wherever it waits. Called with windowMutex() held.
    void wake();
};

// The lock over all window records, queues and sent messages. Never held while a procedure or a
// back end's present/resize/messageBox runs.
std::mutex& windowMutex();
// The calling thread's queue (made on first use).
const std::shared_ptr<ThreadQueue>& currentQueue();

// Creates a window owned by the calling thread, sends it Create, and returns it.
Window createWindow(Backend& backend, std::unique_ptr<BackendState> state, int width, int height,
                    WindowProc proc);
// The live window record for a handle (kept alive while held), or null.
std::shared_ptr<WindowObject> findWindow(Window window);
std::shared_ptr<WindowObject> findWindowLocked(Window window);  // with windowMutex() held
// Calls the window's current procedure (owner thread).
WindowResult dispatch(Window window, Message message, WindowParam wParam, WindowParam lParam);
// Runs `action` on the owner thread at its next pump. Any thread.
bool postAction(Window window, std::function<void(Window)> action);
// Owner thread: takes a size the outside world gave the window (a user's or a host's resize):
// records it, delivers Size and invalidates with erasing. Nothing when the size is unchanged.
void externalResize(Window window, int width, int height);
// Registers an event source with the calling thread's queue (once), and takes it off again.
void addEventSource(Backend& backend);
void removeEventSource(Backend& backend);
// The headless back end; it also shows message boxes that have no owner window.
Backend& headlessBackend();

}  // namespace detail

struct WindowObject {
    detail::Backend* backend;
    std::unique_ptr<detail::BackendState> state;
    std::shared_ptr<detail::ThreadQueue> queue;
    WindowProc proc = nullptr;
    std::map<std::string, void*> properties;
    WindowExtent size;
    bool invalid = false;
    bool erase = false;
    bool closeRequested = false;
    std::vector<uint8_t> screen;  // red, green, blue, rows from the top; owner thread only
};

// The back end's own state of a window, or nullptr when the window belongs to another back end.
template <class State>
State* backendStateOf(const WindowObject& window, const detail::Backend& backend) {
    return window.backend == &backend ? static_cast<State*>(window.state.get()) : nullptr;
}

}  // namespace vyx::platform
