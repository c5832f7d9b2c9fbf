// vyxmux's command-line parser on arguments split from the input on NUL bytes. What it accepts
// must name the movie, the output and a sound or music file, with values in their ranges and
// the options of a sound coding only with a sound; a refusal must say why.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tools/vyxmux_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vyx::fuzz::Argv argv("vyxmux", vyx::fuzz::splitArguments(data, size));
    const vyx::VyxmuxArguments a = vyx::parseVyxmuxArguments(argv.argc(), argv.argv());
    using Command = vyx::VyxmuxArguments::Command;
    bool sound = true;
    switch (a.command) {
        case Command::Help:
            break;
        case Command::UsageError:
            sound = !a.error.empty();
            break;
        case Command::Mux:
            sound = !a.input.empty() && a.input[0] != '-' && !a.output.empty() &&
                    (!a.sound.empty() || !a.midi.empty()) && a.error.empty() &&
                    (a.factor == 1 || a.factor == 2 || a.factor == 4) && a.fps >= 1 &&
                    a.fps <= 1000 && a.leadMs <= 1000 && a.mp3Kbps >= 8 && a.mp3Kbps <= 160 &&
                    (a.coding != vyx::SoundCoding::Mpeg || a.factor == 1);
            break;
    }
    if (!sound) __builtin_trap();
    return 0;
}
