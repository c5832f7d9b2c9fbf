// The options of the sample generators: -o, --width, --height, --frames, --help.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vyx {

struct SequenceOptions {
    std::string output;
    int width, height, frames;
    int sideMin, sideMax, sideStep;  // accepted widths and heights
    int framesMax;
};

// Reads a whole decimal number within [low, high] that is a multiple of step.
inline bool readBoundedNumber(const char* text, int low, int high, int step, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high || v % step != 0) return false;
    value = int(v);
    return true;
}

// Parses the arguments into `o` (whose fields hold the defaults and limits). Returns -1 to go on,
// otherwise the exit status: 0 after --help (usage printed), 2 after a usage error (reported).
inline int parseSequenceOptions(const char* program, const char* usage, int argc, char** argv,
                                SequenceOptions& o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (a == "-o" && ok)
            o.output = value;
        else if (a == "--width" && ok)
            ok = readBoundedNumber(value, o.sideMin, o.sideMax, o.sideStep, o.width);
        else if (a == "--height" && ok)
            ok = readBoundedNumber(value, o.sideMin, o.sideMax, o.sideStep, o.height);
        else if (a == "--frames" && ok)
            ok = readBoundedNumber(value, 1, o.framesMax, 1, o.frames);
        else {
            std::fprintf(stderr, "%s: unknown or incomplete option '%s'\nTry '%s --help'.\n",
                         program, a.c_str(), program);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "%s: bad value '%s' for %s\nTry '%s --help'.\n", program, value,
                         a.c_str(), program);
            return 2;
        }
    }
    if (o.output.empty()) {
        std::fprintf(stderr, "%s: missing -o\nTry '%s --help'.\n", program, program);
        return 2;
    }
    return -1;
}

}  // namespace vyx
