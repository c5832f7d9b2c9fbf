/*
 * Turns vyxplay's arguments into a CommandLine in one pass, then applies the checks that need the
 * whole line. The loop sorts each argument into an operand or an option; a value goes down through
 * applyValueOption to the time or music helper. The helpers fill the shared PlayOptions and report
 * by string, where "" means success, so the first message ends the parse. RunKindOptions collects
 * option names on the way, because --headless may come after an option that depends on it;
 * checkCombinations must therefore run after the loop.
 */
#include "host/command_line.h"

#include <algorithm>
#include <cstring>

#include "tools/command_line.h"

namespace vyx::host {

// The numbers in this text are written out by hand: the 30 seconds of --stall-timeout repeat
// DEFAULT_STALL_TIMEOUT_S, so a change to that constant has to be made here too.
const char VYXPLAY_USAGE[] =
    "Usage: vyxplay [options] MOVIE [name[=value]...]\n"
    "Plays a .vyx movie with the player plug-in, the way a browser shows an embedded movie.\n"
    "MOVIE is a file, '-' for standard input, or an http:// or https:// URL; the names and\n"
    "values after it are the embed parameters, in their order (e.g. fps=12 repeat nolpf).\n"
    "\n"
    "Options:\n"
    "  --plugin PATH      the plug-in library (default: npvyxrun.so beside vyxplay,\n"
    "                     else ../lib/vyx/plugins/npvyxrun.so from vyxplay's folder)\n"
    "  --size WxH         the window's client size (default: twice the movie's picture size,\n"
    "                     or 320x240 when the header cannot be read)\n"
    "  --rate BYTES       deliver the stream at most BYTES bytes per second\n"
    "  --stall-timeout S  fail a network stream that brings no data for S seconds of real\n"
    "                     time (default 30; 0: wait for ever)\n"
    "  --quit-after MS    close the window after MS milliseconds\n"
    "  --midi-port C:P    play the music on the ALSA sequencer's port C:P (a client number or\n"
    "                     name, and a port number, as 'aconnect -o' lists them)\n"
    "  --midi-driver D    play the music on the FluidSynth synthesiser through its audio\n"
    "                     driver D (pulseaudio, pipewire, alsa, sdl2, jack, oss, file, or\n"
    "                     none: silent); default: the first of them that opens\n"
    "  --midi-file FILE   the synthesiser writes the music into the WAV file FILE instead;\n"
    "                     the run ends 2 s after the movie and its music (headless: rendered\n"
    "                     on virtual time)\n"
    "  --headless         no window on the display: run on virtual time, without sleeping\n"
    "  --record DIR       (headless) write paints.tsv, paints.raw, status.txt, sound.wav,\n"
    "                     sound.tsv and midi.tsv into DIR\n"
    "  --click MS         (headless) a left click in the window's middle at virtual time MS;\n"
    "                     may be repeated\n"
    "  --resize MS:WxH    (headless) the window becomes W x H at virtual time MS; may be\n"
    "                     repeated\n"
    "  --until MS         (headless) stop at virtual time MS\n"
    "  -h, --help         show this help\n"
    "\n"
    "A window closes with its close button or Esc. A headless run stops at --until, else when\n"
    "the player thread has ended (and the music has been quiet for 2,000 ms), or 2,000 ms after\n"
    "the latest of the last paint, the last MIDI message, the end of the stream and the end of\n"
    "the plug-in's last wait for its sound or music output.\n"
    "Exit status: 0 done, 1 the movie or the plug-in could not be opened, the stream failed or\n"
    "is not a movie, 2 usage error or no display for a window, 130 interrupted.\n";

namespace {

// A number above MAX_TIME_MS is already stored in `time` when this returns false, so use it only
// on success: 1000000000 passes, 1000000001 fails.
bool parseTime(std::string_view text, uint32_t& time) {
    return cli::parseWhole(text, time) && time <= MAX_TIME_MS;
}

// Parses into locals first, so `size` keeps its old value on failure.
bool parseSize(std::string_view text, platform::WindowExtent& size) {
    int width = 0, height = 0;
    if (!cli::parseExtent(text, MAX_WINDOW_SIDE, width, height)) return false;
    size = {width, height};
    return true;
}

// What the options given ask of the kind of run: the first of them that needs a window, and the
// first that needs --headless.
struct RunKindOptions {
    // Both lists keep the order of the command line, so that front() is the option a usage error
    // names.
    std::vector<std::string> windowOnly;
    std::vector<std::string> headlessOnly;
};

// The movie, then its embed parameters. Returns a usage error, or "".
std::string takeOperand(const std::string& argument, bool& haveMovie, PlayOptions& o) {
    // An empty argument also arrives here, and is refused as a movie because PlayOptions could not
    // tell it from no movie.
    if (!haveMovie) {
        if (argument.empty()) return "the movie's name is empty";
        o.movie = argument;
        haveMovie = true;
        return "";
    }
    auto [name, value] = cli::splitParameter(argument);
    if (name.empty()) return "embed parameter '" + argument + "' has no name";
    // A repeated name is not merged: each one adds an entry, in the order given.
    o.parameters.push_back({std::move(name), std::move(value)});
    return "";
}

// --click, --resize, --until and --quit-after: times on the virtual clock or in real time.
std::string applyTimeOption(const std::string& option, const std::string& value, PlayOptions& o,
                            RunKindOptions& kinds) {
    if (option == "--resize") {
        // "500:640x480" splits at the first colon into time 500 and size 640x480. The npos test
        // has to come first: npos + 1 wraps to 0, and the size would then be parsed from the whole
        // value.
        const size_t colon = value.find(':');
        TimedResize resize;
        if (colon == std::string::npos ||
            !parseTime(std::string_view(value).substr(0, colon), resize.time) ||
            !parseSize(std::string_view(value).substr(colon + 1), resize.size))
            return "--resize needs MS:WxH, not '" + value + "'";
        o.resizes.push_back(resize);
        kinds.headlessOnly.push_back(option);
        return "";
    }
    uint32_t time = 0;
    if (!parseTime(value, time))
        return option + " needs a time in milliseconds, not '" + value + "'";
    if (option == "--click") {
        // Clicks add up when the option is repeated, while a second --until or --quit-after
        // replaces the first.
        o.clicks.push_back(time);
        kinds.headlessOnly.push_back(option);
    } else if (option == "--until") {
        o.until = time;
        kinds.headlessOnly.push_back(option);
    } else {
        o.quitAfter = time;
        kinds.windowOnly.push_back(option);
    }
    return "";
}

// --midi-port, --midi-driver and --midi-file: the music's output.
std::string applyMusicOption(const std::string& option, const std::string& value, PlayOptions& o,
                             RunKindOptions& kinds) {
    // checkCombinations reads an empty string as "option not given", so an empty value must not
    // get through.
    if (value.empty()) return option + " needs a value";
    if (option == "--midi-port") {
        // Only the presence of a colon is tested, since the client may be a name as well as a
        // number: "128:0" passes, "128" does not.
        if (value.find(':') == std::string::npos)
            return "--midi-port needs CLIENT:PORT, not '" + value + "'";
        o.midiPort = value;
    } else if (option == "--midi-driver") {
        o.midiDriver = value;
    } else {
        o.midiFile = value;
    }
    // A headless run renders the music into --midi-file on its virtual clock.
    if (option != "--midi-file") kinds.windowOnly.push_back(option);
    return "";
}

// An option that takes a value. Returns a usage error, or "".
std::string applyValueOption(const std::string& option, const std::string& value, PlayOptions& o,
                             RunKindOptions& kinds) {
    if (option == "--plugin") {
        if (value.empty()) return "--plugin needs a path";
        o.plugin = value;
    } else if (option == "--size") {
        platform::WindowExtent size;
        if (!parseSize(value, size))
            return "--size needs WxH, each from 1 to " + std::to_string(MAX_WINDOW_SIDE) +
                   ", not '" + value + "'";
        o.size = size;
    } else if (option == "--rate") {
        // Zero is refused because in PlayOptions a rate of 0 means no limit, which is what leaving
        // the option out gives. The largest rate accepted is 2^40.
        if (!cli::parseWhole(value, o.rate) || o.rate == 0 || o.rate > (uint64_t(1) << 40))
            return "--rate needs a number of bytes per second above 0, not '" + value + "'";
    } else if (option == "--stall-timeout") {
        // Unlike --rate, 0 is a valid value here and turns the timeout off.
        if (!cli::parseWhole(value, o.stallTimeout) || o.stallTimeout > MAX_STALL_TIMEOUT_S)
            return "--stall-timeout needs a number of seconds from 0 to " +
                   std::to_string(MAX_STALL_TIMEOUT_S) + ", not '" + value + "'";
    } else if (option == "--record") {
        if (value.empty()) return "--record needs a folder";
        o.recordDir = value;
        kinds.headlessOnly.push_back(option);
    } else if (cli::isOneOf(option, {"--click", "--resize", "--until", "--quit-after"})) {
        return applyTimeOption(option, value, o, kinds);
    } else {
        // What is left is taken to be a music option. An option added to parseCommandLine's list
        // without a branch above would end up here and be stored as the MIDI file.
        return applyMusicOption(option, value, o, kinds);
    }
    return "";
}

// Options that do not go together, or not with the kind of run. Returns a usage error, or "".
std::string checkCombinations(const PlayOptions& o, const RunKindOptions& kinds) {
    // With "--headless --midi-driver alsa --quit-after 5" the message names --midi-driver, the
    // first given. Past this test, a headless run can have only --midi-file of the music options.
    if (o.headless && !kinds.windowOnly.empty())
        return kinds.windowOnly.front() + " is for windows; a headless run " +
               (kinds.windowOnly.front() == "--quit-after" ? "stops with --until"
                                                           : "records the music in midi.tsv");
    if (!o.midiPort.empty() && (!o.midiDriver.empty() || !o.midiFile.empty()))
        return "--midi-port plays on the ALSA sequencer; --midi-driver and --midi-file are "
               "the synthesiser's";
    // Naming the driver "file" along with --midi-file is redundant but allowed; "alsa" with it is
    // an error.
    if (!o.midiFile.empty() && !o.midiDriver.empty() && o.midiDriver != "file")
        return "--midi-file writes with the driver 'file', not '" + o.midiDriver + "'";
    if (!o.headless && !kinds.headlessOnly.empty())
        return kinds.headlessOnly.front() + " needs --headless";
    return "";
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    PlayOptions& o = line.options;
    // Returns a copy of the record with whatever options were filled in before the error, so a
    // caller has to look at `action` before using them.
    auto usage = [&](std::string message) {
        line.action = CommandLine::Action::UsageError;
        line.error = std::move(message);
        return line;
    };
    bool haveMovie = false;
    bool optionsEnded = false;
    RunKindOptions kinds;
    for (cli::ArgumentReader args(argc, argv); !args.done();) {
        const std::string& argument = args.take();
        std::string error;
        // A lone "-" is an operand, standard input when it is the movie. A movie whose name starts
        // with a dash needs "--" before it.
        if (optionsEnded || argument.size() <= 1 || argument[0] != '-') {
            error = takeOperand(argument, haveMovie, o);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            // Help wins over anything after it but not over an earlier error: "-h --bogus" shows
            // the help, "--bogus -h" is a usage error.
            line.action = CommandLine::Action::Help;
            return line;
        } else if (argument == "--headless") {
            o.headless = true;
        } else if (!cli::isOneOf(argument, {"--plugin", "--size", "--rate", "--record", "--click",
                                            "--resize", "--until", "--quit-after", "--midi-port",
                                            "--midi-driver", "--midi-file", "--stall-timeout"})) {
            error = "unknown option '" + argument + "'";
        } else if (const std::string* value = args.value()) {
            error = applyValueOption(argument, *value, o, kinds);
        } else {
            error = argument + " needs a value";
        }
        if (!error.empty()) return usage(std::move(error));
    }
    if (!haveMovie) return usage("no movie given");
    if (std::string error = checkCombinations(o, kinds); !error.empty()) return usage(error);
    // The headless loop walks clicks and resizes with one index each and stops at the first that
    // is not yet due, so an unsorted entry would hold back earlier ones behind it.
    std::stable_sort(o.clicks.begin(), o.clicks.end());
    // Stable, so that of two resizes at the same time the one given last is applied last and
    // decides the size.
    std::stable_sort(o.resizes.begin(), o.resizes.end(),
                     [](const TimedResize& a, const TimedResize& b) { return a.time < b.time; });
    // `action` starts as UsageError and becomes Play only here, once every check has passed.
    line.action = CommandLine::Action::Play;
    return line;
}

}  // namespace vyx::host
