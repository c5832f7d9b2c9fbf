#include "host/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vyx::host {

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

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool parseTime(std::string_view text, uint32_t& time) {
    return parseNumber(text, time) && time <= MAX_TIME_MS;
}

bool parseSize(std::string_view text, platform::WindowExtent& size) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    int width = 0, height = 0;
    if (!parseNumber(text.substr(0, x), width) || !parseNumber(text.substr(x + 1), height))
        return false;
    if (width < 1 || height < 1 || width > MAX_WINDOW_SIDE || height > MAX_WINDOW_SIDE)
        return false;
    size = {width, height};
    return true;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    PlayOptions& o = line.options;
    auto usage = [&](std::string message) {
        line.action = CommandLine::Action::UsageError;
        line.error = std::move(message);
        return line;
    };
    bool haveMovie = false;
    bool optionsEnded = false;
    std::vector<std::string> windowOnly;
    std::vector<std::string> headlessOnly;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            if (!haveMovie) {
                if (argument.empty()) return usage("the movie's name is empty");
                o.movie = argument;
                haveMovie = true;
                continue;
            }
            const size_t equals = argument.find('=');
            EmbedParameter parameter{argument.substr(0, equals), equals == std::string::npos
                                                                     ? ""
                                                                     : argument.substr(equals + 1)};
            if (parameter.name.empty())
                return usage("embed parameter '" + argument + "' has no name");
            o.parameters.push_back(std::move(parameter));
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (argument == "--headless") {
            o.headless = true;
            continue;
        }
        static const char* const withValue[] = {"--plugin",      "--size",       "--rate",
                                                "--record",      "--click",      "--resize",
                                                "--until",       "--quit-after", "--midi-port",
                                                "--midi-driver", "--midi-file",  "--stall-timeout"};
        if (std::find_if(std::begin(withValue), std::end(withValue),
                         [&](const char* name) { return argument == name; }) == std::end(withValue))
            return usage("unknown option '" + argument + "'");
        if (i + 1 >= argc) return usage(argument + " needs a value");
        const std::string value = argv[++i];
        if (argument == "--plugin") {
            if (value.empty()) return usage("--plugin needs a path");
            o.plugin = value;
        } else if (argument == "--size") {
            platform::WindowExtent size;
            if (!parseSize(value, size))
                return usage("--size needs WxH, each from 1 to " + std::to_string(MAX_WINDOW_SIDE) +
                             ", not '" + value + "'");
            o.size = size;
        } else if (argument == "--rate") {
            if (!parseNumber(value, o.rate) || o.rate == 0 || o.rate > (uint64_t(1) << 40))
                return usage("--rate needs a number of bytes per second above 0, not '" + value +
                             "'");
        } else if (argument == "--stall-timeout") {
            if (!parseNumber(value, o.stallTimeout) || o.stallTimeout > MAX_STALL_TIMEOUT_S)
                return usage("--stall-timeout needs a number of seconds from 0 to " +
                             std::to_string(MAX_STALL_TIMEOUT_S) + ", not '" + value + "'");
        } else if (argument == "--record") {
            if (value.empty()) return usage("--record needs a folder");
            o.recordDir = value;
            headlessOnly.push_back(argument);
        } else if (argument == "--click") {
            uint32_t time = 0;
            if (!parseTime(value, time))
                return usage("--click needs a time in milliseconds, not '" + value + "'");
            o.clicks.push_back(time);
            headlessOnly.push_back(argument);
        } else if (argument == "--resize") {
            const size_t colon = value.find(':');
            TimedResize resize;
            if (colon == std::string::npos ||
                !parseTime(std::string_view(value).substr(0, colon), resize.time) ||
                !parseSize(std::string_view(value).substr(colon + 1), resize.size))
                return usage("--resize needs MS:WxH, not '" + value + "'");
            o.resizes.push_back(resize);
            headlessOnly.push_back(argument);
        } else if (argument == "--until") {
            uint32_t time = 0;
            if (!parseTime(value, time))
                return usage("--until needs a time in milliseconds, not '" + value + "'");
            o.until = time;
            headlessOnly.push_back(argument);
        } else if (argument == "--quit-after") {
            uint32_t time = 0;
            if (!parseTime(value, time))
                return usage("--quit-after needs a time in milliseconds, not '" + value + "'");
            o.quitAfter = time;
            windowOnly.push_back(argument);
        } else {  // the music's output
            if (value.empty()) return usage(argument + " needs a value");
            if (argument == "--midi-port") {
                if (value.find(':') == std::string::npos)
                    return usage("--midi-port needs CLIENT:PORT, not '" + value + "'");
                o.midiPort = value;
            } else if (argument == "--midi-driver") {
                o.midiDriver = value;
            } else {
                o.midiFile = value;
            }
            // A headless run renders the music into --midi-file on its virtual clock.
            if (argument != "--midi-file") windowOnly.push_back(argument);
        }
    }
    if (!haveMovie) return usage("no movie given");
    if (o.headless && !windowOnly.empty())
        return usage(windowOnly.front() + " is for windows; a headless run " +
                     (windowOnly.front() == "--quit-after" ? "stops with --until"
                                                           : "records the music in midi.tsv"));
    if (!o.midiPort.empty() && (!o.midiDriver.empty() || !o.midiFile.empty()))
        return usage(
            "--midi-port plays on the ALSA sequencer; --midi-driver and --midi-file are "
            "the synthesiser's");
    if (!o.midiFile.empty() && !o.midiDriver.empty() && o.midiDriver != "file")
        return usage("--midi-file writes with the driver 'file', not '" + o.midiDriver + "'");
    if (!o.headless && !headlessOnly.empty())
        return usage(headlessOnly.front() + " needs --headless");
    std::stable_sort(o.clicks.begin(), o.clicks.end());
    std::stable_sort(o.resizes.begin(), o.resizes.end(),
                     [](const TimedResize& a, const TimedResize& b) { return a.time < b.time; });
    line.action = CommandLine::Action::Play;
    return line;
}

}  // namespace vyx::host
