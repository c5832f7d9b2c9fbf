// I-frame groups for the encoder tests: the two K frames' pictures, three source pictures and a
// palette, built from the synthetic scene or by hand, with the blocks of one position.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoder/iframe_encoder.h"
#include "encoder/palette.h"
#include "samples/synthetic_frames.h"
#include "tests/movie/block_helpers.h"

namespace vyx::test {

using Data = std::array<uint8_t, 4>;

constexpr int32_t NO_MOTION = INT32_MAX;  // an Ioffset Level no error exceeds

// ---- Pictures.

// One I-frame group: the two K frames' pictures, the three source pictures one after the other,
// and the palette.
struct Group {
    int w = 0, h = 0;
    Bytes a, b, sources, palette;

    size_t pictureBytes() const { return size_t(w) * size_t(h) * 3; }
    ConstRgbPicture frameA() const { return {a.data(), w, h}; }
    ConstRgbPicture frameB() const { return {b.data(), w, h}; }
    ConstRgbPicture source(int f) const {
        return {sources.data() + size_t(f) * pictureBytes(), w, h};
    }
    IFrameGroup pictures() const { return {frameA(), frameB(), {source(0), source(1), source(2)}}; }
};

inline Bytes fixedPalette() {
    Bytes p(768);
    buildFixedPalette(p.data());
    return p;
}

inline Bytes optimizedPalette(const std::vector<const Bytes*>& pictures) {
    ColourStatistics stats;
    EXPECT_TRUE(beginColourStatistics(stats));
    for (const Bytes* picture : pictures)
        addColourStatistics(stats, picture->data(), picture->size());
    Bytes p(768);
    buildOptimizedPalette(stats, p.data());
    return p;
}

// Frames t0 (A), t0 + 1 to t0 + 3 (the I frames) and t0 + 4 (B) of the synthetic scene, with the
// scene's own palette.
inline Group naturalGroup(int w, int h, int t0) {
    Group g;
    g.w = w;
    g.h = h;
    g.a = samples::syntheticFrame(w, h, t0);
    g.b = samples::syntheticFrame(w, h, t0 + 4);
    for (int f = 1; f <= 3; ++f) {
        const Bytes frame = samples::syntheticFrame(w, h, t0 + f);
        g.sources.insert(g.sources.end(), frame.begin(), frame.end());
    }
    g.palette = optimizedPalette({&g.a, &g.b});
    return g;
}

inline Bytes picture(int w, int h, const std::function<Px(int, int)>& f) {
    return Picture(w, h, f).bytes;
}

inline Bytes average(const Bytes& p, const Bytes& q) {
    Bytes out(p.size());
    for (size_t i = 0; i < p.size(); ++i) out[i] = uint8_t((p[i] + q[i]) >> 1);
    return out;
}

// The blocks of one position of a group, and where it lies in the group's pictures.
struct Blocks {
    RgbBlock a, b;
    IFrameBlocks s;
    ConstRgbPicture frameA, frameB;
    int left = 0, top = 0;

    IFrameInputs inputs() const { return {a, b, frameA, frameB, left, top}; }
};

inline Blocks blocksAt(const Group& g, int k) {
    const int bx = k % (g.w / 8), by = k / (g.w / 8);
    Blocks out;
    loadBlock(g.frameA(), bx, by, out.a);
    loadBlock(g.frameB(), bx, by, out.b);
    for (int f = 0; f < 3; ++f) loadBlock(g.source(f), bx, by, out.s[size_t(f)]);
    out.frameA = g.frameA();
    out.frameB = g.frameB();
    out.left = bx * 8;
    out.top = by * 8;
    return out;
}

inline IFrameChoice choose(const Group& g, int k, int32_t ioffsetLevel,
                           IFrameBlocks* judged = nullptr) {
    const Blocks x = blocksAt(g, k);
    return chooseIFrameCode(x.inputs(), x.s, g.palette.data(), ioffsetLevel, judged);
}

// The payload that gives every block position the code and data in `codes` and `data`.
inline std::string at(int k) { return "block position " + std::to_string(k); }

}  // namespace vyx::test
