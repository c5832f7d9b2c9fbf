// Settings files (.vsf) on the input as a file: read as the main window and the command line read
// them. An accepted file must have its sizes in the lists' range and write back, read again, to
// the same record (texts as a file holds them, at most 19 characters); its values' faults must be
// exactly the rates and qualities outside their limits; and tavpack's command line with
// `--settings` must take the file exactly when it has none. A refused file must have a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compressor/settings_file.h"
#include "fuzz/fuzz_input.h"
#include "tools/tavpack_command_line.h"

namespace {

bool inRange(int32_t value, int32_t least, int32_t most) { return value >= least && value <= most; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vyx::fuzz::InputFile file;
    const std::string& path = file.write(data, size);
    vyx::SettingsRecord record;
    std::string error;
    const bool accepted = vyx::readSettingsFile(path, record, error);
    std::string decodeError;
    vyx::SettingsRecord decoded;
    const std::vector<uint8_t> bytes(data, data + size);
    if (vyx::decodeSettings(bytes.data(), bytes.size(), decoded, decodeError) != accepted)
        __builtin_trap();

    vyx::CommandLine line;
    std::string lineError;
    const bool taken = vyx::parseCommandLine(
        {"--settings", path, "-o", "m.vyx", "a.bmp"}, false, line, lineError);
    if (!accepted) {
        if (error.empty() || error != decodeError || taken) __builtin_trap();
        return 0;
    }
    if (!inRange(record.widthIndex, 0, 19) || !inRange(record.heightIndex, 0, 19))
        __builtin_trap();

    // Written back and read again: the same record, once texts are cut to what a file holds.
    vyx::SettingsRecord cut = record;
    for (auto& text : cut.texts)
        if (text.size() > vyx::SETTINGS_SLOT_SIZE - 1) text.resize(vyx::SETTINGS_SLOT_SIZE - 1);
    const std::vector<uint8_t> written = vyx::encodeSettings(cut);
    vyx::SettingsRecord again;
    if (!vyx::decodeSettings(written.data(), written.size(), again, error) ||
        again.checks != cut.checks || again.widthIndex != cut.widthIndex ||
        again.heightIndex != cut.heightIndex || again.texts != cut.texts ||
        again.tuneQuality != cut.tuneQuality)
        __builtin_trap();

    const vyx::JobSettings s = vyx::jobSettingsOf(record);
    const bool whole = inRange(s.sourceFps, 1, vyx::MAX_SETTINGS_FPS) &&
                       inRange(s.destFps, 2, vyx::MAX_SETTINGS_FPS) &&
                       inRange(s.firstFrameQuality, 0, vyx::MAX_SETTINGS_QUALITY) &&
                       inRange(s.kFrameQuality, 0, vyx::MAX_SETTINGS_QUALITY) &&
                       inRange(s.iFrameQuality, 0, vyx::MAX_SETTINGS_QUALITY);
    const auto faults = vyx::settingsFaults(record);
    if (faults.empty() != whole) __builtin_trap();
    for (const auto& fault : faults)
        if (fault.text.empty()) __builtin_trap();
    if (taken != whole) __builtin_trap();
    if (!taken && lineError.find(path) == std::string::npos) __builtin_trap();
    return 0;
}
