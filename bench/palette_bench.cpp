// The optimised palette over the colour statistics of 30 frames of a natural-looking 640 x 480
// sequence: the whole build, its steps, and the plain rule it must match bit for bit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/palette.h"
#include "reference/palette_reference.h"
#include "samples/synthetic_frames.h"

namespace {

using namespace vyx;

// Measures the palette build, its clamping and splitting steps, the reference build and the
// gathering of statistics. All but the last start from one shared histogram, which is made on
// first use and copied from then on. Work that changes the counts gets a fresh copy in each
// iteration, made while the timer is paused.
constexpr int W = 640, H = 480, FRAMES = 30;

// The histogram of the 30 frames before clamping, made once.
const std::vector<int32_t>& sequenceCounts() {
    // The lambda runs on the first call only. In these benchmarks that call falls before the timed
    // loop or while timing is paused, so making the frames is never measured.
    static const std::vector<int32_t> counts = [] {
        ColourStatistics stats;
        if (!beginColourStatistics(stats)) std::abort();
        std::vector<uint8_t> frame(size_t(W) * H * 3);
        for (int t = 0; t < FRAMES; ++t) {
            samples::syntheticFrame(W, H, t, frame.data());
            addColourStatistics(stats, frame.data(), frame.size());
        }
        // Copied out because stats is local to the lambda.
        return std::vector<int32_t>(stats.counts.get(), stats.counts.get() + HISTOGRAM_CELLS);
    }();
    return counts;
}

// Needs stats already begun, since it writes HISTOGRAM_CELLS counts into existing storage. It
// resets nothing but the counts.
void restore(ColourStatistics& stats) {
    std::memcpy(stats.counts.get(), sequenceCounts().data(), sizeof(int32_t) * HISTOGRAM_CELLS);
}

void BM_BuildOptimizedPalette(benchmark::State& state) {
    ColourStatistics stats;
    if (!beginColourStatistics(stats)) std::abort();
    uint8_t palette[PALETTE_SIZE];
    for (auto _ : state) {
        state.PauseTiming();
        restore(stats);
        state.ResumeTiming();
        buildOptimizedPalette(stats, palette);
        benchmark::DoNotOptimize(palette);
    }
    // The counters describe the histogram before clamping, so the counts are put back first and
    // the occupied cells counted before the clamp runs.
    restore(stats);
    int occupied = 0;
    for (int i = 0; i < HISTOGRAM_CELLS; ++i) occupied += stats.counts[i] != 0;
    state.counters["occupied_cells"] = occupied;
    state.counters["cap"] = double(clampColourStatistics(stats));
}
BENCHMARK(BM_BuildOptimizedPalette)->Unit(benchmark::kMillisecond);

void BM_ClampColourStatistics(benchmark::State& state) {
    ColourStatistics stats;
    if (!beginColourStatistics(stats)) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        restore(stats);
        state.ResumeTiming();
        benchmark::DoNotOptimize(clampColourStatistics(stats));
    }
}
BENCHMARK(BM_ClampColourStatistics)->Unit(benchmark::kMillisecond);

void BM_SplitColourBoxes(benchmark::State& state) {
    ColourStatistics stats;
    if (!beginColourStatistics(stats)) std::abort();
    restore(stats);
    // Clamped once outside the loop, so that only the splitting is timed.
    clampColourStatistics(stats);
    ColourBox boxes[PALETTE_ENTRIES];
    for (auto _ : state) {
        splitColourBoxes(stats, boxes);
        benchmark::DoNotOptimize(boxes);
    }
}
BENCHMARK(BM_SplitColourBoxes)->Unit(benchmark::kMillisecond);

// The plain rule: every cost a full scan of the box, recomputed whenever needed.
void BM_BuildPalettePlainRule(benchmark::State& state) {
    std::vector<int32_t> counts;
    uint8_t palette[PALETTE_SIZE];
    for (auto _ : state) {
        state.PauseTiming();
        // The reference gets a copy to work on, so the shared histogram stays as it was.
        counts = sequenceCounts();
        state.ResumeTiming();
        reference::buildPalette(counts.data(), palette);
        benchmark::DoNotOptimize(palette);
    }
}
// The fixed count stops the library from choosing its own number of iterations.
BENCHMARK(BM_BuildPalettePlainRule)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_AddColourStatistics(benchmark::State& state) {
    ColourStatistics stats;
    if (!beginColourStatistics(stats)) std::abort();
    const std::vector<uint8_t> frame = samples::syntheticFrame(W, H, 0);
    for (auto _ : state) {
        addColourStatistics(stats, frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    // Items are pixels: 640 x 480 = 307200 per iteration.
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_AddColourStatistics)->Unit(benchmark::kMicrosecond);

}  // namespace
