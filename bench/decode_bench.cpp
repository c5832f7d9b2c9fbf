// Whole-movie decoding: the parser, the frame decoder and the display conversion, as the player
// runs them, over a movie whose chunks use every block code. Reports decoded pictures per second.
// (Movie sides are multiples of 32, so the middle size is 320 x 256 rather than 320 x 240.)
//
// With VYX_BENCH_MOVIE=FILE it also decodes that movie (BM_DecodeFile): the web player's tests
// compare the browser's decoding of their movies with this, the same loop in the same process
// run again and again, so that the native figure is not the start of a program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "movie/movie_decoder.h"
#include "samples/synthetic_movie.h"

namespace {

// Decodes `movie` once per iteration: the pictures of all of them, and in `summary` the last's.
int64_t decodeEachIteration(benchmark::State& state, const std::vector<uint8_t>& movie,
                            vyx::MovieDecodeSummary& summary) {
    vyx::StreamParser parser;
    int64_t pictures = 0;
    for (auto _ : state) {
        if (!vyx::decodeMovie(
                movie.data(), movie.size(), parser, [](const vyx::StreamParser&) {}, summary)) {
            state.SkipWithError("not enough memory to decode the movie");
            break;
        }
        pictures += summary.pictures;
    }
    return pictures;
}

void BM_DecodeMovie(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const std::vector<uint8_t> movie = vyx::samples::syntheticMovie(w, h, 20);
    vyx::MovieDecodeSummary summary;
    state.SetItemsProcessed(decodeEachIteration(state, movie, summary));
    state.counters["pictures/s"] =
        benchmark::Counter(double(state.items_processed()), benchmark::Counter::kIsRate);
    state.counters["movie_bytes"] = double(movie.size());
}
BENCHMARK(BM_DecodeMovie)
    ->Args({96, 64})
    ->Args({320, 256})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond);

// The movie file's bytes, or none when it cannot be read.
std::vector<uint8_t> readMovie(const char* path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(path, "rb")) {
        uint8_t block[65536];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    return bytes;
}

void BM_DecodeFile(benchmark::State& state, const std::string& path) {
    const std::vector<uint8_t> movie = readMovie(path.c_str());
    if (movie.empty()) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    vyx::MovieDecodeSummary summary;
    state.SetItemsProcessed(decodeEachIteration(state, movie, summary));
    state.counters["pictures"] = double(summary.pictures);
}

// Registered before main runs, when the environment names a movie.
const bool fileRegistered = [] {
    if (const char* path = std::getenv("VYX_BENCH_MOVIE"); path && *path)
        benchmark::RegisterBenchmark("BM_DecodeFile", BM_DecodeFile, std::string(path))
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
