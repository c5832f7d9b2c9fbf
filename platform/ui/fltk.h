// The FLTK 1.3 user-interface back end: dialogs as real windows on the X display. Controls are
// FLTK widgets laid out from the template's dialog units for the font in use; the user's actions
// on them become the model's changes and the dialog's commands (platform/ui/ui.h). Message boxes
// are modal windows (Enter presses the first button, Ctrl+C copies caption and text to the
// clipboard); the file dialogs are FLTK's native file chooser. Calls from worker threads wake the
// event loop and run in any loop of the window thread, also inside message boxes and file
// dialogs.
//
// All dialogs belong to the thread that called fltkAvailable first (normally the main thread).
#pragma once

#include "platform/ui/ui.h"

namespace vyx::ui {

// Opens the display on first use; false when there is none (no DISPLAY, or it cannot be opened).
bool fltkAvailable();

class FltkBackend : public Backend {
public:
    // Needs fltkAvailable() to have returned true.
    FltkBackend();

    std::unique_ptr<DialogView> createView(Dialog& dialog, Dialog* owner) override;
    void runModal(Dialog& dialog) override;
    Choice messageBox(Dialog* owner, const std::string& text, const std::string& caption,
                      Buttons buttons, const std::function<bool()>& closeWhen) override;
    uint64_t tickCount() const override;
    std::optional<std::string> fileDialog(Dialog* owner, bool save,
                                          const FileDialogOptions& options) override;
    void startTimer(Dialog& dialog, int id, uint32_t periodMs) override;
    void stopTimer(Dialog& dialog, int id) override;
    void wake() override;

    // The font's average character width and height in pixels (the dialog units' base).
    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

private:
    int baseX_ = 6, baseY_ = 13;
};

}  // namespace vyx::ui
