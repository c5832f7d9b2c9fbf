// The headless run's sound record: a recording wave output writing sound.wav and sound.tsv as it
// goes (as vyxplay --headless --record does), driven by the input through opens, writes of any
// size, waits for a slot, pauses, resumes and closes on a virtual clock, with the record ended at
// some point (later blocks must not reach it). The files must then hold exactly what was queued
// before the end: a WAV file whose sizes match its length and whose samples are the queued bytes
// in order, and one sound.tsv line per event; a record kept in memory and written at the end must
// give the same files byte for byte.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/wave/recording.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// A virtual clock that a sleep moves on at once.
class SteppingKernel final : public vyx::platform::Kernel {
public:
    uint32_t tickCount() override { return now_.load(std::memory_order_acquire); }
    void sleep(uint32_t ms) override {
        now_.fetch_add(ms == 0 ? 1 : ms, std::memory_order_acq_rel);
    }
    std::unique_ptr<vyx::platform::KernelThread> startThread(std::function<void()> body) override {
        return system_.startThread(std::move(body));
    }
    void advance(uint32_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }
    void reset() { now_.store(0, std::memory_order_release); }

private:
    std::atomic<uint32_t> now_{0};
    vyx::platform::SystemKernel system_;
};

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SteppingKernel kernel;
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("wave_record_fuzz." + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "streamed");
        std::filesystem::create_directories(path / "kept");
        return path;
    }();
    vyx::platform::setProcessKernel(&kernel);

    // The same operations once on a record written as it goes, once on one kept in memory and
    // written at the end, each from time 0.
    const auto play = [&](vyx::platform::RecordingWaveOutput& output, bool streamedRecord) {
        kernel.reset();
        std::string error;
        const std::filesystem::path to = folder / (streamedRecord ? "streamed" : "kept");
        if (streamedRecord)
            check(output.recordTo((to / "sound.wav").string(), (to / "sound.tsv").string(), error));
        // The plug-in opens the device once the files are there.
        check(output.open(22050, 1, 16));
        std::vector<uint8_t> block;
        bool ended = false;
        const auto end = [&] {
            if (!streamedRecord) check(writeWaveRecording(output, to));
            check(output.endRecording(error));
            ended = true;
        };
        // Operations: a byte each, some with a following argument byte.
        for (size_t at = 0; at < size;) {
            const uint8_t op = data[at++];
            const uint8_t arg = at < size ? data[at] : 0;
            switch (op % 8) {
                case 0:
                case 1:
                case 2:  // a block of 2 x (arg + 1) bytes, its samples from the input
                    ++at;
                    block.assign(size_t(arg + 1) * 2, 0);
                    for (size_t i = 0; i < block.size(); ++i) block[i] = data[(at + i) % size];
                    // A paused device plays nothing: a full queue would wait for ever.
                    if (!output.isPaused()) output.writeWave(block.data(), uint32_t(block.size()));
                    break;
                case 3:
                    output.pause();
                    break;
                case 4:
                    output.resume();
                    break;
                case 5:
                    ++at;
                    kernel.advance(arg);
                    break;
                case 6:  // closed and opened again at another rate (the header keeps the first)
                    output.close();
                    output.open(arg % 2 ? 11025 : 22050, 1, 16);
                    break;
                case 7:
                    if (!ended) end();
                    break;
            }
        }
        if (!ended) end();
    };
    vyx::platform::RecordingWaveOutput streamed, kept;
    play(streamed, true);
    play(kept, false);
    const std::string wav = readAll(folder / "streamed" / "sound.wav");
    check(wav.size() >= 44);
    const auto le32 = [&](size_t i) {
        return uint32_t(uint8_t(wav[i])) | uint32_t(uint8_t(wav[i + 1])) << 8 |
               uint32_t(uint8_t(wav[i + 2])) << 16 | uint32_t(uint8_t(wav[i + 3])) << 24;
    };
    check(le32(4) == wav.size() - 8 && le32(40) == wav.size() - 44);
    check(wav == readAll(folder / "kept" / "sound.wav"));
    check(readAll(folder / "streamed" / "sound.tsv") == readAll(folder / "kept" / "sound.tsv"));
    check(streamed.blockCount() == kept.blockCount());
    return 0;
}
