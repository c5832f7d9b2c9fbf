// encodeKFrame per frame on natural-looking content with the default settings: the first K frame
// of a job with a budget of 4552 bytes, then K frames with 552 bytes plus what the job's byte
// bank carries (as the compression job does), ACD Level 20000, Improve Level 2000. Sizes
// 96 x 64, 320 x 256 and 640 x 480 (movie sides are multiples of 32, so 320 x 256 rather than
// 320 x 240).
//
// BM_KFrameShares replays the first pass's candidate chain block by block over the same frames
// and times each search on its own, with the other steps of a K frame, and reports each one's
// share of their total (counters ending in "%") and milliseconds per frame ("ms").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "encoder/base_layer.h"
#include "encoder/block_error.h"
#include "encoder/block_replace.h"
#include "encoder/detail_layer.h"
#include "encoder/kframe_encoder.h"
#include "encoder/nearest_colours.h"
#include "encoder/palette.h"
#include "encoder/refine_block.h"
#include "movie/block_walk.h"
#include "movie/resample.h"
#include "samples/synthetic_frames.h"

namespace {

using namespace vyx;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int32_t K_FRAME_QUALITY = 552;
constexpr int32_t FIRST_BANK = 4000;  // the first K frame may spend 4552 bytes
constexpr int32_t ACD_LEVEL = 20000;
constexpr int32_t IMPROVE_LEVEL = 2000;
constexpr SearchLevels LEVELS = {.acd = ACD_LEVEL, .ioffset = 2000, .improve = IMPROVE_LEVEL};

// Optimised palette of the sequence at this size, from 8 of its frames.
const Bytes& sequencePalette(int w, int h) {
    static std::map<std::pair<int, int>, Bytes> palettes;
    Bytes& p = palettes[{w, h}];
    if (p.empty()) {
        ColourStatistics stats;
        if (!beginColourStatistics(stats)) std::abort();
        for (int t = 0; t < 8; ++t) {
            const Bytes frame = samples::syntheticFrame(w, h, 3 * t);
            addColourStatistics(stats, frame.data(), frame.size());
        }
        p.resize(PALETTE_SIZE);
        buildOptimizedPalette(stats, p.data());
        endColourStatistics(stats);
    }
    return p;
}

// One compression job: state, pictures and the byte bank.
struct Job {
    int w, h;
    const uint8_t* palette;
    EncoderState state;
    Bytes current, previous, baseOut, detailOut;
    int32_t bank = FIRST_BANK;
    int t = 0;

    Job(int width, int height) : w(width), h(height), palette(sequencePalette(w, h).data()) {
        const size_t bytes = size_t(w) * size_t(h) * 3;
        current.assign(bytes, 0);
        previous.assign(bytes, 0);
        baseOut.assign(bytes, 0);
        detailOut.assign(bytes, 0);
        if (!beginFrameEncoding(state, w, h, palette)) std::abort();
    }
    void loadNextFrame() { samples::syntheticFrame(w, h, t++, current.data()); }
    int32_t encode() {
        bank += K_FRAME_QUALITY;
        KFramePayloads out{baseOut, detailOut};
        if (!encodeKFrame(state, {current.data(), w, h}, {previous.data(), w, h}, palette, bank,
                          LEVELS, out))
            std::abort();
        bank -= out.baseLength + out.detailLength;
        std::swap(current, previous);
        return out.baseLength + out.detailLength;
    }
};

void BM_EncodeKFrame(benchmark::State& st) {
    Job job(int(st.range(0)), int(st.range(1)));
    job.loadNextFrame();
    job.encode();  // the first K frame, against black
    int64_t bytes = 0, frames = 0;
    for (auto _ : st) {
        st.PauseTiming();
        job.loadNextFrame();
        st.ResumeTiming();
        bytes += job.encode();
        ++frames;
    }
    st.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    st.counters["bytes/frame"] = double(bytes) / double(frames);
}
BENCHMARK(BM_EncodeKFrame)
    ->Args({96, 64})
    ->Args({320, 256})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// ---- Where the time goes.

enum Stage {
    REDUCE_AND_MAP,  // reduceByFour and the palette mapping
    BASE_LAYER,
    ENLARGE,      // palette lookup and enlargement
    COMPARE_B_A,  // candidates 1 and 2
    SPLIT,
    MOTION,
    BITMAPS,
    PATTERNS,
    REFINEMENT,      // pass 2: findWorstBlock, refineBlock and the in-place replacement
    RECONSTRUCTION,  // decodeDetailChunk
    STAGES
};
const char* const STAGE_NAMES[STAGES] = {"reduce+map", "base",   "enlarge", "B/A",
                                         "split",      "motion", "bitmaps", "patterns",
                                         "refinement", "rebuild"};

struct Timer {
    double* slot;
    Clock::time_point start = Clock::now();
    ~Timer() { *slot += std::chrono::duration<double>(Clock::now() - start).count(); }
};

// The buffers of one K frame replayed step by step, beside the job's own.
struct KFrameReplay {
    explicit KFrameReplay(const Job& job)
        : w(job.w),
          h(job.h),
          source(job.current),
          base(size_t(w) * h * 3),
          previousBase(job.state.previousBase.get(),
                       job.state.previousBase.get() + size_t(w / 4) * (h / 4)),
          enlarged(base.size()),
          baseOut(base.size()),
          detailOut(base.size()),
          sourcePicture{source.data(), w, h},
          previous{job.previous.data(), w, h},
          enlargedPicture{enlarged.data(), w, h} {}

    const int w, h;
    Bytes source, base, previousBase, enlarged, baseOut, detailOut;
    const ConstRgbPicture sourcePicture, previous;
    const RgbPicture enlargedPicture;
};

// Steps 1 to 3: the base picture reduced and mapped, the base layer, the enlarged base. Returns
// the base layer's length.
int32_t timedBasePicture(Job& job, KFrameReplay& r, double seconds[STAGES]) {
    const int bw = r.w / 4, bh = r.h / 4;
    {
        Timer timer{&seconds[REDUCE_AND_MAP]};
        reduceByFour(r.sourcePicture, r.base.data());
        nearestPaletteIndices(job.palette, r.base.data(), size_t(bw) * size_t(bh), r.base.data());
    }
    int32_t baseLength;
    {
        Timer timer{&seconds[BASE_LAYER]};
        baseLength = encodeBaseLayer(job.state, job.palette, bw, bh, r.base.data(),
                                     r.previousBase.data(), r.baseOut.data());
    }
    {
        Timer timer{&seconds[ENLARGE]};
        for (int i = 0; i < bw * bh; ++i)
            std::memcpy(r.enlarged.data() + 3 * size_t(i), job.palette + 3 * r.base[size_t(i)], 3);
        enlargeBasePicture(r.enlargedPicture);
    }
    return baseLength;
}

// The first pass's chain for block (bx, by), candidate by candidate, each in its stage.
DetailChoice timedBlockChoice(const KFrameReplay& r, int bx, int by, double seconds[STAGES],
                              int64_t& patternBlocks) {
    RgbBlock S, A, B;
    loadBlock(r.sourcePicture, bx, by, S);
    loadBlock(r.previous, bx, by, A);
    loadBlock(r.enlargedPicture, bx, by, B);
    DetailChoice best;
    {
        Timer timer{&seconds[COMPARE_B_A]};
        best.error = blockError(S, B);
        if (best.error != 0) {
            const uint8_t c1 = 0xC1;
            best.offer(15, &c1, 1, blockError(S, A));
        }
    }
    if (best.error != 0) {
        Timer timer{&seconds[SPLIT]};
        uint8_t byte;
        const int32_t e = searchEdgeSplit(S, A, byte);
        best.offer(15, &byte, 1, e);
    }
    if (best.error != 0) {
        Timer timer{&seconds[MOTION]};
        uint8_t data[2];
        const int32_t e = searchDisplacedCopy(S, r.previous, 8 * bx, 8 * by, data, best.error);
        best.offer(15, data, 2, e);
    }
    if (best.error != 0) {
        Timer timer{&seconds[BITMAPS]};
        const PickedColours colours = pickColours(B);
        for (int code = 13; code >= 11 && best.error != 0; --code) {
            uint8_t data[4];
            const int32_t e = chooseBitmap(code, S, B, colours, data);
            best.offer(code, data, 4, e);
        }
    }
    if (best.error != 0 && best.error >= ACD_LEVEL) {
        Timer timer{&seconds[PATTERNS]};
        ++patternBlocks;
        int code;
        uint8_t data[4];
        const int32_t e = searchPatterns(S, B, code, data);
        best.offer(code, data, 4, e);
    }
    return best;
}

// Pass 2: code 14 for the worst blocks while the budget lasts. Returns the payload's length.
size_t timedRefinement(Job& job, KFrameReplay& r, std::vector<int32_t>& errors, size_t length,
                       double seconds[STAGES]) {
    const int blocksPerRow = r.w / 8, blocks = int(errors.size());
    const int32_t budget = job.bank + K_FRAME_QUALITY;
    Timer timer{&seconds[REFINEMENT]};
    const auto hasRoom = [&] { return int64_t(length) < budget; };
    const auto refine = [&](const WorstBlock& worst) {
        RgbBlock S, A;
        loadBlock(r.sourcePicture, worst.block % blocksPerRow, worst.block / blocksPerRow, S);
        loadBlock(r.previous, worst.block % blocksPerRow, worst.block / blocksPerRow, A);
        uint8_t refined[20];
        return !refineBlock(*job.state.paletteDistances, refined, S, A, job.palette, worst.error) ||
               replaceBlockCode(r.detailOut, length, blocks, BlockCoding::Detail, worst.block, 14,
                                refined);
    };
    if (!refineWorstBlocks(errors, IMPROVE_LEVEL, hasRoom, refine)) std::abort();
    return length;
}

// The steps of one K frame as encodeKFrame takes them, with the first pass's chain replayed
// candidate by candidate; each step's time goes to its stage. Checks that the replay writes the
// payloads encodeKFrame writes.
void timedKFrame(Job& job, double seconds[STAGES], int64_t& patternBlocks) {
    KFrameReplay r(job);
    const int32_t baseLength = timedBasePicture(job, r, seconds);
    const int blocksPerRow = r.w / 8, blocks = blocksPerRow * (r.h / 8);
    std::vector<int32_t> errors(static_cast<size_t>(blocks));
    BlockCodeWriter writer(r.detailOut.data(), r.detailOut.size());
    for (int k = 0; k < blocks; ++k) {
        const DetailChoice best =
            timedBlockChoice(r, k % blocksPerRow, k / blocksPerRow, seconds, patternBlocks);
        if (!writer.add(best.code, best.data, best.length)) std::abort();
        errors[size_t(k)] = best.error;
    }
    const size_t length = timedRefinement(job, r, errors, writer.length(), seconds);
    Bytes rebuilt = r.source;
    {
        Timer timer{&seconds[RECONSTRUCTION]};
        decodeDetailChunk({r.detailOut.data(), length}, {rebuilt.data(), r.w, r.h}, r.previous,
                          r.enlargedPicture, job.palette);
    }
    // The real thing, for the job to go on with, and the check that the replay matched it.
    job.encode();
    if (std::memcmp(job.previous.data(), rebuilt.data(), rebuilt.size()) != 0 ||
        std::memcmp(job.detailOut.data(), r.detailOut.data(), length) != 0 || baseLength < 0)
        std::abort();
}

void BM_KFrameShares(benchmark::State& st) {
    Job job(int(st.range(0)), int(st.range(1)));
    job.loadNextFrame();
    job.encode();
    double seconds[STAGES] = {};
    int64_t frames = 0, patternBlocks = 0;
    for (auto _ : st) {
        job.loadNextFrame();
        timedKFrame(job, seconds, patternBlocks);
        ++frames;
    }
    double total = 0;
    for (double s : seconds) total += s;
    for (int s = 0; s < STAGES; ++s) {
        st.counters[std::string(STAGE_NAMES[s]) + " %"] = 100.0 * seconds[s] / total;
        st.counters[std::string(STAGE_NAMES[s]) + " ms"] = 1000.0 * seconds[s] / double(frames);
    }
    st.counters["pattern blocks %"] =
        100.0 * double(patternBlocks) / double(frames * (job.w / 8) * (job.h / 8));
}
BENCHMARK(BM_KFrameShares)
    ->Args({96, 64})
    ->Args({320, 256})
    ->Args({640, 480})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// ---- The searches on their own, over the blocks of one 320 x 256 K frame (the third of the
// sequence), each given what the chain gives it: the displaced copy the error after the cheaper
// candidates as its bound, the pattern search only the blocks at or above the ACD Level.

struct SearchInputs {
    std::vector<RgbBlock> S, A, B;
    std::vector<int> left, top;
    std::vector<int32_t> bound;  // error after candidates 1 to 3
    std::vector<int32_t> beforePatterns;
    Bytes previous;
    int w = 320, h = 256;
};

const SearchInputs& searchInputs() {
    static const SearchInputs in = [] {
        SearchInputs in;
        Job job(in.w, in.h);
        for (int t = 0; t < 2; ++t) {
            job.loadNextFrame();
            job.encode();
        }
        job.loadNextFrame();
        const Bytes source = job.current;
        in.previous = job.previous;
        job.encode();
        // The enlarged base, left in the working buffer by the last K frame.
        const ConstRgbPicture enlarged{job.state.workBase.get(), in.w, in.h};
        const ConstRgbPicture previous{in.previous.data(), in.w, in.h};
        for (int by = 0; by < in.h / 8; ++by)
            for (int bx = 0; bx < in.w / 8; ++bx) {
                RgbBlock S, A, B;
                loadBlock({source.data(), in.w, in.h}, bx, by, S);
                loadBlock(previous, bx, by, A);
                loadBlock(enlarged, bx, by, B);
                uint8_t byte;
                const int32_t e =
                    std::min({blockError(S, B), blockError(S, A), searchEdgeSplit(S, A, byte)});
                if (e == 0) continue;
                in.S.push_back(S);
                in.A.push_back(A);
                in.B.push_back(B);
                in.left.push_back(8 * bx);
                in.top.push_back(8 * by);
                in.bound.push_back(e);
                const DetailChoice cheap =
                    chooseDetailCode(S, {B, A, previous, 8 * bx, 8 * by}, INT32_MAX);
                in.beforePatterns.push_back(cheap.error);
            }
        return in;
    }();
    return in;
}

void BM_SearchDisplacedCopy(benchmark::State& st) {
    const SearchInputs& in = searchInputs();
    int64_t blocks = 0;
    for (auto _ : st)
        for (size_t i = 0; i < in.S.size(); ++i) {
            uint8_t data[2];
            benchmark::DoNotOptimize(searchDisplacedCopy(in.S[i], {in.previous.data(), in.w, in.h},
                                                         in.left[i], in.top[i], data, in.bound[i]));
            ++blocks;
        }
    st.counters["us/block"] = benchmark::Counter(
        double(blocks) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SearchDisplacedCopy)->Unit(benchmark::kMillisecond);

void BM_SearchPatterns(benchmark::State& st) {
    const SearchInputs& in = searchInputs();
    int64_t blocks = 0;
    for (auto _ : st)
        for (size_t i = 0; i < in.S.size(); ++i) {
            if (in.beforePatterns[i] < ACD_LEVEL) continue;
            int code;
            uint8_t data[4];
            benchmark::DoNotOptimize(searchPatterns(in.S[i], in.B[i], code, data));
            ++blocks;
        }
    st.counters["us/block"] = benchmark::Counter(
        double(blocks) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SearchPatterns)->Unit(benchmark::kMillisecond);

void BM_SearchEdgeSplit(benchmark::State& st) {
    const SearchInputs& in = searchInputs();
    int64_t blocks = 0;
    for (auto _ : st)
        for (size_t i = 0; i < in.S.size(); ++i) {
            uint8_t byte;
            benchmark::DoNotOptimize(searchEdgeSplit(in.S[i], in.A[i], byte));
            ++blocks;
        }
    st.counters["us/block"] = benchmark::Counter(
        double(blocks) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SearchEdgeSplit)->Unit(benchmark::kMillisecond);

// The block refinement search over the same blocks (reference A, no limit on its result).
void BM_RefineBlock(benchmark::State& st) {
    const SearchInputs& in = searchInputs();
    EncoderState state;
    const uint8_t* palette = sequencePalette(in.w, in.h).data();
    if (!beginFrameEncoding(state, in.w, in.h, palette)) std::abort();
    int64_t blocks = 0;
    for (auto _ : st)
        for (size_t i = 0; i < in.S.size(); ++i) {
            uint8_t result[20];
            benchmark::DoNotOptimize(
                refineBlock(*state.paletteDistances, result, in.S[i], in.A[i], palette, INT32_MAX));
            ++blocks;
        }
    st.counters["us/block"] = benchmark::Counter(
        double(blocks) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefineBlock)->Unit(benchmark::kMillisecond);

// Mapping the source blocks' pixels to the palette: one colour at a time, and all at once.
void BM_NearestPaletteIndex(benchmark::State& st) {
    const SearchInputs& in = searchInputs();
    const uint8_t* palette = sequencePalette(in.w, in.h).data();
    const bool batched = st.range(0) != 0;
    int64_t blocks = 0;
    for (auto _ : st)
        for (const RgbBlock& S : in.S) {
            uint8_t indices[64];
            if (batched) {
                nearestPaletteIndices(palette, S.bytes, 64, indices);
            } else {
                for (int p = 0; p < 64; ++p)
                    indices[p] = uint8_t(nearestPaletteIndex(
                        palette, S.bytes[3 * p], S.bytes[3 * p + 1], S.bytes[3 * p + 2]));
            }
            benchmark::DoNotOptimize(indices);
            ++blocks;
        }
    st.counters["us/block"] = benchmark::Counter(
        double(blocks) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NearestPaletteIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
