// vyxdec's command-line parser on arguments split from the input on NUL bytes. What it accepts
// must name what the command needs.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "tools/vyxdec_command.h"

// Each command sets its own condition on the parsed fields; a result that breaks it traps, which
// the fuzzer records as a crash. Help asks for nothing, so it keeps the initial true.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vyx::fuzz::Argv argv("vyxdec", vyx::fuzz::splitArguments(data, size));
    const vyx::VyxdecArguments a = vyx::parseVyxdecArguments(argv.argc(), argv.argv());
    using Command = vyx::VyxdecArguments::Command;
    bool sound = true;
    switch (a.command) {
        case Command::Help:
            break;
        case Command::UsageError:
            sound = !a.error.empty();
            break;
        case Command::Info:
            sound = !a.file.empty() && a.pngDir.empty() && a.rawPath.empty();
            break;
        case Command::Frames:
            // Exactly one destination: the two empty() results differ only when one of pngDir and
            // rawPath is set, so both or neither traps.
            sound = !a.file.empty() && a.file[0] != '-' && a.pngDir.empty() != a.rawPath.empty();
            break;
        case Command::Sound:
            sound = !a.file.empty() && !a.wavPath.empty() && a.pngDir.empty() && a.rawPath.empty();
            break;
        case Command::Midi:
            // Unlike Sound, this leaves pngDir and rawPath unchecked.
            sound = !a.file.empty() && !a.midiPath.empty() && a.wavPath.empty();
            break;
    }
    if (!sound) __builtin_trap();
    return 0;
}
