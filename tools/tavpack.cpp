// tavpack: compresses a sequence of 24-bit BMP frames into one .vyx movie; without arguments it
// opens the main window.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "compressor/compression_job.h"
#include "compressor/main_window.h"
#include "compressor/messages.h"
#include "compressor/settings_file.h"
#include "platform/ui/fltk.h"
#include "tools/tavpack_command_line.h"

namespace {

vyx::TerminalObserver* activeObserver = nullptr;

extern "C" void onInterrupt(int) {
    if (activeObserver) activeObserver->requestCancel();
}

// Ctrl-C, the end of a session and a closed terminal all cancel the job. Without SA_RESTART a
// signal also interrupts a read, a write or an open that waits, so the job sees the cancel at
// once.
constexpr int CANCEL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void handleCancelSignals(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (const int signal : CANCEL_SIGNALS) sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        if (!vyx::ui::fltkAvailable()) {
            std::fputs(
                "tavpack: cannot open the main window: no display (DISPLAY is not set or its X "
                "server cannot be reached).\nGive arguments to compress from the command line.\n\n",
                stderr);
            std::fputs(vyx::TAVPACK_USAGE, stderr);
            return 2;
        }
        vyx::ui::FltkBackend backend;
        vyx::MainWindow window(backend, vyx::programDirectory());
        window.run();
        return 0;
    }
    vyx::CommandLine line;
    std::string error;
    if (!vyx::parseCommandLine(args, isatty(STDIN_FILENO), line, error)) {
        std::fprintf(stderr, "tavpack: %s\nTry 'tavpack --help'.\n", error.c_str());
        return 2;
    }
    if (line.help) {
        std::fputs(vyx::TAVPACK_USAGE, stdout);
        return 0;
    }
    std::vector<std::string> sources;
    if (!vyx::collectSources(line.inputs, line.keepOrder, sources, error)) {
        std::fprintf(stderr, "tavpack: %s\n", error.c_str());
        return 2;
    }

    vyx::TerminalObserver observer(stderr, stdin, line.onError, isatty(STDERR_FILENO),
                                   int32_t(sources.size()), line.settings.destFps / 2);
    activeObserver = &observer;
    handleCancelSignals(onInterrupt);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = vyx::runCompressionJob(line.settings, sources, line.output, observer);
    handleCancelSignals(SIG_DFL);
    activeObserver = nullptr;

    if (!ok && observer.cancelRequested()) {
        std::fprintf(stderr, "tavpack: %s\n", vyx::messages::CANCELLED_STATUS);
        return 130;
    }
    if (!ok) return 1;
    if (!line.quiet) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        std::printf("%s\n", vyx::compressionReport(line.output, seconds, int32_t(sources.size()),
                                                   line.settings.sourceFps)
                                .c_str());
    }
    return 0;
}
