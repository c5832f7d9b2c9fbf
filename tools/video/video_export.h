// `vyxdec video`: plays a movie with the player plug-in on the virtual clock, as
// `vyxplay --headless` does, and writes what the window showed and the speakers played into a
// video file through FFmpeg's libraries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/instance.h"

namespace vyx::video {

extern const char VIDEO_USAGE[];

// How pictures are scaled to --size.
enum class ScaleFilter { Nearest, Bilinear, Bicubic, Lanczos, Area };

struct VideoArguments {
    enum class Action { Export, List, Help, UsageError };
    Action action = Action::UsageError;
    std::string movie;
    std::string out;
    std::vector<host::EmbedParameter> parameters;
    int width = 0, height = 0;  // --size; 0: the painted picture's
    int rate = 0;               // --rate: pictures per second; 0: the player's slot rate
    std::optional<int> crf;     // --crf
    ScaleFilter filter = ScaleFilter::Nearest;
    std::optional<uint32_t> until;  // --until MS
    std::string plugin;             // --plugin; empty: the host's default plug-in
    bool quiet = false;
    std::string error;  // with UsageError
};

// Parses the arguments after "video" (argv[0] is "video" and is skipped). Prints nothing.
VideoArguments parseVideoArguments(int argc, const char* const* argv);

// The containers, with the encoders the installed libraries have for them, one line each.
void listFormats(std::FILE* out);

// Runs the export; progress (on a terminal), the report and failures go to `err`. Returns the
// exit status: 0 written, 1 failed (nothing is left at OUT then).
int runVideoExport(const VideoArguments& args, const std::string& pluginPath, std::FILE* err);

}  // namespace vyx::video
