/*
 * Gives windows that live only in memory, so a program can be driven and inspected without a
 * display. Paints and message boxes coming from the window layer are turned into records, paints
 * in the window's own state and boxes in the one shared back end, and readers get copies of them
 * under the same window lock the writers take. Injected events go the other way: they are queued,
 * and take effect when the owner thread pumps.
 */
#include "platform/window/headless.h"

#include "platform/window/window_object.h"

namespace vyx::platform {

namespace {

struct HeadlessState final : detail::BackendState {
    // Not owned: each paint reads it, so a clock given by the caller must outlive the window.
    Clock* clock;
    std::vector<PaintRecord> paints;  // guarded by windowMutex()
};

class HeadlessBackend final : public detail::Backend {
public:
    // The window lock is not held on entry, so the record, with its copy of the picture, is
    // finished first and the lock covers just the append. A null picture marks a background paint
    // and leaves the record's pixels empty.
    void present(WindowObject& window, const Paint& paint) override {
        auto& state = static_cast<HeadlessState&>(*window.state);
        PaintRecord record;
        record.background = paint.picture == nullptr;
        if (paint.picture)
            record.picture.assign(paint.picture, paint.picture + size_t(paint.pictureWidth) *
                                                                     paint.pictureHeight * 3);
        record.pictureWidth = paint.pictureWidth;
        record.pictureHeight = paint.pictureHeight;
        record.windowSize = paint.size;
        record.time = state.clock->tickCount();
        record.erased = paint.erased;
        std::lock_guard lock(detail::windowMutex());
        state.paints.push_back(std::move(record));
    }

    MessageBoxResult messageBox(WindowObject* owner, const char* text,
                                const char* caption) override {
        std::lock_guard lock(detail::windowMutex());
        boxes.push_back({owner, text, caption});
        return MessageBoxResult::Ok;
    }

    std::vector<MessageBoxRecord> boxes;  // guarded by windowMutex()
};

HeadlessBackend& backend() {
    // Never deleted, so it outlives every window; its address is also what tells headless windows
    // from those of other back ends.
    static auto* headless = new HeadlessBackend;
    return *headless;
}

// Null for a window of another back end, whose state must not be cast to HeadlessState.
HeadlessState* headlessState(const WindowObject& window) {
    return backendStateOf<HeadlessState>(window, backend());
}

}  // namespace

detail::Backend& detail::headlessBackend() { return backend(); }

int sentMessagesWaiting() {
    std::lock_guard lock(detail::windowMutex());
    return int(detail::currentQueue()->sent.size());
}

Window createHeadlessWindow(const HeadlessWindowOptions& options) {
    auto state = std::make_unique<HeadlessState>();
    state->clock = options.clock ? options.clock : &systemClock();
    return detail::createWindow(backend(), std::move(state), options.width, options.height,
                                options.proc);
}

std::vector<PaintRecord> recordedPaints(Window window) {
    std::lock_guard lock(detail::windowMutex());
    // The locked variant is needed because the mutex is already held here and is not recursive.
    const auto object = detail::findWindowLocked(window);
    HeadlessState* state = object ? headlessState(*object) : nullptr;
    return state ? state->paints : std::vector<PaintRecord>{};
}

void clearRecordedPaints(Window window) {
    std::lock_guard lock(detail::windowMutex());
    const auto object = detail::findWindowLocked(window);
    if (HeadlessState* state = object ? headlessState(*object) : nullptr) state->paints.clear();
}

std::vector<MessageBoxRecord> recordedMessageBoxes() {
    std::lock_guard lock(detail::windowMutex());
    return backend().boxes;
}

void clearRecordedMessageBoxes() {
    std::lock_guard lock(detail::windowMutex());
    backend().boxes.clear();
}

bool injectClick(Window window, int x, int y) {
    return postMessage(window, Message::LeftButtonDown, x, y);
}

bool injectResize(Window window, int width, int height) {
    // Posted as an action rather than as a bare Size message, because the recorded size has to
    // change too, and that must happen on the owner thread.
    return detail::postAction(
        window, [width, height](Window target) { detail::externalResize(target, width, height); });
}

bool injectClose(Window window) { return postMessage(window, Message::Close, 0, 0); }

}  // namespace vyx::platform
