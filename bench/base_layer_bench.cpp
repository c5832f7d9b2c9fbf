// encodeBaseLayer on natural-looking base pictures: the first K frame (against an all-zero
// previous base picture) and a following one (against the rewritten picture of the frame before),
// for movies of 96 x 64 (base 24 x 16) and 640 x 480 (base 160 x 120); also base pictures of
// 96 x 64 and 640 x 480 themselves, and noise, which sends every block to the lossy searches.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "encoder/base_layer.h"
#include "encoder/palette.h"
#include "samples/synthetic_frames.h"

namespace {

using namespace vyx;
using Bytes = std::vector<uint8_t>;

// Palette of the sequence, from 8 frames at 320 x 240.
const uint8_t* sequencePalette() {
    static const std::vector<uint8_t> palette = [] {
        ColourStatistics stats;
        if (!beginColourStatistics(stats)) std::abort();
        for (int t = 0; t < 8; ++t) {
            const Bytes frame = samples::syntheticFrame(320, 240, 4 * t);
            addColourStatistics(stats, frame.data(), frame.size());
        }
        std::vector<uint8_t> p(PALETTE_SIZE);
        buildOptimizedPalette(stats, p.data());
        return p;
    }();
    return palette.data();
}

// Frame t at movie size W x H, reduced by `reduction` in each direction (4 x 4 averages) and
// mapped to the palette.
Bytes basePicture(int W, int H, int reduction, int t) {
    const Bytes frame = samples::syntheticFrame(W, H, t);
    const int w = W / reduction, h = H / reduction;
    Bytes base(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum[3] = {};
            for (int dy = 0; dy < reduction; ++dy)
                for (int dx = 0; dx < reduction; ++dx)
                    for (int a = 0; a < 3; ++a)
                        sum[a] +=
                            frame[size_t(((reduction * y + dy) * W + reduction * x + dx) * 3 + a)];
            const int n = reduction * reduction;
            base[size_t(y * w + x)] =
                uint8_t(nearestPaletteIndex(sequencePalette(), sum[0] / n, sum[1] / n, sum[2] / n));
        }
    return base;
}

struct Pictures {
    int w, h;
    Bytes previous, current;
};

// Two consecutive base pictures; `previous` is what the coder left for the first of them.
const Pictures& pictures(int W, int H, int reduction, bool firstFrame) {
    static std::map<std::tuple<int, int, int, bool>, Pictures> cache;
    auto key = std::make_tuple(W, H, reduction, firstFrame);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    Pictures p{W / reduction, H / reduction, {}, {}};
    Bytes zero(size_t(p.w) * p.h, 0);
    if (firstFrame) {
        p.previous = zero;
        p.current = basePicture(W, H, reduction, 0);
    } else {
        Bytes first = basePicture(W, H, reduction, 0);
        EncoderState state;
        Bytes out(size_t(p.w / 8) * (p.h / 8) * MAX_BASE_BLOCK_BYTES);
        if (encodeBaseLayer(state, sequencePalette(), p.w, p.h, first.data(), zero.data(),
                            out.data()) == ENCODE_FAILED)
            std::abort();
        p.previous = first;
        p.current = basePicture(W, H, reduction, 1);
    }
    return cache.emplace(key, std::move(p)).first->second;
}

void runBaseLayer(benchmark::State& state, const Bytes& previous, const Bytes& current, int w,
                  int h) {
    EncoderState encoder;
    Bytes picture = current;
    Bytes out(size_t(w / 8) * (h / 8) * MAX_BASE_BLOCK_BYTES);
    int length = 0;
    for (auto _ : state) {
        std::memcpy(picture.data(), current.data(), current.size());
        length = encodeBaseLayer(encoder, sequencePalette(), w, h, picture.data(), previous.data(),
                                 out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["payload_bytes"] = length;
    state.counters["blocks"] = (w / 8) * (h / 8);
}

// Arguments: movie width, movie height, 1 for the first frame (previous all zero).
void BM_EncodeBaseLayerMovie(benchmark::State& state) {
    const Pictures& p = pictures(int(state.range(0)), int(state.range(1)), 4, state.range(2) != 0);
    runBaseLayer(state, p.previous, p.current, p.w, p.h);
}
BENCHMARK(BM_EncodeBaseLayerMovie)
    ->ArgNames({"movieW", "movieH", "first"})
    ->Args({96, 64, 1})
    ->Args({96, 64, 0})
    ->Args({640, 480, 1})
    ->Args({640, 480, 0})
    ->Unit(benchmark::kMicrosecond);

// Base pictures of 96 x 64 and 640 x 480 indices (the scene mapped at full size).
void BM_EncodeBaseLayerPicture(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const Pictures& p = pictures(w, h, 1, state.range(2) != 0);
    runBaseLayer(state, p.previous, p.current, w, h);
}
BENCHMARK(BM_EncodeBaseLayerPicture)
    ->ArgNames({"w", "h", "first"})
    ->Args({96, 64, 1})
    ->Args({96, 64, 0})
    ->Args({640, 480, 1})
    ->Args({640, 480, 0})
    ->Unit(benchmark::kMicrosecond);

// Random indices: every block takes the lossy searches.
void BM_EncodeBaseLayerNoise(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Bytes previous(size_t(w) * h), current(size_t(w) * h);
    for (size_t i = 0; i < current.size(); ++i) {
        current[i] = uint8_t(samples::hash32(uint32_t(i)));
        previous[i] = uint8_t(samples::hash32(uint32_t(i) + 77777));
    }
    runBaseLayer(state, previous, current, w, h);
}
BENCHMARK(BM_EncodeBaseLayerNoise)
    ->ArgNames({"w", "h"})
    ->Args({24, 16})
    ->Args({160, 120})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
