/*
 * Sorts a player's side chunks into samples, MPEG segments and MIDI bytes that wait in memory for
 * the page. The decoder's blocks are copied out as soon as they are queued; only their end on the
 * clock, compared with the kernel's tick count, holds back later writes.
 */
#include "web/web_sound.h"

#include <cstring>

#include "web/page_kernel.h"

namespace vyx::web {

bool SampleQueue::openDevice(uint32_t rate, int channels, int bits) {
    if (rate == 0 || channels <= 0 || bits <= 0 || bits % 8 != 0) return false;
    // Bytes per frame: 1 channel of 16 bits gives 2.
    clock_.open(platform::processKernel().tickCount(), rate, uint32_t(channels * bits / 8));
    return true;
}

bool SampleQueue::blockDone(platform::WaveBlock& block) {
    // Once set, the flag settles the answer without the clock.
    if (block.done.load(std::memory_order_acquire)) return true;
    if (clock_.position(platform::processKernel().tickCount()) < block.playEnd) return false;
    block.done.store(true, std::memory_order_release);
    return true;
}

void SampleQueue::pauseDevice() { clock_.pause(platform::processKernel().tickCount()); }

void SampleQueue::resumeDevice() { clock_.resume(platform::processKernel().tickCount()); }

void SampleQueue::queueBlock(platform::WaveBlock& block, bool) {
    block.playEnd =
        clock_.queue(platform::processKernel().tickCount(), uint32_t(block.bytes.size()));
    // Whole samples only: 5 bytes give 2. The resize may move the storage, so a pointer taken from
    // samples before it no longer holds.
    const size_t count = block.bytes.size() / 2;
    const size_t at = samples.size();
    samples.resize(at + count);
    std::memcpy(samples.data() + at, block.bytes.data(), count * 2);  // little-endian, as wasm
}

void SampleQueue::appendMpeg(const uint8_t* bytes, uint32_t length, bool streamStart) {
    if (streamStart || mpeg.empty()) {
        // After the page has emptied the deque mid-stream, the new segment keeps streamStart
        // false, so the decoder carries on.
        mpeg.emplace_back();
        mpeg.back().streamStart = streamStart;
    }
    std::vector<uint8_t>& to = mpeg.back().bytes;
    to.insert(to.end(), bytes, bytes + length);
}

WebSound::WebSound() {
    queue_.open(SOUND_RATE, 1, 16);
    decoder_.setOutput(&queue_);
    // The sink captures this, so the object must stay at its address while the decoder can call
    // it.
    decoder_.setMidiSink(
        [this](const uint8_t* bytes, uint32_t length) { midi_.queue(bytes, length); });
}

bool WebSound::handleChunk(int tag, const uint8_t* payload, uint32_t length, bool noSound,
                           bool noMidi) {
    plugin::SoundSwitches switches;
    switches.noSound = noSound;
    switches.noMidi = noMidi;
    return decoder_.handleChunk(tag, payload, length, switches);
}

}  // namespace vyx::web
