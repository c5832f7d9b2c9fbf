// tavpack's command-line parser on arguments split from the input on NUL bytes. It is run as if
// standard input were a terminal and as if it were not; a command line it accepts must be one the
// job can start from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/tavpack_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto args = vyx::fuzz::splitArguments(data, size);
    for (const bool terminal : {false, true}) {
        vyx::CommandLine line;
        std::string error;
        const bool ok = vyx::parseCommandLine(args, terminal, line, error);
        if (ok != error.empty()) __builtin_trap();  // a message exactly when refused
        if (!ok || line.help) continue;
        const vyx::JobSettings& s = line.settings;
        if (line.output.empty() || line.inputs.empty() || s.destFps < 2 || s.widthIndex < 0 ||
            s.widthIndex > 19 || s.heightIndex < 0 || s.heightIndex > 19)
            __builtin_trap();
        // Standard input ("-") is an input only on its own.
        if (line.inputs.size() > 1 &&
            std::find(line.inputs.begin(), line.inputs.end(), "-") != line.inputs.end())
            __builtin_trap();
    }
    return 0;
}
