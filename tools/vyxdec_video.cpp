// vyxdec-video: `vyxdec video`, which vyxdec starts in its place. A program of its own because it
// loads the player plug-in, which shares the platform layers' shared library with its host,
// while vyxdec links those layers in for its quick start; and because only the export needs
// FFmpeg's libraries.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/plugin_module.h"
#include "tools/video/video_export.h"

namespace {

int run(int argc, char** argv) {
    using vyx::video::VideoArguments;
    // Called as `vyxdec-video video ...` by vyxdec, or `vyxdec-video ...` by hand.
    const bool named = argc > 1 && std::strcmp(argv[1], "video") == 0;
    const VideoArguments args =
        vyx::video::parseVideoArguments(named ? argc - 1 : argc, named ? argv + 1 : argv);
    switch (args.action) {
        case VideoArguments::Action::Help:
            std::fputs(vyx::video::VIDEO_USAGE, stdout);
            return 0;
        case VideoArguments::Action::UsageError:
            std::fprintf(stderr, "vyxdec video: %s\nTry 'vyxdec video --help'.\n",
                         args.error.c_str());
            return 2;
        case VideoArguments::Action::List:
            vyx::video::listFormats(stdout);
            return 0;
        case VideoArguments::Action::Export:
            break;
    }
    std::string plugin = args.plugin;
    if (plugin.empty()) {
        std::string error;
        plugin = vyx::host::findDefaultPlugin(error);
        if (plugin.empty()) {
            std::fprintf(stderr, "vyxdec video: %s\n", error.c_str());
            return 1;
        }
    }
    return vyx::video::runVideoExport(args, plugin, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vyxdec video: not enough memory\n", stderr);
        return 1;
    }
}
