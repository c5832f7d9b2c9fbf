/*
 * Backs windows with real SDL windows and ties SDL's event queue to the window layer's pump. The
 * first successful start fixes the SDL thread, and windows can be created only there. Native
 * events are looked up by SDL window id and passed on as messages, resizes or invalidations, while
 * finished paints are copied to the window's surface. Other threads reach a waiting owner through
 * a wake event pushed into SDL's queue. An event that ends a wait is held back and handled by the
 * next poll.
 */
#include "platform/window/sdl.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "platform/window/window_object.h"

namespace vyx::platform {

namespace {

struct SdlState final : detail::BackendState {
    SDL_Window* window = nullptr;
};

// Declared ahead because the back end's methods use it, while its definition needs backend(),
// which comes after the class.
SdlState* sdlState(const WindowObject& window);

class SdlBackend final : public detail::Backend {
public:
    // Starts SDL's video once, on the calling thread; true on that thread afterwards.
    bool start() {
        // Once started, a call from another thread gets false, which keeps window creation on the
        // SDL thread.
        if (started_) return thread_ == std::this_thread::get_id();
        // A failed start is remembered and not tried again.
        if (failed_) return false;
        // Keeps SDL from catching interrupt and terminate signals and turning them into quit
        // events. It has to be set before the video starts.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The window layer stretches every picture itself: the window surface is a plain copy
        // target, best served by the display's own shared memory rather than through OpenGL.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            failed_ = true;
            return false;
        }
        std::atexit(SDL_Quit);
        wakeEvent_ = SDL_RegisterEvents(1);
        thread_ = std::this_thread::get_id();
        started_ = true;
        return true;
    }

    // SDL's events name their window only by id, so this map is the way back to the layer's
    // handle.
    void add(Window window, SDL_Window* native) { windows_[SDL_GetWindowID(native)] = window; }

    void present(WindowObject& window, const Paint& paint) override {
        SDL_Window* native = sdlState(window)->window;
        // Fetched anew for every paint, because SDL invalidates a window's surface when the window
        // is resized.
        SDL_Surface* target = SDL_GetWindowSurface(native);
        if (!target || paint.size.width <= 0 || paint.size.height <= 0) return;
        // Wraps the pixels without copying them. Rows are tightly packed, so a 320 pixel row has a
        // pitch of 960 bytes. The cast only satisfies SDL's signature: the blit just reads from
        // this surface.
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint8_t*>(paint.screen), paint.size.width, paint.size.height, 24,
            paint.size.width * 3, SDL_PIXELFORMAT_RGB24);
        if (!source) return;
        // Converts from RGB24 to whatever pixel format the window's surface has.
        SDL_BlitSurface(source, nullptr, target, nullptr);
        // Frees only the wrapper; the pixels still belong to the paint.
        SDL_FreeSurface(source);
        SDL_UpdateWindowSurface(native);
    }

    void resize(WindowObject& window, int width, int height) override {
        SDL_SetWindowSize(sdlState(window)->window, width, height);
    }

    MessageBoxResult messageBox(WindowObject* owner, const char* text,
                                const char* caption) override {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text,
                                 owner ? sdlState(*owner)->window : nullptr);
        return MessageBoxResult::Ok;
    }

    void destroyed(WindowObject& window) override {
        SDL_Window* native = sdlState(window)->window;
        // The id must be read while the native window still exists, so the map entry goes first.
        windows_.erase(SDL_GetWindowID(native));
        SDL_DestroyWindow(native);
        // Without SDL windows the thread waits for its messages alone again.
        if (windows_.empty()) detail::removeEventSource(*this);
    }

    void wake() override {
        // One wake event in SDL's queue at a time is enough: it makes the owner pump, and the pump
        // handles everything that arrived until then.
        if (wakePending_.exchange(true, std::memory_order_acq_rel)) return;
        SDL_Event event{};
        event.type = wakeEvent_;
        // If the push did not succeed, the flag is taken back; left set, it would suppress every
        // later wake.
        if (SDL_PushEvent(&event) != 1) wakePending_.store(false, std::memory_order_release);
    }

    int pollEvents() override {
        int handled = 0;
        // The held event was taken from SDL's queue earlier than anything still in it, so it goes
        // first to keep the order.
        if (held_) {
            const SDL_Event event = *held_;
            // Cleared before translating, because a window procedure run from there may itself
            // pump or wait and would otherwise find the same event again.
            held_.reset();
            handled += translate(event);
        }
        SDL_Event event;
        while (SDL_PollEvent(&event)) handled += translate(event);
        return handled;
    }

    bool waitEvents(uint32_t timeoutMs) override {
        // Waiting again would overwrite the held event and lose it.
        if (held_) return true;
        // An event pushed by another thread (wake) ends the wait.
        SDL_Event event;
        // SDL takes the timeout as a signed int, so large values are capped: 3000000000 becomes
        // 2147483647 instead of turning negative. WAIT_FOREVER has its own call.
        const int got =
            timeoutMs == WAIT_FOREVER
                ? SDL_WaitEvent(&event)
                : SDL_WaitEventTimeout(&event, int(std::min<uint32_t>(timeoutMs, INT_MAX)));
        // The wait has already removed the event from SDL's queue, so it is stored for pollEvents
        // rather than dispatched during the wait.
        if (got) held_ = event;
        return got != 0;
    }

private:
    Window find(uint32_t id) const {
        const auto found = windows_.find(id);
        // Null covers events that were still queued when their window was destroyed; translate
        // ignores those.
        return found == windows_.end() ? nullptr : found->second;
    }

    // Delivers what an SDL event means to the window layer; 1 when it delivered something.
    int translate(const SDL_Event& event) {
        if (event.type == wakeEvent_) {
            // Cleared before the pump goes on to the messages, so that one arriving later pushes a
            // fresh wake event.
            wakePending_.store(false, std::memory_order_release);
            return 0;  // the pump that follows handles what the wake was for
        }
        switch (event.type) {
            case SDL_WINDOWEVENT: {
                const Window window = find(event.window.windowID);
                if (!window) return 0;
                switch (event.window.event) {
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        detail::externalResize(window, event.window.data1, event.window.data2);
                        break;
                    case SDL_WINDOWEVENT_EXPOSED:
                        // The contents only need drawing again, so no background erase is asked
                        // for.
                        invalidate(window, false);
                        break;
                    case SDL_WINDOWEVENT_SHOWN:
                        detail::dispatch(window, Message::Show, 0, 0);
                        break;
                    case SDL_WINDOWEVENT_CLOSE:
                        detail::dispatch(window, Message::Close, 0, 0);
                        break;
                    default:
                        return 0;
                }
                return 1;
            }
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.button != SDL_BUTTON_LEFT) return 0;
                if (const Window window = find(event.button.windowID)) {
                    detail::dispatch(window, Message::LeftButtonDown, event.button.x,
                                     event.button.y);
                    return 1;
                }
                return 0;
            case SDL_KEYDOWN:
                // Escape counts as a request to close the window that has the keyboard focus.
                if (event.key.keysym.sym != SDLK_ESCAPE) return 0;
                if (const Window window = find(event.key.windowID)) {
                    detail::dispatch(window, Message::Close, 0, 0);
                    return 1;
                }
                return 0;
            case SDL_QUIT: {
                // Handles are copied first because a procedure may destroy its window on Close,
                // which erases from windows_ and would break a loop running over the map.
                std::vector<Window> all;
                for (const auto& entry : windows_) all.push_back(entry.second);
                for (Window window : all) detail::dispatch(window, Message::Close, 0, 0);
                return all.empty() ? 0 : 1;
            }
            default:
                return 0;
        }
    }

    // Set once by start() on the SDL thread before any window exists; read afterwards.
    bool started_ = false;
    bool failed_ = false;
    std::thread::id thread_;
    uint32_t wakeEvent_ = 0;
    // Atomic because wake may run on any thread, while translate clears it on the SDL thread.
    std::atomic<bool> wakePending_{false};
    std::map<uint32_t, Window> windows_;  // SDL thread only
    std::optional<SDL_Event> held_;       // taken by waitEvents, handled by the next pollEvents
};

SdlBackend& backend() {
    static auto* sdl = new SdlBackend;
    return *sdl;
}

SdlState* sdlState(const WindowObject& window) {
    return backendStateOf<SdlState>(window, backend());
}

}  // namespace

bool sdlVideoAvailable() { return backend().start(); }

Window createSdlWindow(const SdlWindowOptions& options) {
    if (!backend().start()) return nullptr;
    const Uint32 flags = SDL_WINDOW_SHOWN | (options.resizable ? SDL_WINDOW_RESIZABLE : 0);
    // Width and height are raised to at least 1, so a zero or negative option still gives a valid
    // size.
    SDL_Window* native = SDL_CreateWindow(
        options.title ? options.title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
        std::max(options.width, 1), std::max(options.height, 1), flags);
    if (!native) return nullptr;
    int width = 0, height = 0;
    // The system may grant another size than the one asked for, so the layer is told the real one.
    SDL_GetWindowSize(native, &width, &height);
    auto state = std::make_unique<SdlState>();
    state->window = native;
    // Called for every window, whereas destroyed() removes the source only when the last one goes.
    detail::addEventSource(backend());
    const Window window =
        detail::createWindow(backend(), std::move(state), width, height, options.proc);
    // Until this entry exists, events for the new window find no handle and are dropped, so it
    // must be added before the thread next polls.
    backend().add(window, native);
    return window;
}

SDL_Window* sdlNativeWindow(Window window) {
    const auto object = detail::findWindow(window);
    const SdlState* state = object ? sdlState(*object) : nullptr;
    return state ? state->window : nullptr;
}

bool sdlReadPixel(Window window, int x, int y, uint8_t rgb[3]) {
    SDL_Window* native = sdlNativeWindow(window);
    SDL_Surface* surface = native ? SDL_GetWindowSurface(native) : nullptr;
    // Valid coordinates run from 0 to size - 1: on a surface 320 wide, x = 319 is the last one
    // accepted.
    if (!surface || x < 0 || y < 0 || x >= surface->w || y >= surface->h) return false;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    const int bytes = surface->format->BytesPerPixel;
    // Rows are pitch bytes apart, which may exceed width * bytes. With a pitch of 1280 and 4 bytes
    // per pixel, (10, 2) lies at 2 * 1280 + 10 * 4 = 2600.
    const uint8_t* at =
        static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * bytes;
    Uint32 pixel = 0;
    switch (bytes) {
        case 1:
            pixel = *at;
            break;
        case 2:
            pixel = *reinterpret_cast<const Uint16*>(at);
            break;
        case 3:
            // No integer type is three bytes wide, so the value is assembled by hand in the
            // machine's byte order, as the format's masks expect.
            pixel = SDL_BYTEORDER == SDL_LIL_ENDIAN ? at[0] | at[1] << 8 | at[2] << 16
                                                    : at[2] | at[1] << 8 | at[0] << 16;
            break;
        default:
            pixel = *reinterpret_cast<const Uint32*>(at);
            break;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    // Works on the copied value, so the surface can already be unlocked. The format supplies the
    // masks or palette that yield 8-bit components.
    SDL_GetRGB(pixel, surface->format, &rgb[0], &rgb[1], &rgb[2]);
    return true;
}

}  // namespace vyx::platform
