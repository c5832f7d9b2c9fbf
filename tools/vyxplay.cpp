// vyxplay: the host that stands in for the browser. Loads the player plug-in, creates one
// instance with the embed parameters given on the command line, gives it a window and pushes the
// movie to it as a stream; or runs it all headless on virtual time and records what it painted.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "host/command_line.h"
#include "host/play.h"
#include "host/plugin_module.h"
#include "vyx_version.h"

namespace {

std::atomic<bool> interrupted{false};

extern "C" void onSignal(int) { interrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
    if (vyx::printVersionIfAsked(argc, argv, "vyxplay")) return 0;
    using vyx::host::CommandLine;
    const CommandLine line = vyx::host::parseCommandLine(argc, argv);
    switch (line.action) {
        case CommandLine::Action::Help:
            std::fputs(vyx::host::VYXPLAY_USAGE, stdout);
            return 0;
        case CommandLine::Action::UsageError:
            std::fprintf(stderr, "vyxplay: %s\nTry 'vyxplay --help'.\n", line.error.c_str());
            return 2;
        case CommandLine::Action::Play:
            break;
    }
    std::string plugin = line.options.plugin;
    if (plugin.empty()) {
        std::string error;
        plugin = vyx::host::findDefaultPlugin(error);
        if (plugin.empty()) {
            std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
            return 1;
        }
    }
    // Both runs end on SIGINT and SIGTERM with status 130, after what they record is written;
    // waits for the stream's bytes end on the flag too.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    vyx::host::StreamSource::setInterruptFlag(&interrupted);
    if (line.options.headless) return vyx::host::runHeadless(line.options, plugin, interrupted);
    return vyx::host::runWindow(line.options, plugin, interrupted);
}
