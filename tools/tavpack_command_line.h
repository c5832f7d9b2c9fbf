// tavpack's command-line front end: options, source lists, and an observer that talks on the
// terminal instead of in message boxes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "compressor/job.h"
#include "compressor/report.h"

namespace vyx {

enum class OnError { Ask, Abort, Retry, Ignore };

struct CommandLine {
    JobSettings settings;
    std::vector<std::string> inputs;  // as given: BMP and PNG files and folders, or "-" alone
    bool sourceFpsGiven = false;      // --source-fps was given (else a stream's rate is used)
    int32_t dataRate = 0;             // --data-rate: bytes per second asked for, 0 for none
    std::string output;
    bool keepOrder = false;
    bool quiet = false;
    bool help = false;
    OnError onError = OnError::Abort;
};

extern const char TAVPACK_USAGE[];

// Parses the arguments (without the program name). On a usage error returns false with a message.
// Questions are answered on the terminal (`ask`) by default only when standard input is one.
bool parseCommandLine(const std::vector<std::string>& args, bool stdinIsTerminal, CommandLine& line,
                      std::string& error);

// Whether the input is a YUV4MPEG2 stream on standard input ("-", which must be the only input).
bool readsStandardInput(const CommandLine& line);

// Expands the inputs into the source list: a folder gives its files whose names end in ".bmp" or
// ".png" in any letter case. The list is sorted by full path text without regard to letter case,
// unless keepOrder. Returns false with a message when an input does not exist or cannot be listed.
bool collectSources(const std::vector<std::string>& inputs, bool keepOrder,
                    std::vector<std::string>& paths, std::string& error);

// The job's observer on a terminal: messages and status texts become lines on `err`
// ("Caption: text"), questions are answered by policy or asked on `in`, and when `progress` is on
// a one-line display on `err` shows what the job is doing.
class TerminalObserver : public JobObserver {
public:
    TerminalObserver(std::FILE* err, std::FILE* in, OnError onError, bool progress,
                     int32_t sourceCount, int32_t storedFps);

    void sourceSelected(int32_t position) override;
    void showMessage(const std::string& text, const std::string& caption) override;
    // "Caption: text", then the detail on the next line, indented.
    void showFailure(const std::string& text, const std::string& caption,
                     const std::string& detail) override;
    Answer askAbortRetryIgnore(const std::string& text, const std::string& caption) override;
    Answer askWithDetail(const std::string& text, const std::string& caption,
                         const std::string& detail) override;
    void setStatus(const std::string& text) override;
    void finished(bool success) override { success_ = success; }
    bool cancelRequested() override { return cancel_.load(std::memory_order_acquire); }
    void chunkWritten(uint8_t tag, int32_t framesWritten, int64_t bytesWritten) override;
    void passBegun(const char* name, double doneBefore, double doneAfter) override;
    void passPosition(int32_t position) override;
    void errorsIgnored(int32_t reads, int32_t writes) override;

    // With --on-error retry, each source image and each chunk gets this many retries, each after
    // a pause that a cancel request ends; then the answer is Abort.
    static constexpr int RETRY_LIMIT = 5;
    static constexpr std::chrono::milliseconds RETRY_PAUSE{200};

    // Called from a signal handler: only sets the flag.
    void requestCancel() { cancel_.store(true, std::memory_order_release); }
    bool success() const { return success_; }

private:
    void clearProgress();
    void drawProgress();
    // Waits RETRY_PAUSE; false when a cancel request ends the wait.
    bool pauseUnlessCancelled();

    std::FILE* err_;
    std::FILE* in_;
    OnError onError_;
    bool progress_;
    int32_t sourceCount_, storedFps_;
    std::chrono::steady_clock::time_point start_;
    int32_t position_ = -1, lastPosition_ = -1;
    int32_t frames_ = 0;
    int64_t bytes_ = 0;
    bool encoding_ = false;  // the second pass (after the header) has started
    // The pass the job has announced (passBegun), if any: its name and its share of the work.
    std::string passName_;
    double passBefore_ = 0, passAfter_ = 0;
    bool lineShown_ = false;
    bool success_ = false;
    int retriesLeft_ = RETRY_LIMIT;
    std::atomic<bool> cancel_{false};
};

}  // namespace vyx
