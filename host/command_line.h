// vyxplay's command line: `vyxplay [options] MOVIE [name[=value]...]`, parsed into a record. Prints
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/instance.h"
#include "platform/window.h"

namespace vyx::host {

extern const char VYXPLAY_USAGE[];

// Window sides the host accepts (--size, --resize).
inline constexpr int MAX_WINDOW_SIDE = 4096;
// --stall-timeout's default and largest value, in seconds.
inline constexpr uint32_t DEFAULT_STALL_TIMEOUT_S = 30;
inline constexpr uint32_t MAX_STALL_TIMEOUT_S = 86400;
// Times on the command line (milliseconds) go up to this.
inline constexpr uint32_t MAX_TIME_MS = 1'000'000'000;

struct TimedResize {
    uint32_t time = 0;
    platform::WindowExtent size;
    bool operator==(const TimedResize&) const = default;
};

struct PlayOptions {
    std::string movie;  // a file, "-" for standard input, or an http(s) URL
    std::vector<EmbedParameter> parameters;
    std::string plugin;                          // empty: npvyxrun.so beside the program
    std::optional<platform::WindowExtent> size;  // the window's client size
    uint64_t rate = 0;                           // bytes per second; 0: no limit
    // A network stream that brings no data for this many seconds (real time) fails; 0: never.
    uint32_t stallTimeout = DEFAULT_STALL_TIMEOUT_S;
    // A window on the display, or the headless run on virtual time:
    bool headless = false;
    std::string recordDir;              // --record: where the headless run writes what it recorded
    std::vector<uint32_t> clicks;       // virtual times, in order
    std::vector<TimedResize> resizes;   // in order of their times
    std::optional<uint32_t> until;      // virtual time
    std::optional<uint32_t> quitAfter;  // real time, windows only
    // The music's output, windows only (a headless run records it). All empty: the plug-in's own.
    std::string midiPort;    // the ALSA sequencer's CLIENT:PORT
    std::string midiDriver;  // the FluidSynth synthesiser's audio driver
    std::string midiFile;    // the synthesiser writes into this WAV file
};

struct CommandLine {
    enum class Action { Play, Help, UsageError };
    Action action = Action::UsageError;
    PlayOptions options;
    std::string error;  // with UsageError: what is wrong
};

// Parses the arguments (argv[0] is the program's and is skipped). Options may come anywhere; the
// first other argument is the movie, the ones after it are embed parameters; after "--"
// everything is.
CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace vyx::host
