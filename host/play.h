// vyxplay's two ways of playing a movie with a plug-in: in a window on the display, on real time;
// and headless, on virtual time, recording what the plug-in painted and said.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/command_line.h"
#include "host/plugin_module.h"
#include "host/stream_source.h"
#include "platform/window.h"
#include "platform/window/headless.h"

namespace vyx::platform {
class Kernel;
class WaveOutput;
class MidiOutput;
class RecordingWaveOutput;
class RecordingMidiOutput;
}  // namespace vyx::platform

namespace vyx::host {

// The window size when the movie's header cannot be read before the window opens.
inline constexpr platform::WindowExtent FALLBACK_WINDOW_SIZE{320, 240};
// The most bytes of the stream's start that the window size depends on: the header's word and
// its size fields.
inline constexpr size_t HEADER_SIZE_BYTES = 10;
// How long a window waits for the header's first bytes before it opens at the fallback size.
inline constexpr uint32_t HEADER_WAIT_MS = 5000;
// How long a headless run goes on after the later of the last paint and the stream's end.
inline constexpr uint32_t QUIET_STOP_MS = 2000;
// The status text by which the plug-in says that its stream is not a movie: the run then ends
// with exit status 1.
inline constexpr char NOT_A_MOVIE_STATUS[] = "Not a VYX movie";

// The client size a movie gets by default: twice the picture size that the header at the start
// of `bytes` gives, or FALLBACK_WINDOW_SIZE when they hold no header of a size the player shows.
platform::WindowExtent movieWindowSize(const uint8_t* bytes, size_t size);

// Opens the movie's stream and waits up to `headerWaitMs` for its header, for the window's size:
// --size when given, else movieWindowSize. Null, with the reason on stderr, when the stream cannot
// be opened or fails before its first byte.
std::unique_ptr<StreamSource> openMovie(const PlayOptions& options, uint32_t headerWaitMs,
                                        platform::WindowExtent& windowSize);

// Installs a run's kernel, wave output and MIDI output as the process's (before the plug-in is
// loaded, so that its threads and outputs are the run's from the start) and takes them away again
// when it goes. A null output leaves the plug-in its own.
class ProcessServices {
public:
    ProcessServices(platform::Kernel& kernel, platform::WaveOutput* sound,
                    platform::MidiOutput* music);
    ~ProcessServices();
    ProcessServices(const ProcessServices&) = delete;
    ProcessServices& operator=(const ProcessServices&) = delete;
};

// Loads the plug-in at `path` and makes sure it plays MOVIE_MIME_TYPE. Null, with `error` saying
// why, when it cannot be loaded or plays other types only.
std::unique_ptr<PluginModule> loadMoviePlugin(const std::string& path, std::string& error);

// Plays in an SDL window until it is closed (close button, Esc), --quit-after has passed or
// `interrupted` becomes true. Messages on stderr; returns the exit status.
int runWindow(const PlayOptions& options, const std::string& pluginPath,
              const std::atomic<bool>& interrupted);

// What a headless run hands to a program that turns it into something else (vyxdec video), beside
// or instead of the record folder. Called on the host's loop, while the plug-in's threads are idle.
class HeadlessSink {
public:
    virtual ~HeadlessSink() = default;
    // Every paint, in order, as the loop collects it.
    virtual void paint(const platform::PaintRecord& paint) = 0;
    // Every status text; with a sink they do not go to stderr.
    virtual void status(uint32_t time, const std::string& text) = 0;
    // Once, when the run has stopped at `stopTime` without failing: what the wave and MIDI outputs
    // received up to then.
    virtual void finish(uint32_t stopTime, const platform::RecordingWaveOutput& sound,
                        const platform::RecordingMidiOutput& music) = 0;
};

// Plays headless on a virtual kernel, recording into options.recordDir when given and handing
// what happens to `sink` when given, until a stop rule holds or `interrupted` becomes true
// (status 130, the record whole up to that moment). Messages on stderr; returns the exit status.
int runHeadless(const PlayOptions& options, const std::string& pluginPath,
                const std::atomic<bool>& interrupted, HeadlessSink* sink = nullptr);

}  // namespace vyx::host
