// vyxmux's command-line parser on arguments split from the input on NUL bytes. What it accepts
// must name the movie, the output and a sound or music file, with values in their ranges and
// the options of a sound coding only with a sound; a refusal must say why.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tools/vyxmux_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vyx::VyxmuxArguments a =
        vyx::fuzz::parseSplitArguments("vyxmux", data, size, vyx::parseVyxmuxArguments);
    using Command = vyx::VyxmuxArguments::Command;
    if (a.command == Command::UsageError) vyx::fuzz::require(!a.error.empty());
    if (a.command != Command::Mux) return 0;
    vyx::fuzz::require(!a.input.empty() && a.input[0] != '-' && !a.output.empty() &&
                       (!a.sound.empty() || !a.midi.empty()) && a.error.empty());
    vyx::fuzz::require((a.factor == 1 || a.factor == 2 || a.factor == 4) && a.fps >= 1 &&
                       a.fps <= 1000 && a.leadMs <= 1000 && a.mp3Kbps >= 8 && a.mp3Kbps <= 160 &&
                       (a.coding != vyx::SoundCoding::Mpeg || a.factor == 1));
    return 0;
}
