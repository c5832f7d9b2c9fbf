#include "plugin/display.h"

#include <algorithm>
#include <utility>

#include "plugin/embed_parameters.h"
#include "plugin/entry_points.h"
#include "plugin/instance.h"
#include "plugin/start_picture.h"

namespace vyx::plugin {

namespace {

using platform::Message;
using platform::Window;
using platform::WindowParam;
using platform::WindowResult;

WindowResult passOn(const PluginInstance& instance, Window window, Message message,
                    WindowParam wParam, WindowParam lParam) {
    return platform::callWindowProc(instance.previousWindowProc, window, message, wParam, lParam);
}

// "aspect": the window's height becomes its width / aspect, once, and again after each size
// change from outside. The size change made here reaches this procedure as Size (state 1 -> 2)
// before the state becomes -1; the next one from outside makes it 0, due again.
void correctAspect(PluginInstance& instance, Window window) {
    if (instance.aspectState != 0 || !(instance.settings.aspect > 0.0f)) return;
    instance.aspectState = 1;
    const int width = platform::clientSize(window).width;
    const auto height = aspectCorrectedHeight(width, instance.settings.aspect);
    const float aspect = std::exchange(instance.settings.aspect, 0.0f);
    if (height) platform::setWindowSize(window, width, std::clamp(*height, 0, MAX_WINDOW_HEIGHT));
    instance.settings.aspect = aspect;
    instance.aspectState = -1;
}

WindowResult paint(PluginInstance& instance, Window window, WindowParam wParam,
                   WindowParam lParam) {
    PlayerCore* core = instance.core.get();
    const uint8_t* picture = core ? core->shownPicture() : nullptr;
    if (!picture) {
        if (instance.settings.flags & FLAG_NO_START_PICTURE)
            passOn(instance, window, Message::Paint, wParam, lParam);
        else
            platform::paintPicture(window, startPicture(), START_PICTURE_SIDE, START_PICTURE_SIDE);
        return 0;
    }
    const PictureSize size = core->shownSize();
    // The whole window is painted, also when the player sent this paint rather than an invalid
    // region causing it.
    platform::invalidate(window, false);
    if (core->onPicturePaint()) {
        // The symbol goes into a copy: until the player has seen the pause it may still be
        // reading the shown picture (as the previous picture of the blend it is making).
        instance.symbolPicture.assign(picture, picture + size.bytes());
        drawPlaySymbol(instance.symbolPicture.data(), size.width, size.height);
        picture = instance.symbolPicture.data();
    }
    platform::paintPicture(window, picture, size.width, size.height);
    return 0;
}

}  // namespace

WindowResult pluginWindowProc(Window window, Message message, WindowParam wParam,
                              WindowParam lParam) {
    auto* instance = static_cast<PluginInstance*>(platform::getProperty(window, INSTANCE_PROPERTY));
    if (!instance) return platform::defaultWindowProc(window, message, wParam, lParam);

    if (instance->started == 0) {
        instance->started = 1;
        if (!startPlayer(*instance, window))
            platform::messageBox(window, "Cannot start player task.", "System Error");
    }
    correctAspect(*instance, window);

    if (message == NOT_A_MOVIE_MESSAGE && wParam == reinterpret_cast<WindowParam>(instance)) {
        NPN_Status(instance->npp, NOT_A_MOVIE_TEXT);
        return 0;
    }
    switch (message) {
        case Message::Size:
            ++instance->aspectState;
            return passOn(*instance, window, message, wParam, lParam);
        case Message::Paint:
            return paint(*instance, window, wParam, lParam);
        case Message::Destroy: {
            // The window goes away under the instance: it is no longer the instance's.
            const WindowResult result = passOn(*instance, window, message, wParam, lParam);
            detachWindow(*instance);
            return result;
        }
        case Message::LeftButtonDown:
            // Playing <-> paused; during a pre-roll that waits for it, the start.
            if (instance->core) {
                instance->core->click();
            } else {
                int32_t& word = instance->settings.controlWord;
                word = word != CONTROL_PLAYING ? CONTROL_PLAYING : CONTROL_PAUSED;
            }
            return 0;
        default:
            break;
    }
    return passOn(*instance, window, message, wParam, lParam);
}

}  // namespace vyx::plugin
