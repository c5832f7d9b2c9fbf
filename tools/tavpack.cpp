// tavpack: compresses a sequence of 24-bit BMP or PNG frames, or a YUV4MPEG2 stream on standard
// input, into one .vyx movie; without arguments it opens the main window.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compressor/compression_job.h"
#include "compressor/data_rate.h"
#include "compressor/file_kinds.h"
#include "compressor/main_window.h"
#include "compressor/messages.h"
#include "compressor/settings_file.h"
#include "compressor/yuv4mpeg.h"
#include "platform/ui/fltk.h"
#include "tools/tavpack_command_line.h"
#include "vyx_version.h"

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

// The trial runs of --data-rate: nothing on the terminal, the main observer's cancel.
class TrialObserver : public vyx::JobObserver {
public:
    explicit TrialObserver(vyx::TerminalObserver& main) : main_(main) {}
    void sourceSelected(int32_t) override {}
    void showMessage(const std::string& text, const std::string& caption) override {
        main_.showMessage(text, caption);
    }
    void showFailure(const std::string& text, const std::string& caption,
                     const std::string& detail) override {
        main_.showFailure(text, caption, detail);
    }
    vyx::Answer askAbortRetryIgnore(const std::string& text, const std::string& caption) override {
        return main_.askAbortRetryIgnore(text, caption);
    }
    vyx::Answer askWithDetail(const std::string& text, const std::string& caption,
                              const std::string& detail) override {
        return main_.askWithDetail(text, caption, detail);
    }
    // A trial's end is reported once, after the last trial; its failures at once.
    void setStatus(const std::string& text) override {
        if (text != vyx::messages::COMPLETED_STATUS) main_.setStatus(text);
    }
    void finished(bool) override {}
    bool cancelRequested() override { return main_.cancelRequested(); }

private:
    vyx::TerminalObserver& main_;
};

constexpr int RATE_TRIALS = 6;
constexpr double RATE_TOLERANCE = 0.02;  // a trial this near the asked size ends the search
constexpr double RATE_MISSED = 0.05;     // a movie further from the rate has not met it

// Compresses with the qualities for line.dataRate: the first trial with the planned qualities,
// each further one with all three scaled by what the last trials really spent (secant steps on
// the scale), until one lands within RATE_TOLERANCE. The trial nearest the asked size becomes
// the output; the final run reports through `observer`. `met` tells whether it is within
// RATE_MISSED of the rate.
template <typename Run>
bool compressAtRate(const vyx::CommandLine& line, int32_t sourceCount,
                    vyx::TerminalObserver& observer, Run&& run, bool& met) {
    namespace fs = std::filesystem;
    const int64_t target = vyx::bytesForRate(line.settings, sourceCount, line.dataRate);
    TrialObserver quiet(observer);
    double scales[RATE_TRIALS];
    int64_t sizes[RATE_TRIALS];
    int best = -1;
    double scale = 1.0;
    const auto trialPath = [&](int t) { return line.output + ".rate-trial-" + std::to_string(t); };
    int trials = 0;
    for (; trials < RATE_TRIALS; ++trials) {
        const vyx::JobSettings settings =
            vyx::settingsForRate(line.settings, sourceCount, line.dataRate, scale);
        if (!run(settings, trialPath(trials), quiet)) {
            for (int t = 0; t <= trials; ++t) fs::remove(trialPath(t));
            return false;
        }
        std::error_code ec;
        scales[trials] = scale;
        sizes[trials] = int64_t(fs::file_size(trialPath(trials), ec));
        if (best < 0 || std::llabs(sizes[trials] - target) < std::llabs(sizes[best] - target))
            best = trials;
        if (std::llabs(sizes[trials] - target) <= RATE_TOLERANCE * double(target)) {
            ++trials;
            break;
        }
        // The next scale: a secant through the last two trials, or proportional after one.
        double next = scale * double(target) / double(std::max<int64_t>(sizes[trials], 1));
        if (trials > 0 && sizes[trials] != sizes[trials - 1]) {
            const double slope =
                double(sizes[trials] - sizes[trials - 1]) / (scales[trials] - scales[trials - 1]);
            if (slope > 0) next = scale + double(target - sizes[trials]) / slope;
        }
        scale = std::clamp(next, scale / 8, scale * 8);
    }
    for (int t = 0; t < trials; ++t)
        if (t != best) fs::remove(trialPath(t));
    std::error_code ec;
    fs::rename(trialPath(best), line.output, ec);
    if (ec) {
        std::fprintf(stderr, "tavpack: cannot rename %s to %s: %s\n", trialPath(best).c_str(),
                     line.output.c_str(), ec.message().c_str());
        return false;
    }
    const double rate = double(sizes[best]) * line.settings.sourceFps / sourceCount;
    const vyx::JobSettings chosen =
        vyx::settingsForRate(line.settings, sourceCount, line.dataRate, scales[best]);
    std::fprintf(stderr,
                 "tavpack: data rate %.0f bytes/s asked, %.0f made (%+.1f %%) with first, K and I "
                 "frame qualities %d, %d, %d (%d compressions)\n",
                 double(line.dataRate), rate, 100.0 * (rate / line.dataRate - 1),
                 chosen.firstFrameQuality, chosen.kFrameQuality, chosen.iFrameQuality, trials);
    met = std::fabs(rate / line.dataRate - 1) <= RATE_MISSED;
    // A rate not met is a failure (exit status 1): no "completed normally" after its message.
    if (met)
        observer.setStatus(vyx::messages::COMPLETED_STATUS);
    else
        std::fprintf(stderr,
                     "tavpack: the encoder cannot meet %d bytes/s at this size and these frame "
                     "rates: %s is the nearest movie, at %.0f bytes/s\n",
                     line.dataRate, line.output.c_str(), rate);
    return true;
}

// No arguments: the main window, or the usage when there is no display.
int runMainWindow() {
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

// What the job reads: the source files, or the stream on standard input. Returns false when the
// inputs cannot be used (the message is printed).
bool gatherInputs(const vyx::CommandLine& line, bool fromStream,
                  std::vector<std::string>& sources) {
    if (fromStream && isatty(STDIN_FILENO)) {
        std::fputs(
            "tavpack: standard input is a terminal; pipe a YUV4MPEG2 stream into it:\n"
            "  ffmpeg -i CLIP -f yuv4mpegpipe - | tavpack -o OUT.vyx -\n",
            stderr);
        return false;
    }
    std::string error;
    if (!fromStream && !vyx::collectSources(line.inputs, line.keepOrder, sources, error)) {
        std::fprintf(stderr, "tavpack: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The whole stream is read (into a temporary file) before the job can count its frames; its
// rate is the source rate unless --source-fps was given. Returns false when it fails; `cancelled`
// says whether a signal ended it.
bool readStream(vyx::CommandLine& line, vyx::FrameStream& stream, bool& cancelled) {
    vyx::TerminalObserver reading(stderr, stdin, line.onError, false, 0, 0);
    activeObserver = &reading;
    handleCancelSignals(onInterrupt);
    const bool ok = stream.readToEnd(STDIN_FILENO, temporaryFolder(), reading);
    cancelled = reading.cancelRequested();
    if (!line.sourceFpsGiven) line.settings.sourceFps = stream.format().framesPerSecond();
    return ok;
}

// A source of another shape than the movie's is stretched: say so, with sizes that keep it.
void warnOfShape(const vyx::CommandLine& line, bool fromStream, const vyx::FrameStream& stream,
                 const std::vector<std::string>& sources) {
    int64_t sourceWidth = 0, sourceHeight = 0;
    if (fromStream) {
        sourceWidth = stream.format().width;
        sourceHeight = stream.format().height;
    } else if (!sources.empty()) {
        vyx::pictureFileSize(sources.front(), sourceWidth, sourceHeight);
    }
    const std::string warning =
        vyx::shapeWarning(sourceWidth, sourceHeight, line.settings.widthIndex * 32 + 32,
                          line.settings.heightIndex * 32 + 32);
    if (!warning.empty()) std::fprintf(stderr, "tavpack: warning: %s\n", warning.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (vyx::printVersionIfAsked(argc, argv, "tavpack")) return 0;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return runMainWindow();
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
    if (!gatherInputs(line, fromStream, sources)) return 2;

    const auto start = std::chrono::steady_clock::now();
    bool cancelled = false;
    bool ok = !fromStream || readStream(line, stream, cancelled);
    const int32_t sourceCount = fromStream ? stream.frameCount() : int32_t(sources.size());
    if (ok && !cancelled) warnOfShape(line, fromStream, stream, sources);

    vyx::TerminalObserver observer(stderr, stdin, line.onError, isatty(STDERR_FILENO), sourceCount,
                                   line.settings.destFps / 2);
    activeObserver = &observer;
    handleCancelSignals(onInterrupt);
    if (cancelled) observer.requestCancel();
    const auto run = [&](const vyx::JobSettings& settings, const std::string& output,
                         vyx::JobObserver& to) {
        return fromStream ? vyx::runCompressionJob(settings, stream, output, to)
                          : vyx::runCompressionJob(settings, sources, output, to);
    };
    bool rateMet = true;
    if (ok && !cancelled && line.dataRate > 0)
        ok = sourceCount > 0 ? compressAtRate(line, sourceCount, observer, run, rateMet)
                             : run(line.settings, line.output, observer);
    else if (ok && !cancelled)
        ok = run(line.settings, line.output, observer);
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
    // The movie is written, but not at the rate asked for.
    return rateMet ? 0 : 1;
}
