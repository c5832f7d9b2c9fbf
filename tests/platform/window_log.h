// A window procedure that writes down every message it gets, for the window layer's tests. The
// log is attached to the window as the property "log"; the procedure passes every message on to
// defaultWindowProc and returns 2 x wParam for User messages.
#pragma once

#include <thread>
#include <vector>

#include "platform/window.h"

namespace vyx::platform::testing {

struct LoggedMessage {
    Message message;
    WindowParam wParam;
    WindowParam lParam;
    std::thread::id thread;
    bool operator==(const LoggedMessage& other) const {
        return message == other.message && wParam == other.wParam && lParam == other.lParam;
    }
};

struct WindowLog {
    std::vector<LoggedMessage> messages;
    int count(Message message) const {
        int n = 0;
        for (const auto& logged : messages) n += logged.message == message;
        return n;
    }
};

inline WindowResult loggingProc(Window window, Message message, WindowParam wParam,
                                WindowParam lParam) {
    if (auto* log = static_cast<WindowLog*>(getProperty(window, "log")))
        log->messages.push_back({message, wParam, lParam, std::this_thread::get_id()});
    if (message == Message::User) return wParam * 2;
    return defaultWindowProc(window, message, wParam, lParam);
}

}  // namespace vyx::platform::testing
