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

// The music's output when the command line chose one, to be installed before the plug-in opens
// it; null leaves the plug-in its own synthesiser. With --midi-file the synthesiser writes into
// that file, and `fileMusic` is set to it: the run ends with its music.
std::unique_ptr<platform::MidiOutput> chosenMusicOutput(
    const PlayOptions& options, platform::FluidSynthMidiOutput*& fileMusic) {
    fileMusic = nullptr;
    if (!options.midiPort.empty())
        return std::make_unique<platform::AlsaSeqMidiOutput>(options.midiPort);
    if (options.midiDriver.empty() && options.midiFile.empty()) return nullptr;
    platform::FluidSynthOptions synth;
    synth.audioDriver = options.midiFile.empty() ? options.midiDriver : "file";
    synth.audioFile = options.midiFile;
    auto synthesiser = std::make_unique<platform::FluidSynthMidiOutput>(synth);
    if (!options.midiFile.empty()) fileMusic = synthesiser.get();
    return synthesiser;
}

// The SDL window of a run, destroyed with its owner.
class SdlWindow {
public:
    SdlWindow(platform::WindowExtent size, const std::string& title) {
        platform::SdlWindowOptions options;
        options.width = size.width;
        options.height = size.height;
        options.title = title.c_str();
        window_ = platform::createSdlWindow(options);
    }
    ~SdlWindow() {
        if (window_) platform::destroyWindow(window_);
    }
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;
    platform::Window get() const { return window_; }

private:
    platform::Window window_ = nullptr;
};

// One run in a window of a loaded plug-in, on real time: the instance, its stream and the loop
// that handles the window's events until the run stops.
class WindowPlay {
public:
    WindowPlay(const PlayOptions& options, StreamSource& source, PluginModule& module,
               CountingKernel& kernel, platform::FluidSynthMidiOutput* fileMusic,
               platform::Window window, const std::string& title,
               const std::atomic<bool>& interrupted)
        : options_(options),
          source_(source),
          kernel_(kernel),
          fileMusic_(fileMusic),
          window_(window),
          title_(title),
          interrupted_(interrupted),
          instance_(module, [this](const char* text) { status_.set(text); }) {}

    // Plays until the window is closed, a stop rule holds or a signal comes; the exit status.
    int run() {
        int exitStatus = 0;
        if (const NPError result = instance_.create(options_.parameters);
            result != NPERR_NO_ERROR) {
            std::fprintf(stderr, "vyxplay: the plug-in refused the instance (error %d)\n", result);
            exitStatus = 1;
        } else {
            instance_.setWindow(window_);
            StreamFeeder feeder(instance_, source_, options_.rate);
            feeder.open();
            start_ = SteadyClock::now();
            exitStatus = loop(feeder);
            if (!feeder.error().empty()) {
                std::fprintf(stderr, "vyxplay: %s\n", feeder.error().c_str());
                exitStatus = 1;
            }
        }
        instance_.destroy();
        return exitStatus;
    }

private:
    uint64_t elapsedMs() const {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start_)
                .count());
    }

    // The window's events until the run stops; 1 when the stream was not a movie, else 0.
    int loop(StreamFeeder& feeder) {
        for (;;) {
            platform::pumpMessages();
            if (platform::closeRequested(window_) || interrupted_.load()) return 0;
            if (musicHasEnded()) return 0;
            instance_.followWindowSize();
            if (!feeder.finished()) feeder.deliver(elapsedMs(), false);
            showStatus();
            if (status_.notAMovie()) {
                std::fprintf(stderr, "vyxplay: %s: not a movie the plug-in plays\n",
                             options_.movie.c_str());
                return 1;
            }
            const uint64_t now = elapsedMs();
            if (options_.quitAfter && now >= *options_.quitAfter) return 0;
            platform::waitMessage(uint32_t(waitTime(feeder, now)));
        }
    }

    // With --midi-file: whether the player has ended (while the music's output is open, one
    // thread is the MIDI thread's) and no note has sounded for MUSIC_QUIET_MS.
    bool musicHasEnded() {
        if (!fileMusic_) return false;
        const int musicThreads = fileMusic_->isOpen() ? 1 : 0;
        const bool playerEnded =
            kernel_.started() > musicThreads && kernel_.running() <= musicThreads;
        if (!playerEnded || fileMusic_->activeVoices() > 0)
            silentSince_ = 0;
        else if (!silentSince_)
            silentSince_ = std::max<uint64_t>(elapsedMs(), 1);
        return silentSince_ && elapsedMs() - silentSince_ >= MUSIC_QUIET_MS;
    }

    // The plug-in's last status text as the window's title (the movie's name when it is empty).
    void showStatus() {
        if (std::string text; status_.takeChange(text))
            SDL_SetWindowTitle(platform::sdlNativeWindow(window_),
                               text.empty() ? title_.c_str() : text.c_str());
    }

    // How long to wait for window events: briefly while bytes come, longer once the stream has
    // ended or the rate holds them back, never past --quit-after.
    uint64_t waitTime(const StreamFeeder& feeder, uint64_t now) const {
        uint64_t wait = feeder.finished() ? IDLE_WAIT_MS : STREAMING_WAIT_MS;
        if (const auto at = feeder.rateAllowsMoreAt(); at && *at > now)
            wait = std::max<uint64_t>(wait, std::min<uint64_t>(*at - now, IDLE_WAIT_MS));
        if (options_.quitAfter) wait = std::min<uint64_t>(wait, *options_.quitAfter - now);
        return wait;
    }

    const PlayOptions& options_;
    StreamSource& source_;
    CountingKernel& kernel_;
    platform::FluidSynthMidiOutput* const fileMusic_;
    const platform::Window window_;
    const std::string& title_;
    const std::atomic<bool>& interrupted_;
    StatusLine status_;
    Instance instance_;
    SteadyClock::time_point start_;
    uint64_t silentSince_ = 0;  // when the player had ended and the music fell silent (0: not yet)
};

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
    platform::FluidSynthMidiOutput* fileMusic = nullptr;
    const auto music = chosenMusicOutput(options, fileMusic);
    // The plug-in's threads run on a kernel that counts them (installed before it is loaded).
    CountingKernel kernel;
    const ProcessServices services(kernel, nullptr, music.get());
    std::string error;
    const auto module = loadMoviePlugin(pluginPath, error);
    if (!module) {
        std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
        return 1;
    }
    int exitStatus = 0;
    {
        const std::string title = "vyxplay: " + options.movie;
        const SdlWindow window(size, title);
        if (!window.get()) {
            std::fprintf(stderr, "vyxplay: cannot open a window: %s\n", SDL_GetError());
            return 1;
        }
        exitStatus = WindowPlay(options, *source, *module, kernel, fileMusic, window.get(), title,
                                interrupted)
                         .run();
    }
    module->shutdown();
    return interrupted.load() ? 130 : exitStatus;
}

}  // namespace vyx::host
