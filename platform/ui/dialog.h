// Modal dialogs made from templates: the controls' state in memory (texts, list items, selections,
// check marks, enabled states), the events a dialog's procedure receives, and the user's side that
// a back end (or a test) drives. Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/ui/templates.h"

namespace vyx::ui {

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

}  // namespace vyx::ui
