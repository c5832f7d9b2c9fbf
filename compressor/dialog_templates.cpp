/*
 * Lays out the compressor's two dialogs as data: controls with their ids, texts, places and
 * styles, and the main window's menu. Two builders fill the templates, and the public functions
 * build each one on first use and then hand out the same object. The dialog procedures reach the
 * controls through the ids alone, so a control can move freely but must keep its id and a kind
 * that suits its use.
 */
#include "compressor/dialog_templates.h"

namespace vyx {

namespace {

using ui::ControlKind;
using ui::NO_ID;

// Fixed text one line (8 units) high. It carries NO_ID, so a text that has to change while the
// dialog is open needs a Static with an id of its own, as the status line has.
ui::ControlTemplate label(const char* text, int x, int y, int width, uint32_t style = 0) {
    return {NO_ID, ControlKind::Static, text, x, y, width, 8, style};
}

// The right-hand group boxes and the Exit button both end at x = 367 (247 + 120 and 309 + 58), and
// the source list and the button row both end at y = 156. Keep these sums when moving or resizing
// a control.
ui::DialogTemplate makeTavpack() {
    ui::DialogTemplate t;
    t.caption = "Tavrio Compressor";
    t.width = 377;
    t.height = 162;
    // Positions count from the dialog's corner, also for controls inside a group box. An edit
    // field sits two units above its label so that the texts line up: label at y = 17, field at
    // 15. The first-frame and K-frame texts, 4000 and 552, are the same pair as in FIRST_TO_K in
    // data_rate.cpp; change them together.
    t.controls = {
        // Group boxes first, so that the controls inside them are drawn over them.
        {NO_ID, ControlKind::GroupBox, "Quality / Data Rate", 247, 7, 120, 50},
        {NO_ID, ControlKind::GroupBox, "Quality / Compression Time", 247, 60, 120, 48},
        {NO_ID, ControlKind::GroupBox, "Playback Options", 120, 40, 116, 68},
        label("Settings:", 10, 7, 31, ui::RIGHT_ALIGNED),
        {ids::SETTINGS_LIST, ControlKind::DropDownList, "", 43, 4, 68, 88, ui::SORTED},
        {ids::TUNE_QUALITY, ControlKind::CheckBox, "Tune for Quality", 124, 1, 70, 10},
        {ids::SOURCES, ControlKind::ListBox, "", 7, 20, 105, 136,
         ui::SORTED | ui::NOTIFY | ui::PATH_ITEMS},
        label("Data Rate:", 124, 12, 38, ui::RIGHT_ALIGNED),
        {ids::DATA_RATE, ControlKind::Static, "0", 164, 12, 42, 9, ui::RIGHT_ALIGNED | ui::SUNKEN},
        label("Bytes/s", 209, 12, 30),
        label("Min Rate:", 124, 24, 38, ui::RIGHT_ALIGNED),
        {ids::MIN_RATE, ControlKind::Static, "0", 164, 24, 42, 9, ui::RIGHT_ALIGNED | ui::SUNKEN},
        label("Bytes/s", 209, 24, 30),
        label("Width:", 126, 55, 40, ui::RIGHT_ALIGNED),
        {ids::WIDTH, ControlKind::DropDownList, "192", 175, 53, 32, 86},
        label("Pixels", 210, 55, 24),
        label("Height:", 126, 70, 40, ui::RIGHT_ALIGNED),
        {ids::HEIGHT, ControlKind::DropDownList, "128", 175, 68, 32, 79},
        label("Pixels", 210, 70, 24),
        label("Source:", 122, 90, 25, ui::RIGHT_ALIGNED),
        {ids::SOURCE_FPS, ControlKind::Edit, "30", 148, 88, 20, 12},
        label("Dest:", 170, 90, 17, ui::RIGHT_ALIGNED),
        {ids::DEST_FPS, ControlKind::Edit, "10", 188, 88, 20, 12},
        label("FPS", 211, 90, 16),
        label("1st Frame Quality:", 252, 17, 62, ui::RIGHT_ALIGNED),
        {ids::FIRST_QUALITY, ControlKind::Edit, "4000", 315, 15, 25, 12},
        label("Bytes", 343, 17, 20),
        label("K Frame Quality:", 252, 32, 62, ui::RIGHT_ALIGNED),
        {ids::KFRAME_QUALITY, ControlKind::Edit, "552", 315, 30, 25, 11},
        label("Bytes", 343, 32, 20),
        label("I Frame Quality:", 252, 47, 62, ui::RIGHT_ALIGNED),
        {ids::IFRAME_QUALITY, ControlKind::Edit, "432", 315, 45, 25, 11},
        label("Bytes", 343, 47, 20),
        label("ACD Level:", 252, 71, 46, ui::RIGHT_ALIGNED),
        {ids::ACD_LEVEL, ControlKind::Edit, "20000", 299, 69, 35, 11},
        label("Sq Error", 336, 71, 29),
        label("Ioffset Level:", 252, 84, 46, ui::RIGHT_ALIGNED),
        {ids::IOFFSET_LEVEL, ControlKind::Edit, "2000", 299, 82, 35, 11},
        label("Sq Error", 336, 84, 29),
        label("Improve Level:", 252, 97, 46, ui::RIGHT_ALIGNED),
        {ids::IMPROVE_LEVEL, ControlKind::Edit, "2000", 299, 95, 35, 11},
        label("Sq Error", 336, 97, 29),
        {ids::USE_IFRAMES, ControlKind::CheckBox, "Use I Frames", 121, 114, 56, 12},
        {ids::OPTIMIZED_PALETTE, ControlKind::CheckBox, "Optimized Palette", 185, 114, 69, 12},
        {ids::MOTION_BLUR, ControlKind::CheckBox, "Motion Blur", 265, 114, 48, 12},
        {ids::REPORT, ControlKind::CheckBox, "Report", 329, 114, 37, 12},
        label("Status:", 120, 130, 25, ui::RIGHT_ALIGNED),
        {ids::STATUS, ControlKind::Static, "Text", 146, 130, 222, 8},
        {ids::ADD_FILES, ControlKind::Button, "&Add Files", 120, 142, 58, 14},
        {ids::COMPRESS, ControlKind::DefaultButton, "&Compress", 183, 142, 58, 14},
        {ids::CANCEL, ControlKind::Button, "Canc&el", 246, 142, 58, 14},
        {ids::EXIT, ControlKind::Button, "E&xit", 309, 142, 58, 14},
    };
    // Exit has the same id here as the button, so one command handler serves both. By the usual
    // convention the ampersand marks the access key, so the letters should stay distinct within a
    // menu.
    t.menu = {
        {"&File",
         {{"&Load Settings", ids::LOAD_SETTINGS},
          {"&Save Settings", ids::SAVE_SETTINGS},
          {"", 0},
          {"E&xit", ids::EXIT}}},
        {"&Help", {{"&Help Topics", ids::HELP_TOPICS}, {"", 0}, {"&About", ids::ABOUT}}},
    };
    return t;
}

// FileReqDlgProc sets the caption and the pattern text when the dialog opens. The path control is
// more than a display: the procedure reads the current directory back from it. The file list
// allows an extended selection because several files can be added at once, while the directory
// list is read as a single selection. Both lists ask for notifications, as double clicks in them
// are acted on.
ui::DialogTemplate makeFileRequester() {
    ui::DialogTemplate t;
    t.caption = "";
    t.width = 224;
    t.height = 119;
    t.controls = {
        label("Directory:", 10, 7, 33),
        {ids::REQ_PATH, ControlKind::Static, "", 48, 7, 113, 8},
        {ids::REQ_FILES, ControlKind::ListBox, "", 9, 22, 80, 79,
         ui::SORTED | ui::NOTIFY | ui::EXTENDED_SELECTION},
        {ids::REQ_DIRECTORIES, ControlKind::ListBox, "", 100, 22, 61, 83, ui::SORTED | ui::NOTIFY},
        {ui::ID_OK, ControlKind::DefaultButton, "OK", 170, 15, 50, 14},
        {ui::ID_CANCEL, ControlKind::Button, "Cancel", 170, 36, 50, 14},
        label("Extension:", 172, 59, 38),
        {ids::REQ_PATTERN, ControlKind::ComboBox, "*.bmp", 170, 73, 50, 43, ui::SORTED},
    };
    return t;
}

}  // namespace

// The local static is built on the first call, and the language makes that initialization happen
// once even with several threads. The reference stays valid until the program's static objects are
// destroyed.
const ui::DialogTemplate& tavpackTemplate() {
    static const ui::DialogTemplate t = makeTavpack();
    return t;
}

// Built once and shared in the same way, so opening the requester again does not rebuild its
// layout.
const ui::DialogTemplate& fileRequesterTemplate() {
    static const ui::DialogTemplate t = makeFileRequester();
    return t;
}

}  // namespace vyx
