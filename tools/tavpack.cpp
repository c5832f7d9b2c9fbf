// tavpack: compresses a sequence of 24-bit BMP or PNG frames, or a YUV4MPEG2 stream on standard
// input, into one .vyx movie; without arguments it opens the main window.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compressor/compression_job.h"
#include "compressor/main_window.h"
#include "compressor/messages.h"
#include "compressor/settings_file.h"
#include "compressor/yuv4mpeg.h"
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

// Where the frames of standard input are kept while the job runs.
std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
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
    vyx::FrameStream stream;
    const bool fromStream = vyx::readsStandardInput(line);
    if (fromStream && isatty(STDIN_FILENO)) {
        std::fputs(
            "tavpack: standard input is a terminal; pipe a YUV4MPEG2 stream into it:\n"
            "  ffmpeg -i CLIP -f yuv4mpegpipe - | tavpack -o OUT.vyx -\n",
            stderr);
        return 2;
    }
    if (!fromStream && !vyx::collectSources(line.inputs, line.keepOrder, sources, error)) {
        std::fprintf(stderr, "tavpack: %s\n", error.c_str());
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    int32_t sourceCount = int32_t(sources.size());
    bool ok = true;
    bool cancelled = false;
    if (fromStream) {
        // The whole stream is read (into a temporary file) before the job can count its frames.
        vyx::TerminalObserver reading(stderr, stdin, line.onError, false, 0, 0);
        activeObserver = &reading;
        handleCancelSignals(onInterrupt);
        ok = stream.readToEnd(STDIN_FILENO, temporaryFolder(), reading);
        cancelled = reading.cancelRequested();
        sourceCount = stream.frameCount();
        if (!line.sourceFpsGiven) line.settings.sourceFps = stream.format().framesPerSecond();
    }

    vyx::TerminalObserver observer(stderr, stdin, line.onError, isatty(STDERR_FILENO), sourceCount,
                                   line.settings.destFps / 2);
    activeObserver = &observer;
    handleCancelSignals(onInterrupt);
    if (cancelled) observer.requestCancel();
    if (ok && !cancelled)
        ok = fromStream ? vyx::runCompressionJob(line.settings, stream, line.output, observer)
                        : vyx::runCompressionJob(line.settings, sources, line.output, observer);
    else
        ok = false;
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
        std::printf("%s\n", vyx::compressionReport(line.output, seconds, sourceCount,
                                                   line.settings.sourceFps)
                                .c_str());
    }
    return 0;
}
