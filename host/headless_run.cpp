// The headless mode: a window in memory whose paints are recorded, and a virtual kernel that the
// host's loop drives one virtual millisecond that matters after another, so that the same inputs
// always give the same record, as fast as the machine goes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/play.h"
#include "host/plugin_module.h"
#include "host/recording.h"
#include "host/rendered_music.h"
#include "host/stream_feeder.h"
#include "host/stream_source.h"
#include "platform/kernel.h"
#include "platform/midi/recording.h"
#include "platform/wave/recording.h"
#include "platform/window/headless.h"

namespace vyx::host {

namespace {

// Status texts with their virtual times, from whichever thread the plug-in called NPN_Status on;
// the loop writes them out. Nothing is kept once the recording has ended.
class StatusLog {
public:
    explicit StatusLog(platform::Clock& clock) : clock_(clock) {}
    void add(const char* text) {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        texts_.push_back({clock_.tickCount(), text});
    }
    std::vector<std::pair<uint32_t, std::string>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(texts_, {});
    }
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }

private:
    platform::Clock& clock_;
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::string>> texts_;
    bool ended_ = false;
};

// Whether a thread of the plug-in waits for an output that frees itself as time passes (the
// wave queue playing out, the MIDI FIFO draining): with every participant idle, one in output
// work is waiting there. A paused wave output frees nothing until it is resumed.
bool waitsForAnOutput(const platform::VirtualKernel& kernel,
                      const platform::RecordingWaveOutput& sound) {
    return kernel.outputWork() > 0 && !sound.isPaused();
}

constexpr int INTERRUPTED_STATUS = 130;

// The sound is written to the record folder as it is queued (sound.wav, sound.tsv), and
// without a record it is not kept at all: memory stays flat however long the movie's sound. A
// sink gets it whole at the end (the export mixes it after the playing), so then it is kept in
// memory and no sound record is written.
bool keepSoundRecord(platform::RecordingWaveOutput& sound, const std::string& recordDir,
                     const HeadlessSink* sink, std::string& error) {
    if (sink) return true;
    if (recordDir.empty()) {
        sound.keepNothing();
        return true;
    }
    const std::filesystem::path folder(recordDir);
    return sound.recordTo((folder / "sound.wav").string(), (folder / "sound.tsv").string(), error);
}

// A headless window of the window layer, destroyed with its owner.
class HeadlessWindow {
public:
    HeadlessWindow(platform::WindowExtent size, platform::Clock& clock) {
        platform::HeadlessWindowOptions options;
        options.width = size.width;
        options.height = size.height;
        options.clock = &clock;
        window_ = platform::createHeadlessWindow(options);
    }
    ~HeadlessWindow() { platform::destroyWindow(window_); }
    HeadlessWindow(const HeadlessWindow&) = delete;
    HeadlessWindow& operator=(const HeadlessWindow&) = delete;
    platform::Window get() const { return window_; }

private:
    platform::Window window_ = nullptr;
};

// The first failure of a run: its message, and whether there was one.
struct Failure {
    bool failed = false;
    std::string message;
    void note(std::string why) {
        if (failed) return;
        failed = true;
        message = std::move(why);
    }
};

// The outputs of a headless run: the recordings its sound and music go to (the music also to the
// synthesiser with --midi-file), the record folder's other files, and the virtual kernel they all
// keep time by.
struct HeadlessOutputs {
    platform::VirtualKernel kernel{0};
    Recording recording;
    platform::RecordingWaveOutput sound;
    platform::RecordingMidiOutput music;
    std::unique_ptr<RenderedMusic> rendered;

    // Opens the record folder, the synthesiser and the sound record as the options ask; false
    // with `error` when one cannot be opened.
    bool open(const PlayOptions& options, const HeadlessSink* sink, std::string& error) {
        if (!options.recordDir.empty() && !recording.open(options.recordDir, error)) return false;
        if (!options.midiFile.empty()) {
            rendered = std::make_unique<RenderedMusic>(music);
            if (!rendered->start(error)) return false;
        }
        return keepSoundRecord(sound, options.recordDir, sink, error);
    }
    // Where the plug-in's music goes.
    platform::MidiOutput* musicOutput() {
        return rendered ? static_cast<platform::MidiOutput*>(rendered.get()) : &music;
    }
};

// One headless run of a loaded plug-in: the instance, its window and stream, and the loop that
// moves the virtual time on from one moment that matters to the next until a stop rule holds.
class HeadlessPlay {
public:
    HeadlessPlay(const PlayOptions& options, StreamSource& source, PluginModule& module,
                 HeadlessOutputs& outputs, platform::Window window,
                 const std::atomic<bool>& interrupted, HeadlessSink* sink)
        : options_(options),
          outputs_(outputs),
          kernel_(outputs.kernel),
          window_(window),
          interrupted_(interrupted),
          sink_(sink),
          statusLog_(outputs.kernel),
          instance_(module, [this](const char* text) { noteStatus(text); }),
          feeder_(instance_, source, options.rate) {}

    // Plays to the end and writes the records; what failed first goes into `failure`.
    void run(Failure& failure) {
        // Every call into the plug-in is made while the participants are idle.
        const NPError created = instance_.create(options_.parameters);
        settle();
        if (created != NPERR_NO_ERROR) {
            failure.note("the plug-in refused the instance (error " + std::to_string(created) +
                         ")");
        } else {
            instance_.setWindow(window_);
            settle();
            feeder_.open();
            settle();
            if (feeder_.finished()) streamEnd_ = 0;
            while (step()) {}
            if (!feeder_.error().empty())
                failure.note(feeder_.error());
            else if (notAMovie_.load(std::memory_order_acquire))
                failure.note(options_.movie + ": not a movie the plug-in plays");
        }
        finishRecords(failure);
        // Leave like a browser leaving the page: the participants are on their own from now on.
        kernel_.release();
        instance_.destroy();
    }

private:
    void noteStatus(const char* text) {
        statusLog_.add(text);
        if (std::strcmp(text, NOT_A_MOVIE_STATUS) == 0)
            notAMovie_.store(true, std::memory_order_release);
    }

    // Settling: the participants run until every one is idle, and the messages they sent are
    // handled, until nothing is pending.
    void settle() {
        platform::settle(kernel_, [] { return platform::pumpMessages(); });
    }

    // Writes out what was painted and said so far.
    void collect() {
        const auto paints = platform::recordedPaints(window_);
        platform::clearRecordedPaints(window_);
        for (const auto& paint : paints) {
            lastPaint_ = paint.time;
            outputs_.recording.addPaint(paint);
            if (sink_) sink_->paint(paint);
        }
        const bool recorded = !options_.recordDir.empty();
        for (const auto& [time, text] : statusLog_.take()) {
            if (recorded) outputs_.recording.addStatus(time, text);
            if (sink_)
                sink_->status(time, text);
            else if (!recorded)
                std::fprintf(stderr, "%u\t%s\n", time, escapeStatusText(text).c_str());
        }
    }

    // One moment of the run: the host's work at this time, the plug-in's answer to it, the stop
    // rules, and the move to the next moment that matters. False once the run stops.
    bool step() {
        // A signal: the record ends with what was painted and said up to now.
        if (interrupted_.load()) {
            collect();
            return false;
        }
        const uint32_t now = kernel_.tickCount();
        deliverDueBytes(now);
        if (interrupted_.load()) return true;  // the wait for the bytes ended early
        injectDueInput(now);
        settle();
        if (instance_.followWindowSize()) settle();
        collect();

        if (untilReached(now) || playerEndedWithoutMusic(now)) return false;
        if (waitsForAnOutput(kernel_, outputs_.sound)) outputWait_ = now;
        const std::optional<uint32_t> quietEnd = quietTimeEnd();
        if (quietEnd && now >= *quietEnd) return false;
        return advanceToNextMoment(now, quietEnd);
    }

    // The host's own work at this time, while the participants are idle: the stream's bytes due.
    void deliverDueBytes(uint32_t now) {
        if (feeder_.finished()) return;
        feeder_.deliver(now, true);
        if (feeder_.finished()) streamEnd_ = now;
    }

    // The clicks (in the window's middle) and resizes of the command line that are due.
    void injectDueInput(uint32_t now) {
        for (; clicks_ < options_.clicks.size() && options_.clicks[clicks_] <= now; ++clicks_) {
            const platform::WindowExtent client = platform::clientSize(window_);
            platform::injectClick(window_, client.width / 2, client.height / 2);
        }
        for (; resizes_ < options_.resizes.size() && options_.resizes[resizes_].time <= now;
             ++resizes_) {
            const platform::WindowExtent to = options_.resizes[resizes_].size;
            platform::injectResize(window_, to.width, to.height);
        }
    }

    // The stop rules. --until alone when given, so that a run can be recorded as long as one
    // likes (a long pause after the stream's end, say); else the player's end or a quiet time
    // after the stream's end.
    bool untilReached(uint32_t now) const { return options_.until && now >= *options_.until; }

    // The player has ended once every thread it started has ended. While the MIDI output is
    // open, one thread is its own, and the music may go on after the player's end: then the end
    // is noted and the run goes on until the music has been quiet for the quiet time too. True
    // when the run stops here.
    bool playerEndedWithoutMusic(uint32_t now) {
        if (options_.until || playerEnd_) return false;
        const int musicThreads = outputs_.music.isOpen() ? 1 : 0;
        if (kernel_.threadsStarted() <= musicThreads || kernel_.threadsRunning() > musicThreads)
            return false;
        if (!musicThreads) return true;
        playerEnd_ = now;
        return false;
    }

    // When the quiet time after the stream's or the player's end is over: it counts from the
    // last paint, MIDI event or end of a wait of a plug-in thread for an output that frees itself
    // (the wave queue, the MIDI FIFO). None before either end, or with --until.
    std::optional<uint32_t> quietTimeEnd() const {
        if ((!streamEnd_ && !playerEnd_) || options_.until) return std::nullopt;
        uint32_t last = std::max(streamEnd_.value_or(0), playerEnd_.value_or(0));
        last = std::max({last, lastPaint_.value_or(0), outputs_.music.lastEventTime().value_or(0),
                         outputWait_.value_or(0)});
        return last + QUIET_STOP_MS;
    }

    // Moves the virtual time on to the next moment that matters: a thread's wake-up, more bytes
    // allowed by the rate, a click, a resize, --until or the quiet time's end. False, with a
    // message, when there is none.
    bool advanceToNextMoment(uint32_t now, std::optional<uint32_t> quietEnd) {
        std::optional<uint32_t> next = kernel_.nextWakeTime();
        const auto consider = [&next](std::optional<uint64_t> time) {
            if (time && (!next || *time < *next)) next = uint32_t(*time);
        };
        if (!feeder_.finished()) consider(feeder_.rateAllowsMoreAt());
        if (clicks_ < options_.clicks.size()) consider(options_.clicks[clicks_]);
        if (resizes_ < options_.resizes.size()) consider(options_.resizes[resizes_].time);
        consider(options_.until);
        consider(quietEnd);
        if (!next) {
            std::fprintf(stderr,
                         "vyxplay: stopped at %u ms: nothing is left to happen (no "
                         "thread sleeps, no data can be delivered)\n",
                         now);
            return false;
        }
        const uint32_t target = std::max(*next, now + 1);
        if (outputs_.rendered) outputs_.rendered->renderTo(target);
        kernel_.advanceTo(target);
        settle();
        return true;
    }

    // The end of the recording: nothing after it is written. Every record is closed; the first
    // that fails (after any earlier failure) is noted.
    void finishRecords(Failure& failure) {
        statusLog_.end();
        if (sink_ && !failure.failed)
            sink_->finish(kernel_.tickCount(), outputs_.sound, outputs_.music);
        if (std::string why; !outputs_.recording.close(why)) failure.note(why);
        if (std::string why; !outputs_.sound.endRecording(why)) failure.note(why);
        if (!options_.recordDir.empty() &&
            !platform::writeMidiRecording(outputs_.music, options_.recordDir))
            failure.note("cannot write the music record in " + options_.recordDir);
        if (outputs_.rendered) {
            // Up to and including the last moment.
            outputs_.rendered->renderTo(kernel_.tickCount() + 1);
            if (std::string why; !outputs_.rendered->write(options_.midiFile, why))
                failure.note(why);
        }
    }

    const PlayOptions& options_;
    HeadlessOutputs& outputs_;
    platform::VirtualKernel& kernel_;
    const platform::Window window_;
    const std::atomic<bool>& interrupted_;
    HeadlessSink* const sink_;
    StatusLog statusLog_;
    std::atomic<bool> notAMovie_{false};
    Instance instance_;
    StreamFeeder feeder_;
    std::optional<uint32_t> lastPaint_, streamEnd_, playerEnd_, outputWait_;
    size_t clicks_ = 0, resizes_ = 0;
};

}  // namespace

int runHeadless(const PlayOptions& options, const std::string& pluginPath,
                const std::atomic<bool>& interrupted, HeadlessSink* sink) {
    // The window size must not depend on how fast the bytes come: wait for them.
    platform::WindowExtent size;
    const auto source = openMovie(options, 0xFFFFFFFFu, size);
    if (!source) return 1;
    std::string error;
    HeadlessOutputs outputs;
    if (!outputs.open(options, sink, error)) {
        std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
        return 1;
    }
    Failure failure;
    {
        // The plug-in's threads run on the virtual kernel from the start, and its sound and
        // music go to recordings on that kernel's clock: install them before loading.
        const ProcessServices services(outputs.kernel, &outputs.sound, outputs.musicOutput());
        const auto module = loadMoviePlugin(pluginPath, error);
        if (!module) {
            std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
            return 1;
        }
        {
            const HeadlessWindow window(size, outputs.kernel);
            HeadlessPlay(options, *source, *module, outputs, window.get(), interrupted, sink)
                .run(failure);
        }
        module->shutdown();
    }
    if (failure.failed) std::fprintf(stderr, "vyxplay: %s\n", failure.message.c_str());
    return interrupted.load() ? INTERRUPTED_STATUS : (failure.failed ? 1 : 0);
}

}  // namespace vyx::host
