// The plug-in window: the window procedure that subclasses the window the browser gives an
// instance (player start, aspect correction, painting, click to pause).
#pragma once

#include <cstdint>

#include "platform/window.h"
#include "plugin/start_picture.h"

namespace vyx::plugin {

// Posted by the player thread to the plug-in window when the stream turned out not to be a movie
// (wParam: the instance); the window procedure shows NOT_A_MOVIE_TEXT in the status line.
constexpr platform::Message NOT_A_MOVIE_MESSAGE =
    platform::Message(uint32_t(platform::Message::User) + 1);

// The tallest window the aspect correction makes: 1 / aspect of a tiny aspect is clamped to it.
constexpr int MAX_WINDOW_HEIGHT = 32767;

// The procedure NPP_SetWindow installs on the plug-in window. It finds its instance through the
// window property INSTANCE_PROPERTY; every message it does not handle goes on to the procedure
// it replaced.
platform::WindowResult pluginWindowProc(platform::Window window, platform::Message message,
                                        platform::WindowParam wParam, platform::WindowParam lParam);

}  // namespace vyx::plugin
