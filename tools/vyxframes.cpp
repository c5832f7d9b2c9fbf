// vyxframes: writes a sample sequence of 24-bit BMP frames: the synthetic scene the tests and
// benchmarks use (a panning landscape with a building site, a shaded ball and a face-like shape,
// with sensor noise). Deterministic, so that every run gives the same files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "samples/bmp_writer.h"
#include "samples/synthetic_frames.h"
#include "tools/sequence_options.h"
#include "vyx_version.h"

namespace {

const char USAGE[] =
    "Usage: vyxframes [options] -o DIR\n"
    "\n"
    "Writes a sample sequence of 24-bit BMP frames DIR/frame_0000.bmp, frame_0001.bmp, ...\n"
    "\n"
    "Options:\n"
    "  -o DIR            output folder (created if needed)\n"
    "  --width PIXELS    multiple of 4 from 8 to 2048 (default 192)\n"
    "  --height PIXELS   multiple of 4 from 8 to 2048 (default 128)\n"
    "  --frames N        1 to 100000 (default 60: two seconds at 30 frames per second)\n"
    "  -h, --help        show this help\n";

}  // namespace

int main(int argc, char** argv) {
    if (vyx::printVersionIfAsked(argc, argv, "vyxframes")) return 0;
    vyx::SequenceOptions options{"", 192, 128, 60, 8, 2048, 4, 100000};
    if (const int status = vyx::parseSequenceOptions("vyxframes", USAGE, argc, argv, options);
        status >= 0)
        return status;
    const std::string& dir = options.output;
    const int width = options.width, height = options.height, frames = options.frames;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "vyxframes: cannot create %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int f = 0; f < frames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.bmp", f);
        const std::string path = (std::filesystem::path(dir) / name).string();
        vyx::samples::syntheticFrame(width, height, f, rgb.data());
        if (!vyx::writeBmp(path, width, height, rgb.data())) {
            std::fprintf(stderr, "vyxframes: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("vyxframes: wrote %d frames of %d x %d to %s\n", frames, width, height,
                dir.c_str());
    return 0;
}
