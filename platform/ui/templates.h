// Dialog templates: the controls of a dialog (kind, id, text, style) with their places in dialog
// units, its menu and colour, as a program lays its dialogs out once for every back end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyx::ui {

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

}  // namespace vyx::ui
