/*
 * Shows a Dialog's state in FLTK widgets and turns the user's actions on them into the dialog's
 * user calls. FltkView builds one window from the template; each callback carries a Binding that
 * leads back to the view and the control's id. In the other direction, update() copies one
 * control's state from the dialog to its widget, while updating_ keeps that from coming back as
 * input. FltkBackend adds the modal loops, message boxes, file choosers and timers, and its loops
 * also run the calls queued with processCalls.
 */
#include "platform/ui/fltk.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace vyx::ui {

namespace {

// The same font sizes the controls' texts and, in FltkBackend's constructor, the dialog units, so
// changing it rescales whole dialogs along with their labels.
constexpr Fl_Font FONT = FL_HELVETICA;
constexpr int FONT_SIZE = 11;
// Drop-down lists and combo boxes show one line; their template height is that of the open list.
constexpr int CLOSED_LIST_HEIGHT = 12;  // dialog units

// Set once by fltkAvailable and never cleared, so the display is opened a single time.
bool displayOpen = false;

// Labels: FLTK draws "@..." as symbols; "@@" is a plain '@'.
std::string labelText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '@') out += '@';
    }
    return out;
}

// Menu item texts: '/' and '\' are FLTK's submenu and escape characters.
std::string menuText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '/' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Gives processCalls the signature that Fl::awake expects; wake() queues it.
void runCalls(void*) { processCalls(); }

// A Win32-style group box: the title sits on the frame's top line.
class GroupFrame : public Fl_Box {
public:
    GroupFrame(int x, int y, int w, int h) : Fl_Box(x, y, w, h) {}
    void draw() override {
        fl_font(labelfont(), labelsize());
        // The frame starts half a text height down so that its top line runs through the middle of
        // the title: with a height of 14 it begins at y + 7.
        const int half = fl_height() / 2;
        draw_box(FL_ENGRAVED_FRAME, x(), y() + half, w(), h() - half, color());
        if (label() && *label()) {
            int lw = 0, lh = 0;
            fl_measure(label(), lw, lh);
            fl_color(color());
            // Wipes the frame line behind the title, with 2 pixels to spare on each side: for a
            // title 40 wide the patch covers x + 6 to x + 50 and the text x + 8 to x + 48.
            fl_rectf(x() + 6, y(), lw + 4, fl_height());
            fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
            fl_draw(label(), x() + 8, y(), lw, fl_height(), FL_ALIGN_LEFT);
        }
    }
};

class FltkView;

// A list box that reports the Delete key, and selects everything on Ctrl+A when it can hold
// several entries.
template <class Base>
class ListWidget : public Base {
public:
    ListWidget(int x, int y, int w, int h) : Base(x, y, w, h) {}
    std::function<void()> onDelete, onSelectAll;
    // The tooltip of entry `index` (from 0); unset for a list without entry tooltips.
    std::function<std::string(int index)> tipOf;
    int handle(int event) override {
        if ((event == FL_MOVE || event == FL_ENTER) && tipOf) {
            void* item = this->find_item(Fl::event_y());
            const int line = item ? this->lineno(item) : 0;
            tip_ = line > 0 ? tipOf(line - 1) : std::string();
            // A band one pixel high under the pointer: each move starts the tooltip's wait again,
            // so the tip shown is that of the entry the pointer rests on.
            Fl_Tooltip::enter_area(this, this->x(), Fl::event_y(), this->w(), 1,
                                   tip_.empty() ? nullptr : tip_.c_str());
        }
        if (event == FL_KEYBOARD) {
            // Returning 1 marks the key as used, so the base browser does not act on it as well.
            if (Fl::event_key() == FL_Delete && onDelete) {
                onDelete();
                return 1;
            }
            if ((Fl::event_state() & FL_CTRL) && Fl::event_key() == 'a' && onSelectAll) {
                onSelectAll();
                return 1;
            }
        }
        return Base::handle(event);
    }

private:
    // A member because FLTK keeps the pointer it is given and shows the tip later, after handle()
    // has returned.
    std::string tip_;
};

class DialogWindow : public Fl_Double_Window {
public:
    DialogWindow(int w, int h) : Fl_Double_Window(w, h) {}
    std::function<void()> onEscape, onCloseButton;
    int handle(int event) override {
        // Escape counts as handled even without onEscape, so FLTK's own treatment of the key does
        // not follow.
        if (event == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
            if (onEscape) onEscape();
            return 1;
        }
        return Fl_Double_Window::handle(event);
    }
};

// The view owns its window, and the window owns the widgets made inside it. It keeps a reference
// to the dialog and reads the state from there each time; of that state it stores only the list
// items last shown.
class FltkView : public DialogView {
public:
    FltkView(FltkBackend& backend, Dialog& dialog, Dialog* owner);
    ~FltkView() override {
        // The deletion is left to FLTK's event loop, so a view may go away while a callback of one
        // of its own widgets is still running. The flush sends the pending window changes to the
        // screen at once.
        Fl::delete_widget(window_);
        Fl::flush();
    }

    void update(int id) override;
    void updateCaption() override { window_->copy_label(labelText(dialog_.caption()).c_str()); }
    DialogWindow* window() { return window_; }

private:
    // The user data of a widget's callback, since FLTK passes only one pointer.
    struct Binding {
        FltkView* view;
        int id;
    };
    // Each Binding has its own allocation, so the pointers handed to FLTK stay valid while the
    // vector grows. They last as long as the view.
    Binding* bind(int id) {
        bindings_.push_back(std::make_unique<Binding>(Binding{this, id}));
        return bindings_.back().get();
    }
    // Where a control goes, in pixels, and the height of a closed drop-down list.
    struct ControlBox {
        int x, y, w, h;
        int closedListHeight;
    };
    // The parts of building the window: the menu bar, each control's widget (made, labelled,
    // connected and registered by its id), and the window's own Escape and close button.
    void addMenuBar(const std::vector<MenuTemplate>& menus, int height);
    void addControl(const ControlTemplate& c, const ControlBox& at, bool coloured);
    Fl_Widget* createWidget(const ControlTemplate& c, const ControlBox& at, bool coloured);
    Fl_Widget* createStatic(const ControlTemplate& c, const ControlBox& at, bool coloured);
    Fl_Widget* createListBox(const ControlTemplate& c, const ControlBox& at);
    void connectWindow();
    static void onWidget(Fl_Widget* widget, void* data);
    static void onMenu(Fl_Widget* widget, void* data);
    static void onComboMenu(Fl_Widget* widget, void* data);
    void widgetChanged(int id, Fl_Widget* widget);
    void fillBrowser(int id, Fl_Browser* browser);
    void fillMenu(int id, Fl_Menu_* menu);

    Dialog& dialog_;
    DialogWindow* window_;
    std::map<int, Fl_Widget*> widgets_;
    // The full items last put into each list, before any shortening for display; a list is rebuilt
    // only when the dialog's items differ from these.
    std::map<int, std::vector<std::string>> shownItems_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    // True while update() writes to a widget; widgetChanged and onComboMenu then ignore callbacks.
    bool updating_ = false;
};

FltkView::FltkView(FltkBackend& backend, Dialog& dialog, Dialog*) : dialog_(dialog) {
    const DialogTemplate& t = dialog.dialogTemplate();
    const int bx = backend.baseX(), by = backend.baseY();
    auto px = [bx](int units) { return dialogUnitsToPixelsX(units, bx); };
    auto py = [by](int units) { return dialogUnitsToPixelsY(units, by); };
    // A menu bar adds its height to the window and moves every control down by the same amount, as
    // the template's coordinates do not include it.
    const int menuHeight = t.menu.empty() ? 0 : by + 10;
    window_ = new DialogWindow(px(t.width), py(t.height) + menuHeight);
    window_->copy_label(labelText(dialog.caption()).c_str());
    // The colour is packed as 0xRRGGBB: 0xC0D8E0 gives red 192, green 216 and blue 224.
    if (t.background)
        window_->color(fl_rgb_color(uchar(*t.background >> 16), uchar(*t.background >> 8),
                                    uchar(*t.background)));
    // Widgets created between begin() and end() become children of the window, which deletes them
    // with itself.
    window_->begin();
    if (!t.menu.empty()) addMenuBar(t.menu, menuHeight);
    for (const auto& c : t.controls) {
        const ControlBox box{px(c.x), py(c.y) + menuHeight, px(c.width), py(c.height),
                             py(CLOSED_LIST_HEIGHT)};
        addControl(c, box, t.background.has_value());
    }
    window_->end();
    connectWindow();
    // The dialog may already differ from its template, so every control with an id takes its state
    // from the dialog once all widgets are registered.
    for (const auto& c : t.controls)
        if (c.id != NO_ID) update(c.id);
}

void FltkView::addMenuBar(const std::vector<MenuTemplate>& menus, int height) {
    auto* bar = new Fl_Menu_Bar(0, 0, window_->w(), height);
    bar->textsize(FONT_SIZE);
    for (const auto& m : menus) {
        for (size_t i = 0; i < m.items.size(); ++i) {
            const MenuItem& item = m.items[i];
            // An item without text is a separator. It gets no entry of its own; the item before it
            // carries the dividing line. For "Open", "", "Exit" the divider goes to "Open" and the
            // second item is skipped.
            if (item.text.empty()) continue;
            const bool dividerAfter = i + 1 < m.items.size() && m.items[i + 1].text.empty();
            const std::string path = menuText(m.title) + "/" + menuText(item.text);
            bar->add(path.c_str(), 0, onMenu, bind(item.id), dividerAfter ? FL_MENU_DIVIDER : 0);
        }
    }
}

void FltkView::addControl(const ControlTemplate& c, const ControlBox& at, bool coloured) {
    Fl_Widget* widget = createWidget(c, at, coloured);
    widget->labelfont(FONT);
    widget->labelsize(FONT_SIZE);
    // A combo box is left out because its inner input and menu button have callbacks of their own,
    // set in createWidget.
    if (c.kind != ControlKind::ComboBox) widget->callback(onWidget, bind(c.id));
    if (c.id != NO_ID) widgets_[c.id] = widget;
    // These labels are set here because a static or group box without an id never gets an
    // update().
    if (c.kind == ControlKind::Static || c.kind == ControlKind::GroupBox) {
        widget->copy_label(labelText(c.text).c_str());
    }
}

Fl_Widget* FltkView::createWidget(const ControlTemplate& c, const ControlBox& at, bool coloured) {
    const int x = at.x, y = at.y, w = at.w, h = at.h;
    switch (c.kind) {
        case ControlKind::Static:
            return createStatic(c, at, coloured);
        case ControlKind::GroupBox:
            return new GroupFrame(x, y, w, h);
        case ControlKind::Edit: {
            auto* input = new Fl_Input(x, y, w, h);
            input->textsize(FONT_SIZE);
            input->when(FL_WHEN_CHANGED);
            return input;
        }
        case ControlKind::CheckBox:
            return new Fl_Check_Button(x, y, w, h);
        case ControlKind::Button:
            return new Fl_Button(x, y, w, h);
        case ControlKind::DefaultButton:
            return new Fl_Return_Button(x, y, w, h);
        case ControlKind::ListBox:
            return createListBox(c, at);
        case ControlKind::DropDownList: {
            auto* choice = new Fl_Choice(x, y, w, at.closedListHeight);
            choice->textsize(FONT_SIZE);
            return choice;
        }
        case ControlKind::ComboBox: {
            auto* combo = new Fl_Input_Choice(x, y, w, at.closedListHeight);
            combo->textsize(FONT_SIZE);
            combo->input()->when(FL_WHEN_CHANGED);
            // The callback sits on the inner input, not on the combo box, because widgetChanged
            // casts the widget it receives to Fl_Input.
            combo->input()->callback(onWidget, bind(c.id));
            combo->menubutton()->callback(onComboMenu, bind(c.id));
            return combo;
        }
    }
    return nullptr;
}

Fl_Widget* FltkView::createStatic(const ControlTemplate& c, const ControlBox& at, bool coloured) {
    // On a coloured dialog a static paints its own background, the dialog's colour.
    auto* box = new Fl_Box((c.style & SUNKEN) ? FL_THIN_DOWN_BOX
                           : coloured         ? FL_FLAT_BOX
                                              : FL_NO_BOX,
                           at.x, at.y, at.w, at.h, nullptr);
    if (coloured) box->color(window_->color());
    // Display fields clip their text; labels may run past their box, since a font's widths
    // differ from those the template was laid out for (right-aligned labels grow to the left,
    // away from their control).
    box->align(FL_ALIGN_INSIDE | ((c.style & SUNKEN) ? FL_ALIGN_CLIP : 0) |
               ((c.style & RIGHT_ALIGNED) ? FL_ALIGN_RIGHT
                : (c.style & CENTERED)    ? FL_ALIGN_CENTER
                                          : FL_ALIGN_LEFT) |
               // A static of several lines wraps its text from the top.
               (c.height >= 16 ? FL_ALIGN_WRAP | FL_ALIGN_TOP : 0));
    return box;
}

Fl_Widget* FltkView::createListBox(const ControlTemplate& c, const ControlBox& at) {
    Fl_Browser* browser;
    if (c.style & EXTENDED_SELECTION) {
        auto* list = new ListWidget<Fl_Multi_Browser>(at.x, at.y, at.w, at.h);
        list->onSelectAll = [this, list, id = c.id] {
            // Selecting lines from code runs no callback, so widgetChanged is called by hand,
            // once, and the dialog gets a single command for the whole selection.
            for (int line = 1; line <= list->size(); ++line) list->select(line, 1);
            widgetChanged(id, list);
        };
        list->onDelete = [this, id = c.id] { dialog_.userDelete(id); };
        browser = list;
    } else {
        auto* list = new ListWidget<Fl_Hold_Browser>(at.x, at.y, at.w, at.h);
        list->onDelete = [this, id = c.id] { dialog_.userDelete(id); };
        if (c.style & PATH_ITEMS)
            list->tipOf = [this, id = c.id](int index) { return dialog_.item(id, index); };
        browser = list;
    }
    // Turns off the browser's '@' formatting codes, so entries show as they are and need no
    // labelText.
    browser->format_char(0);
    browser->textsize(FONT_SIZE);
    // FL_WHEN_NOT_CHANGED asks for a callback even when the click leaves the selection alone;
    // without it a double click on the entry already selected would go unnoticed.
    browser->when(FL_WHEN_CHANGED | FL_WHEN_NOT_CHANGED);
    return browser;
}

// Escape clicks the ID_CANCEL control where the dialog has one and otherwise takes the same path
// as the close button, userClose.
void FltkView::connectWindow() {
    window_->onEscape = [this] {
        // Escape is the Cancel command, as in a dialog box; a dialog without one ignores it.
        if (dialog_.hasControl(ID_CANCEL))
            dialog_.userClick(ID_CANCEL);
        else
            dialog_.userClose();
    };
    // FLTK may call a window's callback for Escape as well as for the close button, so the current
    // event tells them apart. Setting a callback also replaces the default one, which would hide
    // the window without asking the dialog.
    window_->callback(
        [](Fl_Widget*, void* data) {
            auto* view = static_cast<FltkView*>(data);
            if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
                view->window_->onEscape();
                return;
            }
            view->dialog_.userClose();
        },
        this);
}

// Brings the browser in line with the dialog in three steps: the entries if they changed, then
// each line's selection, then scrolling to the first selected entry if it is out of sight.
void FltkView::fillBrowser(int id, Fl_Browser* browser) {
    const std::vector<std::string> items = dialog_.items(id);
    auto& shown = shownItems_[id];
    if (shown != items) {
        const int top = browser->topline();
        browser->clear();
        const ControlTemplate* t = dialog_.controlTemplate(id);
        const bool paths = t && (t->style & PATH_ITEMS);
        // Room for the text: the list's inside less its scroll bar and a margin each side.
        const int room = browser->w() - Fl::box_dw(browser->box()) - Fl::scrollbar_size() - 6;
        // fl_width measures in the current font, so the browser's font has to be set before
        // pathTail uses the width function.
        fl_font(browser->textfont(), browser->textsize());
        const auto width = [](const std::string& text) { return int(fl_width(text.c_str())); };
        for (const auto& item : items)
            browser->add(paths ? pathTail(item, room, width).c_str() : item.c_str());
        shown = items;
        browser->topline(std::min(top, std::max(1, browser->size())));
    }
    for (int i = 0; i < int(items.size()); ++i) {
        const bool on = dialog_.itemSelected(id, i);
        // Only lines that differ are touched, which spares the browser needless redrawing.
        if ((browser->selected(i + 1) != 0) != on) browser->select(i + 1, on ? 1 : 0);
    }
    const int s = dialog_.selection(id);
    if (s >= 0 && !browser->displayed(s + 1)) browser->middleline(s + 1);
}

void FltkView::fillMenu(int id, Fl_Menu_* menu) {
    const std::vector<std::string> items = dialog_.items(id);
    auto& shown = shownItems_[id];
    if (shown != items) {
        menu->clear();
        for (const auto& item : items) menu->add(menuText(item).c_str());
        shown = items;
    }
}

// Copies everything the dialog knows about one control to its widget. Ids without a widget are
// ignored, and t is used unchecked because widgets_ is filled from the template's controls alone.
void FltkView::update(int id) {
    auto it = widgets_.find(id);
    if (it == widgets_.end()) return;
    Fl_Widget* widget = it->second;
    const ControlTemplate* t = dialog_.controlTemplate(id);
    // No return may come between here and the reset at the end, or the view would go on ignoring
    // the user's input.
    updating_ = true;
    switch (t->kind) {
        case ControlKind::Static:
        case ControlKind::GroupBox:
        case ControlKind::Button:
        case ControlKind::DefaultButton:
            widget->copy_label(labelText(dialog_.text(id)).c_str());
            break;
        case ControlKind::CheckBox:
            widget->copy_label(labelText(dialog_.text(id)).c_str());
            static_cast<Fl_Check_Button*>(widget)->value(dialog_.checked(id) ? 1 : 0);
            break;
        case ControlKind::Edit: {
            auto* input = static_cast<Fl_Input*>(widget);
            // Written only when different: setting the value moves the cursor, and update() also
            // runs after each change the user types.
            if (dialog_.text(id) != input->value()) input->value(dialog_.text(id).c_str());
            break;
        }
        case ControlKind::ListBox:
            fillBrowser(id, static_cast<Fl_Browser*>(widget));
            break;
        case ControlKind::DropDownList: {
            auto* choice = static_cast<Fl_Choice*>(widget);
            fillMenu(id, choice);
            // With no selection (-1) the null menu item leaves the closed list blank.
            const int s = dialog_.selection(id);
            if (s >= 0)
                choice->value(s);
            else
                choice->value(static_cast<const Fl_Menu_Item*>(nullptr));
            break;
        }
        case ControlKind::ComboBox: {
            auto* combo = static_cast<Fl_Input_Choice*>(widget);
            fillMenu(id, combo->menubutton());
            if (dialog_.text(id) != combo->value()) combo->value(dialog_.text(id).c_str());
            break;
        }
    }
    // A marked display field shows its value in red; any control may carry a tooltip.
    if (t->kind == ControlKind::Static)
        widget->labelcolor(dialog_.marked(id) ? FL_RED : FL_FOREGROUND_COLOR);
    // The text is local to this call, so the widget gets a copy of it.
    const std::string tip = dialog_.tooltip(id);
    if (tip.empty())
        widget->tooltip(nullptr);
    else
        widget->copy_tooltip(tip.c_str());
    if (dialog_.enabled(id))
        widget->activate();
    else
        widget->deactivate();
    widget->redraw();
    // A label without a background, or one running past its box, would be drawn over its old text;
    // redrawing the parent clears what lies behind it.
    if (widget->parent()) widget->parent()->redraw();
    updating_ = false;
}

void FltkView::onWidget(Fl_Widget* widget, void* data) {
    auto* b = static_cast<Binding*>(data);
    b->view->widgetChanged(b->id, widget);
}

void FltkView::onMenu(Fl_Widget*, void* data) {
    auto* b = static_cast<Binding*>(data);
    b->view->dialog_.userMenu(b->id);
}

void FltkView::onComboMenu(Fl_Widget* widget, void* data) {
    auto* b = static_cast<Binding*>(data);
    auto* menu = static_cast<Fl_Menu_Button*>(widget);
    // mvalue() is null when the menu closed without a pick.
    if (b->view->updating_ || !menu->mvalue()) return;
    b->view->dialog_.userSelect(b->id, menu->value());
}

// Reports a change in a widget to the dialog as the matching user action. For lists FLTK may call
// this several times during one click, so a selection is passed on only if it differs from the
// dialog's.
void FltkView::widgetChanged(int id, Fl_Widget* widget) {
    if (updating_) return;
    const ControlTemplate* t = dialog_.controlTemplate(id);
    if (!t) return;
    switch (t->kind) {
        case ControlKind::Button:
        case ControlKind::DefaultButton:
        case ControlKind::CheckBox:
            dialog_.userClick(id);
            break;
        case ControlKind::Edit:
            dialog_.userType(id, static_cast<Fl_Input*>(widget)->value());
            break;
        case ControlKind::ComboBox:
            dialog_.userType(id, static_cast<Fl_Input*>(widget)->value());
            break;
        case ControlKind::DropDownList:
            dialog_.userSelect(id, static_cast<Fl_Choice*>(widget)->value());
            break;
        case ControlKind::ListBox: {
            auto* browser = static_cast<Fl_Browser*>(widget);
            // event_clicks() is 0 for a single click and 1 for a double one. Waiting for the
            // release keeps the press of the second click from counting too.
            const bool doubleClick = Fl::event() == FL_RELEASE && Fl::event_clicks() > 0;
            if (t->style & EXTENDED_SELECTION) {
                std::vector<int> lines;
                for (int line = 1; line <= browser->size(); ++line)
                    if (browser->selected(line)) lines.push_back(line - 1);
                if (doubleClick && browser->value() > 0)
                    dialog_.userDoubleClick(id, browser->value() - 1);
                else if (lines != dialog_.selectedItems(id))
                    dialog_.userSelectItems(id, lines);
            } else {
                const int line = browser->value();
                if (doubleClick && line > 0)
                    dialog_.userDoubleClick(id, line - 1);
                else if (line > 0 && line - 1 != dialog_.selection(id))
                    dialog_.userSelect(id, line - 1);
            }
            break;
        }
        default:
            break;
    }
    // The dialog has the last word: if it ignored or altered the change, the widget is set back to
    // match. A dialog that ended during the call is left alone.
    if (!dialog_.ended()) update(id);
}

// The cast holds only for dialogs whose view was made by this backend's createView.
FltkView* viewOf(Dialog* dialog) {
    return dialog && dialog->view() ? static_cast<FltkView*>(dialog->view()) : nullptr;
}

// The modal message box.
class MessageWindow : public Fl_Double_Window {
public:
    MessageWindow(int w, int h, std::string copyText)
        : Fl_Double_Window(w, h), copyText_(std::move(copyText)) {}
    std::function<void()> onEscape;
    int handle(int event) override {
        if (event == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
            if (onEscape) onEscape();
            // Escape is consumed in any case; whether it closes the box is decided in onEscape.
            return 1;
        }
        if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && (Fl::event_state() & FL_CTRL) &&
            Fl::event_key() == 'c') {
            // The last argument, 1, selects the clipboard and not the X11 primary selection.
            Fl::copy(copyText_.c_str(), int(copyText_.size()), 1);
            return 1;
        }
        return Fl_Double_Window::handle(event);
    }

private:
    std::string copyText_;
};

// FLTK holds a record's address as the timeout's argument, so records are allocated one by one and
// do not move when the vector grows. A timer has to be stopped before its dialog is destroyed,
// since onTimer uses the pointer.
struct TimerRecord {
    Dialog* dialog;
    int id;
    double seconds;
};

std::vector<std::unique_ptr<TimerRecord>>& timerRecords() {
    static std::vector<std::unique_ptr<TimerRecord>> records;
    return records;
}

void onTimer(void* data) {
    auto* t = static_cast<TimerRecord*>(data);
    // Scheduled before the event is delivered, because the dialog's procedure may stop this timer:
    // stopTimer then removes the new timeout and frees the record, which must not be used
    // afterwards.
    Fl::repeat_timeout(t->seconds, onTimer, data);
    t->dialog->dispatch({DialogEvent::Type::Timer, t->id});
}

}  // namespace

bool fltkAvailable() {
    if (displayOpen) return true;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    // The display is opened by hand because FLTK's own opening ends the program when it fails;
    // this way the caller just gets false.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    fl_open_display(display);
    Fl::lock();  // makes Fl::awake work from other threads
    Fl::scheme("gtk+");
    displayOpen = true;
    return true;
}

FltkBackend::FltkBackend() {
    fl_font(FONT, FONT_SIZE);
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const double width = fl_width(letters);
    // The average letter width, rounded: a width of 338 for the 52 letters is 6.5 each, and 338 /
    // 26 + 1 = 14 halves to 7, while 312 gives 13 / 2, cut to 6. The lower limit of 1 keeps
    // controls from shrinking to nothing.
    baseX_ = std::max(1, int((width / 26 + 1) / 2));
    baseY_ = std::max(1, fl_height());
    FL_NORMAL_SIZE = FONT_SIZE;
}

std::unique_ptr<DialogView> FltkBackend::createView(Dialog& dialog, Dialog* owner) {
    return std::make_unique<FltkView>(*this, dialog, owner);
}

void FltkBackend::runModal(Dialog& dialog) {
    FltkView* view = viewOf(&dialog);
    if (!view) return;
    DialogWindow* window = view->window();
    // Has to come before show() to take effect. A dialog without an owner stays an ordinary
    // window.
    if (dialog.owner()) window->set_modal();
    window->show();
    processCalls();
    while (!dialog.ended()) {
        // Returns on an event or after half a second at the latest, so queued calls and the end of
        // the dialog are noticed even when no event arrives.
        Fl::wait(0.5);
        processCalls();
    }
    window->hide();
}

uint64_t FltkBackend::tickCount() const {
    // A steady clock, so differences between ticks are not disturbed when the system time is set.
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Runs its own loop until a button, Escape, the close button or closeWhen ends it. buttonsOf must
// offer at least one choice, as the first one serves as the initial answer and as the Enter
// button.
Choice FltkBackend::messageBox(Dialog*, const std::string& text, const std::string& caption,
                               Buttons buttons, const std::function<bool()>& closeWhen) {
    const std::vector<Choice> offered = buttonsOf(buttons);
    fl_font(FONT, FONT_SIZE);
    int tw = 0, th = 0;
    const std::string shown = labelText(text);
    fl_measure(shown.c_str(), tw, th, 0);
    const int buttonW = 80, buttonH = 26, margin = 14, gap = 8;
    // Three buttons take 3 * 80 + 2 * 8 = 256 pixels. With a text 200 wide and 60 high the window
    // becomes 256 + 28 = 284 by 60 + 26 + 42 = 128.
    const int buttonsW = int(offered.size()) * buttonW + int(offered.size() - 1) * gap;
    const int w = std::max(tw, buttonsW) + 2 * margin;
    const int h = th + buttonH + 3 * margin;
    MessageWindow window(w, h, caption + "\n" + text);
    window.copy_label(labelText(caption).c_str());
    Choice answer = offered.front();
    bool answered = false;
    struct Press {
        Choice* answer;
        bool* answered;
        Choice choice;
    };
    std::vector<Press> presses;
    // The callbacks keep pointers to the elements, so the vector must not reallocate while the
    // buttons are added.
    presses.reserve(offered.size());
    window.begin();
    auto* box = new Fl_Box(margin, margin, w - 2 * margin, th);
    box->copy_label(shown.c_str());
    box->labelsize(FONT_SIZE);
    box->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP);
    int x = (w - buttonsW) / 2;
    for (size_t i = 0; i < offered.size(); ++i) {
        Fl_Button* button = i == 0 ? new Fl_Return_Button(x, h - margin - buttonH, buttonW, buttonH)
                                   : new Fl_Button(x, h - margin - buttonH, buttonW, buttonH);
        button->copy_label(choiceText(offered[i]));
        button->labelsize(FONT_SIZE);
        presses.push_back({&answer, &answered, offered[i]});
        button->callback(
            [](Fl_Widget*, void* data) {
                auto* p = static_cast<Press*>(data);
                *p->answer = p->choice;
                *p->answered = true;
            },
            &presses.back());
        x += buttonW + gap;
    }
    window.end();
    // Escape and the close button: Cancel where it is offered, OK for a box with OK alone.
    const auto cancel = std::find(offered.begin(), offered.end(), Choice::Cancel);
    // A box that offers neither, such as one with only Yes and No, ignores Escape and the close
    // button and has to be answered.
    const bool closable = cancel != offered.end() || buttons == Buttons::Ok;
    window.onEscape = [&] {
        if (!closable) return;
        answer = cancel != offered.end() ? Choice::Cancel : Choice::Ok;
        answered = true;
    };
    window.callback(
        [](Fl_Widget* widget, void*) { static_cast<MessageWindow*>(widget)->onEscape(); });
    window.set_modal();
    window.show();
    const auto closedByProgram = [&] { return closeWhen && closeWhen(); };
    while (!answered && window.shown() && !closedByProgram()) {
        Fl::wait(0.5);
        processCalls();
    }
    // Cancel tells the caller that the program closed the box, even where no such button was
    // offered. closeWhen is asked again here, so it must keep returning true once it has.
    if (!answered && closedByProgram()) answer = Choice::Cancel;
    window.hide();
    Fl::flush();
    return answer;
}

std::optional<std::string> FltkBackend::fileDialog(Dialog*, bool save,
                                                   const FileDialogOptions& options) {
    Fl_Native_File_Chooser chooser;
    chooser.type(save ? Fl_Native_File_Chooser::BROWSE_SAVE_FILE
                      : Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title(!options.title.empty() ? options.title.c_str() : save ? "Save As" : "Open");
    // The chooser shows the pattern after the filter's name itself.
    std::string name = options.filterName;
    const std::string shown = " (" + options.pattern + ")";
    // With the pattern "*.bmp", "Bitmaps (*.bmp)" is cut to "Bitmaps". A name made of the suffix
    // alone is kept, so the filter's name does not become empty.
    if (name.size() > shown.size() &&
        name.compare(name.size() - shown.size(), shown.size(), shown) == 0)
        name.resize(name.size() - shown.size());
    const std::string filter = name + "\t" + options.pattern;
    chooser.filter(filter.c_str());
    std::string directory = options.initialDirectory, file = options.initialName;
    // A path in the initial name wins over the initial directory: "/a/b/c.txt" opens "/a/b/" with
    // "c.txt" filled in.
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos) {
        directory = file.substr(0, slash + 1);
        file = file.substr(slash + 1);
    }
    if (directory.empty()) directory = currentDirectory();
    chooser.directory(directory.c_str());
    if (!file.empty()) chooser.preset_file(file.c_str());
    int flags = Fl_Native_File_Chooser::NO_OPTIONS;
    if (save && options.confirmOverwrite) flags |= Fl_Native_File_Chooser::SAVEAS_CONFIRM;
    chooser.options(flags);
    // show() returns 0 only for a choice made; cancelling and errors both end as no file.
    if (chooser.show() != 0 || !chooser.filename() || !*chooser.filename()) return std::nullopt;
    std::string path = chooser.filename();
    // A typed name that does not exist is treated like a cancelled chooser, without a message.
    if (options.fileMustExist && access(path.c_str(), F_OK) != 0) return std::nullopt;
    return path;
}

void FltkBackend::startTimer(Dialog& dialog, int id, uint32_t periodMs) {
    // Starting an id that already runs replaces its timer, so events do not arrive twice. Dividing
    // by 1000.0 below keeps fractions: 250 ms is 0.25 s.
    stopTimer(dialog, id);
    auto record = std::make_unique<TimerRecord>(TimerRecord{&dialog, id, periodMs / 1000.0});
    Fl::add_timeout(record->seconds, onTimer, record.get());
    timerRecords().push_back(std::move(record));
}

void FltkBackend::stopTimer(Dialog& dialog, int id) {
    auto& records = timerRecords();
    for (auto it = records.begin(); it != records.end();) {
        if ((*it)->dialog == &dialog && (*it)->id == id) {
            // The timeout is removed before the record is freed, or FLTK would later call onTimer
            // with a dangling pointer.
            Fl::remove_timeout(onTimer, it->get());
            it = records.erase(it);
        } else {
            ++it;
        }
    }
}

// May be called from other threads, thanks to the Fl::lock in fltkAvailable; the calls themselves
// run in the thread that waits in Fl::wait.
void FltkBackend::wake() { Fl::awake(runCalls, nullptr); }

}  // namespace vyx::ui
