#include "plugin/instance.h"

#include <new>
#include <utility>

#include "plugin/display.h"
#include "plugin/outputs.h"
#include "plugin/player_thread.h"
#include "plugin/stream_parser_source.h"

namespace vyx::plugin {

namespace {

// The player thread's body: runs the core until it finishes, carrying out its paints (sent to
// the plug-in window, synchronously), its side chunks and its pauses on the process's outputs.
void runPlayerThread(PluginInstance& instance, PlayerCore& core, bool noSound, bool noMidi) {
    PlayerHooks hooks;
    hooks.paint = [&instance](uint8_t*, int, int) {
        if (platform::Window window = instance.paintWindow.load(std::memory_order_acquire))
            platform::sendMessage(window, platform::Message::Paint, 0, 0);
    };
    const void* self = &instance;
    hooks.sideChunk = [&core, noSound, noMidi, self](int tag, const uint8_t* payload,
                                                     uint32_t length) {
        // The sound and the music may wait for room in their outputs, which free themselves.
        const platform::OutputWork work;
        pluginOutputs().sideChunk({tag, payload, length, &core, noSound, noMidi, self});
    };
    hooks.pauseSound = [self] { pluginOutputs().pauseWave(self); };
    hooks.resumeSound = [self] { pluginOutputs().resumeWave(self); };
    if (runPlayer(core, platform::processKernel(), hooks) != FinishReason::NotAMovie) return;
    // Browser services belong to the browser's thread: the window procedure shows the status.
    if (platform::Window window = instance.paintWindow.load(std::memory_order_acquire))
        platform::postMessage(window, NOT_A_MOVIE_MESSAGE,
                              reinterpret_cast<platform::WindowParam>(&instance), 0);
}

}  // namespace

bool startPlayer(PluginInstance& instance, platform::Window window) {
    // Source and core stay in local pointers until both exist, so a failed allocation leaves the
    // instance unchanged.
    std::unique_ptr<PictureSource> source(
        new (std::nothrow) StreamParserSource(instance.parser, &instance.streamEnded));
    if (!source) return false;
    std::unique_ptr<PlayerCore> core(
        new (std::nothrow) PlayerCore(*source, instance.settings, instance.parser.stream().size()));
    if (!core) return false;
    // Set before the thread starts, so that its first paint already finds the window.
    instance.paintWindow.store(window, std::memory_order_release);
    instance.source = std::move(source);
    instance.core = std::move(core);
    PluginInstance* self = &instance;
    PlayerCore* player = instance.core.get();
    // Copied into the thread's function, so it does not read the settings for them.
    const bool noSound = instance.settings.noSound != 0, noMidi = instance.settings.noMidi != 0;
    instance.thread = platform::processKernel().startThread(
        [self, player, noSound, noMidi] { runPlayerThread(*self, *player, noSound, noMidi); });
    if (instance.thread) return true;
    // The core was built over the source, so it is destroyed first.
    instance.core.reset();
    instance.source.reset();
    return false;
}

void stopPlayer(PluginInstance& instance) {
    if (instance.core) {
        // Lifts a pause or pre-roll threshold before the core is told to stop.
        instance.core->setControlWord(CONTROL_PLAYING);
        instance.core->stop();
    }
    if (!instance.thread) return;
    platform::KernelThread& thread = *instance.thread;
    // The player may be waiting in a paint request to a window of this thread: handle it.
    platform::waitHandlingSentMessages([&thread] { return thread.finished(); },
                                       platform::WAIT_FOREVER);
    // The thread has finished by now, so this cannot block on a paint request that only the
    // calling thread could answer.
    thread.join();
}

void detachWindow(PluginInstance& instance) {
    if (instance.hwnd) {
        // The procedure goes back before the property is removed, so pluginWindowProc is not left
        // on a window where it cannot find its instance. A repeated call finds hwnd null and
        // touches no window.
        platform::setWindowProc(instance.hwnd, instance.previousWindowProc);
        platform::removeProperty(instance.hwnd, INSTANCE_PROPERTY);
    }
    instance.paintWindow.store(nullptr, std::memory_order_release);
    instance.hwnd = nullptr;
    instance.previousWindowProc = nullptr;
}

void releasePlayer(PluginInstance& instance) {
    // Each object goes before the one it uses: thread, core, source, then the parser's buffers.
    instance.thread.reset();
    instance.core.reset();
    instance.source.reset();
    instance.paintWindow.store(nullptr, std::memory_order_release);
    instance.parser.release();
    instance.symbolPicture = {};
}

}  // namespace vyx::plugin
