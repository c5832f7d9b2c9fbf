// vyxplay's parseCommandLine: what it accepts must be playable as parsed (a movie, values in
// range, headless options only with --headless, window options only without), and a refusal
// must say what is wrong.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vyx::host::CommandLine;
    const CommandLine line =
        vyx::fuzz::parseSplitArguments("vyxplay", data, size, vyx::host::parseCommandLine);
    if (line.action == CommandLine::Action::UsageError) {
        vyx::fuzz::require(!line.error.empty());
        return 0;
    }
    vyx::fuzz::require(line.error.empty());
    if (line.action == CommandLine::Action::Help) return 0;
    const vyx::host::PlayOptions& o = line.options;
    vyx::fuzz::require(!o.movie.empty());
    vyx::fuzz::require(o.stallTimeout <= vyx::host::MAX_STALL_TIMEOUT_S);
    if (o.size)
        vyx::fuzz::require(o.size->width >= 1 && o.size->height >= 1 &&
                           o.size->width <= vyx::host::MAX_WINDOW_SIDE &&
                           o.size->height <= vyx::host::MAX_WINDOW_SIDE);
    for (size_t i = 0; i < o.clicks.size(); ++i) {
        vyx::fuzz::require(o.clicks[i] <= vyx::host::MAX_TIME_MS);
        vyx::fuzz::require(i == 0 || o.clicks[i - 1] <= o.clicks[i]);
    }
    for (size_t i = 0; i < o.resizes.size(); ++i)
        vyx::fuzz::require(i == 0 || o.resizes[i - 1].time <= o.resizes[i].time);
    if (!o.headless)
        vyx::fuzz::require(o.recordDir.empty() && o.clicks.empty() && o.resizes.empty() &&
                           !o.until);
    else
        vyx::fuzz::require(!o.quitAfter);
    for (const auto& parameter : o.parameters) vyx::fuzz::require(!parameter.name.empty());
    return 0;
}
