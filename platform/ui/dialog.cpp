#include "platform/ui/dialog.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/ui/calls.h"

namespace vyx::ui {

struct Dialog::Control {
    ControlTemplate t;
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool marked = false;
    std::string tooltip;
    std::vector<std::string> items;
    std::vector<bool> selected;

    bool isList() const {
        return t.kind == ControlKind::ListBox || t.kind == ControlKind::DropDownList ||
               t.kind == ControlKind::ComboBox;
    }
    bool multiple() const {
        return t.kind == ControlKind::ListBox && (t.style & EXTENDED_SELECTION);
    }
};

namespace {

int compareIgnoringCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::vector<Choice> buttonsOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok:
            return {Choice::Ok};
        case Buttons::OkCancel:
            return {Choice::Ok, Choice::Cancel};
        case Buttons::AbortRetryIgnore:
            return {Choice::Abort, Choice::Retry, Choice::Ignore};
        case Buttons::RetryCancel:
            return {Choice::Retry, Choice::Cancel};
    }
    return {Choice::Ok};
}

const char* choiceText(Choice choice) {
    switch (choice) {
        case Choice::Ok:
            return "OK";
        case Choice::Cancel:
            return "Cancel";
        case Choice::Abort:
            return "&Abort";
        case Choice::Retry:
            return "&Retry";
        case Choice::Ignore:
            return "&Ignore";
    }
    return "OK";
}

Dialog::Dialog(Backend& backend, const DialogTemplate& dialogTemplate, DialogProc proc,
               Dialog* owner)
    : backend_(backend),
      template_(dialogTemplate),
      proc_(std::move(proc)),
      owner_(owner),
      caption_(dialogTemplate.caption),
      alive_(std::make_shared<bool>(true)) {
    for (const auto& t : template_.controls) {
        Control c;
        c.t = t;
        if (!c.isList() || t.kind == ControlKind::ComboBox) c.text = t.text;
        c.enabled = !(t.style & DISABLED);
        controls_.push_back(std::move(c));
    }
}

Dialog::~Dialog() {
    *alive_ = false;
    for (const int id : std::vector<int>(timers_)) backend_.stopTimer(*this, id);
    view_.reset();
}

void Dialog::create(Dialog* owner) {
    view_ = backend_.createView(*this, owner);
    dispatch({DialogEvent::Type::Init});
}

void Dialog::setCaption(const std::string& caption) {
    caption_ = caption;
    if (view_) view_->updateCaption();
}

Dialog::Control* Dialog::find(int id) {
    if (id == NO_ID) return nullptr;
    for (auto& c : controls_)
        if (c.t.id == id) return &c;
    return nullptr;
}

const Dialog::Control* Dialog::find(int id) const { return const_cast<Dialog*>(this)->find(id); }

void Dialog::changed(int id) {
    if (view_) view_->update(id);
}

bool Dialog::hasControl(int id) const { return find(id) != nullptr; }

const ControlTemplate* Dialog::controlTemplate(int id) const {
    const Control* c = find(id);
    return c ? &c->t : nullptr;
}

std::string Dialog::text(int id) const {
    const Control* c = find(id);
    if (!c) return "";
    if (c->t.kind == ControlKind::DropDownList) {
        const int s = selection(id);
        return s >= 0 ? c->items[size_t(s)] : "";
    }
    return c->text;
}

void Dialog::setText(int id, const std::string& text) {
    Control* c = find(id);
    if (!c || c->t.kind == ControlKind::DropDownList) return;
    c->text = text;
    changed(id);
}

bool Dialog::checked(int id) const {
    const Control* c = find(id);
    return c && c->checked;
}

void Dialog::setChecked(int id, bool on) {
    Control* c = find(id);
    if (!c) return;
    c->checked = on;
    changed(id);
}

bool Dialog::enabled(int id) const {
    const Control* c = find(id);
    return c && c->enabled;
}

void Dialog::enable(int id, bool on) {
    Control* c = find(id);
    if (!c) return;
    c->enabled = on;
    changed(id);
}

bool Dialog::marked(int id) const {
    const Control* c = find(id);
    return c && c->marked;
}

void Dialog::setMarked(int id, bool on) {
    Control* c = find(id);
    if (!c || c->marked == on) return;
    c->marked = on;
    changed(id);
}

std::string Dialog::tooltip(int id) const {
    const Control* c = find(id);
    return c ? c->tooltip : std::string();
}

void Dialog::setTooltip(int id, const std::string& text) {
    Control* c = find(id);
    if (!c || c->tooltip == text) return;
    c->tooltip = text;
    changed(id);
}

int Dialog::addItem(int id, const std::string& text) {
    Control* c = find(id);
    if (!c || !c->isList()) return -1;
    size_t at = c->items.size();
    if (c->t.style & SORTED) {
        at = size_t(std::upper_bound(c->items.begin(), c->items.end(), text,
                                     [](const std::string& a, const std::string& b) {
                                         return compareIgnoringCase(a, b) < 0;
                                     }) -
                    c->items.begin());
    }
    c->items.insert(c->items.begin() + std::ptrdiff_t(at), text);
    c->selected.insert(c->selected.begin() + std::ptrdiff_t(at), false);
    changed(id);
    return int(at);
}

void Dialog::removeItem(int id, int index) {
    Control* c = find(id);
    if (!c || index < 0 || index >= int(c->items.size())) return;
    c->items.erase(c->items.begin() + index);
    c->selected.erase(c->selected.begin() + index);
    changed(id);
}

void Dialog::clearItems(int id) {
    Control* c = find(id);
    if (!c) return;
    c->items.clear();
    c->selected.clear();
    changed(id);
}

int Dialog::itemCount(int id) const {
    const Control* c = find(id);
    return c ? int(c->items.size()) : 0;
}

std::string Dialog::item(int id, int index) const {
    const Control* c = find(id);
    if (!c || index < 0 || index >= int(c->items.size())) return "";
    return c->items[size_t(index)];
}

std::vector<std::string> Dialog::items(int id) const {
    const Control* c = find(id);
    return c ? c->items : std::vector<std::string>{};
}

int Dialog::selection(int id) const {
    const Control* c = find(id);
    if (!c) return -1;
    for (size_t i = 0; i < c->selected.size(); ++i)
        if (c->selected[i]) return int(i);
    return -1;
}

void Dialog::select(int id, int index) {
    Control* c = find(id);
    if (!c || !c->isList()) return;
    std::fill(c->selected.begin(), c->selected.end(), false);
    if (index >= 0 && index < int(c->items.size())) {
        c->selected[size_t(index)] = true;
        if (c->t.kind == ControlKind::ComboBox) c->text = c->items[size_t(index)];
    }
    changed(id);
}

std::vector<int> Dialog::selectedItems(int id) const {
    std::vector<int> out;
    const Control* c = find(id);
    if (!c) return out;
    for (size_t i = 0; i < c->selected.size(); ++i)
        if (c->selected[i]) out.push_back(int(i));
    return out;
}

bool Dialog::itemSelected(int id, int index) const {
    const Control* c = find(id);
    return c && index >= 0 && index < int(c->selected.size()) && c->selected[size_t(index)];
}

void Dialog::setItemSelected(int id, int index, bool on) {
    Control* c = find(id);
    if (!c || index < 0 || index >= int(c->items.size())) return;
    if (!c->multiple()) {
        select(id, on ? index : -1);
        return;
    }
    c->selected[size_t(index)] = on;
    changed(id);
}

// ---- The user's side ----

void Dialog::userClick(int id) {
    Control* c = find(id);
    if (!c || !c->enabled) return;
    if (c->t.kind == ControlKind::CheckBox) setChecked(id, !c->checked);
    dispatch({DialogEvent::Type::Command, id, Notification::Clicked});
}

void Dialog::userMenu(int id) {
    bool inMenu = false;
    for (const auto& m : template_.menu)
        for (const auto& i : m.items) inMenu = inMenu || (i.id == id && !i.text.empty());
    if (inMenu) dispatch({DialogEvent::Type::Command, id, Notification::Clicked});
}

void Dialog::userType(int id, const std::string& text) {
    Control* c = find(id);
    if (!c || !c->enabled) return;
    if (c->t.kind != ControlKind::Edit && c->t.kind != ControlKind::ComboBox) return;
    setText(id, text);
    dispatch({DialogEvent::Type::Command, id, Notification::Changed});
}

void Dialog::userSelect(int id, int index) {
    Control* c = find(id);
    if (!c || !c->enabled || !c->isList() || index < 0 || index >= int(c->items.size())) return;
    select(id, index);
    if (c->t.kind != ControlKind::ListBox || (c->t.style & NOTIFY))
        dispatch({DialogEvent::Type::Command, id, Notification::SelectionChanged});
}

void Dialog::userSelectItems(int id, const std::vector<int>& indices) {
    Control* c = find(id);
    if (!c || !c->enabled || !c->multiple()) return;
    std::fill(c->selected.begin(), c->selected.end(), false);
    for (const int i : indices)
        if (i >= 0 && i < int(c->items.size())) c->selected[size_t(i)] = true;
    changed(id);
    if (c->t.style & NOTIFY)
        dispatch({DialogEvent::Type::Command, id, Notification::SelectionChanged});
}

void Dialog::userDoubleClick(int id, int index) {
    Control* c = find(id);
    if (!c || !c->enabled || c->t.kind != ControlKind::ListBox) return;
    if (index < 0 || index >= int(c->items.size())) return;
    select(id, index);
    if (c->t.style & NOTIFY)
        dispatch({DialogEvent::Type::Command, id, Notification::DoubleClicked});
}

void Dialog::userDelete(int id) {
    Control* c = find(id);
    if (!c || !c->enabled || c->t.kind != ControlKind::ListBox) return;
    dispatch({DialogEvent::Type::Command, id, Notification::DeleteKey});
}

void Dialog::userClose() { dispatch({DialogEvent::Type::Close}); }

void Dialog::postCommand(int id, Notification code) {
    std::weak_ptr<bool> alive = alive_;
    postCall(backend_, [this, alive, id, code] {
        const auto live = alive.lock();
        if (live && *live && !ended_) dispatch({DialogEvent::Type::Command, id, code});
    });
}

// ---- Timers ----

void Dialog::startTimer(int timerId, uint32_t periodMs) {
    if (ended_) return;
    if (!timerRunning(timerId)) timers_.push_back(timerId);
    backend_.startTimer(*this, timerId, periodMs);
}

void Dialog::stopTimer(int timerId) {
    auto it = std::find(timers_.begin(), timers_.end(), timerId);
    if (it == timers_.end()) return;
    timers_.erase(it);
    backend_.stopTimer(*this, timerId);
}

bool Dialog::timerRunning(int timerId) const {
    return std::find(timers_.begin(), timers_.end(), timerId) != timers_.end();
}

// ---- Life ----

void Dialog::end(int result) {
    if (ended_) return;
    ended_ = true;
    result_ = result;
    for (const int id : std::vector<int>(timers_)) stopTimer(id);
    if (!destroyed_) {
        destroyed_ = true;
        if (proc_) proc_(*this, {DialogEvent::Type::Destroy});
    }
}

void Dialog::dispatch(const DialogEvent& event) {
    if (destroyed_ || !proc_) return;
    if (event.type == DialogEvent::Type::Destroy) {
        end(result_);
        return;
    }
    proc_(*this, event);
}

int runDialog(Backend& backend, const DialogTemplate& dialogTemplate, DialogProc proc,
              Dialog* owner) {
    Dialog dialog(backend, dialogTemplate, std::move(proc), owner);
    dialog.create(owner);
    if (!dialog.ended()) backend.runModal(dialog);
    dialog.end(dialog.result());
    return dialog.result();
}

std::unique_ptr<Dialog> openDialog(Backend& backend, const DialogTemplate& dialogTemplate,
                                   DialogProc proc, Dialog* owner) {
    auto dialog = std::make_unique<Dialog>(backend, dialogTemplate, std::move(proc), owner);
    dialog->create(owner);
    return dialog;
}

Choice messageBox(Backend& backend, Dialog* owner, const std::string& text,
                  const std::string& caption, Buttons buttons) {
    return backend.messageBox(owner, text, caption, buttons, {});
}

Choice messageBox(Backend& backend, Dialog* owner, const std::string& text,
                  const std::string& caption, Buttons buttons,
                  const std::function<bool()>& closeWhen) {
    return backend.messageBox(owner, text, caption, buttons, closeWhen);
}

std::string pathTail(const std::string& path, int maxWidth,
                     const std::function<int(const std::string&)>& width) {
    if (width(path) <= maxWidth) return path;
    static const std::string ELLIPSIS = "\u2026/";
    size_t start = path.rfind('/');
    if (start == std::string::npos || start + 1 == path.size()) return path;
    ++start;  // the file name
    // Folders before the name, one at a time, while the tail still fits.
    while (start > 1) {
        const size_t slash = path.rfind('/', start - 2);
        if (slash == std::string::npos) break;
        if (width(ELLIPSIS + path.substr(slash + 1)) > maxWidth) break;
        start = slash + 1;
    }
    return ELLIPSIS + path.substr(start);
}

namespace {

std::optional<std::string> withExtension(std::optional<std::string> path,
                                         const FileDialogOptions& options) {
    if (!path || path->empty()) return std::nullopt;
    const size_t slash = path->rfind('/');
    const std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
    if (!options.defaultExtension.empty() && name.find('.') == std::string::npos)
        *path += "." + options.defaultExtension;
    return path;
}

}  // namespace

std::optional<std::string> openFileDialog(Backend& backend, Dialog* owner,
                                          const FileDialogOptions& options) {
    return withExtension(backend.fileDialog(owner, false, options), options);
}

std::optional<std::string> saveFileDialog(Backend& backend, Dialog* owner,
                                          const FileDialogOptions& options) {
    return withExtension(backend.fileDialog(owner, true, options), options);
}

}  // namespace vyx::ui
