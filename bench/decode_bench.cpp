// Whole-movie decoding: the parser, the frame decoder and the display conversion, as the player
// runs them, over a movie whose chunks use every block code. Reports decoded pictures per second.
// (Movie sides are multiples of 32, so the middle size is 320 x 256 rather than 320 x 240.)
#include <benchmark/benchmark.h>

#include "movie/movie_decoder.h"
#include "samples/synthetic_movie.h"

namespace {

void BM_DecodeMovie(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::vector<uint8_t> movie = vyx::samples::syntheticMovie(w, h, 20);
    vyx::StreamParser parser;
    vyx::MovieDecodeSummary summary;
    int64_t pictures = 0;
    for (auto _ : state) {
        if (!vyx::decodeMovie(
                movie.data(), movie.size(), parser, [](const vyx::StreamParser&) {}, summary)) {
            state.SkipWithError("not enough memory to decode the movie");
            break;
        }
        pictures += summary.pictures;
    }
    state.SetItemsProcessed(pictures);
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    state.counters["movie_bytes"] = double(movie.size());
}
BENCHMARK(BM_DecodeMovie)
    ->Args({96, 64})
    ->Args({320, 256})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond);

}  // namespace
