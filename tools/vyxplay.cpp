// vyxplay: the host that stands in for the browser. Loads the player plug-in, creates one
// instance with the embed parameters given on the command line, gives it a window and pushes the
// movie to it as a stream; or runs it all headless on virtual time and records what it painted.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/npapi/host/command_line.h"
#include "platform/npapi/host/play.h"
#include "vyx_version.h"

namespace {

std::atomic<bool> interrupted{false};

extern "C" void onSignal(int) { interrupted.store(true); }

// The folder of the running program, from /proc/self/exe; empty when unknown.
std::string programDirectory() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || size_t(length) >= path.size()) return "";
    path.resize(size_t(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The plug-in vyxplay loads without --plugin: the one beside the program (the build tree, or a
// folder the user copied both into) comes first, then the installed layout's
// PREFIX/lib/vyx/plugins beside PREFIX/bin. Never a system folder before the program's own: a
// build tree's tests must not pick up an installed plug-in. Empty when neither exists.
std::string findPlugin(const std::string& directory) {
    for (const char* relative : {"/npvyxrun.so", "/../lib/vyx/plugins/npvyxrun.so"}) {
        const std::string candidate = directory + relative;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return "";
}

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
        const std::string directory = programDirectory();
        if (directory.empty()) {
            std::fprintf(stderr, "vyxplay: cannot find the program's folder; use --plugin\n");
            return 1;
        }
        plugin = findPlugin(directory);
        if (plugin.empty()) {
            std::fprintf(stderr,
                         "vyxplay: no plug-in: neither %s/npvyxrun.so nor "
                         "%s/../lib/vyx/plugins/npvyxrun.so exists; use --plugin\n",
                         directory.c_str(), directory.c_str());
            return 1;
        }
    }
    if (line.options.headless) return vyx::host::runHeadless(line.options, plugin);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return vyx::host::runWindow(line.options, plugin, interrupted);
}
