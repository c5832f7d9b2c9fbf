// The window mode: a real window (SDL2), the system's kernel, the stream delivered as it arrives.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "host/command_line.h"
#include "host/play.h"
#include "host/plugin_module.h"
#include "host/stream_feeder.h"
#include "host/stream_source.h"
#include "platform/kernel.h"
#include "platform/midi/alsa_seq.h"
#include "platform/midi/fluidsynth.h"
#include "platform/window/sdl.h"

namespace vyx::host {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the loop waits for window events while the stream still has bytes to come, and once
// it has ended.
constexpr uint32_t STREAMING_WAIT_MS = 5;
constexpr uint32_t IDLE_WAIT_MS = 50;

// The last status text, from whichever thread the plug-in called NPN_Status on; the window's
// title is set from it on the window's thread.
class StatusLine {
public:
    void set(const char* text) {
        std::fprintf(stderr, "vyxplay: %s\n", text);
        std::lock_guard lock(mutex_);
        text_ = text;
        changed_ = true;
        if (text_ == NOT_A_MOVIE_STATUS) notAMovie_ = true;
    }
    // The plug-in said that the stream is not a movie.
    bool notAMovie() {
        std::lock_guard lock(mutex_);
        return notAMovie_;
    }
    bool takeChange(std::string& text) {
        std::lock_guard lock(mutex_);
        if (!changed_) return false;
        changed_ = false;
        text = text_;
        return true;
    }

private:
    std::mutex mutex_;
    std::string text_;
    bool changed_ = false;
    bool notAMovie_ = false;
};

// Whether SDL has a display to open windows on; else why not. Its offscreen and dummy video
// drivers, which SDL falls back to without a display, count as none unless SDL_VIDEODRIVER asks
// for them by name.
bool displayAvailable(std::string& why) {
    if (!platform::sdlVideoAvailable()) {
        why = SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver ? driver : "";
    if (name != "offscreen" && name != "dummy") return true;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    std::string list = asked ? asked : "";
    for (char& c : list) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(',', start), list.size());
        if (list.compare(start, end - start, name) == 0) return true;
        start = end + 1;
    }
    why = std::getenv("DISPLAY")
              ? "its X server cannot be reached, and SDL found only its " + name + " video driver"
              : "DISPLAY is not set, and SDL found only its " + name + " video driver";
    return false;
}

// The system's kernel, counting the threads the plug-in starts: a run that writes its music
// into a file ends once the player has ended and the music has been silent for a while.
class CountingKernel final : public platform::Kernel {
public:
    uint32_t tickCount() override { return system_.tickCount(); }
    void sleep(uint32_t ms) override { system_.sleep(ms); }
    std::unique_ptr<platform::KernelThread> startThread(std::function<void()> body) override {
        started_.fetch_add(1, std::memory_order_acq_rel);
        running_.fetch_add(1, std::memory_order_acq_rel);
        auto thread = system_.startThread([this, body = std::move(body)] {
            body();
            running_.fetch_sub(1, std::memory_order_acq_rel);
        });
        if (!thread) running_.fetch_sub(1, std::memory_order_acq_rel);
        return thread;
    }
    int started() const { return started_.load(std::memory_order_acquire); }
    int running() const { return running_.load(std::memory_order_acquire); }

private:
    platform::SystemKernel system_;
    std::atomic<int> started_{0}, running_{0};
};

// How long the music of a --midi-file run must stay silent after the player's end.
constexpr uint64_t MUSIC_QUIET_MS = 2000;

}  // namespace

int runWindow(const PlayOptions& options, const std::string& pluginPath,
              const std::atomic<bool>& interrupted) {
    if (std::string why; !displayAvailable(why)) {
        std::fprintf(stderr,
                     "vyxplay: cannot open a window: no display (%s).\nGive --headless to play "
                     "without one.\n\n",
                     why.c_str());
        std::fputs(VYXPLAY_USAGE, stderr);
        return 2;
    }
    platform::WindowExtent size;
    const auto source = openMovie(options, HEADER_WAIT_MS, size);
    if (!source) return 1;
    std::string error;
    // The music's output when the command line chose one, installed before the plug-in opens
    // it; without one the plug-in plays on its own synthesiser.
    std::unique_ptr<platform::MidiOutput> music;
    platform::FluidSynthMidiOutput* fileMusic = nullptr;  // --midi-file: the run ends with it
    if (!options.midiPort.empty()) {
        music = std::make_unique<platform::AlsaSeqMidiOutput>(options.midiPort);
    } else if (!options.midiDriver.empty() || !options.midiFile.empty()) {
        platform::FluidSynthOptions synth;
        synth.audioDriver = options.midiFile.empty() ? options.midiDriver : "file";
        synth.audioFile = options.midiFile;
        auto synthesiser = std::make_unique<platform::FluidSynthMidiOutput>(synth);
        if (!options.midiFile.empty()) fileMusic = synthesiser.get();
        music = std::move(synthesiser);
    }
    platform::setProcessMidiOutput(music.get());
    // The plug-in's threads run on a kernel that counts them (installed before it is loaded).
    CountingKernel kernel;
    platform::setProcessKernel(&kernel);
    struct Uninstall {
        ~Uninstall() {
            platform::setProcessMidiOutput(nullptr);
            platform::setProcessKernel(nullptr);
        }
    } uninstall;
    auto module = PluginModule::load(pluginPath, error);
    if (!module) {
        std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
        return 1;
    }
    if (!module->handles(MOVIE_MIME_TYPE)) {
        std::fprintf(stderr, "vyxplay: the plug-in %s does not play %s (it plays: %s)\n",
                     pluginPath.c_str(), MOVIE_MIME_TYPE, module->mimeDescription().c_str());
        return 1;
    }

    const std::string title = "vyxplay: " + options.movie;
    platform::SdlWindowOptions windowOptions;
    windowOptions.width = size.width;
    windowOptions.height = size.height;
    windowOptions.title = title.c_str();
    const platform::Window window = platform::createSdlWindow(windowOptions);
    if (!window) {
        std::fprintf(stderr, "vyxplay: cannot open a window: %s\n", SDL_GetError());
        return 1;
    }

    StatusLine status;
    int exitStatus = 0;
    {
        Instance instance(*module, [&status](const char* text) { status.set(text); });
        if (const NPError result = instance.create(options.parameters); result != NPERR_NO_ERROR) {
            std::fprintf(stderr, "vyxplay: the plug-in refused the instance (error %d)\n", result);
            exitStatus = 1;
        } else {
            instance.setWindow(window);
            StreamFeeder feeder(instance, *source, options.rate);
            feeder.open();
            const auto start = SteadyClock::now();
            auto elapsedMs = [&] {
                return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    SteadyClock::now() - start)
                                    .count());
            };
            // When the player had ended and the music fell silent (0: not yet).
            uint64_t silentSince = 0;
            for (;;) {
                platform::pumpMessages();
                if (platform::closeRequested(window) || interrupted.load()) break;
                // With --midi-file: once the player has ended (while the music's output is open,
                // one thread is the MIDI thread's) and no note has sounded for a while.
                if (fileMusic) {
                    const int musicThreads = fileMusic->isOpen() ? 1 : 0;
                    const bool playerEnded =
                        kernel.started() > musicThreads && kernel.running() <= musicThreads;
                    if (!playerEnded || fileMusic->activeVoices() > 0)
                        silentSince = 0;
                    else if (!silentSince)
                        silentSince = std::max<uint64_t>(elapsedMs(), 1);
                    if (silentSince && elapsedMs() - silentSince >= MUSIC_QUIET_MS) break;
                }
                instance.followWindowSize();
                if (!feeder.finished()) feeder.deliver(elapsedMs(), false);
                if (std::string text; status.takeChange(text))
                    SDL_SetWindowTitle(platform::sdlNativeWindow(window),
                                       text.empty() ? title.c_str() : text.c_str());
                if (status.notAMovie()) {
                    std::fprintf(stderr, "vyxplay: %s: not a movie the plug-in plays\n",
                                 options.movie.c_str());
                    exitStatus = 1;
                    break;
                }
                const uint64_t now = elapsedMs();
                if (options.quitAfter && now >= *options.quitAfter) break;
                uint64_t wait = feeder.finished() ? IDLE_WAIT_MS : STREAMING_WAIT_MS;
                if (const auto at = feeder.rateAllowsMoreAt(); at && *at > now)
                    wait = std::max<uint64_t>(wait, std::min<uint64_t>(*at - now, IDLE_WAIT_MS));
                if (options.quitAfter) wait = std::min<uint64_t>(wait, *options.quitAfter - now);
                platform::waitMessage(uint32_t(wait));
            }
            if (!feeder.error().empty()) {
                std::fprintf(stderr, "vyxplay: %s\n", feeder.error().c_str());
                exitStatus = 1;
            }
        }
        instance.destroy();
    }
    platform::destroyWindow(window);
    module->shutdown();
    return interrupted.load() ? 130 : exitStatus;
}

}  // namespace vyx::host
