// The recording back end of the wave output: it keeps every block written, in queue order, with
// the kernel time it was queued at and whether the write had to wait, and every pause and resume
// with its time. It plays on the process kernel's clock: a block starts at the later of its queue
// time and the end of the block before it, lasts its sample count at the open's rate, and is done
// once the clock has passed its end; paused time does not count. So the 32-slot waits behave as
// with a real device, on a virtual clock as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wave/wav_writer.h"
#include "platform/wave/wave_clock.h"
#include "platform/wave/wave_output.h"

namespace vyx::platform {

struct WaveEvent {
    enum class Kind { Block, Pause, Resume };
    Kind kind = Kind::Block;
    uint32_t time = 0;    // the kernel's tick count
    uint32_t bytes = 0;   // a block's size
    bool waited = false;  // a block's write had to wait for its slot
};

//
// Where the record goes: by default the events and samples are kept in memory (events(),
// samples()). recordTo writes them instead to the files of writeWaveRecording as they happen, and
// keepNothing keeps only their counts, so that memory stays flat however long the sound; after
// endRecording nothing more is kept or written (the device goes on playing).
class RecordingWaveOutput final : public WaveOutput {
public:
    ~RecordingWaveOutput() override;

    // From now on the samples go to the WAV file `wavPath` and the events, as sound.tsv's lines,
    // to `tsvPath` (empty: nowhere) as they come. `maxDataBytes` lowers the WAV file's limit (for
    // tests). False, with `error`, when a file cannot be created.
    bool recordTo(const std::string& wavPath, const std::string& tsvPath, std::string& error,
                  uint64_t maxDataBytes = WAV_MAX_DATA_BYTES);
    // From now on nothing is kept but the counts.
    void keepNothing();
    // Ends the record: the WAV file's sizes are filled in and both files closed. False, with
    // `error`, when a write failed or the sound passed what a WAV file holds (sound.wav then has
    // the samples up to that point).
    bool endRecording(std::string& error);

    // What happened so far, in order, and the bytes of every block in queue order (empty unless
    // kept in memory).
    std::vector<WaveEvent> events() const;
    std::vector<uint8_t> samples() const;
    // The blocks and sample bytes queued while recording, wherever they went.
    uint64_t blockCount() const;
    uint64_t sampleBytes() const;
    // The sample bytes in the WAV file of recordTo, and whether a block did not fit in it.
    uint64_t fileSampleBytes() const;
    bool fileTooLong() const;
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
    enum class Keep { Memory, Files, Nothing, Ended };
    // Keeps one event, and a block's samples, as the record is kept. Locked.
    void keep(const WaveEvent& event, const uint8_t* bytes);

    mutable std::mutex mutex_;
    Keep keep_ = Keep::Memory;
    WavWriter wav_;
    std::FILE* tsv_ = nullptr;
    std::string tsvPath_;
    uint64_t blockCount_ = 0;
    uint64_t sampleBytes_ = 0;
    std::vector<WaveEvent> events_;
    std::vector<uint8_t> samples_;
    uint32_t rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    WaveClock clock_;  // at the first open's rate
};

// Writes a recording kept in memory into `folder` as two files (recordTo writes the same files
// as it goes):
//   sound.wav  every block in queue order, as one PCM WAV file (RIFF, "fmt " with the open's
//              format, 22,050 Hz mono 16-bit for the player, then "data")
//   sound.tsv  one line per event, tab-separated, in the order they happened:
//                  TIME<TAB>BYTES<TAB>WAITED   a block: queue time in ms, its size, 1 when the
//                                              write had to wait for a free slot, else 0
//                  pause<TAB>TIME              the output was paused at TIME ms
//                  resume<TAB>TIME             and resumed
// False when a file cannot be written.
bool writeWaveRecording(const RecordingWaveOutput& recording, const std::filesystem::path& folder);
// One line of sound.tsv.
void writeWaveEvent(std::FILE* file, const WaveEvent& event);

}  // namespace vyx::platform
