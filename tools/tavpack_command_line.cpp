/*
 * Turns the words of the command line into a CommandLine, gathers the source pictures it names,
 * and reports a running job on a terminal. parseCommandLine reads the arguments from left to
 * right, so a later option overrides an earlier one, and checks what a compression needs only
 * after the last. Its helpers return false with a text in `error`, which main prints before it
 * exits with status 2. collectSources then turns the inputs into a list of files, unless
 * readsStandardInput says the frames come from a stream. TerminalObserver keeps the position, byte
 * counts and retries left between the job's calls, and redraws one progress line from them.
 */
#include "tools/tavpack_command_line.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <filesystem>
#include <system_error>
#include <thread>

#include "compressor/settings_file.h"
#include "tools/command_line.h"

namespace vyx {

// The main program prints this on standard output for --help, and on standard error when no window
// can be opened. It is plain text that repeats limits checked elsewhere, such as 32 to 640 in
// sideInPixels and the least display rate in checkCommandLine, so both places must change
// together.
const char TAVPACK_USAGE[] =
    "Usage: tavpack [--settings FILE.vsf] [options] -o OUT.vyx INPUT...\n"
    "       ffmpeg -i CLIP -f yuv4mpegpipe - | tavpack [options] -o OUT.vyx -\n"
    "       tavpack            (no arguments: opens the main window)\n"
    "\n"
    "Compresses a sequence of 24-bit BMP or PNG frames into one .vyx movie. Each INPUT is a BMP\n"
    "or PNG file or a folder (its files ending in .bmp or .png, in any letter case). The frames\n"
    "are taken in the order of their full paths, without regard to letter case. INPUT - reads a\n"
    "YUV4MPEG2 stream (8-bit 4:2:0, 4:2:2, 4:4:4) from standard input, kept in a temporary file\n"
    "in $TMPDIR (or /tmp) while the job runs; its frame rate is the source rate.\n"
    "\n"
    "Options (defaults in brackets):\n"
    "  --settings FILE.vsf     take the values of a settings file saved by the main window;\n"
    "                          options after it override them\n"
    "  -o FILE                 the movie to write (an existing file is replaced once the\n"
    "                          new movie holds a frame)\n"
    "  --width PIXELS          stored movie width, a multiple of 32 from 32 to 640 [96]\n"
    "  --height PIXELS         stored movie height, a multiple of 32 from 32 to 640 [64]\n"
    "  --source-fps N          frame rate of the source sequence [30, or the stream's]\n"
    "  --dest-fps N            display rate in the player, at least 2; the movie stores\n"
    "                          N / 2 frames per second [10]\n"
    "  --no-iframes            code every stored frame as a K frame\n"
    "  --fixed-palette         use the fixed palette instead of one built from the frames\n"
    "  --first-quality N       bytes for the first frame [4000]\n"
    "  --kframe-quality N      bytes per K frame [552]\n"
    "  --iframe-quality N      bytes per group of three I frames [432]\n"
    "  --data-rate BYTES       bytes per second of movie (file size / (frames / source-fps)):\n"
    "                          sets the three qualities for the size and frame rates, then\n"
    "                          compresses up to 6 times, correcting them by what the encoder\n"
    "                          really spent, and keeps the movie nearest the rate; a rate\n"
    "                          that cannot be met (within 5 %) still writes the nearest\n"
    "                          movie, says so and exits with status 1\n"
    "  --tune quality          choose codes, palette and byte spending for the least error\n"
    "                          per byte (slower; the same format, any player shows it);\n"
    "                          without --data-rate it spends at most the bytes the default\n"
    "                          encoder would; --tune default for the exact default\n"
    "                          encoder [default]\n"
    "  --acd-level N           K-frame error threshold [20000]\n"
    "  --ioffset-level N       I-frame motion search threshold [2000]\n"
    "  --improve-level N       refinement threshold [2000]\n"
    "  --threads N             threads to compress on, 0 for one per processor; the movie is\n"
    "                          the same for every number [0]\n"
    "  --on-error WHAT         answer to read and write errors: ask, abort, retry (up to 5\n"
    "                          times, 0.2 s apart, then abort) or ignore (the end says how\n"
    "                          many) [ask when standard input is a terminal, otherwise abort]\n"
    "  --keep-order            keep the frames in the order given\n"
    "  -q                      no report at the end\n"
    "  -h, --help              show this help\n"
    "\n"
    "Ctrl-C (or SIGTERM, SIGHUP) cancels: the partial movie stays. Exit status: 0 success,\n"
    "1 the job failed, the movie is not whole or --data-rate was not met, 2 usage error,\n"
    "130 cancelled.\n";

namespace {

// Converts a side to the index kept in the settings, which counts steps of 32 from zero: 96 gives
// 96 / 32 - 1 = 2, and main gets the pixels back as 2 * 32 + 32. The ends are 32 (index 0) and 640
// (index 19); 100 is refused because it is no multiple of 32. `index` keeps its old value on
// failure.
bool sideInPixels(const std::string& text, int32_t& index) {
    const int32_t pixels = readEditNumber(text);
    if (pixels < 32 || pixels > 640 || pixels % 32 != 0) return false;
    index = pixels / 32 - 1;
    return true;
}

// Folds one byte at a time. The cast matters because tolower is undefined for a negative char,
// which a byte above 127 is where char is signed.
std::string lower(std::string s) {
    for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The --settings file last given, and the faults of its values that no option after it set again.
struct SettingsFileState {
    // Used only to name the file in the message of checkCommandLine.
    std::string path;
    // Each --settings replaces this list, applyNumber removes entries from it, and
    // checkCommandLine refuses the command line if one is left.
    std::vector<SettingsFault> faults;
};

// Options without a value. Returns false when `a` is none of them.
bool applyFlag(const std::string& a, CommandLine& line) {
    JobSettings& s = line.settings;
    // Help only sets a mark here: parsing goes on, so a wrong option after -h is still reported as
    // an error instead of showing the usage.
    if (a == "-h" || a == "--help")
        line.help = true;
    else if (a == "-q")
        line.quiet = true;
    else if (a == "--keep-order")
        line.keepOrder = true;
    else if (a == "--no-iframes")
        s.useIFrames = false;
    else if (a == "--fixed-palette")
        s.optimizedPalette = false;
    else
        return false;
    return true;
}

// --settings: the file's values replace the settings so far; they are checked at the end, unless
// an option after the file sets the value again.
bool applySettingsFile(const std::string& v, CommandLine& line, SettingsFileState& file,
                       std::string& error) {
    SettingsRecord record;
    std::string why;
    // A file that cannot be read stops the parsing before anything in `line` or `file` has
    // changed.
    if (!readSettingsFile(v, record, why)) {
        error = "--settings " + v + ": " + why;
        return false;
    }
    // This assigns the whole of the settings, so --width or --no-iframes has an effect only when
    // it comes after --settings. The output, the data rate and the error answer lie outside the
    // settings and survive. sourceFpsGiven is not set either, so for a stream main still replaces
    // the file's source rate with the stream's own.
    line.settings = jobSettingsOf(record);
    file.path = v;
    file.faults = settingsFaults(record);
    return true;
}

// --tune and --on-error: a word of their own.
bool applyWordOption(const std::string& a, const std::string& v, CommandLine& line,
                     std::string& error) {
    if (a == "--tune") {
        static const std::pair<const char*, bool> tunes[] = {{"quality", true}, {"default", false}};
        // The pointer is needed to tell a word that is not in the table (null) from one that was
        // found with the value false, as for `default`.
        const bool* tune = cli::findChoice(tunes, v);
        if (!tune) {
            error = "--tune takes quality or default, not '" + v + "'";
            return false;
        }
        line.settings.tuneQuality = *tune;
        return true;
    }
    static const std::pair<const char*, OnError> answers[] = {{"ask", OnError::Ask},
                                                              {"abort", OnError::Abort},
                                                              {"retry", OnError::Retry},
                                                              {"ignore", OnError::Ignore}};
    const OnError* answer = cli::findChoice(answers, v);
    if (!answer) {
        error = "--on-error takes ask, abort, retry or ignore, not '" + v + "'";
        return false;
    }
    line.onError = *answer;
    return true;
}

// The options with a value of their own form (VALUE_OPTIONS). Returns false with `error` when the
// value is wrong.
constexpr std::string_view VALUE_OPTIONS[] = {"--settings", "-o",          "--width",   "--height",
                                              "--tune",     "--data-rate", "--on-error"};

// Expects `a` to be one of VALUE_OPTIONS, which applyOption has checked.
bool applyValueOption(const std::string& a, const std::string& v, CommandLine& line,
                      SettingsFileState& file, std::string& error) {
    JobSettings& s = line.settings;
    if (a == "--settings") return applySettingsFile(v, line, file, error);
    if (a == "--tune" || a == "--on-error") return applyWordOption(a, v, line, error);
    if (a == "-o") {
        line.output = v;
    } else if (a == "--width" || a == "--height") {
        // The conditional picks the field itself, not a copy, so sideInPixels writes straight into
        // the settings.
        if (!sideInPixels(v, a == "--width" ? s.widthIndex : s.heightIndex)) {
            error = a + " must be a multiple of 32 from 32 to 640, not '" + v + "'";
            return false;
        }
    } else {  // --data-rate
        // This branch takes whatever the tests above did not, so a name added to VALUE_OPTIONS
        // without its own branch would be read as a data rate. Zero is refused because main starts
        // the search for a rate only when the value is above zero.
        line.dataRate = readEditNumber(v);
        if (line.dataRate <= 0) {
            error = "--data-rate must be a positive number of bytes per second, not '" + v + "'";
            return false;
        }
    }
    return true;
}

// The settings' numbers, read as the main window reads its edit fields.
struct NumberOption {
    const char* name;
    // A pointer to member lets one table row serve both for writing the setting and for finding
    // its fault from the settings file.
    int32_t JobSettings::*field;
};
constexpr NumberOption NUMBER_OPTIONS[] = {
    {"--source-fps", &JobSettings::sourceFps},
    {"--dest-fps", &JobSettings::destFps},
    {"--first-quality", &JobSettings::firstFrameQuality},
    {"--kframe-quality", &JobSettings::kFrameQuality},
    {"--iframe-quality", &JobSettings::iFrameQuality},
    {"--acd-level", &JobSettings::acdLevel},
    {"--ioffset-level", &JobSettings::ioffsetLevel},
    {"--improve-level", &JobSettings::improveLevel},
    {"--threads", &JobSettings::threads},
};

// Stores the number and drops the faults the settings file had for the same field. With a bad
// --dest-fps value in the file, `--settings F --dest-fps 10` therefore passes, while the reverse
// order lets the file overwrite the 10 and keeps its fault.
void applyNumber(const NumberOption& number, const std::string& v, CommandLine& line,
                 SettingsFileState& file) {
    int32_t& field = line.settings.*number.field;
    field = readEditNumber(v);
    std::erase_if(file.faults,
                  [&](const SettingsFault& fault) { return fault.field == number.field; });
    // Keeps main from replacing the rate given here with the one in the stream's header.
    if (number.field == &JobSettings::sourceFps) line.sourceFpsGiven = true;
}

// One option and its value, if it takes one.
bool applyOption(const std::string& a, cli::ArgumentReader& args, CommandLine& line,
                 SettingsFileState& file, std::string& error) {
    // Flags come first because they must not take the next argument as a value.
    if (applyFlag(a, line)) return true;
    const auto number = std::find_if(std::begin(NUMBER_OPTIONS), std::end(NUMBER_OPTIONS),
                                     [&](const NumberOption& n) { return a == n.name; });
    const bool valueOption = cli::isOneOf(a, VALUE_OPTIONS);
    // The name is checked before a value is taken, so a misspelt option is reported as unknown and
    // not as lacking a value.
    if (!valueOption && number == std::end(NUMBER_OPTIONS)) {
        error = "unknown option " + a;
        return false;
    }
    const std::string* v = args.value();
    if (!v) {
        error = "option " + a + " needs a value";
        return false;
    }
    if (number != std::end(NUMBER_OPTIONS)) {
        applyNumber(*number, *v, line, file);
        return true;
    }
    return applyValueOption(a, *v, line, file, error);
}

// What a compression needs, checked once every option is read.
bool checkCommandLine(const CommandLine& line, const SettingsFileState& file, std::string& error) {
    // Reports only the first thing found wrong, in this order. Asking for help skips these checks,
    // so `tavpack -h` needs neither output nor input.
    if (line.output.empty()) {
        error = "missing -o OUT.vyx";
        return false;
    }
    if (line.inputs.empty()) {
        error = "no INPUT: name BMP or PNG files or folders of them, or - for standard input";
        return false;
    }
    // After this check a `-` can only stand alone, which is what readsStandardInput relies on.
    if (line.inputs.size() > 1 &&
        std::find(line.inputs.begin(), line.inputs.end(), "-") != line.inputs.end()) {
        error = "standard input (-) must be the only INPUT";
        return false;
    }
    if (!file.faults.empty()) {
        error = "--settings " + file.path + ": " + file.faults.front().text;
        return false;
    }
    // Checked here and not where the option is read, because a settings file can set the rate too.
    // The stored rate is a whole-number half: 10 gives 5 and 2 gives 1, but 1 would give 0 frames
    // per second.
    if (line.settings.destFps < 2) {
        error = "--dest-fps must be at least 2 (the movie stores dest-fps / 2 frames per second)";
        return false;
    }
    return true;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& args, bool stdinIsTerminal, CommandLine& line,
                      std::string& error) {
    // Starting from a fresh CommandLine keeps values of an earlier call out. The answer to errors
    // is set before the loop so that --on-error can still override it.
    line = CommandLine{};
    line.onError = stdinIsTerminal ? OnError::Ask : OnError::Abort;
    SettingsFileState file;
    for (cli::ArgumentReader reader(args); !reader.done();) {
        const std::string& a = reader.take();
        // A lone `-` is an input, not an option. There is no `--` to end the options, so a file
        // whose name begins with a dash has to be written as `./-name.bmp`.
        if (!a.empty() && a[0] == '-' && a != "-") {
            if (!applyOption(a, reader, line, file, error)) return false;
        } else {
            line.inputs.push_back(a);
        }
    }
    if (line.help) return true;
    return checkCommandLine(line, file, error);
}

bool readsStandardInput(const CommandLine& line) {
    return line.inputs.size() == 1 && line.inputs[0] == "-";
}

// Expands folders one level deep and leaves duplicates in. A folder without pictures is no error,
// so `paths` may be empty on success; after a failure it may hold the files found so far.
bool collectSources(const std::vector<std::string>& inputs, bool keepOrder,
                    std::vector<std::string>& paths, std::string& error) {
    namespace fs = std::filesystem;
    paths.clear();
    for (const auto& input : inputs) {
        std::error_code ec;
        const fs::file_status status = fs::status(input, ec);
        if (ec || !fs::exists(status)) {
            error = "cannot find " + input;
            return false;
        }
        // A file named directly is taken whatever its ending is; only files found in a folder are
        // filtered.
        if (!fs::is_directory(status)) {
            paths.push_back(input);
            continue;
        }
        // With an error code the iterator does not throw: if the folder cannot be opened it equals
        // `end` and `ec` is set, so the loop is skipped and the check after it reports the
        // failure. A failing increment ends up there in the same way.
        fs::directory_iterator it(input, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string ending = name.size() >= 4 ? lower(name.substr(name.size() - 4)) : "";
            // A folder that happens to be called `x.png` is passed over, not entered.
            if ((ending == ".bmp" || ending == ".png") && !it->is_directory(ec))
                paths.push_back(it->path().string());
        }
        if (ec) {
            error = "cannot list " + input + ": " + ec.message();
            return false;
        }
    }
    // Sorts the files of all inputs together, so the order of the inputs stops mattering. The
    // comparison goes character by character: `f10.png` comes before `f2.png`, so frame numbers
    // need leading zeros. With --keep-order the files of a folder stay as the system lists them,
    // which is in no promised order.
    if (!keepOrder)
        std::stable_sort(
            paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    return true;
}

// The clock for the elapsed and remaining time starts here and no pass restarts it, so one
// observer should be made just before the work it times.
TerminalObserver::TerminalObserver(std::FILE* err, std::FILE* in, OnError onError, bool progress,
                                   int32_t sourceCount, int32_t storedFps)
    : err_(err),
      in_(in),
      onError_(onError),
      progress_(progress),
      sourceCount_(sourceCount),
      storedFps_(storedFps),
      start_(std::chrono::steady_clock::now()) {}

// Returns to the start of the line and erases it, so a message does not run into the progress
// text. Only drawProgress sets lineShown_, so without progress no escape codes reach a log file.
void TerminalObserver::clearProgress() {
    if (lineShown_) std::fputs("\r\033[K", err_);
    lineShown_ = false;
}

// Builds the line piece by piece, with `n` as the length so far, and writes it over the previous
// one without a newline. The flush is needed because an unfinished line could otherwise stay in
// the buffer.
void TerminalObserver::drawProgress() {
    if (!progress_) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char line[200];
    const char* pass = !passName_.empty() ? passName_.c_str()
                       : encoding_        ? "encoding"
                                          : "palette pass";
    // Positions count from zero, so the first source shows as 1; the -1 set by passBegun shows as
    // 0.
    int n = std::snprintf(line, sizeof line, "%s %d/%d", pass, position_ + 1, sourceCount_);
    if (encoding_) {
        // The length of the movie so far: 50 frames at 5 stored per second last 10 s, so 40000
        // bytes show as 4000 bytes/s. A stored rate of zero shows 0 instead of dividing by it.
        const double movieSeconds = storedFps_ > 0 ? double(frames_) / storedFps_ : 0;
        n += std::snprintf(line + n, sizeof line - size_t(n),
                           "  %d frames  %" PRId64 " bytes  %.0f bytes/s", frames_, bytes_,
                           movieSeconds > 0 ? double(bytes_) / movieSeconds : 0.0);
    }
    n += std::snprintf(line + n, sizeof line - size_t(n), "  %d:%02d elapsed", int(elapsed) / 60,
                       int(elapsed) % 60);
    // The share of the work done: of the announced passes, or of the encoding pass.
    double done = 0;
    // A pass covers the part of the work from passBefore_ to passAfter_. Halfway through a pass
    // from 0.2 to 0.6, done is 0.2 + 0.4 * 0.5 = 0.4. The clamp turns the position -1 of a pass
    // just begun into no progress.
    if (!passName_.empty() && sourceCount_ > 0)
        done = passBefore_ + (passAfter_ - passBefore_) * std::clamp(double(position_) /
                                                                         sourceCount_, 0.0, 1.0);
    else if (encoding_ && position_ > 0 && sourceCount_ > 0)
        done = double(position_) / sourceCount_;
    // Assumes the rest goes at the pace so far: 60 s for a share of 0.4 leaves 60 * 0.6 / 0.4 = 90
    // s, shown as 1:30. With nothing done there is no pace to go by, and the division would be by
    // zero.
    if (done > 0) {
        const double remaining = elapsed * (1 - done) / done;
        std::snprintf(line + n, sizeof line - size_t(n), "  %d:%02d left", int(remaining) / 60,
                      int(remaining) % 60);
    }
    std::fprintf(err_, "\r\033[K%s", line);
    std::fflush(err_);
    lineShown_ = true;
}

void TerminalObserver::sourceSelected(int32_t position) {
    position_ = position;
    // Each new source gets the full number of retries again, as does each chunk written, so the
    // limit applies to one trouble spot and not to the whole job.
    retriesLeft_ = RETRY_LIMIT;
    drawProgress();
}

void TerminalObserver::showMessage(const std::string& text, const std::string& caption) {
    clearProgress();
    std::fprintf(err_, "%s: %s\n", caption.c_str(), text.c_str());
}

void TerminalObserver::showFailure(const std::string& text, const std::string& caption,
                                   const std::string& detail) {
    showMessage(text, caption);
    if (!detail.empty()) std::fprintf(err_, "  %s\n", detail.c_str());
}

Answer TerminalObserver::askAbortRetryIgnore(const std::string& text, const std::string& caption) {
    return askWithDetail(text, caption, "");
}

// Answers from the --on-error choice and writes that answer below the message, so a log shows what
// was done. Only the Ask choice leaves the switch and prompts.
Answer TerminalObserver::askWithDetail(const std::string& text, const std::string& caption,
                                       const std::string& detail) {
    clearProgress();
    std::fprintf(err_, "%s: %s\n", caption.c_str(), text.c_str());
    if (!detail.empty()) std::fprintf(err_, "  %s\n", detail.c_str());
    switch (onError_) {
        case OnError::Abort:
            std::fputs("  -> Abort\n", err_);
            return Answer::Abort;
        case OnError::Retry:
            // The count is tested first, so there is no pause once the retries are used up. A
            // cancel during the pause gives Abort, not another attempt.
            if (retriesLeft_ > 0 && pauseUnlessCancelled()) {
                --retriesLeft_;
                std::fputs("  -> Retry\n", err_);
                return Answer::Retry;
            }
            std::fputs("  -> Abort\n", err_);
            return Answer::Abort;
        case OnError::Ignore:
            std::fputs("  -> Ignore\n", err_);
            return Answer::Ignore;
        case OnError::Ask:
            break;
    }
    for (;;) {
        std::fputs("[A]bort, [R]etry or [I]gnore? ", err_);
        std::fflush(err_);
        char reply[64];
        // Ctrl-C at the prompt can end up here too: the handler is installed without SA_RESTART,
        // so the waiting read fails instead of resuming.
        if (!std::fgets(reply, sizeof reply, in_)) return Answer::Abort;  // no terminal left
        // Only the first character counts, in either case, so `Retry` and `r` are the same. An
        // empty line matches nothing and asks again.
        switch (std::tolower(static_cast<unsigned char>(reply[0]))) {
            case 'a':
                return Answer::Abort;
            case 'r':
                return Answer::Retry;
            case 'i':
                return Answer::Ignore;
            default:
                break;
        }
    }
}

void TerminalObserver::setStatus(const std::string& text) {
    clearProgress();
    std::fprintf(err_, "tavpack: %s\n", text.c_str());
}

// Waits for RETRY_PAUSE in slices of at most 10 ms and looks at the cancel between them, so a
// signal does not have to wait for the whole pause. The last slice is cut to the time left.
// Returns false only when cancelled.
bool TerminalObserver::pauseUnlessCancelled() {
    const auto end = std::chrono::steady_clock::now() + RETRY_PAUSE;
    while (!cancelRequested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(10)));
    }
    return false;
}

void TerminalObserver::errorsIgnored(int32_t reads, int32_t writes) {
    clearProgress();
    std::fprintf(err_, "tavpack: Errors ignored: %d read, %d write\n", reads, writes);
}

void TerminalObserver::passBegun(const char* name, double doneBefore, double doneAfter) {
    passName_ = name;
    passBefore_ = doneBefore;
    passAfter_ = doneAfter;
    // Puts the position before the first source, so the last position of the previous pass is not
    // counted as progress in this one.
    position_ = -1;
}

void TerminalObserver::passPosition(int32_t position) {
    position_ = position;
    drawProgress();
}

// Both counts are totals so far, so they replace the old values instead of being added. The first
// chunk also switches the line from the palette pass to encoding, unless a named pass is shown.
void TerminalObserver::chunkWritten(uint8_t, int32_t framesWritten, int64_t bytesWritten) {
    retriesLeft_ = RETRY_LIMIT;
    encoding_ = true;
    frames_ = framesWritten;
    bytes_ = bytesWritten;
    drawProgress();
}

}  // namespace vyx
