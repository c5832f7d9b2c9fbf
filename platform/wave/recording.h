// The recording back end of the wave output: it keeps every block written, in queue order, with
// the kernel time it was queued at and whether the write had to wait, and every pause and resume
// with its time. It plays on the process kernel's clock: a block starts at the later of its queue
// time and the end of the block before it, lasts its sample count at the open's rate, and is done
// once the clock has passed its end; paused time does not count. So the 32-slot waits behave as
// with a real device, on a virtual clock as well.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/wave/wave_output.h"

namespace vyx::platform {

struct WaveEvent {
    enum class Kind { Block, Pause, Resume };
    Kind kind = Kind::Block;
    uint32_t time = 0;    // the kernel's tick count
    uint32_t bytes = 0;   // a block's size
    bool waited = false;  // a block's write had to wait for its slot
};

class RecordingWaveOutput final : public WaveOutput {
public:
    ~RecordingWaveOutput() override;

    // What happened so far, in order, and the bytes of every block in queue order.
    std::vector<WaveEvent> events() const;
    std::vector<uint8_t> samples() const;
    // The format of the first open; zeros before it.
    uint32_t rate() const;
    int channels() const;
    int bits() const;

protected:
    bool openDevice(uint32_t rate, int channels, int bits) override;
    void queueBlock(WaveBlock& block, bool waited) override;
    bool blockDone(WaveBlock& block) override;
    void resetDevice() override;
    void closeDevice() override {}
    void pauseDevice() override;
    void resumeDevice() override;

private:
    // Played time since the open, in 1/rate milliseconds, from the kernel's tick count.
    int64_t playPosition(uint32_t now) const;

    mutable std::mutex mutex_;
    std::vector<WaveEvent> events_;
    std::vector<uint8_t> samples_;
    uint32_t rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    int frameBytes_ = 1;
    uint32_t openTime_ = 0;
    uint32_t pausedMs_ = 0;  // paused time since the open, up to the last resume
    bool paused_ = false;
    uint32_t pauseTime_ = 0;
    int64_t queueEnd_ = 0;  // where the last queued block's sound ends
};

// Writes the recording into `folder` as two files:
//   sound.wav  every block in queue order, as one PCM WAV file (RIFF, "fmt " with the open's
//              format, 22,050 Hz mono 16-bit for the player, then "data")
//   sound.tsv  one line per event, tab-separated, in the order they happened:
//                  TIME<TAB>BYTES<TAB>WAITED   a block: queue time in ms, its size, 1 when the
//                                              write had to wait for a free slot, else 0
//                  pause<TAB>TIME              the output was paused at TIME ms
//                  resume<TAB>TIME             and resumed
// False when a file cannot be written.
bool writeWaveRecording(const RecordingWaveOutput& recording, const std::filesystem::path& folder);

}  // namespace vyx::platform
