/*
 * Simulates a sound device by arithmetic on the kernel's tick count and exports what it was given.
 * Opening restarts the play position at 0, queueing a block fixes its end on that scale, and
 * polling a block compares its end with the current position. Pauses hold the position back, so
 * ends already fixed stay valid. One mutex guards the recorded data and the clock fields.
 */
#include "platform/wave/recording.h"

#include <algorithm>
#include <fstream>

#include "platform/kernel.h"

namespace vyx::platform {

// Closing here, not in a base destructor, lets virtual calls made by close() still reach this
// class's overrides.
RecordingWaveOutput::~RecordingWaveOutput() { close(); }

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
    // Whole-byte samples and at least one channel keep frameBytes_ above 0, as queueBlock divides
    // by it.
    if (rate == 0 || channels <= 0 || bits <= 0 || bits % 8 != 0) return false;
    std::lock_guard lock(mutex_);
    // Rate 0 was refused above, so it can mark "never opened" here.
    if (rate_ == 0) {
        rate_ = rate;
        channels_ = channels;
        bits_ = bits;
    }
    frameBytes_ = channels * bits / 8;
    openTime_ = processKernel().tickCount();
    pausedMs_ = 0;
    paused_ = false;
    queueEnd_ = 0;
    return true;
}

// Unsigned subtraction survives a wrap of the tick count. Opened at 1000, paused at 1300, asked at
// 1500: 500 - 200 = 300 ms, and it stays 300 until the resume.
int64_t RecordingWaveOutput::playPosition(uint32_t now) const {
    uint32_t played = now - openTime_ - pausedMs_;
    if (paused_) played -= now - pauseTime_;
    return int64_t(played) * rate_;
}

void RecordingWaveOutput::queueBlock(WaveBlock& block, bool waited) {
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    const uint32_t size = uint32_t(block.bytes.size());
    // After a gap in the writing the block starts now, not at the old queue end.
    const int64_t start = std::max(playPosition(now), queueEnd_);
    // Frames times 1000, the unit of playPosition: 4410 bytes of 2-byte frames give 2,205,000,
    // reached after 100 ms at 22,050 Hz.
    block.playEnd = start + int64_t(size) * 1000 / frameBytes_;
    queueEnd_ = block.playEnd;
    events_.push_back({WaveEvent::Kind::Block, now, size, waited});
    samples_.insert(samples_.end(), block.bytes.begin(), block.bytes.end());
}

bool RecordingWaveOutput::blockDone(WaveBlock& block) {
    if (block.done.load(std::memory_order_acquire)) return true;
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    if (playPosition(now) < block.playEnd) return false;
    block.done.store(true, std::memory_order_release);
    return true;
}

void RecordingWaveOutput::resetDevice() {}

void RecordingWaveOutput::pauseDevice() {
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    events_.push_back({WaveEvent::Kind::Pause, now, 0, false});
    // A repeated pause is recorded but must not move pauseTime_, or the time already paused would
    // count as played.
    if (paused_) return;
    paused_ = true;
    pauseTime_ = now;
}

void RecordingWaveOutput::resumeDevice() {
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    events_.push_back({WaveEvent::Kind::Resume, now, 0, false});
    if (!paused_) return;
    paused_ = false;
    pausedMs_ += now - pauseTime_;
}

namespace {

// Lowest byte first: 22050 (0x5622) in 2 bytes becomes 22 56 in hexadecimal.
void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

}  // namespace

bool writeWaveRecording(const RecordingWaveOutput& recording, const std::filesystem::path& folder) {
    const std::vector<uint8_t> samples = recording.samples();
    // Without any open the rate is 0, so a fixed format keeps the header valid for an empty
    // recording.
    const uint32_t rate = recording.rate() ? recording.rate() : 22050;
    const int channels = recording.rate() ? recording.channels() : 1;
    const int bits = recording.rate() ? recording.bits() : 16;
    const uint32_t dataSize = uint32_t(samples.size());

    std::string header;
    header += "RIFF";
    // Counts what follows this field: 4 for "WAVE", 24 for the format chunk, 8 for the data
    // chunk's header, then the samples.
    putLe(header, 36 + dataSize, 4);
    header += "WAVEfmt ";
    putLe(header, 16, 4);
    putLe(header, 1, 2);  // PCM
    putLe(header, uint32_t(channels), 2);
    putLe(header, rate, 4);
    putLe(header, rate * uint32_t(channels * bits / 8), 4);
    putLe(header, uint32_t(channels * bits / 8), 2);
    putLe(header, uint32_t(bits), 2);
    header += "data";
    putLe(header, dataSize, 4);
    std::ofstream wav(folder / "sound.wav", std::ios::binary);
    wav.write(header.data(), std::streamsize(header.size()));
    wav.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size()));
    wav.close();

    std::ofstream tsv(folder / "sound.tsv", std::ios::binary);
    for (const WaveEvent& e : recording.events()) {
        switch (e.kind) {
            case WaveEvent::Kind::Block:
                tsv << e.time << '\t' << e.bytes << '\t' << (e.waited ? 1 : 0) << '\n';
                break;
            case WaveEvent::Kind::Pause:
                tsv << "pause\t" << e.time << '\n';
                break;
            case WaveEvent::Kind::Resume:
                tsv << "resume\t" << e.time << '\n';
                break;
        }
    }
    tsv.close();
    // Checked after both closes, since a failed final flush shows only then.
    return bool(wav) && bool(tsv);
}

}  // namespace vyx::platform
