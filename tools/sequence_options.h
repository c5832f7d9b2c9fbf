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

// What parsing the arguments decided: go on (status -1), or end with exit status 0 after --help
// or 2 after a usage error, whose text (ending in a newline) is `message`.
struct SequenceParse {
    int status = -1;
    std::string message;
};

// Reads a whole decimal number within [low, high] that is a multiple of step.
inline bool readBoundedNumber(const char* text, int low, int high, int step, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high || v % step != 0) return false;
    value = int(v);
    return true;
}

// Parses the arguments (argv[0] is the program's and is skipped) into `o`, whose fields hold the
// defaults and limits. Prints nothing.
inline SequenceParse parseSequenceArguments(const char* program, int argc, const char* const* argv,
                                            SequenceOptions& o) {
    const std::string name = program;
    const auto usageError = [&](const std::string& text) {
        return SequenceParse{2, name + ": " + text + "\nTry '" + name + " --help'.\n"};
    };
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") return SequenceParse{0, ""};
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
        else
            return usageError("unknown or incomplete option '" + a + "'");
        if (!ok) return usageError("bad value '" + std::string(value) + "' for " + a);
    }
    if (o.output.empty()) return usageError("missing -o");
    return SequenceParse{};
}

// Parses the arguments into `o` (whose fields hold the defaults and limits). Returns -1 to go on,
// otherwise the exit status: 0 after --help (usage printed), 2 after a usage error (reported).
inline int parseSequenceOptions(const char* program, const char* usage, int argc, char** argv,
                                SequenceOptions& o) {
    const SequenceParse parse = parseSequenceArguments(program, argc, argv, o);
    if (parse.status == 0) std::fputs(usage, stdout);
    if (parse.status == 2) std::fputs(parse.message.c_str(), stderr);
    return parse.status;
}

}  // namespace vyx
