// The sample generators' option parser on arguments split from the input on NUL bytes, with the
// limits of vyxsample and of vyxframes. Accepted values must be within the limits; a refusal
// must say how to get help.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/sequence_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto args = vyx::fuzz::splitArguments(data, size);
    const vyx::SequenceOptions tools[] = {
        {"", 96, 64, 30, 32, 640, 32, 10000},    // vyxsample
        {"", 192, 128, 60, 8, 2048, 4, 100000},  // vyxframes
    };
    for (vyx::SequenceOptions o : tools) {
        const vyx::fuzz::Argv argv("sample", args);
        const vyx::SequenceParse p =
            vyx::parseSequenceArguments("sample", argv.argc(), argv.argv(), o);
        const auto side = [&](int v) {
            return v >= o.sideMin && v <= o.sideMax && v % o.sideStep == 0;
        };
        const std::string help = "Try 'sample --help'.\n";
        bool sound;
        if (p.status == -1)
            sound = !o.output.empty() && side(o.width) && side(o.height) && o.frames >= 1 &&
                    o.frames <= o.framesMax && p.message.empty();
        else if (p.status == 2)
            sound = p.message.size() > help.size() &&
                    p.message.compare(p.message.size() - help.size(), help.size(), help) == 0;
        else
            sound = p.status == 0 && p.message.empty();
        if (!sound) __builtin_trap();
    }
    return 0;
}
