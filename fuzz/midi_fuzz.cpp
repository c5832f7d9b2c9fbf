// Feeds arbitrary MIDI chunk bytes through the MIDI FIFO to the MIDI thread, which plays them to a
// recording MIDI output on a virtual kernel.
//
// Input: one byte that picks the step of the virtual clock (1 << (byte % 24) ms, so that delta
// times of any size come due), then the bytes of the MIDI chunks. The driver queues as many bytes
// as the FIFO has room for, moves the time one step on, and repeats, at most 4,096 steps; then it
// closes the player, which must stop its thread wherever it waits. Every message sent must be one
// event as the thread reads it, and the synthesiser back ends' splitting must take it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kernel.h"
#include "platform/midi/recording.h"
#include "plugin/sound/midi_player.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr int MAX_STEPS = 4096;

// Whether `bytes` is one event as the MIDI thread sends it.
bool isEvent(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2) return false;
    const uint8_t status = bytes[0];
    if (status >= 0xF0)
        return bytes[2] <= vyx::plugin::MIDI_MAX_EVENT_DATA && bytes.size() == 3u + bytes[2];
    const bool oneDataByte = status >= 0xC0 && status <= 0xDF;
    return bytes.size() == (oneDataByte ? 2u : 3u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t step = uint32_t(1) << (data[0] % 24);
    vyx::platform::VirtualKernel kernel;
    vyx::platform::setProcessKernel(&kernel);
    auto output = std::make_unique<vyx::platform::RecordingMidiOutput>();
    const vyx::platform::RecordingMidiOutput& recording = *output;
    vyx::plugin::MidiPlayer player(std::move(output));
    check(player.open());
    kernel.waitUntilIdle();

    size_t at = 1;
    for (int i = 0; i < MAX_STEPS && (at < size || player.fifoSize() > 0); ++i) {
        const size_t room = vyx::plugin::MIDI_FIFO_POSITIONS - 1 - player.fifoSize();
        const size_t n = std::min(room, size - at);
        check(!player.queueBytes(data + at, uint32_t(n)));
        at += n;
        kernel.advanceTo(kernel.tickCount() + step);
    }
    player.close();
    check(!player.isOpen());

    for (const auto& event : recording.events()) {
        if (event.kind != vyx::platform::MidiEvent::Kind::Long) continue;
        check(isEvent(event.bytes));
        size_t pieces = 0;
        vyx::platform::splitMidiMessages(
            event.bytes.data(), uint32_t(event.bytes.size()), [&](const uint8_t* m, uint32_t n) {
                check(n >= 1 && n <= event.bytes.size() + 1 && m[0] >= 0x80);
                ++pieces;
            });
        check(pieces <= event.bytes.size());
    }
    return 0;
}
