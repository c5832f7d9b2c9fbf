// vyxframes: writes a sample sequence of 24-bit BMP frames: a textured landscape panning behind
// a bouncing, shaded ball and a turning bar, with a little sensor noise. Deterministic, so that
// every run gives the same files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bmp_writer.h"
#include "sequence_options.h"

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

uint8_t clampByte(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

// Cheap deterministic noise from a pixel position and frame number.
double noise(int x, int y, int f) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(f) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xFF) / 255.0 - 0.5;
}

vyx::Rgb scene(int x, int y, int w, int h, int f) {
    const double u = double(x) / w, v = double(y) / h, t = f / 30.0;
    const double pan = u + 0.15 * t;
    // Sky above a hill line, a brick-like texture below it.
    const double hill = 0.45 + 0.08 * std::sin(pan * 9.0) + 0.05 * std::sin(pan * 23.0 + 1.0);
    double r, g, b;
    if (v < hill) {
        r = 90 + 80 * v;
        g = 140 + 60 * v;
        b = 230 - 40 * v;
        const double cloud = std::sin(pan * 14.0 + v * 5.0) * std::sin(pan * 5.0 - v * 11.0);
        if (cloud > 0.55) r = g = b = 235 + 20 * (cloud - 0.55);
    } else {
        const int bx = int(pan * w / 6.0 + ((int(v * h / 4.0) % 2) ? 0.5 : 0.0));
        const bool mortar = int(v * h) % 4 == 0 || int(pan * w) % 6 == 0;
        const double shade = 0.75 + 0.25 * std::sin(bx * 1.7);
        r = mortar ? 180 : 150 * shade + 40 * v;
        g = mortar ? 175 : 80 * shade;
        b = mortar ? 165 : 60 * shade;
    }
    // A ball bouncing across.
    const double cx = 0.15 + 0.7 * (0.5 + 0.5 * std::sin(t * 1.3)), cy = 0.35 + 0.3 * std::fabs(std::cos(t * 2.9));
    const double dx = (u - cx) * w, dy = (v - cy) * h, radius = std::min(w, h) * 0.16;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < radius) {
        const double light = 0.35 + 0.65 * std::max(0.0, 1.0 - std::hypot(dx + radius * 0.4, dy + radius * 0.4) / (1.6 * radius));
        r = 240 * light;
        g = 200 * light;
        b = 40 * light;
    }
    // A bar turning about the picture's lower right.
    const double angle = t * 1.1, px = u - 0.78, py = v - 0.72;
    const double along = px * std::cos(angle) + py * std::sin(angle), across = -px * std::sin(angle) + py * std::cos(angle);
    if (std::fabs(across) < 0.025 && std::fabs(along) < 0.18) {
        r = 30;
        g = 60 + 100 * (along + 0.18);
        b = 160;
    }
    const double n = 10.0 * noise(x, y, f);
    return {clampByte(r + n), clampByte(g + n), clampByte(b + n)};
}

}  // namespace

int main(int argc, char** argv) {
    vyx::SequenceOptions options{"", 192, 128, 60, 8, 2048, 4, 100000};
    if (const int status = vyx::parseSequenceOptions("vyxframes", USAGE, argc, argv, options); status >= 0)
        return status;
    const std::string& dir = options.output;
    const int width = options.width, height = options.height, frames = options.frames;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "vyxframes: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    for (int f = 0; f < frames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.bmp", f);
        const std::string path = (std::filesystem::path(dir) / name).string();
        if (!vyx::writeBmp(path, width, height, [&](int x, int y) { return scene(x, y, width, height, f); })) {
            std::fprintf(stderr, "vyxframes: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("vyxframes: wrote %d frames of %d x %d to %s\n", frames, width, height, dir.c_str());
    return 0;
}
