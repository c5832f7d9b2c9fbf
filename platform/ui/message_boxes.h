// Message boxes with fixed texts, captions and button sets, and the system's open and save file
// dialogs, shown by the dialogs' back end over an owner dialog.
//
// The plug-in's window layer (platform/window.h) has a message box of its own, with an OK button
// only: the plug-in is loaded into a host's process and links SDL2 at most, never the dialogs'
// toolkit, which keeps one event loop and global state per process; its box is recorded in a
// headless run like its paints. The boxes here serve the programs built on dialogs (tavpack's
// window, tavinst), which need button sets and a box that closes by itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyx::ui {

class Backend;
class Dialog;

enum class Buttons { Ok, OkCancel, AbortRetryIgnore, RetryCancel };
enum class Choice { Ok, Cancel, Abort, Retry, Ignore };

// The buttons of a set, in the order shown; the first is the default.
std::vector<Choice> buttonsOf(Buttons buttons);
const char* choiceText(Choice choice);  // "OK", "Cancel", "&Abort", "&Retry", "&Ignore"

struct FileDialogOptions {
    std::string title;              // the dialog's title; "" for the back end's own
    std::string filterName;         // "Tavrio File (*.vyx)"
    std::string pattern;            // "*.vyx"
    std::string defaultExtension;   // added (with a dot) to a name chosen without one; "" for none
    std::string initialName;        // the name offered, possibly with a path
    std::string initialDirectory;   // where the dialog starts; "" for the current directory
    bool confirmOverwrite = false;  // save: ask before replacing an existing file
    bool fileMustExist = false;     // open: only existing files
};

// A message box owned by `owner` (may be null).
Choice messageBox(Backend& backend, Dialog* owner, const std::string& text,
                  const std::string& caption, Buttons buttons = Buttons::Ok);
// The same box, closed by the program (answering Cancel) as soon as `closeWhen` turns true while
// it is open: for a question that something else can answer first, such as the end of a job.
Choice messageBox(Backend& backend, Dialog* owner, const std::string& text,
                  const std::string& caption, Buttons buttons,
                  const std::function<bool()>& closeWhen);
// The system's open and save dialogs; the chosen path with the default extension added when it
// has none, or nullopt when the user cancelled.
std::optional<std::string> openFileDialog(Backend& backend, Dialog* owner,
                                          const FileDialogOptions& options);
std::optional<std::string> saveFileDialog(Backend& backend, Dialog* owner,
                                          const FileDialogOptions& options);

}  // namespace vyx::ui
