/*
 * Moves settings between a dialog's controls, a SettingsRecord and the fixed layout of a settings
 * file. Saving goes through settingsOfWindow and encodeSettings; loading goes through
 * decodeSettings and then applySettings, so the window changes only once the file has been
 * accepted. The record keeps numbers as typed text; jobSettingsOf parses them for a job, and
 * settingsFaults checks some of the results against their ranges. The remaining functions locate
 * the program's folder and list the settings files in a folder.
 */
#include "compressor/settings_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "compressor/dialog_templates.h"

namespace vyx {

namespace {

// The order is part of the file format: entry i is byte i of the file, and jobSettingsOf picks
// checks 0 and 2 by position.
constexpr int CHECK_IDS[] = {ids::USE_IFRAMES, ids::REPORT, ids::OPTIMIZED_PALETTE};
constexpr int SIZE_ENTRIES = 20;

}  // namespace

// Bytes 0 to 2 hold the checks, 3 and 4 the height and width selections, and the text slots follow
// from byte 5. The vector starts zeroed, so the unused end of a slot is already zero.
std::vector<uint8_t> encodeSettings(const SettingsRecord& record) {
    std::vector<uint8_t> bytes(record.tuneQuality ? SETTINGS_FILE_SIZE_TUNED : SETTINGS_FILE_SIZE);
    for (size_t i = 0; i < 3; ++i) bytes[i] = record.checks[i];
    bytes[3] = uint8_t(record.heightIndex);
    bytes[4] = uint8_t(record.widthIndex);
    for (size_t k = 0; k < SETTINGS_TEXT_SLOTS; ++k) {
        const std::string& text = record.texts[k];
        // Longer text is cut to leave room for a terminating zero in the slot.
        const size_t n = std::min(text.size(), SETTINGS_SLOT_SIZE - 1);
        std::copy_n(text.begin(), n, bytes.begin() + 5 + std::ptrdiff_t(k * SETTINGS_SLOT_SIZE));
    }
    // Without this setting the file keeps the shorter size, which decodeSettings reads as off.
    if (record.tuneQuality) bytes[SETTINGS_FILE_SIZE] = 1;
    return bytes;
}

bool decodeSettings(const uint8_t* bytes, size_t size, SettingsRecord& record, std::string& error) {
    if (size < SETTINGS_FILE_SIZE) {
        error = messages::SETTINGS_TOO_SHORT;
        return false;
    }
    // Filled aside and moved out at the end, so a refused file leaves the caller's record as it
    // was.
    SettingsRecord r;
    for (size_t i = 0; i < 3; ++i) r.checks[i] = bytes[i];
    // Read as signed: a byte of 0xFF becomes -1 and is refused by the range test below, as is 20.
    r.heightIndex = int8_t(bytes[3]);
    r.widthIndex = int8_t(bytes[4]);
    if (r.heightIndex < 0 || r.heightIndex >= SIZE_ENTRIES || r.widthIndex < 0 ||
        r.widthIndex >= SIZE_ENTRIES) {
        error = messages::SETTINGS_BAD_SIZE;
        return false;
    }
    for (size_t k = 0; k < SETTINGS_TEXT_SLOTS; ++k) {
        const char* slot = reinterpret_cast<const char*>(bytes + 5 + k * SETTINGS_SLOT_SIZE);
        // The search is bounded by the slot, so text without a zero ends there and does not run
        // into the next slot.
        r.texts[k].assign(slot, std::find(slot, slot + SETTINGS_SLOT_SIZE, '\0'));
    }
    // The size test must come first, as a file of the shorter size has no byte at this offset.
    r.tuneQuality = size >= SETTINGS_FILE_SIZE_TUNED && bytes[SETTINGS_FILE_SIZE] == 1;
    record = std::move(r);
    return true;
}

bool readSettingsFile(const std::string& path, SettingsRecord& record, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = messages::CANNOT_OPEN_SETTINGS;
        return false;
    }
    uint8_t bytes[SETTINGS_FILE_SIZE_TUNED];
    // A longer file is judged by its first bytes alone, and a failed read shows up as a short
    // count for decodeSettings to refuse.
    const size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    return decodeSettings(bytes, n, record, error);
}

SettingsRecord settingsOfWindow(const ui::Dialog& window) {
    SettingsRecord r;
    for (size_t i = 0; i < 3; ++i) r.checks[i] = window.checked(CHECK_IDS[i]) ? 1 : 0;
    r.heightIndex = window.selection(ids::HEIGHT);
    r.widthIndex = window.selection(ids::WIDTH);
    for (int k = 0; k < SETTINGS_TEXT_SLOTS; ++k)
        r.texts[size_t(k)] = window.text(SETTINGS_FIRST_TEXT_ID + k);
    r.tuneQuality = window.checked(ids::TUNE_QUALITY);
    return r;
}

void applySettings(ui::Dialog& window, const SettingsRecord& record) {
    for (size_t i = 0; i < 3; ++i) window.setChecked(CHECK_IDS[i], record.checks[i] != 0);
    window.select(ids::HEIGHT, record.heightIndex);
    window.select(ids::WIDTH, record.widthIndex);
    for (int k = 0; k < SETTINGS_TEXT_SLOTS; ++k) {
        const int id = SETTINGS_FIRST_TEXT_ID + k;
        // Slots stand for consecutive control ids, and the text of an id without a control in this
        // window is passed over.
        if (window.hasControl(id)) window.setText(id, record.texts[size_t(k)]);
    }
    window.setChecked(ids::TUNE_QUALITY, record.tuneQuality);
}

// Takes leading space, one optional sign and the digits up to the first other character: "12abc"
// gives 12, while empty text or "abc" gives 0. Numbers out of range are clamped, not wrapped.
int32_t readEditNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // The cap after each digit is 2147483648, one above INT32_MAX, so that negation can still
    // reach INT32_MIN and the product cannot overflow 64 bits. "99999999999" therefore ends as
    // 2147483647, and with a minus sign as -2147483648.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
    if (negative) value = -value;
    return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

// No range is checked here, and checks[1], the report box, is not carried over.
JobSettings jobSettingsOf(const SettingsRecord& r) {
    JobSettings s;
    s.firstFrameQuality = readEditNumber(r.text(ids::FIRST_QUALITY));
    s.kFrameQuality = readEditNumber(r.text(ids::KFRAME_QUALITY));
    s.iFrameQuality = readEditNumber(r.text(ids::IFRAME_QUALITY));
    s.widthIndex = r.widthIndex;
    s.heightIndex = r.heightIndex;
    s.acdLevel = readEditNumber(r.text(ids::ACD_LEVEL));
    s.ioffsetLevel = readEditNumber(r.text(ids::IOFFSET_LEVEL));
    s.improveLevel = readEditNumber(r.text(ids::IMPROVE_LEVEL));
    s.sourceFps = readEditNumber(r.text(ids::SOURCE_FPS));
    s.destFps = readEditNumber(r.text(ids::DEST_FPS));
    s.useIFrames = r.checks[0] != 0;
    s.optimizedPalette = r.checks[2] != 0;
    s.tuneQuality = r.tuneQuality;
    return s;
}

std::vector<SettingsFault> settingsFaults(const SettingsRecord& r) {
    // Each row ties a control's text to the field parsed from it; the field pointer also goes into
    // the fault, so a caller can tell which setting it concerns.
    const struct {
        int id;
        const char* name;
        int32_t JobSettings::*field;
        int32_t least, most;
    } checks[] = {
        {ids::FIRST_QUALITY, "1st Frame Quality", &JobSettings::firstFrameQuality, 0,
         MAX_SETTINGS_QUALITY},
        {ids::KFRAME_QUALITY, "K Frame Quality", &JobSettings::kFrameQuality, 0,
         MAX_SETTINGS_QUALITY},
        {ids::IFRAME_QUALITY, "I Frame Quality", &JobSettings::iFrameQuality, 0,
         MAX_SETTINGS_QUALITY},
        {ids::SOURCE_FPS, "Source FPS", &JobSettings::sourceFps, 1, MAX_SETTINGS_FPS},
        {ids::DEST_FPS, "Dest FPS", &JobSettings::destFps, 2, MAX_SETTINGS_FPS},
    };
    const JobSettings settings = jobSettingsOf(r);
    std::vector<SettingsFault> faults;
    for (const auto& c : checks) {
        const int32_t value = settings.*c.field;
        // Text without a number has become 0 by now, which meets the lower bound of the qualities
        // but not that of either frame rate.
        if (value >= c.least && value <= c.most) continue;
        faults.push_back({c.field, std::string(c.name) + " is '" + r.text(c.id) +
                                       "': it must be from " + std::to_string(c.least) + " to " +
                                       std::to_string(c.most)});
    }
    return faults;
}

bool saveSettings(ui::Dialog& window, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        ui::messageBox(window.backend(), &window, messages::CANNOT_CREATE_SETTINGS,
                       messages::SETTINGS_CAPTION);
        return false;
    }
    const auto bytes = encodeSettings(settingsOfWindow(window));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here. The
    // file is closed even after a failed write.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        ui::messageBox(window.backend(), &window, messages::CANNOT_CREATE_SETTINGS,
                       messages::SETTINGS_CAPTION);
        return false;
    }
    return true;
}

bool loadSettings(ui::Dialog& window, const std::string& path) {
    SettingsRecord record;
    std::string error;
    if (!readSettingsFile(path, record, error)) {
        ui::messageBox(window.backend(), &window, error, messages::SETTINGS_CAPTION);
        return false;
    }
    applySettings(window, record);
    return true;
}

std::string programDirectory() {
    std::error_code ec;
    // The link names the running executable whatever the working directory is.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return ".";
    return exe.parent_path().string();
}

std::vector<std::string> settingsFileNames(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code nothing is thrown for a folder that cannot be opened: the list is simply
    // empty.
    std::filesystem::directory_iterator it(directory, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // The length test keeps size() - 4 below from wrapping round. The separate typeError lets
        // an entry whose type cannot be read be skipped without ending the loop.
        if (name.size() < 4 || !it->is_regular_file(typeError)) continue;
        std::string ext = name.substr(name.size() - 4);
        for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".vsf") names.push_back(name);
    }
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vyx
