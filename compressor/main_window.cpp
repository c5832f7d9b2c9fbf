/*
 * Runs the compressor's main dialog and carries a compression job from its start to its closing
 * box. Dialog events enter through mainDlgProc, which hands control messages to command; that
 * either runs an action or recomputes the two displayed rates. startJob copies the settings and
 * source list into a worker thread, and the observer methods bring that thread's calls back to the
 * window's thread through invoker_. The dialog and the plain members such as running_, endStatus_
 * and start_ are therefore touched on the window's thread alone, while the atomic cancel_ is the
 * flag both threads use directly. Every way out closes invoker_ before joining the worker, since a
 * worker waiting for the window could otherwise never finish.
 */
#include "compressor/main_window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "compressor/compression_job.h"
#include "compressor/dialog_templates.h"
#include "compressor/file_requester.h"
#include "compressor/messages.h"
#include "compressor/report.h"
#include "compressor/settings_file.h"

namespace vyx {

namespace {

// Both size lists hold this many entries, so the last index, 19, stands for a movie side of 19 x
// 32 + 32 = 640 pixels.
constexpr int SIZE_ENTRIES = 20;
constexpr int FIRST_SETTINGS_ID = 100;
constexpr int LAST_SETTINGS_ID = 150;

// Rounds to a whole number and pads it with spaces to three characters, so 7 becomes two spaces
// and a 7. Code that reads the text back must accept leading spaces, as strtod does in
// updateRates.
std::string formatRate(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%3.0f", value);
    return text;
}

ui::FileDialogOptions settingsDialogOptions(const std::string& directory) {
    ui::FileDialogOptions o;
    o.filterName = "Tavrio Settings File (*.vsf)";
    o.pattern = "*.vsf";
    o.defaultExtension = "vsf";
    o.initialDirectory = directory;
    return o;
}

}  // namespace

Rates computeRates(const std::string& kFrameQuality, const std::string& iFrameQuality,
                   const std::string& destFps, int widthIndex, int heightIndex, bool useIFrames) {
    // The numbers are held as doubles so that sums and products of large entries cannot overflow
    // an integer.
    const double k = readEditNumber(kFrameQuality);
    const double i = readEditNumber(iFrameQuality);
    const double d = readEditNumber(destFps);
    const int w = widthIndex * 32 + 32;
    const int h = heightIndex * 32 + 32;
    const double b8 = double((w / 8) * (h / 8));
    const double b32 = double((w / 32) * (h / 32));
    if (useIFrames)
        return {formatRate((k + i) * d * 0.125),
                formatRate(b8 * 4.5 * d * 0.25 + b32 * d * 20 * 0.125)};
    return {formatRate(k * d * 0.5), formatRate(b8 * 4.5 * d * 0.5 + b32 * d * 20 * 0.5)};
}

// The back end is kept by reference, so it must outlive the window.
MainWindow::MainWindow(ui::Backend& backend, std::string programDirectory)
    : backend_(backend), programDirectory_(std::move(programDirectory)), invoker_(backend) {}

MainWindow::~MainWindow() {
    // The order matters: a worker waiting inside an invoke for this thread would never reach its
    // end while this thread waits in the join.
    invoker_.close();
    stopJob();
}

// The procedure holds a plain pointer to this window, which must live as long as any dialog that
// uses it.
ui::DialogProc MainWindow::proc() {
    return [this](ui::Dialog& dialog, const ui::DialogEvent& event) { mainDlgProc(dialog, event); };
}

int MainWindow::run() { return ui::runDialog(backend_, tavpackTemplate(), proc()); }

// Expects invoker_ to be closed already. Clearing running_ makes endOfJob ignore an end that
// arrives afterwards. Without a thread to join it does nothing, so the destructor may call it
// again after Destroy has.
void MainWindow::stopJob() {
    if (!worker_.joinable()) return;
    cancel_.store(true, std::memory_order_release);
    worker_.join();
    running_ = false;
}

// A path starting with a slash is used as it is; any other, such as a bare name from the settings
// list, is taken relative to the program directory and not to the current directory, which the
// file requester changes.
std::string MainWindow::inProgramDirectory(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    return programDirectory_ + "/" + path;
}

void MainWindow::mainDlgProc(ui::Dialog& dialog, const ui::DialogEvent& event) {
    using Type = ui::DialogEvent::Type;
    switch (event.type) {
        case Type::Init:
            // Set before anything else, because the observer methods and endOfJob reach the dialog
            // through this pointer and skip their work on it while it is null.
            dialog_ = &dialog;
            init(dialog);
            return;
        case Type::Command:
            command(dialog, event.id, event.code);
            return;
        case Type::Timer:
            if (event.id == SPINNER_TIMER) spin(dialog);
            return;
        case Type::Close:
            dialog.end(0);
            return;
        case Type::Destroy:
            // The job can no longer reach the window: its questions are answered with Abort and
            // its messages dropped while it stops.
            invoker_.close();
            stopJob();
            dialog_ = nullptr;
            return;
    }
}

void MainWindow::init(ui::Dialog& dialog) {
    dialog.setChecked(ids::REPORT, true);
    dialog.setChecked(ids::USE_IFRAMES, true);
    dialog.setChecked(ids::OPTIMIZED_PALETTE, true);
    for (const int list : {ids::WIDTH, ids::HEIGHT}) {
        dialog.clearItems(list);
        // The entries show twice the movie's size: index 2 reads 192 while the movie is 2 x 32 +
        // 32 = 96 pixels wide. The index, not the text, is what computeRates works from.
        for (int k = 0; k < SIZE_ENTRIES; ++k) dialog.addItem(list, std::to_string((k + 1) * 64));
    }
    dialog.select(ids::WIDTH, 2);
    dialog.select(ids::HEIGHT, 1);
    dialog.setText(ids::STATUS, messages::READY_STATUS);
    dialog.enable(ids::CANCEL, false);
    dialog.enable(ids::MOTION_BLUR, false);
    updateRates(dialog);
    fillSettingsList(dialog);
    // The first settings file, if there is one, is loaded over the defaults set above.
    if (dialog.itemCount(ids::SETTINGS_LIST) > 0) {
        dialog.select(ids::SETTINGS_LIST, 0);
        loadSelectedSettings(dialog);
    }
}

void MainWindow::updateRates(ui::Dialog& dialog) {
    const Rates r = computeRates(dialog.text(ids::KFRAME_QUALITY), dialog.text(ids::IFRAME_QUALITY),
                                 dialog.text(ids::DEST_FPS), dialog.selection(ids::WIDTH),
                                 dialog.selection(ids::HEIGHT), dialog.checked(ids::USE_IFRAMES));
    // The minimum follows the current settings even while Data Rate shows a reached rate, which
    // returns early below without comparing the two.
    dialog.setText(ids::MIN_RATE, r.minRate);
    if (!reachedRate_.empty()) {
        // What the movie really spends: the qualities are what the encoders aim at.
        dialog.setText(ids::DATA_RATE, reachedRate_);
        dialog.setMarked(ids::DATA_RATE, false);
        dialog.setTooltip(ids::DATA_RATE, messages::REACHED_RATE_TIP);
        return;
    }
    dialog.setText(ids::DATA_RATE, r.dataRate);
    // Both texts are whole numbers (or blank for 0).
    const bool below = std::strtod(r.dataRate.c_str(), nullptr) <
                       std::strtod(r.minRate.c_str(), nullptr);
    // Equal rates are not marked, as in the example at computeRates, where both come to 1230.
    dialog.setMarked(ids::DATA_RATE, below);
    dialog.setTooltip(ids::DATA_RATE, below ? messages::BELOW_MIN_RATE_TIP : "");
}

void MainWindow::fillSettingsList(ui::Dialog& dialog) {
    // The list is filled again after each save or load, so the old entries must go first or the
    // names would appear twice.
    dialog.clearItems(ids::SETTINGS_LIST);
    for (const auto& name : settingsFileNames(programDirectory_))
        dialog.addItem(ids::SETTINGS_LIST, name);
}

void MainWindow::loadSelectedSettings(ui::Dialog& dialog) {
    // A negative selection means that no entry is selected, so there is no name to load.
    if (dialog.selection(ids::SETTINGS_LIST) < 0) return;
    loadSettings(dialog, inProgramDirectory(dialog.text(ids::SETTINGS_LIST)));
}

void MainWindow::saveSettingsAs(ui::Dialog& dialog) {
    ui::FileDialogOptions o = settingsDialogOptions(programDirectory_);
    o.confirmOverwrite = true;
    // A dismissed dialog yields no path, and then neither the file nor the list is touched.
    if (const auto path = ui::saveFileDialog(backend_, &dialog, o)) {
        saveSettings(dialog, inProgramDirectory(*path));
        fillSettingsList(dialog);
    }
}

void MainWindow::loadSettingsFrom(ui::Dialog& dialog) {
    ui::FileDialogOptions o = settingsDialogOptions(programDirectory_);
    o.fileMustExist = true;
    if (const auto path = ui::openFileDialog(backend_, &dialog, o)) {
        loadSettings(dialog, inProgramDirectory(*path));
        fillSettingsList(dialog);
    }
}

// Walks the whole id range and passes over ids that have no control, so a control added within the
// range is covered without a change here.
void MainWindow::enableSettings(ui::Dialog& dialog, bool on) {
    for (int id = FIRST_SETTINGS_ID; id <= LAST_SETTINGS_ID; ++id)
        if (dialog.hasControl(id)) dialog.enable(id, on);
}

// Cases that return leave the rates alone; those that break, and every id not named here, count as
// a changed setting and reach the recomputation at the end.
void MainWindow::command(ui::Dialog& dialog, int id, ui::Notification code) {
    switch (id) {
        case ids::ADD_FILES:
            runFileRequester(dialog, ids::SOURCES);
            return;
        case ids::COMPRESS:
            startJob(dialog);
            return;
        case ids::CANCEL:
            cancelJob(dialog);
            return;
        case ids::EXIT:
            dialog.end(0);
            return;
        case ids::SAVE_SETTINGS:
            saveSettingsAs(dialog);
            return;
        case ids::LOAD_SETTINGS:
            loadSettingsFrom(dialog);
            return;
        case ids::SETTINGS_LIST:
            if (code == ui::Notification::SelectionChanged) loadSelectedSettings(dialog);
            return;
        case ids::ABOUT:
            ui::messageBox(backend_, &dialog, messages::ABOUT_TEXT, messages::ABOUT_CAPTION);
            return;
        case ids::SOURCES:
            // The Delete key takes the selected entry off the list (not while a job reads it).
            if (code == ui::Notification::DeleteKey) {
                if (!running_) dialog.removeItem(ids::SOURCES, dialog.selection(ids::SOURCES));
                return;
            }
            break;
        default:
            break;
    }
    // A setting changed: the rate shown is the qualities' again.
    reachedRate_.clear();
    updateRates(dialog);
}

void MainWindow::startJob(ui::Dialog& dialog) {
    if (running_) return;
    ui::FileDialogOptions o;
    o.filterName = "Tavrio File (*.vyx)";
    o.pattern = "*.vyx";
    o.defaultExtension = "vyx";
    o.initialName = outputName_;
    o.confirmOverwrite = true;
    const auto path = ui::saveFileDialog(backend_, &dialog, o);
    if (!path) return;
    outputName_ = *path;

    enableSettings(dialog, false);
    // Comes after enableSettings, so Cancel ends up enabled whether or not its id lies in the
    // settings range; endOfJob keeps the same order in reverse.
    dialog.enable(ids::CANCEL, true);
    dialog.startTimer(SPINNER_TIMER, SPINNER_PERIOD_MS);
    dialog.setText(ids::STATUS, messages::COMPRESSING_STATUS);
    // Must be empty for the spinner to run and for cancelJob to accept a cancel; the last job's
    // text would block both.
    endStatus_.clear();
    start_ = backend_.tickCount();  // again at the first frame read
    started_ = false;

    // Settings and sources are read here, on the window's thread, and handed over as copies, so
    // the worker never reads the controls for them.
    const JobSettings settings = jobSettingsOf(settingsOfWindow(dialog));
    std::vector<std::string> sources = dialog.items(ids::SOURCES);
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // thread is joined first.
    if (worker_.joinable()) worker_.join();
    // Cleared before the thread starts, or a new job would see the previous job's cancel and stop
    // at once.
    cancel_.store(false, std::memory_order_release);
    running_ = true;
    worker_ = std::thread([this, settings, sources = std::move(sources), output = outputName_] {
        runCompressionJob(settings, sources, output, *this);
    });
}

void MainWindow::cancelJob(ui::Dialog& dialog) {
    if (!running_ || confirming_) return;
    // The question closes by itself when the job ends first; the job's end is then handled
    // once it has closed, so the end-of-job box never stands over a stale question.
    confirming_ = true;
    const ui::Choice answer =
        ui::messageBox(backend_, &dialog, messages::CONFIRM_CANCEL_TEXT,
                       messages::CONFIRM_CANCEL_CAPTION, ui::Buttons::OkCancel,
                       [this] { return endWhileConfirming_.has_value(); });
    // Reset before endOfJob is called below, which would otherwise put the end aside again instead
    // of handling it. An end that arrived meanwhile takes precedence over whatever the user
    // answered.
    confirming_ = false;
    if (endWhileConfirming_) {
        const bool success = *endWhileConfirming_;
        endWhileConfirming_.reset();
        endOfJob(success);
        return;
    }
    // A job that has set its end status has ended, though its end is still on its way.
    if (answer != ui::Choice::Ok || !running_ || cancel_.load(std::memory_order_acquire) ||
        !endStatus_.empty())
        return;
    // Only a request: the job notices it at its next check, and the window keeps treating it as
    // running until endOfJob.
    cancel_.store(true, std::memory_order_release);
    // From here the spinner is still: the status line keeps the cancel until the job's end.
    dialog.stopTimer(SPINNER_TIMER);
    endStatus_ = messages::CANCELLED_STATUS;
    dialog.setText(ids::STATUS, endStatus_);
}

void MainWindow::spin(ui::Dialog& dialog) {
    // A job that has set its end status (or been cancelled) is ending: the status stays.
    if (!endStatus_.empty()) return;
    // The index is wrapped before use, since the increment below leaves it at 4 after the fourth
    // character.
    if (spinner_ > 3) spinner_ = 0;
    std::string text = messages::COMPRESSING_STATUS;
    // Overwrites the trailing space of the status constant, which must therefore keep a spare last
    // character.
    text.back() = messages::SPINNER_CHARACTERS[spinner_];
    ++spinner_;
    dialog.setText(ids::STATUS, text);
}

// Runs on the window's thread. It does nothing once the dialog is gone or stopJob has already
// dealt with the job.
void MainWindow::endOfJob(bool success) {
    ui::Dialog* dialog = dialog_;
    if (!dialog || !running_) return;
    if (confirming_) {
        endWhileConfirming_ = success;  // handled when the question has closed
        return;
    }
    dialog->stopTimer(SPINNER_TIMER);
    // The status line shows how the job really ended, whatever was drawn since.
    if (!endStatus_.empty()) dialog->setText(ids::STATUS, endStatus_);
    // The job has released its file and buffers before it reported its end; its thread ends
    // right after.
    if (worker_.joinable()) worker_.join();
    running_ = false;
    if (success) {
        // The rate the movie reached, as the report computes it.
        std::error_code ec;
        // The error code overload does not throw; if the size cannot be read, Data Rate simply
        // keeps the text it has.
        const auto size = std::filesystem::file_size(outputName_, ec);
        const int32_t sources = dialog->itemCount(ids::SOURCES);
        const int32_t sourceFps = readEditNumber(dialog->text(ids::SOURCE_FPS));
        if (!ec && sources > 0 && sourceFps != 0) {
            // Bytes per second of source time: 100000 bytes from 150 images at 30 per second last
            // 5 seconds and give 20000. The checks above keep both divisors from being zero.
            reachedRate_ =
                std::to_string(int64_t(double(size) / (double(sources) / double(sourceFps))));
            updateRates(*dialog);
        }
    }
    if (!success) {
        ui::messageBox(backend_, dialog, messages::FAILED_TEXT, messages::FAILED_CAPTION);
    } else if (dialog->checked(ids::REPORT)) {
        // Milliseconds since the first source was selected; the division by 1000 drops the
        // fraction, so 2999 is reported as 2 seconds.
        const uint64_t elapsed = backend_.tickCount() - start_;
        ui::messageBox(backend_, dialog,
                       compressionReport(outputName_, int64_t(elapsed / 1000),
                                         dialog->itemCount(ids::SOURCES),
                                         readEditNumber(dialog->text(ids::SOURCE_FPS))),
                       messages::COMPLETED_CAPTION);
    } else {
        ui::messageBox(backend_, dialog, messages::SUCCESS_TEXT, messages::COMPLETED_CAPTION);
    }
    // The controls come back only after the closing box has been answered.
    enableSettings(*dialog, true);
    dialog->enable(ids::CANCEL, false);
}

// ---- The job's observer: on the job's thread ----

void MainWindow::sourceSelected(int32_t position) {
    // The first selection of a job restarts the clock; later ones only move the highlight in the
    // source list.
    invoker_.invoke([this, position] {
        if (!started_) {
            started_ = true;
            start_ = backend_.tickCount();
        }
        if (dialog_) dialog_->select(ids::SOURCES, position);
    });
}

void MainWindow::showMessage(const std::string& text, const std::string& caption) {
    // Capturing by reference is sound because invoke returns only when the call is over, so the
    // caller's strings are still alive.
    invoker_.invoke([&] {
        if (dialog_) ui::messageBox(backend_, dialog_, text, caption);
    });
}

Answer MainWindow::askAbortRetryIgnore(const std::string& text, const std::string& caption) {
    // Abort is the answer that stands when the question cannot be shown, so a job without a window
    // stops instead of retrying forever.
    ui::Choice choice = ui::Choice::Abort;
    invoker_.invoke([&] {
        if (dialog_)
            choice =
                ui::messageBox(backend_, dialog_, text, caption, ui::Buttons::AbortRetryIgnore);
    });
    if (choice == ui::Choice::Retry) return Answer::Retry;
    if (choice == ui::Choice::Ignore) return Answer::Ignore;
    return Answer::Abort;
}

void MainWindow::setStatus(const std::string& text) {
    invoker_.invoke([&] {
        // Any text set by the job counts as its end status: it silences the spinner and is written
        // once more by endOfJob. It also replaces the text left by a confirmed cancel.
        endStatus_ = text;
        if (dialog_) dialog_->setText(ids::STATUS, text);
    });
}

void MainWindow::finished(bool success) {
    // Posted and not invoked, because endOfJob joins the very thread that makes this call; waiting
    // here would leave each thread waiting for the other.
    invoker_.post([this, success] { endOfJob(success); });
}

}  // namespace vyx
