// Settings files (.vsf): a 425-byte snapshot of the main window's controls, written and read in
// control-id order, without header, magic or version; a 426th byte, 1, follows when "Tune for
// Quality" is checked (files without it read as unchecked, and readers of 425 bytes ignore it).
// Also the settings list of the program directory, and the job settings a snapshot stands for
// (shared by the window and the command line, so that both compress alike).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compressor/job.h"
#include "platform/ui/ui.h"

namespace vyx {

inline constexpr size_t SETTINGS_FILE_SIZE = 425;
inline constexpr size_t SETTINGS_FILE_SIZE_TUNED = SETTINGS_FILE_SIZE + 1;
inline constexpr int SETTINGS_FIRST_TEXT_ID = 120;
inline constexpr int SETTINGS_TEXT_SLOTS = 21;  // ids 120 to 140
inline constexpr size_t SETTINGS_SLOT_SIZE = 20;

// The snapshot: check boxes 100, 101, 102, the selected entries of lists 110 and 111, and the
// texts of ids 120 to 140 (empty for ids without a control). Texts are kept whole here; a file
// holds at most 19 characters of each.
struct SettingsRecord {
    std::array<uint8_t, 3> checks{};  // ids 100, 101, 102
    int32_t heightIndex = 0;          // id 110
    int32_t widthIndex = 0;           // id 111
    std::array<std::string, SETTINGS_TEXT_SLOTS> texts;
    bool tuneQuality = false;  // id 103, the optional 426th byte

    std::string& text(int id) { return texts[size_t(id - SETTINGS_FIRST_TEXT_ID)]; }
    const std::string& text(int id) const { return texts[size_t(id - SETTINGS_FIRST_TEXT_ID)]; }
};

// 425 bytes, or 426 with tuneQuality.
std::vector<uint8_t> encodeSettings(const SettingsRecord& record);
// Refuses (false, with a message) fewer than 425 bytes and size entries outside 0 to 19; a 426th
// byte of 1 checks "Tune for Quality"; bytes after it are not read.
bool decodeSettings(const uint8_t* bytes, size_t size, SettingsRecord& record, std::string& error);
// Reads and decodes a settings file; false with a message.
bool readSettingsFile(const std::string& path, SettingsRecord& record, std::string& error);

// The record of a window's controls, and the controls set from a record.
SettingsRecord settingsOfWindow(const ui::Dialog& window);
void applySettings(ui::Dialog& window, const SettingsRecord& record);
// Reads a number as the window's edit fields do: leading white space, an optional sign, decimal
// digits; anything after the digits is ignored and text without digits reads as 0. Values beyond
// the 32-bit range are held at its ends.
int32_t readEditNumber(const std::string& text);

// The job settings the controls stand for: numbers read from the edit texts as the job reads
// them, sizes from the list entries, switches from the check boxes.
JobSettings jobSettingsOf(const SettingsRecord& record);

// A value of a settings file that no movie can be made with: the job setting it gives, and what
// is wrong, naming the field as the main window labels it and the text found
// ("Dest FPS is '1': it must be from 2 to 1000").
struct SettingsFault {
    int32_t JobSettings::*field;
    std::string text;
};
// The limits a settings file's rates and qualities are held to.
inline constexpr int32_t MAX_SETTINGS_FPS = 1000;
inline constexpr int32_t MAX_SETTINGS_QUALITY = 10000000;  // bytes per frame
// The faults of the values `record` stands for, in the window's order; empty when there are none.
std::vector<SettingsFault> settingsFaults(const SettingsRecord& record);

// Writes the window's controls to `path`; on failure the box "Unable to create file." and false.
bool saveSettings(ui::Dialog& window, const std::string& path);
// Sets the window's controls from `path`; on failure a box ("Unable to open file.", or why the
// file is refused), the controls unchanged, and false.
bool loadSettings(ui::Dialog& window, const std::string& path);

// The directory of the running program (of /proc/self/exe); "." when it cannot be found.
std::string programDirectory();
// The names (without path) of the settings files in `directory`: regular files whose names end
// in ".vsf" in any letter case, sorted.
std::vector<std::string> settingsFileNames(const std::string& directory);

namespace messages {
inline constexpr const char* SETTINGS_CAPTION = "System Error";
inline constexpr const char* CANNOT_CREATE_SETTINGS = "Unable to create file.";
inline constexpr const char* CANNOT_OPEN_SETTINGS = "Unable to open file.";
inline constexpr const char* SETTINGS_TOO_SHORT =
    "Not a settings file: it is shorter than 425 bytes.";
inline constexpr const char* SETTINGS_BAD_SIZE =
    "Not a settings file: its width or height entry is outside 0 to 19.";
}  // namespace messages

}  // namespace vyx
