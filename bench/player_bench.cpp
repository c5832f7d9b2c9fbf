// The player's work per shown frame: the real parser and decoder over a movie whose chunks use
// every block code, then the post-processing (flip, 2x enlargement, dither, in-between average).
// The counter s_per_frame is the time per decoded frame (e.g. "2.5m" = 2.5 ms); the budget is
// 10 ms at 640 x 480 on one core. (Movie sides are multiples of 32: 320 x 256, not 320 x 240.)
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "movie/resample.h"
#include "movie/stream_parser.h"
#include "plugin/post_processing.h"
#include "samples/synthetic_movie.h"

namespace {

using vyx::plugin::DitherNoise;

void perFrame(benchmark::State& state, int64_t frames) {
    state.SetItemsProcessed(frames);
    state.counters["s_per_frame"] = benchmark::Counter(
        double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Decode and post-process every frame of the movie, as the player does (without the waits).
void BM_PlayerFrame(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::vector<uint8_t> movie = vyx::samples::syntheticMovie(w, h, 20);
    const size_t bytes = size_t(w) * h * 12;
    std::vector<uint8_t> store(2 * bytes), inBetween(bytes);
    uint8_t* previous = store.data();
    uint8_t* work = previous + bytes;
    DitherNoise dither;
    vyx::StreamParser parser;
    int64_t frames = 0;
    for (auto _ : state) {
        if (!parser.create(int32_t(movie.size() + 1)) ||
            !parser.stream().write(movie.data(), int32_t(movie.size()))) {
            state.SkipWithError("no stream buffer");
            return;
        }
        for (;;) {
            const int event = parser.nextPicture();
            if (event == vyx::EVENT_NONE || event == vyx::EVENT_ENDED) break;
            if (!vyx::isPictureEvent(event)) continue;
            const auto size = vyx::plugin::preparePicture(parser.decoder().displayFrame(), w, h, work,
                                                          true, 10, dither);
            vyx::averagePictures(previous, work, inBetween.data(), size.bytes());
            std::swap(previous, work);
            ++frames;
        }
        benchmark::DoNotOptimize(inBetween.data());
    }
    perFrame(state, frames);
}
BENCHMARK(BM_PlayerFrame)
    ->Args({96, 64})
    ->Args({320, 256})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond);

std::vector<uint8_t> randomFrame(int w, int h) {
    std::mt19937 rng(7);
    std::vector<uint8_t> frame(size_t(w) * h * 3);
    for (auto& b : frame) b = uint8_t(rng());
    return frame;
}

// The post-processing alone, and its steps one by one (arg 2: 0 all, 1 flip, 2 enlargement,
// 3 dither, 4 average).
void BM_PostProcessing(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1)), part = int(state.range(2));
    const std::vector<uint8_t> frame = randomFrame(w, h);
    const size_t bytes = size_t(w) * h * 12;
    std::vector<uint8_t> work(bytes), previous(bytes), inBetween(bytes);
    vyx::plugin::flipCopy(frame.data(), work.data(), w, h);
    vyx::plugin::enlargePicture(work.data(), w, h);
    DitherNoise dither;
    int64_t frames = 0;
    for (auto _ : state) {
        switch (part) {
            case 0:
                vyx::plugin::preparePicture(frame.data(), w, h, work.data(), true, 10, dither);
                vyx::averagePictures(previous.data(), work.data(), inBetween.data(), bytes);
                break;
            case 1:
                vyx::plugin::flipCopy(frame.data(), work.data(), w, h);
                break;
            case 2:
                vyx::plugin::enlargePicture(work.data(), w, h);
                break;
            case 3:
                dither.apply(work.data(), bytes, 10);
                break;
            case 4:
                vyx::averagePictures(previous.data(), work.data(), inBetween.data(), bytes);
                break;
        }
        benchmark::DoNotOptimize(work.data());
        benchmark::DoNotOptimize(inBetween.data());
        ++frames;
    }
    perFrame(state, frames);
}
BENCHMARK(BM_PostProcessing)
    ->ArgNames({"w", "h", "part"})
    ->Args({96, 64, 0})
    ->Args({320, 256, 0})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({640, 480, 2})
    ->Args({640, 480, 3})
    ->Args({640, 480, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace
