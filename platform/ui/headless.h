// The headless user-interface back end: dialogs exist only as their controls in memory. The test's
// script plays the user: it acts on dialogs (Dialog::userClick and the other user calls), answers
// message boxes and file dialogs from queues, drives modal dialogs that open while it waits, and
// moves the timers' clock on by hand. Everything shown is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace vyx::ui {

class HeadlessBackend : public Backend {
public:
    struct MessageBoxRecord {
        std::string text, caption;
        Buttons buttons;
        Choice answer;
        bool closedByProgram = false;  // closed by its closeWhen, not answered
    };
    struct FileDialogRecord {
        bool save;
        FileDialogOptions options;
    };

    // Answers to message boxes, oldest first; when none is left a box takes its first button.
    std::deque<Choice> answers;
    // Called while a box is shown, before it is answered (for example to look at the windows).
    std::function<void(const MessageBoxRecord&)> onMessageBox;
    std::vector<MessageBoxRecord> messageBoxes;
    // Answers to file dialogs: a path, or nullopt for Cancel; when none is left: Cancel.
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<FileDialogRecord> fileDialogs;
    // Modal dialogs (runDialog with an owner or without) are driven by these, oldest first: each
    // gets the dialog after Init and acts on it; a dialog that has not ended then is closed.
    // Without a driver a modal dialog is closed at once.
    std::deque<std::function<void(Dialog&)>> modalDrivers;
    std::vector<std::string> modalCaptions;  // the captions of modal dialogs run, in order

    // The captions and texts of the message boxes shown so far, as "caption: text".
    std::vector<std::string> messageTexts() const;

    // The timers' clock: fires the timers due up to now + ms, in time order.
    void advance(uint32_t ms);
    uint32_t now() const { return now_; }
    // Runs the calls of worker threads waiting for the window thread; returns how many ran.
    int pump() { return processCalls(); }
    // Runs calls until `done` is true; false when `timeoutMs` of real time passed first.
    bool pumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 30000);

    // Back end.
    std::unique_ptr<DialogView> createView(Dialog& dialog, Dialog* owner) override;
    void runModal(Dialog& dialog) override;
    // A box with a closeWhen that is true once onMessageBox has run closes by itself: its
    // queued answer is left for the next box.
    Choice messageBox(Dialog* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, const std::function<bool()>& closeWhen) override;
    // The timers' clock.
    uint64_t tickCount() const override { return now_; }
    // Called when a file dialog opens, before it is answered (for example to move the clock on,
    // as a user who takes time to choose).
    std::function<void(const FileDialogRecord&)> onFileDialog;
    std::optional<std::string> fileDialog(Dialog* owner, bool save,
                                          const FileDialogOptions& options) override;
    void startTimer(Dialog& dialog, int id, uint32_t periodMs) override;
    void stopTimer(Dialog& dialog, int id) override;
    void wake() override {}

private:
    struct Timer {
        Dialog* dialog;
        int id;
        uint32_t period;
        uint32_t due;
    };
    std::vector<Timer> timers_;
    uint32_t now_ = 0;
};

}  // namespace vyx::ui
