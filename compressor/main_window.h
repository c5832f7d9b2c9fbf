// The main window: the source list, the settings, the two computed rates, and the compression job
// on a worker thread, with the spinner, Cancel and the end-of-job boxes. The window is the job's
// observer: the job's calls come from its thread and are carried out on the window's thread, the
// job waiting for each (a message box is answered before the job goes on).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "compressor/job.h"
#include "platform/ui/ui.h"

namespace vyx {

namespace messages {
inline constexpr const char* READY_STATUS = "Ready";
inline constexpr const char* COMPRESSING_STATUS = "Compressing...  ";
inline constexpr const char* SPINNER_CHARACTERS = "\\|/-";
// A cancelled job keeps the movie it has written so far (compressor/movie_file.h, MovieFile).
inline constexpr const char* CONFIRM_CANCEL_TEXT =
    "Cancelling keeps the movie compressed so far, which ends at the last frame written.\n"
    "Press OK to cancel compression.";
// The Data Rate field's tooltip while it is below the Min Rate (the field is then marked).
inline constexpr const char* BELOW_MIN_RATE_TIP =
    "The Data Rate is below the Min Rate: the movie will need more bytes than the qualities "
    "grant, and its pictures will suffer. Raise the K and I Frame Qualities or lower the size.";
// The Data Rate field's tooltip after a compression, while it shows the rate the movie reached.
inline constexpr const char* REACHED_RATE_TIP =
    "The data rate the last compression reached (file size / (source frames / Source FPS)); "
    "changing a setting shows the rate the qualities grant again.";
inline constexpr const char* CONFIRM_CANCEL_CAPTION = "Confirm Cancel";
inline constexpr const char* FAILED_TEXT = "Compression Failed";
inline constexpr const char* FAILED_CAPTION = "Warning!";
inline constexpr const char* SUCCESS_TEXT = "Compression successful";
inline constexpr const char* COMPLETED_CAPTION = "Compression Completed";
inline constexpr const char* ABOUT_TEXT = "Tavrio Compressor\n\nMakes .vyx movies from BMP images.";
inline constexpr const char* ABOUT_CAPTION = "About";
}  // namespace messages

// The texts of the two rate displays for the given edit texts and size entries.
struct Rates {
    std::string dataRate, minRate;
};
Rates computeRates(const std::string& kFrameQuality, const std::string& iFrameQuality,
                   const std::string& destFps, int widthIndex, int heightIndex, bool useIFrames);

class MainWindow : public JobObserver {
public:
    // `programDirectory` holds the settings files of the settings list.
    MainWindow(ui::Backend& backend, std::string programDirectory);
    // A job still running is stopped (as by a confirmed Cancel, without the boxes) and waited for.
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The dialog procedure of the TAVPACK template, bound to this window.
    ui::DialogProc proc();
    void mainDlgProc(ui::Dialog& dialog, const ui::DialogEvent& event);
    // Runs the TAVPACK dialog until the user ends it.
    int run();

    bool jobRunning() const { return running_; }
    // The job has ended while the cancel question is open; its end is handled once the question
    // has closed (which it does by itself).
    bool endWaitsForTheQuestion() const { return endWhileConfirming_.has_value(); }

    // JobObserver: called on the job's thread.
    void sourceSelected(int32_t position) override;
    void showMessage(const std::string& text, const std::string& caption) override;
    Answer askAbortRetryIgnore(const std::string& text, const std::string& caption) override;
    void setStatus(const std::string& text) override;
    void finished(bool success) override;
    bool cancelRequested() override { return cancel_.load(std::memory_order_acquire); }

private:
    void init(ui::Dialog& dialog);
    void command(ui::Dialog& dialog, int id, ui::Notification code);
    void updateRates(ui::Dialog& dialog);
    void fillSettingsList(ui::Dialog& dialog);
    void loadSelectedSettings(ui::Dialog& dialog);
    void saveSettingsAs(ui::Dialog& dialog);
    void loadSettingsFrom(ui::Dialog& dialog);
    void startJob(ui::Dialog& dialog);
    void cancelJob(ui::Dialog& dialog);
    void spin(ui::Dialog& dialog);
    void endOfJob(bool success);
    void enableSettings(ui::Dialog& dialog, bool on);
    void stopJob();  // window thread: stop a running job and wait for its thread
    std::string inProgramDirectory(const std::string& path) const;

    ui::Backend& backend_;
    std::string programDirectory_;
    ui::Dialog* dialog_ = nullptr;  // while the dialog lives
    ui::Invoker invoker_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    // When the running job read its first frame, on the back end's clock (milliseconds): the
    // report's time counts the job, not the time spent choosing the output file.
    uint64_t start_ = 0;
    bool started_ = false;
    // The status text the job's end leaves: set by the job's setStatus or by a confirmed cancel;
    // empty while the job runs. Once set, the spinner no longer writes the status line.
    std::string endStatus_;
    // While the cancel confirmation is open, the job's end waits here (its success) and closes it.
    bool confirming_ = false;
    std::optional<bool> endWhileConfirming_;
    std::string outputName_;  // the last output file chosen, offered again
    // The data rate the last compression reached, shown in Data Rate until a setting changes;
    // empty before the first compression and after a change.
    std::string reachedRate_;
    int spinner_ = 0;
};

}  // namespace vyx
