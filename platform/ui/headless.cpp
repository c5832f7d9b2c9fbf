#include "platform/ui/headless.h"

#include <algorithm>
#include <chrono>

namespace vyx::ui {

namespace {

class NoView : public DialogView {
public:
    void update(int) override {}
};

}  // namespace

std::vector<std::string> HeadlessBackend::messageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : messageBoxes) out.push_back(m.caption + ": " + m.text);
    return out;
}

std::unique_ptr<DialogView> HeadlessBackend::createView(Dialog&, Dialog*) {
    return std::make_unique<NoView>();
}

void HeadlessBackend::runModal(Dialog& dialog) {
    modalCaptions.push_back(dialog.caption());
    if (!modalDrivers.empty()) {
        auto driver = std::move(modalDrivers.front());
        modalDrivers.pop_front();
        driver(dialog);
    }
    if (!dialog.ended()) dialog.userClose();
    if (!dialog.ended()) dialog.end(ID_CANCEL);
}

Choice HeadlessBackend::messageBox(Dialog*, const std::string& text, const std::string& caption,
                                   Buttons buttons, const std::function<bool()>& closeWhen) {
    const std::vector<Choice> offered = buttonsOf(buttons);
    Choice answer = offered.front();
    const bool queued = !answers.empty();
    if (queued) {
        answer = answers.front();
        answers.pop_front();
    }
    MessageBoxRecord record{text, caption, buttons, answer};
    if (onMessageBox) onMessageBox(record);
    if (closeWhen && closeWhen()) {
        if (queued) answers.push_front(answer);
        record.answer = answer = Choice::Cancel;
        record.closedByProgram = true;
    }
    messageBoxes.push_back(record);
    return answer;
}

std::optional<std::string> HeadlessBackend::fileDialog(Dialog*, bool save,
                                                       const FileDialogOptions& options) {
    fileDialogs.push_back({save, options});
    if (onFileDialog) onFileDialog(fileDialogs.back());
    if (fileAnswers.empty()) return std::nullopt;
    auto answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

void HeadlessBackend::startTimer(Dialog& dialog, int id, uint32_t periodMs) {
    stopTimer(dialog, id);
    timers_.push_back({&dialog, id, std::max<uint32_t>(periodMs, 1), now_ + periodMs});
}

void HeadlessBackend::stopTimer(Dialog& dialog, int id) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.dialog == &dialog && t.id == id; }),
                  timers_.end());
}

void HeadlessBackend::advance(uint32_t ms) {
    const uint32_t end = now_ + ms;
    for (;;) {
        auto next = std::min_element(timers_.begin(), timers_.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (next == timers_.end() || next->due > end) break;
        now_ = next->due;
        next->due += next->period;
        Dialog* dialog = next->dialog;
        const int id = next->id;
        dialog->dispatch({DialogEvent::Type::Timer, id});
    }
    now_ = end;
}

bool HeadlessBackend::pumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // One call at a time, `done` asked after each: a worker that waits for each of its calls
    // then cannot move past the state `done` looks for.
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        if (processCalls(1) == 0) waitForCalls(5);
    }
}

}  // namespace vyx::ui
