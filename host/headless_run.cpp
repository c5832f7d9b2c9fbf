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

}  // namespace

int runHeadless(const PlayOptions& options, const std::string& pluginPath,
                const std::atomic<bool>& interrupted, HeadlessSink* sink) {
    // The window size must not depend on how fast the bytes come: wait for them.
    platform::WindowExtent size;
    const auto source = openMovie(options, 0xFFFFFFFFu, size);
    if (!source) return 1;
    std::string error;

    Recording recording;
    const bool recorded = !options.recordDir.empty();
    if (recorded && !recording.open(options.recordDir, error)) {
        std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
        return 1;
    }

    // With --midi-file the music is also rendered by the synthesiser, into that file.
    platform::RecordingMidiOutput music;
    std::unique_ptr<RenderedMusic> rendered;
    if (!options.midiFile.empty()) {
        rendered = std::make_unique<RenderedMusic>(music);
        if (!rendered->start(error)) {
            std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
            return 1;
        }
    }
    // The plug-in's threads run on the virtual kernel from the start, and its sound and music go
    // to recordings on that kernel's clock: install them before loading.
    platform::VirtualKernel kernel(0);
    platform::setProcessKernel(&kernel);
    platform::RecordingWaveOutput sound;
    if (!keepSoundRecord(sound, options.recordDir, sink, error)) {
        std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
        return 1;
    }
    platform::setProcessWaveOutput(&sound);
    platform::setProcessMidiOutput(rendered ? static_cast<platform::MidiOutput*>(rendered.get())
                                            : &music);
    const auto uninstall = [] {
        platform::setProcessMidiOutput(nullptr);
        platform::setProcessWaveOutput(nullptr);
        platform::setProcessKernel(nullptr);
    };
    auto module = PluginModule::load(pluginPath, error);
    if (module && !module->handles(MOVIE_MIME_TYPE)) {
        error = "the plug-in " + pluginPath + " does not play " + MOVIE_MIME_TYPE +
                " (it plays: " + module->mimeDescription() + ")";
        module.reset();
    }
    if (!module) {
        uninstall();
        std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
        return 1;
    }

    platform::HeadlessWindowOptions windowOptions;
    windowOptions.width = size.width;
    windowOptions.height = size.height;
    windowOptions.clock = &kernel;
    const platform::Window window = platform::createHeadlessWindow(windowOptions);

    StatusLog statusLog(kernel);
    int exitStatus = 0;
    {
        std::atomic<bool> notAMovie{false};
        Instance instance(*module, [&statusLog, &notAMovie](const char* text) {
            statusLog.add(text);
            if (std::strcmp(text, NOT_A_MOVIE_STATUS) == 0)
                notAMovie.store(true, std::memory_order_release);
        });
        StreamFeeder feeder(instance, *source, options.rate);

        // Settling: the participants run until every one is idle, and the messages they sent
        // are handled, until nothing is pending.
        const auto settle = [&] {
            platform::settle(kernel, [] { return platform::pumpMessages(); });
        };
        std::optional<uint32_t> lastPaint;
        // Writes out what was painted and said so far.
        const auto collect = [&] {
            const auto paints = platform::recordedPaints(window);
            platform::clearRecordedPaints(window);
            for (const auto& paint : paints) {
                lastPaint = paint.time;
                recording.addPaint(paint);
                if (sink) sink->paint(paint);
            }
            for (const auto& [time, text] : statusLog.take()) {
                if (recorded) recording.addStatus(time, text);
                if (sink)
                    sink->status(time, text);
                else if (!recorded)
                    std::fprintf(stderr, "%u\t%s\n", time, escapeStatusText(text).c_str());
            }
        };

        // Every call into the plug-in is made while the participants are idle.
        const NPError created = instance.create(options.parameters);
        settle();
        if (created != NPERR_NO_ERROR) {
            error = "the plug-in refused the instance (error " + std::to_string(created) + ")";
            exitStatus = 1;
        } else {
            instance.setWindow(window);
            settle();
            feeder.open();
            settle();

            std::optional<uint32_t> streamEnd, playerEnd, outputWait;
            if (feeder.finished()) streamEnd = 0;
            size_t clicks = 0, resizes = 0;
            for (;;) {
                // A signal: the record ends with what was painted and said up to now.
                if (interrupted.load()) {
                    collect();
                    break;
                }
                // The host's own work at this time, while the participants are idle.
                const uint32_t now = kernel.tickCount();
                if (!feeder.finished()) {
                    feeder.deliver(now, true);
                    if (feeder.finished()) streamEnd = now;
                }
                if (interrupted.load()) continue;  // the wait for the bytes ended early
                for (; clicks < options.clicks.size() && options.clicks[clicks] <= now; ++clicks) {
                    const platform::WindowExtent client = platform::clientSize(window);
                    platform::injectClick(window, client.width / 2, client.height / 2);
                }
                for (; resizes < options.resizes.size() && options.resizes[resizes].time <= now;
                     ++resizes) {
                    const platform::WindowExtent to = options.resizes[resizes].size;
                    platform::injectResize(window, to.width, to.height);
                }
                settle();
                if (instance.followWindowSize()) settle();
                collect();

                // Stop rules: --until alone when given, so that a run can be recorded as long as
                // one likes (a long pause after the stream's end, say); else the player's end
                // or a quiet time after the stream's end. While the MIDI output is open, one
                // thread is its own, and the music may go on after the player's end: then the
                // run ends once the music has been quiet for the quiet time too. The quiet time
                // does not run while a thread of the plug-in waits for an output that frees
                // itself (the wave queue, the MIDI FIFO): it counts from the end of the wait.
                if (options.until && now >= *options.until) break;
                const int musicThreads = music.isOpen() ? 1 : 0;
                if (!options.until && !playerEnd && kernel.threadsStarted() > musicThreads &&
                    kernel.threadsRunning() <= musicThreads) {
                    if (!musicThreads) break;
                    playerEnd = now;
                }
                if (waitsForAnOutput(kernel, sound)) outputWait = now;
                std::optional<uint32_t> quietEnd;
                if ((streamEnd || playerEnd) && !options.until) {
                    uint32_t last = std::max(streamEnd.value_or(0), playerEnd.value_or(0));
                    last = std::max({last, lastPaint.value_or(0), music.lastEventTime().value_or(0),
                                     outputWait.value_or(0)});
                    quietEnd = last + QUIET_STOP_MS;
                }
                if (quietEnd && now >= *quietEnd) break;

                // The next time that matters.
                std::optional<uint32_t> next = kernel.nextWakeTime();
                const auto consider = [&](std::optional<uint64_t> time) {
                    if (time && (!next || *time < *next)) next = uint32_t(*time);
                };
                if (!feeder.finished()) consider(feeder.rateAllowsMoreAt());
                if (clicks < options.clicks.size()) consider(options.clicks[clicks]);
                if (resizes < options.resizes.size()) consider(options.resizes[resizes].time);
                consider(options.until);
                consider(quietEnd);
                if (!next) {
                    std::fprintf(stderr,
                                 "vyxplay: stopped at %u ms: nothing is left to happen (no "
                                 "thread sleeps, no data can be delivered)\n",
                                 now);
                    break;
                }
                const uint32_t target = std::max(*next, now + 1);
                if (rendered) rendered->renderTo(target);
                kernel.advanceTo(target);
                settle();
            }
            if (!feeder.error().empty()) {
                error = feeder.error();
                exitStatus = 1;
            } else if (notAMovie.load(std::memory_order_acquire)) {
                error = options.movie + ": not a movie the plug-in plays";
                exitStatus = 1;
            }
        }
        // The end of the recording: nothing after it is written.
        statusLog.end();
        if (sink && !exitStatus) sink->finish(kernel.tickCount(), sound, music);
        std::string closeError;
        if (!recording.close(closeError) && !exitStatus) {
            error = closeError;
            exitStatus = 1;
        }
        if (!sound.endRecording(closeError) && !exitStatus) {
            error = closeError;
            exitStatus = 1;
        }
        if (recorded && !platform::writeMidiRecording(music, options.recordDir) && !exitStatus) {
            error = "cannot write the music record in " + options.recordDir;
            exitStatus = 1;
        }
        if (rendered) {
            rendered->renderTo(kernel.tickCount() + 1);  // up to and including the last moment
            if (std::string why; !rendered->write(options.midiFile, why) && !exitStatus) {
                error = why;
                exitStatus = 1;
            }
        }
        // Leave like a browser leaving the page: the participants are on their own from now on.
        kernel.release();
        instance.destroy();
    }
    platform::destroyWindow(window);
    module->shutdown();
    uninstall();
    if (exitStatus) std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
    return interrupted.load() ? INTERRUPTED_STATUS : exitStatus;
}

}  // namespace vyx::host
