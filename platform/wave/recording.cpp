/*
 * Records what a wave output is asked to play, and times the blocks with a WaveClock instead of
 * sound hardware. The base class calls the device hooks with its own mutex held. Those that touch
 * the record or the clock then lock a second mutex, which the public getters and mode calls also
 * take, so the record can be read while another thread writes. Blocks, pauses and resumes all pass
 * through keep(), where the current mode decides between memory, files and nothing.
 */
#include "platform/wave/recording.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/kernel.h"

namespace vyx::platform {

RecordingWaveOutput::~RecordingWaveOutput() {
    // close() has to run here because it calls virtual hooks, and this class's overrides are gone
    // once the base destructor runs.
    close();
    if (tsv_) std::fclose(tsv_);
}

bool RecordingWaveOutput::recordTo(const std::string& wavPath, const std::string& tsvPath,
                                   std::string& error, uint64_t maxDataBytes) {
    std::lock_guard lock(mutex_);
    const bool known = rate_ != 0;
    // Before the first device open the format is unknown, so the header starts with 22050 Hz,
    // mono, 16 bits; endRecording() replaces it with the real one.
    if (!wav_.open(wavPath, known ? rate_ : 22050, known ? channels_ : 1, known ? bits_ : 16, error,
                   maxDataBytes))
        return false;
    if (!tsvPath.empty()) {
        tsvPath_ = tsvPath;
        tsv_ = std::fopen(tsvPath_.c_str(), "wb");
        if (!tsv_) {
            error = "cannot create " + tsvPath_ + ": " + std::strerror(errno);
            return false;
        }
    }
    // The mode changes only after the files have opened, so a failed call leaves the previous way
    // of keeping in force.
    keep_ = Keep::Files;
    return true;
}

void RecordingWaveOutput::keepNothing() {
    std::lock_guard lock(mutex_);
    keep_ = Keep::Nothing;
    events_.clear();
    samples_.clear();
}

bool RecordingWaveOutput::endRecording(std::string& error) {
    std::lock_guard lock(mutex_);
    const bool files = keep_ == Keep::Files;
    // Ended is set first, so a second call finds no file mode and returns true without touching
    // the files.
    keep_ = Keep::Ended;
    if (!files) return true;
    if (rate_) wav_.setFormat(rate_, channels_, bits_);
    bool ok = wav_.finish(error);
    if (tsv_) {
        const bool tsvFailed = std::ferror(tsv_) != 0;
        // fclose() flushes buffered lines and can fail by itself, so it comes first in the test
        // and runs whatever happened before. An error from the WAV file is not overwritten.
        if ((std::fclose(tsv_) != 0 || tsvFailed) && ok) {
            error = "cannot write " + tsvPath_;
            ok = false;
        }
        tsv_ = nullptr;
    }
    return ok;
}

void RecordingWaveOutput::keep(const WaveEvent& e, const uint8_t* bytes) {
    // The counts grow in every mode but Ended, so they stay right when the samples themselves are
    // dropped.
    if (e.kind == WaveEvent::Kind::Block && keep_ != Keep::Ended) {
        ++blockCount_;
        sampleBytes_ += e.bytes;
    }
    switch (keep_) {
        case Keep::Memory:
            events_.push_back(e);
            if (bytes) samples_.insert(samples_.end(), bytes, bytes + e.bytes);
            break;
        case Keep::Files:
            if (tsv_) writeWaveEvent(tsv_, e);
            // The result can be ignored here: the writer remembers a failure or an overrun, and
            // finish() reports it.
            if (bytes) wav_.append(bytes, e.bytes);
            break;
        case Keep::Nothing:
        case Keep::Ended:
            break;
    }
}

uint64_t RecordingWaveOutput::blockCount() const {
    std::lock_guard lock(mutex_);
    return blockCount_;
}

uint64_t RecordingWaveOutput::fileSampleBytes() const {
    std::lock_guard lock(mutex_);
    return wav_.dataBytes();
}

bool RecordingWaveOutput::fileTooLong() const {
    std::lock_guard lock(mutex_);
    return wav_.tooLong();
}

uint64_t RecordingWaveOutput::sampleBytes() const {
    std::lock_guard lock(mutex_);
    return sampleBytes_;
}

std::vector<WaveEvent> RecordingWaveOutput::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<uint8_t> RecordingWaveOutput::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

uint32_t RecordingWaveOutput::rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

int RecordingWaveOutput::channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
}

int RecordingWaveOutput::bits() const {
    std::lock_guard lock(mutex_);
    return bits_;
}

bool RecordingWaveOutput::openDevice(uint32_t rate, int channels, int bits) {
    // Whole bytes per sample keep the frame size exact: 2 channels of 16 bits give 4 bytes.
    if (rate == 0 || channels <= 0 || bits <= 0 || bits % 8 != 0) return false;
    std::lock_guard lock(mutex_);
    // Only the first open sets the recorded format; the clock restarts from 0 at every open.
    if (rate_ == 0) {
        rate_ = rate;
        channels_ = channels;
        bits_ = bits;
    }
    clock_.open(processKernel().tickCount(), rate_, uint32_t(channels * bits / 8));
    return true;
}

void RecordingWaveOutput::queueBlock(WaveBlock& block, bool waited) {
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    const uint32_t size = uint32_t(block.bytes.size());
    // playEnd is in frames times 1000. At 22050 Hz with 2-byte frames, 4410 bytes add 2,205,000
    // units, and the position gains 22050 per ms, so the block lasts 100 ms.
    block.playEnd = clock_.queue(now, size);
    keep({WaveEvent::Kind::Block, now, size, waited}, block.bytes.data());
}

bool RecordingWaveOutput::blockDone(WaveBlock& block) {
    if (block.done.load(std::memory_order_acquire)) return true;
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    // The position stands still during a pause, so no block finishes then. Once reached, the end
    // is latched in the done flag and the clock is not asked again.
    if (clock_.position(now) < block.playEnd) return false;
    block.done.store(true, std::memory_order_release);
    return true;
}

// Nothing to stop: the clock holds no pointers to blocks, and the next open resets it.
void RecordingWaveOutput::resetDevice() {}

void RecordingWaveOutput::pauseDevice() {
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    keep({WaveEvent::Kind::Pause, now, 0, false}, nullptr);
    clock_.pause(now);
}

void RecordingWaveOutput::resumeDevice() {
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    keep({WaveEvent::Kind::Resume, now, 0, false}, nullptr);
    clock_.resume(now);
}

void writeWaveEvent(std::FILE* file, const WaveEvent& e) {
    switch (e.kind) {
        case WaveEvent::Kind::Block:
            std::fprintf(file, "%" PRIu32 "\t%" PRIu32 "\t%d\n", e.time, e.bytes, e.waited ? 1 : 0);
            break;
        case WaveEvent::Kind::Pause:
            std::fprintf(file, "pause\t%" PRIu32 "\n", e.time);
            break;
        case WaveEvent::Kind::Resume:
            std::fprintf(file, "resume\t%" PRIu32 "\n", e.time);
            break;
    }
}

bool writeWaveRecording(const RecordingWaveOutput& recording, const std::filesystem::path& folder) {
    // Each getter locks separately, so samples and events match only if nothing is being queued
    // meanwhile.
    const std::vector<uint8_t> samples = recording.samples();
    const uint32_t rate = recording.rate() ? recording.rate() : 22050;
    const int channels = recording.rate() ? recording.channels() : 1;
    const int bits = recording.rate() ? recording.bits() : 16;
    WavWriter wav;
    std::string error;
    if (!wav.open((folder / "sound.wav").string(), rate, channels, bits, error)) return false;
    wav.append(samples.data(), samples.size());
    // A failed WAV file does not stop the event file from being written; ok carries the failure to
    // the end.
    bool ok = wav.finish(error);

    std::FILE* tsv = std::fopen((folder / "sound.tsv").c_str(), "wb");
    if (!tsv) return false;
    for (const WaveEvent& e : recording.events()) writeWaveEvent(tsv, e);
    const bool failed = std::ferror(tsv) != 0;
    if (std::fclose(tsv) != 0 || failed) ok = false;
    return ok;
}

}  // namespace vyx::platform
