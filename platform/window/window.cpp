// The window layer's common part: window records, procedures, properties, the message queues of
// the threads and painting. Back ends add creation, presentation and native events.
#include "platform/window.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <utility>

#include "platform/window/window_object.h"

namespace vyx::platform {

using detail::currentQueue;
using detail::findWindow;
using detail::findWindowLocked;
using detail::SentMessage;
using detail::ThreadQueue;
using detail::windowMutex;

namespace {

using Lock = std::unique_lock<std::mutex>;
using SteadyClock = std::chrono::steady_clock;

// The background the default procedure paints: a light grey.
constexpr uint8_t BACKGROUND = 0xC0;

// Every live window, by handle. Guarded by windowMutex().
std::unordered_map<WindowObject*, std::shared_ptr<WindowObject>>& registry() {
    // Allocated once and not freed, so lookups still work while other static objects are being
    // destroyed at process exit.
    static auto* windows = new std::unordered_map<WindowObject*, std::shared_ptr<WindowObject>>;
    return *windows;
}

// Reads without the lock: the queue pointer and its thread id are set before the window enters the
// registry and are not changed afterwards.
bool ownedByCaller(const WindowObject& window) {
    return window.queue->thread == std::this_thread::get_id();
}

// Marks the window painted and takes its erase request.
bool beginPaint(WindowObject& window) {
    // Both flags change under one lock, so an invalidate from another thread falls wholly before
    // this paint or counts towards the next one.
    std::lock_guard lock(windowMutex());
    window.invalid = false;
    return std::exchange(window.erase, false);
}

// Handles the messages other threads sent to this thread's windows; returns how many.
int handleSentMessages(ThreadQueue& queue) {
    int handled = 0;
    Lock lock(windowMutex());
    // The queue is looked at afresh on each round, because the lock is dropped during the call:
    // new messages may arrive, and a procedure that sends a message itself may handle waiting ones
    // in a nested call.
    while (!queue.sent.empty()) {
        SentMessage* message = queue.sent.front();
        queue.sent.pop_front();
        // The message is now off the deque but still on the sender's stack. Running keeps the
        // sender from giving up at its deadline and returning while this thread uses it.
        message->state = SentMessage::State::Running;
        const bool alive = findWindowLocked(message->target) != nullptr;
        // The procedure will call functions that take this non-recursive mutex, so holding it here
        // would deadlock.
        lock.unlock();
        WindowResult result = 0;
        if (alive)
            result = detail::dispatch(message->target, message->message, message->wParam,
                                      message->lParam);
        lock.lock();
        message->result = result;
        // Failed means the window was gone before its procedure could run. A window destroyed
        // while handling the message still yields Done.
        message->state = alive ? SentMessage::State::Done : SentMessage::State::Failed;
        // The sender may return (and its message vanish) as soon as the lock is released.
        processKernel().endWaitOf(message->sender->kernelWait);
        message->sender->changed.notify_all();
        ++handled;
    }
    return handled;
}

// Call with windowMutex() held. An invalid window counts as pending, since the next pump owes it a
// Paint.
bool anythingPending(const ThreadQueue& queue) {
    if (!queue.sent.empty() || !queue.posted.empty()) return true;
    return std::any_of(queue.windows.begin(), queue.windows.end(),
                       [](const WindowObject* window) { return window->invalid; });
}

SteadyClock::time_point deadlineAfter(uint32_t timeoutMs) {
    // The maximum time point stands for no deadline: the clock does not reach it, so the callers'
    // "now >= deadline" tests stay false. Waits on a condition variable treat it separately or cap
    // it.
    if (timeoutMs == WAIT_FOREVER) return SteadyClock::time_point::max();
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

namespace detail {

void ThreadQueue::wake() {
    changed.notify_all();
    // A thread with event sources sleeps in a back end's waitEvents rather than on the condition
    // variable, so notifying alone would not reach it.
    for (Backend* source : sources) source->wake();
}

std::mutex& windowMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

const std::shared_ptr<ThreadQueue>& currentQueue() {
    // Windows share ownership of the queue, so it stays valid for other threads that reach it
    // through a window even after its own thread has ended.
    thread_local const std::shared_ptr<ThreadQueue> queue = [] {
        auto made = std::make_shared<ThreadQueue>();
        made->thread = std::this_thread::get_id();
        return made;
    }();
    return queue;
}

Window createWindow(Backend& backend, std::unique_ptr<BackendState> state, int width, int height,
                    WindowProc proc) {
    auto window = std::make_shared<WindowObject>();
    window->backend = &backend;
    window->state = std::move(state);
    window->queue = currentQueue();
    window->proc = proc ? proc : defaultWindowProc;
    // Negative sizes become 0, which gives an empty screen buffer.
    window->size = {std::max(width, 0), std::max(height, 0)};
    // The width is widened to size_t first so the product is not computed in int. A 320 by 240
    // window takes 320 * 240 * 3 = 230400 bytes.
    window->screen.assign(size_t(window->size.width) * window->size.height * 3, BACKGROUND);
    {
        std::lock_guard lock(windowMutex());
        registry().emplace(window.get(), window);
        window->queue->windows.push_back(window.get());
    }
    // The window must already be registered here, because dispatch finds the procedure through the
    // registry. The lock is released so the procedure can call back into this layer.
    dispatch(window.get(), Message::Create, 0, 0);
    return window.get();
}

std::shared_ptr<WindowObject> findWindowLocked(Window window) {
    // The handle serves only as a key and is not dereferenced, so looking up the handle of a
    // destroyed window is a plain miss.
    auto found = registry().find(window);
    return found == registry().end() ? nullptr : found->second;
}

std::shared_ptr<WindowObject> findWindow(Window window) {
    std::lock_guard lock(windowMutex());
    return findWindowLocked(window);
}

WindowResult dispatch(Window window, Message message, WindowParam wParam, WindowParam lParam) {
    const auto object = findWindow(window);  // keeps the record alive during the call
    if (!object) return 0;
    WindowProc proc;
    {
        std::lock_guard lock(windowMutex());
        // The procedure is copied under the lock and called outside it. If it replaces itself with
        // setWindowProc, the running call finishes and the next message goes to the new one.
        proc = object->proc;
    }
    return callWindowProc(proc, window, message, wParam, lParam);
}

bool postAction(Window window, std::function<void(Window)> action) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    if (!object) return false;
    // The item joins the queue under the same lock as the lookup, so destroyWindow cannot slip in
    // between and leave an item behind for a dead window.
    object->queue->posted.push_back({window, std::move(action)});
    object->queue->wake();
    return true;
}

void externalResize(Window window, int width, int height) {
    const auto object = findWindow(window);
    if (!object) return;
    width = std::max(width, 0);
    height = std::max(height, 0);
    {
        std::lock_guard lock(windowMutex());
        // A back end that reports back a size setWindowSize has just recorded ends here, without a
        // second Size or a repaint.
        if (object->size == WindowExtent{width, height}) return;
        object->size = {width, height};
        object->screen.assign(size_t(width) * height * 3, BACKGROUND);
    }
    // Size comes before the invalidation, so the procedure knows the new extent by the time the
    // Paint arrives.
    dispatch(window, Message::Size, width, height);
    invalidate(window, true);
}

void addEventSource(Backend& backend) {
    std::lock_guard lock(windowMutex());
    auto& sources = currentQueue()->sources;
    // A source listed twice would be polled twice in each pump and waited for twice in
    // waitMessage.
    if (std::find(sources.begin(), sources.end(), &backend) == sources.end())
        sources.push_back(&backend);
}

void removeEventSource(Backend& backend) {
    std::lock_guard lock(windowMutex());
    std::erase(currentQueue()->sources, &backend);
}

}  // namespace detail

// ---- Window procedures ----

WindowResult defaultWindowProc(Window window, Message message, WindowParam, WindowParam) {
    const auto object = findWindow(window);
    if (!object) return 0;
    switch (message) {
        case Message::Paint: {
            // Validates the window first. An invalidate that arrives while the background is being
            // drawn is kept for the next Paint.
            const bool erased = beginPaint(*object);
            WindowExtent size;
            {
                std::lock_guard lock(windowMutex());
                std::fill(object->screen.begin(), object->screen.end(), BACKGROUND);
                size = object->size;
            }
            // Runs without the lock, as back ends require. The screen pointer stays valid because
            // only the owner thread, which is this one, resizes the buffer.
            object->backend->present(*object, {object->screen.data(), size, nullptr, 0, 0, erased});
            return 0;
        }
        case Message::Close: {
            std::lock_guard lock(windowMutex());
            // Close only records the wish. The window lives on until its owner sees closeRequested
            // and calls destroyWindow.
            object->closeRequested = true;
            return 0;
        }
        default:
            return 0;
    }
}

WindowProc setWindowProc(Window window, WindowProc proc) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    if (!object) return nullptr;
    // Returns the replaced procedure so that the new one can pass messages on through
    // callWindowProc, as pluginWindowProc does. A null procedure is stored as it is, and messages
    // then yield 0.
    return std::exchange(object->proc, proc);
}

WindowProc windowProc(Window window) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    return object ? object->proc : nullptr;
}

WindowResult callWindowProc(WindowProc proc, Window window, Message message, WindowParam wParam,
                            WindowParam lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

// ---- Properties ----

bool setProperty(Window window, const char* name, void* value) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    if (!object || !name) return false;
    // Replaces an earlier value of the same name. The layer stores the bare pointer and does not
    // free what it points to, neither on replacement nor on removal or destruction.
    object->properties[name] = value;
    return true;
}

void* getProperty(Window window, const char* name) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    if (!object || !name) return nullptr;
    const auto found = object->properties.find(name);
    // A property stored as null cannot be told apart from one that is not set.
    return found == object->properties.end() ? nullptr : found->second;
}

void* removeProperty(Window window, const char* name) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    if (!object || !name) return nullptr;
    const auto found = object->properties.find(name);
    if (found == object->properties.end()) return nullptr;
    void* value = found->second;
    object->properties.erase(found);
    return value;
}

// ---- Painting ----

void invalidate(Window window, bool erase) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    if (!object) return;
    object->invalid = true;
    // Erase requests add up until a paint takes them: invalidating with true and then with false
    // still erases.
    object->erase = object->erase || erase;
    // Wakes the owner out of waitMessage, which then reports the pending paint.
    object->queue->wake();
}

void update(Window window) {
    const auto object = findWindow(window);
    if (!object || !ownedByCaller(*object)) return;
    {
        std::lock_guard lock(windowMutex());
        if (!object->invalid) return;
        // Cleared before the call, so an invalidate made inside the procedure asks for another
        // Paint. The erase flag is left for beginPaint to take.
        object->invalid = false;
    }
    detail::dispatch(window, Message::Paint, 0, 0);
}

void stretchPicture(const uint8_t* picture, int w, int h, uint8_t* out, int windowWidth,
                    int windowHeight) {
    // With nothing to show or nowhere to show it, the output keeps its contents.
    if (!picture || w <= 0 || h <= 0 || windowWidth <= 0 || windowHeight <= 0) return;
    // Source columns are the same for every row, so they are worked out once. A picture 2 wide in
    // a window 4 wide maps columns 0 to 3 to 0, 0, 1, 1, giving byte offsets 0, 0, 3, 3. The
    // 64-bit product avoids int overflow.
    std::vector<size_t> columnOffsets(windowWidth);
    for (int x = 0; x < windowWidth; ++x)
        columnOffsets[x] = size_t(int64_t(x) * w / windowWidth) * 3;
    const size_t rowBytes = size_t(w) * 3;
    for (int y = 0; y < windowHeight; ++y) {
        const int rowFromTop = int(int64_t(y) * h / windowHeight);
        // Picture rows are stored from the bottom up without padding, and the output runs from the
        // top. With h = 2 and a window 4 high, output rows 0 and 1 read stored row 1, and rows 2
        // and 3 read stored row 0.
        const uint8_t* row = picture + size_t(h - 1 - rowFromTop) * rowBytes;
        for (int x = 0; x < windowWidth; ++x, out += 3) {
            const uint8_t* pixel = row + columnOffsets[x];
            // The picture holds blue, green, red; the screen holds red, green, blue.
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
        }
    }
}

void paintPicture(Window window, const uint8_t* picture, int w, int h) {
    const auto object = findWindow(window);
    if (!object || !ownedByCaller(*object)) return;
    // Validates the window even when called outside a Paint message, so a picture painted directly
    // also settles a pending paint.
    const bool erased = beginPaint(*object);
    WindowExtent size;
    {
        // Only the owner thread writes the screen; the lock keeps windowContents' readers off.
        std::lock_guard lock(windowMutex());
        size = object->size;
        // A valid picture covers each pixel anyway. The fill matters when stretchPicture has
        // nothing to draw and would leave the old contents standing.
        if (erased) std::fill(object->screen.begin(), object->screen.end(), BACKGROUND);
        stretchPicture(picture, w, h, object->screen.data(), size.width, size.height);
    }
    object->backend->present(*object, {object->screen.data(), size, picture, w, h, erased});
}

std::vector<uint8_t> windowContents(Window window) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    // Copied under the lock, so the caller holds a complete picture that later paints do not
    // touch.
    return object ? object->screen : std::vector<uint8_t>{};
}

// ---- Size ----

WindowExtent clientSize(Window window) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    return object ? object->size : WindowExtent{};
}

WindowExtent windowSize(Window window) { return clientSize(window); }

bool setWindowSize(Window window, int width, int height) {
    const auto object = findWindow(window);
    if (!object || !ownedByCaller(*object)) return false;
    width = std::max(width, 0);
    height = std::max(height, 0);
    {
        std::lock_guard lock(windowMutex());
        // Only the recording depends on a change. The back end call and Size below happen even
        // when the size stays the same.
        if (object->size != WindowExtent{width, height}) {
            object->size = {width, height};
            object->screen.resize(size_t(width) * height * 3, BACKGROUND);
        }
    }
    // The new size is recorded before the back end hears of it, so if the native resize comes back
    // through externalResize it is recognised as unchanged.
    object->backend->resize(*object, width, height);
    // Delivered before this function returns. The plugin's correctAspect relies on that: its state
    // must go from 1 to 2 inside the call, before it is set to -1.
    detail::dispatch(window, Message::Size, width, height);
    return true;
}

// ---- Messages ----

SendStatus sendMessage(Window window, Message message, WindowParam wParam, WindowParam lParam,
                       WindowResult* result, uint32_t timeoutMs) {
    ThreadQueue& own = *currentQueue();
    Lock lock(windowMutex());
    const auto target = findWindowLocked(window);
    if (!target) return SendStatus::NoWindow;
    // A window of the calling thread is served by a direct call, and the timeout plays no part.
    // Queueing would make the thread wait for itself.
    if (target->queue.get() == &own) {
        lock.unlock();
        const WindowResult handled = detail::dispatch(window, message, wParam, lParam);
        if (result) *result = handled;
        return SendStatus::Handled;
    }

    // Other threads hold a pointer to this local, so the function may return only once the message
    // is off the owner's deque and no longer Running: after Done or Failed, or after withdrawing
    // it below.
    SentMessage sent{window, message, wParam, lParam, 0, SentMessage::State::Queued, &own};
    ThreadQueue& owner = *target->queue;
    owner.sent.push_back(&sent);
    Kernel& kernel = processKernel();
    kernel.endWaitOf(owner.kernelWait);  // an owner blocked in a send of its own serves this one
    owner.wake();
    const auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        // The outcome is tested before the deadline, so a message finished just in time is not
        // reported as timed out.
        if (sent.state == SentMessage::State::Done) {
            if (result) *result = sent.result;
            return SendStatus::Handled;
        }
        if (sent.state == SentMessage::State::Failed) return SendStatus::NoWindow;
        if (!own.sent.empty()) {
            // Somebody waits for this thread in turn: serve them, or both would wait forever.
            lock.unlock();
            handleSentMessages(own);
            lock.lock();
            continue;
        }
        // With a timeout of 0 the deadline has passed on the first round, so the message is
        // withdrawn at once unless this thread first has messages of its own to serve.
        if (sent.state == SentMessage::State::Queued && SteadyClock::now() >= deadline) {
            // Queued, seen under the lock, means the message is still on the deque. Erasing it
            // under the same lock keeps the owner from picking up a pointer into a finished stack
            // frame.
            owner.sent.erase(std::find(owner.sent.begin(), owner.sent.end(), &sent));
            return SendStatus::TimedOut;
        }
        // A message being handled is waited for to its end, whatever the deadline. The kernel
        // counts the thread as idle meanwhile, until whoever wakes it, or the thread itself once
        // awake, ends the wait.
        own.kernelWait = kernel.beginWait();
        if (sent.state == SentMessage::State::Running || deadline == SteadyClock::time_point::max())
            own.changed.wait(lock);
        else
            own.changed.wait_until(lock, deadline);
        // Runs with the lock held again, so other threads do not see the token of a wait that is
        // over. The loop then checks the state anew, which also covers spurious wakeups.
        kernel.endWait(std::exchange(own.kernelWait, 0));
    }
}

bool postMessage(Window window, Message message, WindowParam wParam, WindowParam lParam) {
    // The message values are captured by copy, since the sender has moved on when the owner runs
    // this. The procedure's result is dropped.
    return detail::postAction(window, [message, wParam, lParam](Window target) {
        detail::dispatch(target, message, wParam, lParam);
    });
}

int pumpMessages() {
    ThreadQueue& queue = *currentQueue();
    int handled = handleSentMessages(queue);

    std::vector<detail::Backend*> sources;
    {
        std::lock_guard lock(windowMutex());
        // Works on a copy: pollEvents may run procedures that add or remove sources, and it must
        // be called without the lock.
        sources = queue.sources;
    }
    for (detail::Backend* source : sources) handled += source->pollEvents();

    for (;;) {
        // Serving sent messages before each posted item keeps blocked senders from waiting for the
        // whole posted queue.
        handled += handleSentMessages(queue);
        detail::PostedItem item;
        {
            std::lock_guard lock(windowMutex());
            // The loop runs until the queue is empty, so items posted by an action are handled in
            // this same pump.
            if (queue.posted.empty()) break;
            item = std::move(queue.posted.front());
            queue.posted.pop_front();
            if (!findWindowLocked(item.target)) continue;  // destroyed meanwhile
        }
        item.action(item.target);
        ++handled;
    }

    // One Paint for each window that is invalid now (a procedure that does not validate its
    // window gets its next Paint at the next pump, not in an endless loop here).
    std::vector<Window> toPaint;
    {
        std::lock_guard lock(windowMutex());
        for (WindowObject* window : queue.windows)
            if (window->invalid) toPaint.push_back(window);
    }
    for (Window window : toPaint) {
        handled += handleSentMessages(queue);
        {
            std::lock_guard lock(windowMutex());
            const auto object = findWindowLocked(window);
            // Checked again because an earlier procedure in this loop may have destroyed the
            // window or painted it through update.
            if (!object || !object->invalid) continue;
            object->invalid = false;
        }
        detail::dispatch(window, Message::Paint, 0, 0);
        ++handled;
    }
    return handled;
}

bool waitMessage(uint32_t timeoutMs) {
    ThreadQueue& queue = *currentQueue();
    const auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        // Handling a sent message ends the wait even if nothing is left to pump, so the caller can
        // look again at whatever the message changed.
        if (handleSentMessages(queue) > 0) return true;
        std::vector<detail::Backend*> sources;
        {
            Lock lock(windowMutex());
            // Checked under the same lock the wait below releases, so a message queued in between
            // cannot go unnoticed.
            if (anythingPending(queue)) return true;
            sources = queue.sources;
            if (sources.empty()) {
                if (deadline == SteadyClock::time_point::max())
                    queue.changed.wait(lock);
                else if (queue.changed.wait_until(lock, deadline) == std::cv_status::timeout)
                    return anythingPending(queue);
                continue;
            }
        }
        // Native events wake the thread through its event source, and so do messages from other
        // threads (ThreadQueue::wake).
        const auto now = SteadyClock::now();
        // Tested after the pending check, so with event sources a timeout of 0 acts as a poll.
        if (now >= deadline) return false;
        // Rounded up: 0.4 ms left becomes 1 ms, whereas rounding down would give 0 and spin until
        // the deadline.
        const uint32_t left =
            deadline == SteadyClock::time_point::max()
                ? WAIT_FOREVER
                : uint32_t(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        bool native = false;
        // The call stands left of the "or" so that each source is asked, even after one has
        // reported an event.
        for (detail::Backend* source : sources) native = source->waitEvents(left) || native;
        if (native) return true;
    }
}

bool waitHandlingSentMessages(const std::function<bool()>& done, uint32_t timeoutMs) {
    ThreadQueue& queue = *currentQueue();
    const auto deadline = deadlineAfter(timeoutMs);
    for (;;) {
        handleSentMessages(queue);
        // Tested after the messages, which may be what makes it true, and before the deadline, so
        // a timeout of 0 still gets one check. It runs without the lock.
        if (done()) return true;
        const auto now = SteadyClock::now();
        if (now >= deadline) return false;
        Lock lock(windowMutex());
        // The condition may come true without anyone notifying this queue, so the sleep lasts at
        // most about 1 ms before it is tested again.
        if (queue.sent.empty())
            queue.changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(1)));
    }
}

// ---- Window life ----

bool isWindow(Window window) { return findWindow(window) != nullptr; }

bool closeRequested(Window window) {
    std::lock_guard lock(windowMutex());
    const auto object = findWindowLocked(window);
    return object && object->closeRequested;
}

bool destroyWindow(Window window) {
    auto object = findWindow(window);
    if (!object || !ownedByCaller(*object)) return false;
    // Sent while the window is still registered, so the procedure can read its properties;
    // pluginWindowProc finds its instance that way.
    detail::dispatch(window, Message::Destroy, 0, 0);
    {
        std::lock_guard lock(windowMutex());
        if (!registry().erase(window)) return false;  // destroyed by its own Destroy handling
        ThreadQueue& queue = *object->queue;
        std::erase(queue.windows, window);
        // Senders still queued for this window would wait for an answer that cannot come. They are
        // marked Failed and woken, and their sendMessage returns NoWindow.
        std::erase_if(queue.sent, [&](SentMessage* sent) {
            if (sent->target != window) return false;
            sent->state = SentMessage::State::Failed;
            processKernel().endWaitOf(sent->sender->kernelWait);
            sent->sender->changed.notify_all();
            return true;
        });
        std::erase_if(queue.posted,
                      [&](const detail::PostedItem& item) { return item.target == window; });
    }
    // The local shared pointer keeps the record and its back end state alive through this call,
    // although the registry has let go of them.
    object->backend->destroyed(*object);
    return true;
}

// ---- Message boxes ----

MessageBoxResult messageBox(Window owner, const char* text, const char* caption) {
    const auto object = findWindow(owner);
    // A null or dead owner is not an error: the box then goes to the headless back end, with a
    // null owner.
    detail::Backend& backend = object ? *object->backend : detail::headlessBackend();
    return backend.messageBox(object.get(), text ? text : "", caption ? caption : "");
}

}  // namespace vyx::platform
