// What a back end of the dialogs does: shows a dialog's controls and runs it modally, message
// boxes, file dialogs, timers on its clock, and waking the window thread for calls from other
// threads. Back ends: platform/ui/headless.h and platform/ui/fltk.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/message_boxes.h"

namespace vyx::ui {

class Dialog;

// What a back end shows of one dialog.
class DialogView {
public:
    virtual ~DialogView() = default;
    // The model of control `id` changed (text, items, selection, check mark, enabled state).
    virtual void update(int id) = 0;
    virtual void updateCaption() {}
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::unique_ptr<DialogView> createView(Dialog& dialog, Dialog* owner) = 0;
    // Shows the dialog and handles events until it has ended.
    virtual void runModal(Dialog& dialog) = 0;
    // `closeWhen`, when given, is asked after every round of calls run while the box is open;
    // once it is true the box closes by itself and answers Cancel.
    virtual Choice messageBox(Dialog* owner, const std::string& text, const std::string& caption,
                              Buttons buttons, const std::function<bool()>& closeWhen) = 0;
    // Milliseconds on the clock the back end's timers run by (a real one, or a test's).
    virtual uint64_t tickCount() const = 0;
    // Returns the chosen path (before the default extension is added); nullopt when cancelled.
    virtual std::optional<std::string> fileDialog(Dialog* owner, bool save,
                                                  const FileDialogOptions& options) = 0;
    virtual void startTimer(Dialog& dialog, int id, uint32_t periodMs) = 0;
    virtual void stopTimer(Dialog& dialog, int id) = 0;
    // Any thread: a call waits for the window thread (Invoker); make its wait end.
    virtual void wake() = 0;
};

}  // namespace vyx::ui
