// vyxsample: writes a small sample movie (a moving, shaded disc over a gradient) from the
// project's own code, for trying out the tools.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "movie/block_walk.h"
#include "movie/container.h"
#include "movie/format_tables.h"
#include "movie/index_coding.h"
#include "tools/file_util.h"
#include "tools/sequence_options.h"
#include "vyx_version.h"

namespace {

// The defaults and ranges in this text are repeated as plain numbers in main's SequenceOptions, so
// a change to either needs the same change in the other.
const char USAGE[] =
    "Usage: vyxsample [options] -o OUT.vyx\n"
    "\n"
    "Writes a sample movie: each frame a base picture in the index-block coding and a detail\n"
    "layer that keeps the enlarged base picture.\n"
    "\n"
    "Options:\n"
    "  -o FILE           output movie (required)\n"
    "  --width PIXELS    multiple of 32 from 32 to 640 (default 96)\n"
    "  --height PIXELS   multiple of 32 from 32 to 640 (default 64)\n"
    "  --frames N        number of frames, 1 to 10000 (default 30)\n"
    "  -h, --help        show this help\n";

// 6 x 6 x 6 colour cube in entries 0 to 215, then 40 greys.
void makePalette(uint8_t palette[vyx::PALETTE_SIZE]) {
    // Entry 36a + 6b + c holds the levels a, b and c, each 0 to 5 in steps of 51, so entry 215 is
    // 255, 255, 255.
    for (int i = 0; i < 216; ++i) {
        palette[3 * i] = uint8_t(51 * (i / 36));
        palette[3 * i + 1] = uint8_t(51 * (i / 6 % 6));
        palette[3 * i + 2] = uint8_t(51 * (i % 6));
    }
    // The 40 greys span the full range: entry 216 is 0, 217 is 6 (255 / 39 rounded down) and 255
    // is 255.
    for (int i = 216; i < 256; ++i)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = uint8_t((i - 216) * 255 / 39);
}

// Rounds to the nearest cube level: 160 / 51 is about 3.14, which gives 3.
int cubeLevel(double v) { return std::clamp(int(std::lround(v / 51.0)), 0, 5); }

// The scene at base resolution: a diagonal gradient and a disc moving along a circle.
uint8_t sceneIndex(int x, int y, int w, int h, int frame) {
    // 0.21 radians a frame makes a full turn in about 30 frames, the default length.
    const double t = frame * 0.21;
    const double cx = w * (0.5 + 0.3 * std::cos(t)), cy = h * (0.5 + 0.3 * std::sin(t));
    const double radius = std::min(w, h) * 0.25;
    const double dx = x - cx, dy = y - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    // The shade falls from 1 at the centre to 0.4 at the rim, so the index goes from 36 * 5 + 6 *
    // 3 = 198 down to 36 * 2 + 6 * 1 = 78, all inside the cube.
    if (d < radius) {
        const double shade = 1.0 - 0.6 * d / radius;
        return uint8_t(36 * cubeLevel(255 * shade) + 6 * cubeLevel(160 * shade) + 0);
    }
    const double g = 255.0 * (x + y) / (w + h);
    return uint8_t(216 + std::clamp(int(g * 39 / 255), 0, 39));
}

int paletteDistance(const uint8_t* palette, int a, int b) {
    int sum = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const int d = palette[3 * a + ch] - palette[3 * b + ch];
        sum += d * d;
    }
    return sum;
}

// Codes one 8x8 block of indices: unchanged, solid, or four colours (the most frequent ones).
void codeBlock(const uint8_t* block, const uint8_t* previous, const uint8_t* palette,
               vyx::IndexBlockWriter& out) {
    // Tested first, as it applies whatever colours the block has. The first frame is compared with
    // zeros, which never match because sceneIndex does not return 0.
    if (std::memcmp(block, previous, 64) == 0) {
        out.unchanged();
        return;
    }
    int counts[256] = {};
    for (int i = 0; i < 64; ++i) ++counts[block[i]];
    std::vector<int> order(256);
    for (int i = 0; i < 256; ++i) order[i] = i;
    // The stable sort leaves equally frequent indices in ascending order, so the same block always
    // gets the same colours.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return counts[a] > counts[b]; });
    if (counts[order[0]] == 64) {
        out.solid(block[0]);
        return;
    }
    uint8_t colours[4];
    // With fewer than four colours the spare places repeat the most frequent one. A solid block
    // has already returned, so the first two entries always differ, which the swap below relies
    // on.
    for (int i = 0; i < 4; ++i) colours[i] = uint8_t(counts[order[i]] ? order[i] : order[0]);
    // Colour 0 is never the escape byte: the selectors are chosen for the colours as written.
    if (colours[0] == vyx::INDEX_ESCAPE) std::swap(colours[0], colours[1]);
    uint8_t selectors[64];
    for (int p = 0; p < 64; ++p) {
        // A colour that was left out maps to the nearest of the four. Only a strictly smaller
        // distance wins, so a repeated colour is chosen by its first place.
        int best = 0;
        for (int s = 1; s < 4; ++s)
            if (paletteDistance(palette, block[p], colours[s]) <
                paletteDistance(palette, block[p], colours[best]))
                best = s;
        selectors[p] = uint8_t(best);
    }
    out.fourColours(colours, selectors);
}

}  // namespace

int main(int argc, char** argv) {
    if (vyx::printVersionIfAsked(argc, argv, "vyxsample")) return 0;
    vyx::SequenceOptions options{"", 96, 64, 30, 32, 640, 32, 10000};
    // A negative status means carry on; anything else is the exit status.
    if (const int status = vyx::parseSequenceOptions("vyxsample", USAGE, argc, argv, options);
        status >= 0)
        return status;
    const std::string& output = options.output;
    const int width = options.width, height = options.height, frames = options.frames;

    uint8_t palette[vyx::PALETTE_SIZE];
    makePalette(palette);
    // The base picture is a quarter of the movie each way: 96 x 64 gives 24 x 16, or 3 x 2 blocks.
    // Sizes in multiples of 32 keep its blocks whole.
    const int bw = width / 4, bh = height / 4;
    std::vector<uint8_t> previous(size_t(bw) * bh, 0), current(previous.size());
    // The frame points into current's storage, so current must not be resized or swapped while it
    // is in use.
    const vyx::IndexFrame frame{current.data(), bw, bh};
    const int detailBlocks = (width / 8) * (height / 8);
    std::vector<uint8_t> detail(vyx::maxPayloadSize(vyx::BlockCoding::Detail, detailBlocks));
    // Room for every base block as a four-colour block, the longest this tool writes.
    std::vector<uint8_t> base(size_t(frame.blockCount()) * vyx::FOUR_COLOUR_BLOCK_BYTES);

    vyx::FileOutput out(output);
    if (!out.isOpen()) {
        std::perror(("vyxsample: cannot create " + output).c_str());
        return 1;
    }
    bool ok = vyx::writeMovieHeader(out, width, height, frames, palette);
    for (int f = 0; f < frames && ok; ++f) {
        for (int k = 0; k < frame.blockCount(); ++k) {
            uint8_t* block = frame.block(k);
            // Block 4 with three blocks to a row starts at x 8, y 8.
            const int x0 = k % frame.blocksPerRow() * 8, y0 = k / frame.blocksPerRow() * 8;
            for (int p = 0; p < 64; ++p) block[p] = sceneIndex(x0 + p % 8, y0 + p / 8, bw, bh, f);
        }
        vyx::IndexBlockWriter baseWriter(base.data(), base.size());
        for (int k = 0; k < frame.blockCount(); ++k)
            codeBlock(frame.block(k), previous.data() + 64 * k, palette, baseWriter);
        // Copied only once every block is coded, since codeBlock compares against the last frame.
        // A swap would leave the frame pointing at the wrong buffer.
        previous = current;

        // Every detail block keeps the enlarged base picture.
        vyx::BlockCodeWriter writer(detail.data(), detail.size());
        const uint8_t keepBase = vyx::CODE15_KEEP_BASE;
        for (int k = 0; k < detailBlocks; ++k) writer.add(vyx::DETAIL_FRAME_A_CODE, &keepBase, 1);
        ok = vyx::writeChunk(out, vyx::BASE_CHUNK, base.data(), uint32_t(baseWriter.length())) &&
             vyx::writeChunk(out, vyx::DETAIL_CHUNK, detail.data(), uint32_t(writer.length()));
    }
    // close() comes first so that it runs even after a failed write, and its own failure counts
    // too.
    if (!out.close() || !ok) {
        std::fprintf(stderr, "vyxsample: cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("vyxsample: wrote %s (%d x %d, %d frames)\n", output.c_str(), width, height,
                frames);
    return 0;
}
