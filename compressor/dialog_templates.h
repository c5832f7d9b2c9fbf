// The compressor's dialog templates and menu: the main window (TAVPACK) and the file requester
// (FILEREQ), with the ids of their controls.
#pragma once

#include "platform/ui/ui.h"

namespace vyx {

namespace ids {
// Main window.
inline constexpr int USE_IFRAMES = 100;
inline constexpr int REPORT = 101;
inline constexpr int OPTIMIZED_PALETTE = 102;
inline constexpr int TUNE_QUALITY = 103;
inline constexpr int HEIGHT = 110;
inline constexpr int WIDTH = 111;
inline constexpr int FIRST_QUALITY = 120;
inline constexpr int ADD_FILES = 121;
inline constexpr int IFRAME_QUALITY = 123;
inline constexpr int IOFFSET_LEVEL = 124;
inline constexpr int IMPROVE_LEVEL = 125;
inline constexpr int ACD_LEVEL = 126;
inline constexpr int KFRAME_QUALITY = 127;
inline constexpr int SOURCES = 128;
inline constexpr int EXIT = 133;
inline constexpr int COMPRESS = 134;
inline constexpr int SOURCE_FPS = 135;
inline constexpr int DEST_FPS = 136;
inline constexpr int DATA_RATE = 137;
inline constexpr int MIN_RATE = 138;
inline constexpr int SAVE_SETTINGS = 139;
inline constexpr int LOAD_SETTINGS = 140;
inline constexpr int SETTINGS_LIST = 150;
inline constexpr int MOTION_BLUR = 160;
inline constexpr int STATUS = 201;
inline constexpr int ABOUT = 202;
inline constexpr int HELP_TOPICS = 203;
inline constexpr int CANCEL = ui::ID_CANCEL;

// File requester.
inline constexpr int REQ_FILES = 129;
inline constexpr int REQ_DIRECTORIES = 130;
inline constexpr int REQ_PATH = 131;
inline constexpr int REQ_PATTERN = 132;
// The command the requester posts itself once a pattern chosen from its list has settled.
inline constexpr int REQ_PATTERN_SETTLED = 4242;
}  // namespace ids

// Timer 1 of the main window: the spinner, every 500 ms.
inline constexpr int SPINNER_TIMER = 1;
inline constexpr uint32_t SPINNER_PERIOD_MS = 500;

const ui::DialogTemplate& tavpackTemplate();
const ui::DialogTemplate& fileRequesterTemplate();

}  // namespace vyx
