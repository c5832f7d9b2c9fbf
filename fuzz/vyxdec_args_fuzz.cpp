// vyxdec's command-line parser on arguments split from the input on NUL bytes. What it accepts
// must name what the command needs.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tools/vyxdec_command.h"

namespace {

// Whether a parse names what its command needs (a refusal: why).
bool namesWhatItNeeds(const vyx::VyxdecArguments& a) {
    using Command = vyx::VyxdecArguments::Command;
    switch (a.command) {
        case Command::Help:
            return true;
        case Command::UsageError:
            return !a.error.empty();
        case Command::Info:
            return !a.file.empty() && a.pngDir.empty() && a.rawPath.empty();
        case Command::Frames:
            return !a.file.empty() && a.file[0] != '-' && a.pngDir.empty() != a.rawPath.empty();
        case Command::Sound:
            return !a.file.empty() && !a.wavPath.empty() && a.pngDir.empty() && a.rawPath.empty();
        case Command::Midi:
            return !a.file.empty() && !a.midiPath.empty() && a.wavPath.empty();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vyx::fuzz::require(namesWhatItNeeds(
        vyx::fuzz::parseSplitArguments("vyxdec", data, size, vyx::parseVyxdecArguments)));
    return 0;
}
