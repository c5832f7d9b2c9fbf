// Whole compression jobs at the default settings: the built-in sample sequence (vyxframes' scene)
// and, where available, a natural camera sequence (BMP frames in the folder named by the
// environment variable VYX_NATURAL_FRAMES; scripts/bench-jobs.sh prepares it). Reports source
// frames per second and the share of time per stage: reading sources, K-frame encoding, I-frame
// encoding, and the rest (palette, writing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compressor/compression_job.h"
#include "movie/container.h"
#include "samples/bmp_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Attributes the time between observer calls to the stage that was running.
class StageTimer : public vyx::JobObserver {
public:
    // Count is not a stage: it sizes the seconds array and bounds the loop that sums it, so it
    // must stay last.
    enum Stage { Read, KFrame, IFrame, Other, Count };
    void sourceSelected(int32_t) override { switchTo(Read); }
    void showMessage(const std::string&, const std::string&) override {}
    // Answers at once, so a job that meets a problem does not wait for a user.
    vyx::Answer askAbortRetryIgnore(const std::string&, const std::string&) override {
        return vyx::Answer::Abort;
    }
    void setStatus(const std::string&) override {}
    // The switch closes the last open interval; without it the time since the previous switch
    // would be charged to no stage.
    void finished(bool success) override {
        switchTo(Other);
        ok = success;
    }
    // The call does not say which kind of frame comes next, so the choice rests on the tag of the
    // chunk written last.
    void budgetGranted(int32_t) override { switchTo(pendingI_ ? IFrame : KFrame); }
    void chunkWritten(uint8_t tag, int32_t, int64_t bytes) override {
        pendingI_ = tag == vyx::HELD_DETAIL_CHUNK;
        // Overwritten, not summed: the value of the last call stands.
        size = bytes;
        switchTo(Other);
    }
    // Must run before the job: since_ otherwise holds the clock's epoch, and the first switch
    // would charge all the time since then to Other.
    void start() {
        stage_ = Other;
        since_ = Clock::now();
    }

    double seconds[Count] = {};
    bool ok = false;
    int64_t size = 0;

private:
    // One clock reading both ends the old interval and starts the new one, so no time is lost
    // between them. If Read began at 1.0 s and a budget is granted at 1.5 s, Read gains 0.5 s.
    void switchTo(Stage s) {
        const auto now = Clock::now();
        seconds[stage_] += std::chrono::duration<double>(now - since_).count();
        stage_ = s;
        since_ = now;
    }
    Stage stage_ = Other;
    Clock::time_point since_;
    bool pendingI_ = false;
};

// The built-in sample: vyxframes' scene at 2x the movie size (so every frame is resampled), 60
// frames, written once per size.
std::vector<std::string> sampleSequence(int w, int h) {
    const fs::path dir = fs::temp_directory_path() /
                         ("vyx_job_bench_" + std::to_string(w) + "x" + std::to_string(h));
    std::vector<std::string> paths;
    for (int f = 0; f < 60; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%d.bmp", 1000 + f);
        paths.push_back((dir / name).string());
    }
    // Frames are written in order, so the last file stands for the whole set. After a change to
    // the picture formula the folder must be deleted, or the old frames are used again.
    if (!fs::exists(paths.back())) {
        fs::create_directories(dir);
        for (int f = 0; f < 60; ++f)
            vyx::writeBmp(paths[f], 2 * w, 2 * h, [&](int x, int y) {
                // Gradient sky, brick texture, a moving ball: cheap to make, busy enough to code.
                const int cx = (f * 6 + w / 2) % (2 * w), cy = h;
                // The centre moves 6 source pixels a frame and wraps at the right edge: with w =
                // 96 it starts at 48 and reaches 0 at frame 24.
                const int dx = x - cx, dy = y - cy;
                if (dx * dx + dy * dy < (h / 3) * (h / 3))
                    return vyx::Rgb{240, uint8_t(180 + dy % 40), 40};
                if (y < h)
                    return vyx::Rgb{uint8_t(90 + y * 60 / h), uint8_t(140 + y * 50 / h), 230};
                // Joints fall on each eighth row and each sixteenth column, offset by 8 in
                // alternate courses; adding f slides the columns one pixel left per frame.
                const bool mortar = y % 8 == 0 || (x + (y / 8 % 2) * 8 + f) % 16 == 0;
                return mortar ? vyx::Rgb{180, 175, 165}
                              : vyx::Rgb{uint8_t(150 + (x * 7 % 40)), 80, 60};
            });
    }
    return paths;
}

std::vector<std::string> naturalSequence() {
    std::vector<std::string> paths;
    const char* dir = std::getenv("VYX_NATURAL_FRAMES");
    if (!dir || !fs::is_directory(dir)) return paths;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".bmp") paths.push_back(e.path().string());
    // Directory order is unspecified. The sort compares text, so frame numbers need equal width:
    // "10" would come before "9".
    std::sort(paths.begin(), paths.end());
    return paths;
}

void runJob(benchmark::State& state, const std::vector<std::string>& sources, int w, int h) {
    if (sources.empty()) {
        state.SkipWithError("no frames (set VYX_NATURAL_FRAMES, see scripts/bench-jobs.sh)");
        return;
    }
    vyx::JobSettings settings;
    // The settings hold each side as an index in steps of 32: 96 gives 2, 256 gives 7, 640 gives
    // 19.
    settings.widthIndex = w / 32 - 1;
    settings.heightIndex = h / 32 - 1;
    const std::string out = (fs::temp_directory_path() / "vyx_job_bench.vyx").string();
    StageTimer total;
    int64_t frames = 0;
    for (auto _ : state) {
        // A fresh timer per job keeps ok and pendingI_ from carrying over; its seconds are then
        // added to the total.
        StageTimer timer;
        timer.start();
        vyx::runCompressionJob(settings, sources, out, timer);
        if (!timer.ok) {
            state.SkipWithError("job failed");
            return;
        }
        for (int s = 0; s < StageTimer::Count; ++s) total.seconds[s] += timer.seconds[s];
        total.size = timer.size;
        frames += int64_t(sources.size());
    }
    // The shares are of the time between start and the last switch, not of the benchmark's own
    // measurement.
    double all = 0;
    for (double s : total.seconds) all += s;
    state.counters["source_frames/s"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["read%"] = 100 * total.seconds[StageTimer::Read] / all;
    state.counters["kframe%"] = 100 * total.seconds[StageTimer::KFrame] / all;
    state.counters["iframe%"] = 100 * total.seconds[StageTimer::IFrame] / all;
    state.counters["other%"] = 100 * total.seconds[StageTimer::Other] / all;
    state.counters["movie_bytes"] = double(total.size);
}

void BM_SampleJob(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    // The frames are prepared before the timed loop begins, so writing them does not count.
    runJob(state, sampleSequence(w, h), w, h);
}
BENCHMARK(BM_SampleJob)
    ->Args({96, 64})
    ->Args({320, 256})
    ->Args({640, 480})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_NaturalJob(benchmark::State& state) {
    // The arguments set just the movie size; the source frames are the same for each size.
    runJob(state, naturalSequence(), int(state.range(0)), int(state.range(1)));
}
BENCHMARK(BM_NaturalJob)
    ->Args({96, 64})
    ->Args({320, 256})
    ->Args({640, 480})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
