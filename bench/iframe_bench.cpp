// The I-frame encoder: one group of three I frames per iteration with the default settings
// (budget 432, Ioffset Level 2000, Improve Level 2000), on the synthetic scene with its own
// palette. (Movie sides are multiples of 32, so the middle size is 320 x 256 rather than
// 320 x 240.) Reports groups per second.
//
// For comparison, the first pass alone at 96 x 64: the encoder's candidate list, and the same
// list written plainly as the rules read (the tests' yardstick).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "encoder/encoder_state.h"
#include "encoder/iframe_encoder.h"
#include "encoder/palette.h"
#include "reference/iframe_reference.h"
#include "samples/synthetic_frames.h"

namespace {

struct Group {
    int w, h;
    std::vector<uint8_t> a, b, sources;
    uint8_t palette[vyx::PALETTE_SIZE];

    Group(int width, int height) : w(width), h(height) {
        a = vyx::samples::syntheticFrame(w, h, 0);
        b = vyx::samples::syntheticFrame(w, h, 4);
        for (int t = 1; t <= 3; ++t) {
            const std::vector<uint8_t> frame = vyx::samples::syntheticFrame(w, h, t);
            sources.insert(sources.end(), frame.begin(), frame.end());
        }
        vyx::ColourStatistics stats;
        if (!vyx::beginColourStatistics(stats)) std::abort();
        vyx::addColourStatistics(stats, a.data(), a.size());
        vyx::addColourStatistics(stats, b.data(), b.size());
        vyx::buildOptimizedPalette(stats, palette);
    }

    vyx::ConstRgbPicture source(int f) const {
        return {sources.data() + size_t(f) * size_t(w) * size_t(h) * 3, w, h};
    }
    vyx::IFrameGroup group() const {
        return {{a.data(), w, h}, {b.data(), w, h}, {source(0), source(1), source(2)}};
    }

    // The blocks of position k: A and B in `ab`, s1, s2, s3 in `s`; returns what the codes there
    // draw from.
    vyx::IFrameInputs load(int k, vyx::RgbBlock ab[2], vyx::IFrameBlocks& s) const {
        const int bx = k % (w / 8), by = k / (w / 8);
        const vyx::IFrameGroup g = group();
        vyx::loadBlock(g.a, bx, by, ab[0]);
        vyx::loadBlock(g.b, bx, by, ab[1]);
        for (int f = 0; f < 3; ++f) vyx::loadBlock(g.sources[size_t(f)], bx, by, s[size_t(f)]);
        return {ab[0], ab[1], g.a, g.b, bx * 8, by * 8};
    }
};

void BM_EncodeIFrames(benchmark::State& state) {
    const Group g(int(state.range(0)), int(state.range(1)));
    vyx::EncoderState encoder;
    if (!vyx::beginFrameEncoding(encoder, g.w, g.h, g.palette)) {
        state.SkipWithError("no encoder state");
        return;
    }
    std::vector<uint8_t> out(size_t(15) * size_t(g.w) * size_t(g.h));
    int32_t length = 0;
    for (auto _ : state) {
        length = vyx::encodeIFrames(encoder, g.group(), g.palette, 432,
                                    {.acd = 20000, .ioffset = 2000, .improve = 2000}, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["groups/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["payload_bytes"] = double(length);
}
BENCHMARK(BM_EncodeIFrames)->Args({96, 64})->Args({320, 256})->Unit(benchmark::kMillisecond);

// The candidate list `choose` (at, s, palette) over every block position of a 96 x 64 group.
template <typename Choose>
void candidateList(benchmark::State& state, Choose choose) {
    const Group g(96, 64);
    vyx::RgbBlock ab[2];
    vyx::IFrameBlocks s;
    for (auto _ : state)
        for (int k = 0; k < (g.w / 8) * (g.h / 8); ++k)
            benchmark::DoNotOptimize(choose(g.load(k, ab, s), s, g.palette));
    state.SetItemsProcessed(state.iterations());
}

void BM_CandidateList(benchmark::State& state) {
    candidateList(
        state, [](const vyx::IFrameInputs& at, const vyx::IFrameBlocks& s, const uint8_t* palette) {
            return vyx::chooseIFrameCode(at, s, palette, 2000);
        });
}
BENCHMARK(BM_CandidateList)->Unit(benchmark::kMillisecond);

void BM_PlainCandidateList(benchmark::State& state) {
    candidateList(
        state, [](const vyx::IFrameInputs& at, const vyx::IFrameBlocks& s, const uint8_t* palette) {
            return vyx::reference::plainChooseIFrameCode(at, s, palette, 2000);
        });
}
BENCHMARK(BM_PlainCandidateList)->Unit(benchmark::kMillisecond);

}  // namespace
