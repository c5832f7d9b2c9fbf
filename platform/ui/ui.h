// The user-interface layer: modal dialogs laid out from templates in dialog units, controls
// addressed by id, a menu, message boxes with fixed texts, captions and buttons, window timers, the
// system's open and save file dialogs, the directory listing of a file requester, and calls from
// worker threads delivered to the window thread.
//
// A dialog's controls live in memory here (texts, list items, selections, check marks, enabled
// states); a back end shows them and turns the user's actions into the same changes and commands.
// Back ends: platform/ui/headless.h (no display: the test's script plays the user) and
// platform/ui/fltk.h (real windows with FLTK 1.3).
//
// Threads. Everything here belongs to one thread, the window thread, except Invoker::invoke and
// Invoker::post, which worker threads use to have work done on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vyx::ui {

// ---- Templates ----

enum class ControlKind {
    Static,         // a text; with SUNKEN a display field
    Edit,           // a one-line text field
    CheckBox,       // toggles on a click
    Button,         // a push button
    DefaultButton,  // the push button the Enter key presses
    ListBox,        // a list of texts; one selected entry, or several with EXTENDED_SELECTION
    DropDownList,   // a list shown one entry at a time; the user picks, never types
    ComboBox,       // an edit field with a drop-down list of proposals
    GroupBox,       // a frame with a title around other controls
};

enum ControlStyle : uint32_t {
    SORTED = 1,              // lists: items are kept sorted, without regard to letter case
    NOTIFY = 2,              // list boxes: selection changes and double-clicks are commands
    EXTENDED_SELECTION = 4,  // list boxes: several entries can be selected
    RIGHT_ALIGNED = 8,       // statics: text aligned to the right
    SUNKEN = 16,             // statics: a sunken frame
    DISABLED = 32,           // starts disabled
    CENTERED = 64,           // statics: text centred
    PATH_ITEMS = 128,        // list boxes: items are paths; a long one shows its end (pathTail),
                             // the whole path as its tooltip
};

// The end of `path` that fits `maxWidth` as measured by `width`: the whole path when it fits,
// else "…/" followed by the file name and as many of the folders before it as fit (the file
// name alone, even when it is wider, since it tells the entries apart).
std::string pathTail(const std::string& path, int maxWidth,
                     const std::function<int(const std::string&)>& width);

// The id of controls that are never addressed (labels).
inline constexpr int NO_ID = 65535;
// The ids of the buttons that end a dialog with OK and with Cancel.
inline constexpr int ID_OK = 1;
inline constexpr int ID_CANCEL = 2;

// Position and size in dialog units: a quarter of the font's average character width across,
// an eighth of its height down, so that a dialog keeps its proportions with any font.
struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string text;
    int x, y, width, height;
    uint32_t style = 0;
};

struct MenuItem {
    std::string text;  // '&' marks the key letter; empty for a separator
    int id = 0;
};

struct MenuTemplate {
    std::string title;
    std::vector<MenuItem> items;
};

struct DialogTemplate {
    std::string caption;
    int width = 0, height = 0;  // dialog units, without the menu bar
    std::vector<ControlTemplate> controls;
    std::vector<MenuTemplate> menu;  // empty for no menu bar
    // 0xRRGGBB: the dialog and its statics (with an opaque text background) are painted on this
    // colour; none: the back end's own.
    std::optional<uint32_t> background;
};

// Dialog units to pixels for a font whose average character is baseX pixels wide and baseY
// pixels high, rounded to the nearest pixel.
inline int dialogUnitsToPixelsX(int units, int baseX) { return (units * baseX + 2) / 4; }
inline int dialogUnitsToPixelsY(int units, int baseY) { return (units * baseY + 4) / 8; }

// ---- Events ----

enum class Notification {
    Clicked,           // a button, a check box, a menu item
    Changed,           // the user changed an edit's or a combo box's text
    SelectionChanged,  // the user changed a list's selection
    DoubleClicked,     // the user double-clicked a list entry
    DeleteKey,         // the Delete key in a list box
};

struct DialogEvent {
    enum class Type {
        Init,     // the controls exist, the dialog is not yet shown
        Command,  // id and code
        Timer,    // id is the timer's
        Close,    // the user asks to close the dialog (close button, Escape)
        Destroy,  // the dialog is ending; the last event
    };
    Type type;
    int id = 0;
    Notification code = Notification::Clicked;
};

class Dialog;
using DialogProc = std::function<void(Dialog&, const DialogEvent&)>;

// ---- Message boxes and file dialogs ----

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

// ---- Back ends ----

class Backend;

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

// ---- Dialogs ----

class Dialog {
public:
    Dialog(Backend& backend, const DialogTemplate& dialogTemplate, DialogProc proc,
           Dialog* owner = nullptr);
    ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    const DialogTemplate& dialogTemplate() const { return template_; }
    Backend& backend() { return backend_; }
    Dialog* owner() const { return owner_; }
    const std::string& caption() const { return caption_; }
    void setCaption(const std::string& caption);

    // Controls. Calls on an id without a control do nothing and read as empty, 0, false, -1.
    bool hasControl(int id) const;
    const ControlTemplate* controlTemplate(int id) const;
    std::string text(int id) const;
    void setText(int id, const std::string& text);
    bool checked(int id) const;
    void setChecked(int id, bool on);
    bool enabled(int id) const;
    void enable(int id, bool on);
    // A control marked as needing the user's eye (a value out of its range), and the note a back
    // end shows when the pointer rests on it ("" for none).
    bool marked(int id) const;
    void setMarked(int id, bool on);
    std::string tooltip(int id) const;
    void setTooltip(int id, const std::string& text);

    // Lists: list boxes, drop-down lists, combo boxes. A sorted list inserts in order (case
    // ignored; equal texts after the ones already there); others append. Returns the index.
    int addItem(int id, const std::string& text);
    void removeItem(int id, int index);
    void clearItems(int id);
    int itemCount(int id) const;
    std::string item(int id, int index) const;
    std::vector<std::string> items(int id) const;
    // The selected entry (the first of several); -1 for none. select(-1) clears the selection;
    // a drop-down list or combo box takes the entry's text as its own.
    int selection(int id) const;
    void select(int id, int index);
    // Extended selection: every selected entry, in list order, and single entries.
    std::vector<int> selectedItems(int id) const;
    bool itemSelected(int id, int index) const;
    void setItemSelected(int id, int index, bool on);

    // The user's side: what a back end (or a test) does when the user acts; each changes the
    // model as the user would and delivers the command. Nothing for disabled controls.
    void userClick(int id);  // button, check box (toggles)
    void userMenu(int id);   // a menu item: the menu stays available whatever the controls' state
    void userType(int id, const std::string& text);  // edit or combo box: its whole new text
    void userSelect(int id, int index);              // picks one entry (alone)
    void userSelectItems(int id, const std::vector<int>& indices);  // extended selection
    void userDoubleClick(int id, int index);
    void userDelete(int id);  // the Delete key in a list box
    void userClose();

    // Delivers a command to this dialog's procedure at the window thread's next round of calls,
    // after the handling of the current event.
    void postCommand(int id, Notification code = Notification::Clicked);

    // Timers: Timer events with the timer's id every periodMs, until stopped or the dialog ends.
    void startTimer(int timerId, uint32_t periodMs);
    void stopTimer(int timerId);
    bool timerRunning(int timerId) const;

    // Ends the dialog with a result (the modal run returns it); the Destroy event follows.
    void end(int result);
    bool ended() const { return ended_; }
    int result() const { return result_; }

    // Delivers an event to the procedure (Destroy only once, when the dialog ends).
    void dispatch(const DialogEvent& event);

    DialogView* view() { return view_.get(); }

private:
    struct Control;
    Control* find(int id);
    const Control* find(int id) const;
    void changed(int id);

    Backend& backend_;
    DialogTemplate template_;
    DialogProc proc_;
    Dialog* owner_;
    std::string caption_;
    std::vector<Control> controls_;
    std::vector<int> timers_;
    std::unique_ptr<DialogView> view_;
    bool ended_ = false;
    bool destroyed_ = false;
    int result_ = 0;
    std::shared_ptr<bool> alive_;  // for postCommand after the dialog is gone
    friend int runDialog(Backend&, const DialogTemplate&, DialogProc, Dialog*);
    friend std::unique_ptr<Dialog> openDialog(Backend&, const DialogTemplate&, DialogProc, Dialog*);
    void create(Dialog* owner);
};

// Creates the dialog from its template, delivers Init, runs it modally over `owner` (null for a
// program's main window) and returns the result given to end().
int runDialog(Backend& backend, const DialogTemplate& dialogTemplate, DialogProc proc,
              Dialog* owner = nullptr);
// Creates the dialog and delivers Init, without running it: the caller drives it (tests).
std::unique_ptr<Dialog> openDialog(Backend& backend, const DialogTemplate& dialogTemplate,
                                   DialogProc proc, Dialog* owner = nullptr);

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

// ---- Calls from worker threads ----

// Work for the window thread. The window thread makes the Invoker; worker threads hand it
// functions. close() (window thread) ends it: calls still waiting are dropped and later ones are
// refused, so a worker never touches a window that is gone.
class Invoker {
public:
    explicit Invoker(Backend& backend);
    ~Invoker();  // closes
    Invoker(const Invoker&) = delete;
    Invoker& operator=(const Invoker&) = delete;

    // Runs `call` on the window thread and waits until it has run (on the window thread itself:
    // runs it at once). False when the invoker is closed, before or while waiting, and `call`
    // did not run.
    bool invoke(std::function<void()> call);
    // Queues `call` for the window thread and returns at once; false when closed.
    bool post(std::function<void()> call);
    void close();
    bool closed() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Queues `call` for the window thread's next round of calls (any thread).
void postCall(Backend& backend, std::function<void()> call);

// Window thread: runs the calls waiting for it, oldest first, including ones queued meanwhile.
// Returns how many ran. Back ends call it from their event loops, also inside message boxes.
int processCalls();
// Any thread: true when calls wait for the window thread.
bool callsPending();
// Waits up to timeoutMs until calls wait for the window thread; true when some do.
bool waitForCalls(uint32_t timeoutMs);

// ---- Directory listing (for a file requester) ----

struct DirectoryListing {
    std::string directory;                    // the current directory after the listing
    std::vector<std::string> files;           // regular files matching the pattern, sorted
    std::vector<std::string> subdirectories;  // "../" (except at the root) and "name/", sorted
};

// Lists with a specification: a directory path (possibly empty), then a file pattern ("*.bmp").
// A specification whose directory part is not empty makes that directory current; one that names
// a directory as a whole makes it current and lists every file. Patterns match without regard to
// letter case, and "*.*" matches every name. False (and nothing changed) when the directory
// cannot be entered or read.
bool listDirectory(const std::string& specification, DirectoryListing& listing);
// The current directory.
std::string currentDirectory();
// Case-insensitive wildcard match with '*' and '?'; "*.*" matches every name. Several patterns
// separated by ';' match a name that any one of them matches.
bool matchesPattern(const std::string& name, const std::string& pattern);

}  // namespace vyx::ui
