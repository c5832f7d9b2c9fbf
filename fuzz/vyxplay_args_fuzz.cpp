// vyxplay's parseCommandLine: what it accepts must be playable as parsed (a movie, values in
// range, headless options only with --headless, window options only without), and a refusal
// must say what is wrong.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/command_line.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vyx::host::CommandLine;
    const vyx::fuzz::Argv argv("vyxplay", vyx::fuzz::splitArguments(data, size));
    const CommandLine line = vyx::host::parseCommandLine(argv.argc(), argv.argv());
    if (line.action == CommandLine::Action::UsageError) {
        check(!line.error.empty());
        return 0;
    }
    check(line.error.empty());
    if (line.action == CommandLine::Action::Help) return 0;
    const vyx::host::PlayOptions& o = line.options;
    check(!o.movie.empty());
    check(o.stallTimeout <= vyx::host::MAX_STALL_TIMEOUT_S);
    if (o.size)
        check(o.size->width >= 1 && o.size->height >= 1 &&
              o.size->width <= vyx::host::MAX_WINDOW_SIDE &&
              o.size->height <= vyx::host::MAX_WINDOW_SIDE);
    for (size_t i = 0; i < o.clicks.size(); ++i) {
        check(o.clicks[i] <= vyx::host::MAX_TIME_MS);
        check(i == 0 || o.clicks[i - 1] <= o.clicks[i]);
    }
    for (size_t i = 0; i < o.resizes.size(); ++i)
        check(i == 0 || o.resizes[i - 1].time <= o.resizes[i].time);
    if (!o.headless)
        check(o.recordDir.empty() && o.clicks.empty() && o.resizes.empty() && !o.until);
    else
        check(!o.quitAfter);
    for (const auto& parameter : o.parameters) check(!parameter.name.empty());
    return 0;
}
