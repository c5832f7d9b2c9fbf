// The window layer: windows with window procedures, subclassing, named properties, paint, size and
// click messages, synchronous messages from other threads, message boxes and the picture painter.
//
// Threads. Every window belongs to the thread that created it (its owner). Its window procedure
// runs only on the owner thread: for messages the owner sends itself, for messages other threads
// send (sendMessage waits until the owner has handled them), for posted messages and native events
// (pumpMessages), and for paints of invalid windows. The owner thread handles messages that other
// threads sent only when it pumps (pumpMessages), waits (waitMessage, waitHandlingSentMessages) or
// waits in a send of its own; a thread that waits for another thread that may be sending to its
// windows waits with waitHandlingSentMessages, never with a plain join.
//
// Back ends: platform/window/headless.h (windows in memory, paints recorded, events injected) and
// platform/window/sdl.h (real windows). Everything below works on windows of either.
//
// The dialogs of tavpack's window and tavinst (platform/ui) are a stack apart, with their own
// message boxes and calls into their window thread: this layer is what the plug-in links, loaded
// into a host's process beside whatever toolkit the host runs, so it keeps to SDL2 and to its own
// queues, whose waits the virtual kernel sees (a headless run stays in lockstep); the dialogs run
// FLTK's loop on one window thread and need button sets, file dialogs and boxes that close by
// themselves, which the plug-in never shows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vyx::platform {

struct WindowObject;
using Window = WindowObject*;  // null is no window
using WindowParam = intptr_t;
using WindowResult = intptr_t;

enum class Message : uint32_t {
    Create = 1,          // the window was created (to its first procedure)
    Destroy = 2,         // the window is being destroyed
    Close = 3,           // the user asks to close the window; the default procedure notes it
    Show = 4,            // the window became visible
    Size = 5,            // the size changed: wParam width, lParam height
    Paint = 6,           // the window is to be painted
    LeftButtonDown = 7,  // a click: wParam x, lParam y (from the top left corner)
    User = 0x400,        // first number free for a program's own messages
};

using WindowProc = WindowResult (*)(Window window, Message message, WindowParam wParam,
                                    WindowParam lParam);

struct WindowExtent {
    int width = 0;
    int height = 0;
    bool operator==(const WindowExtent&) const = default;
};

// Waits that never time out.
inline constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// ---- Window procedures ----

// The procedure every window starts with unless its creator gives another: paints the background,
// notes Close requests (closeRequested), returns 0 for everything.
WindowResult defaultWindowProc(Window window, Message message, WindowParam wParam,
                               WindowParam lParam);
// Installs `proc` and returns the procedure it replaces (null for no window).
WindowProc setWindowProc(Window window, WindowProc proc);
WindowProc windowProc(Window window);
// Calls `proc` with the message (the way a subclassing procedure passes messages on); 0 for a null
// procedure.
WindowResult callWindowProc(WindowProc proc, Window window, Message message, WindowParam wParam,
                            WindowParam lParam);

// ---- Properties: named pointers attached to a window ----

bool setProperty(Window window, const char* name, void* value);
void* getProperty(Window window, const char* name);     // null when not set
void* removeProperty(Window window, const char* name);  // the value it had, null when none

// ---- Painting ----

// Marks the whole window as to be painted; `erase` also clears the background before the paint.
// Any thread. The owner's next pump delivers one Paint message.
void invalidate(Window window, bool erase);
// Owner thread: delivers the pending Paint now, synchronously (nothing when the window is valid).
void update(Window window);
// Paints `picture` (bottom-up rows of 3 * w bytes, blue, green, red) stretched over the whole
// window with nearest-neighbour sampling; also marks the window as painted. Owner thread, normally
// from the procedure's Paint. Counts as a paint of the window for the back end (shown or recorded).
void paintPicture(Window window, const uint8_t* picture, int w, int h);
// The stretch paintPicture makes: window pixel (x, y), y counted from the top, takes the picture
// pixel at column x * w / windowWidth and at row y * h / windowHeight counted from the picture's
// top (both rounded down), which is memory row h - 1 - that, since the rows are bottom-up. Writes
// windowWidth x windowHeight pixels of red, green, blue, rows from the top.
void stretchPicture(const uint8_t* picture, int w, int h, uint8_t* out, int windowWidth,
                    int windowHeight);
// What the window shows as this layer last drew it: red, green, blue, rows from the top,
// windowSize() pixels (the background colour where nothing was painted yet).
std::vector<uint8_t> windowContents(Window window);

// ---- Size ----

WindowExtent clientSize(Window window);
WindowExtent windowSize(Window window);  // the same as clientSize: windows have no frame
// Owner thread: changes the size, keeping position and stacking, without invalidating, and
// delivers Size at once. False for no window or a call from another thread.
bool setWindowSize(Window window, int width, int height);

// ---- Messages ----

enum class SendStatus {
    Handled,   // the procedure handled it; its result is given back
    NoWindow,  // no such window, or it was destroyed before the message was handled
    TimedOut,  // not handled within the time given; the message was withdrawn unhandled
};

// Sends a message and waits until the window's procedure has handled it. From the owner thread the
// procedure is called directly. From another thread the message waits for the owner thread to pump;
// while the sender waits it handles messages sent to its own windows. After `timeoutMs` (real time)
// a message not yet being handled is withdrawn; one being handled is always waited for, so the
// procedure never works on the sender's data after the send returned. A window destroyed before
// handling the message makes the send return NoWindow.
SendStatus sendMessage(Window window, Message message, WindowParam wParam, WindowParam lParam,
                       WindowResult* result = nullptr, uint32_t timeoutMs = WAIT_FOREVER);
// Queues a message for the owner thread's next pump and returns at once. Any thread.
bool postMessage(Window window, Message message, WindowParam wParam, WindowParam lParam);

// Owner thread: handles everything pending for this thread's windows, without waiting: messages
// sent by other threads, posted messages and native events, then one Paint for each invalid window.
// Returns the number of things handled.
int pumpMessages();
// Waits until something is pending for this thread's windows (or `timeoutMs` passed); handles
// only messages sent by other threads. True when something is pending or a sent message was
// handled.
bool waitMessage(uint32_t timeoutMs);
// Waits until `done` returns true, handling messages sent to this thread's windows meanwhile (and
// nothing else): the way to wait for a thread that may be blocked sending to them. `done` is
// tested after each handled message and at least every millisecond. False after `timeoutMs`.
bool waitHandlingSentMessages(const std::function<bool()>& done, uint32_t timeoutMs);

// ---- Window life ----

bool isWindow(Window window);
// True once the window's procedure passed a Close message to defaultWindowProc.
bool closeRequested(Window window);
// Owner thread: delivers Destroy, then ends the window: pending sends to it return NoWindow, posted
// messages to it are dropped, its handle becomes invalid. False for no window or another thread.
bool destroyWindow(Window window);

// ---- Message boxes ----

enum class MessageBoxResult { Ok = 1 };
// A modal box with `text`, `caption` and an OK button, owned by `owner` (may be null), shown by the
// owner's back end; without an owner it is recorded like a headless one.
MessageBoxResult messageBox(Window owner, const char* text, const char* caption);

}  // namespace vyx::platform
