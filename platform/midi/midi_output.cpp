/*
 * Puts one mutex and one open flag in front of every back end, and cuts packed words and byte
 * buffers into MIDI messages. The public calls take the lock, test the flag and only then enter
 * the back end's virtual method. The mutex is not recursive, so an override that called open(),
 * sendShort() or another locking method on the same object would deadlock.
 */
#include "platform/midi/midi_output.h"

#include <vector>

namespace vyx::platform {

namespace {
// The release store and acquire load ensure that a thread which sees the pointer also sees the
// object as it was before installation.
std::atomic<MidiOutput*> installedMidiOutput{nullptr};
}  // namespace

MidiOutput* processMidiOutput() { return installedMidiOutput.load(std::memory_order_acquire); }

void setProcessMidiOutput(MidiOutput* output) {
    installedMidiOutput.store(output, std::memory_order_release);
}

bool MidiOutput::open() {
    std::lock_guard lock(mutex_);
    if (open_.load(std::memory_order_relaxed)) return true;
    const bool opened = openDevice();
    open_.store(opened, std::memory_order_release);
    return opened;
}

void MidiOutput::sendShort(uint32_t message) {
    std::lock_guard lock(mutex_);
    if (open_.load(std::memory_order_relaxed)) shortMessage(message);
}

void MidiOutput::sendLong(const uint8_t* bytes, uint32_t length) {
    std::lock_guard lock(mutex_);
    if (open_.load(std::memory_order_relaxed)) longMessage(bytes, length);
}

void MidiOutput::reset() {
    std::lock_guard lock(mutex_);
    if (open_.load(std::memory_order_relaxed)) resetDevice();
}

void MidiOutput::close() {
    std::lock_guard lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) return;
    // The reset needs a working device, so it comes first; the flag falls before the handles are
    // freed.
    resetDevice();
    open_.store(false, std::memory_order_release);
    closeDevice();
}

int midiShortLength(uint8_t status) {
    if (status < 0x80) return 1;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2) return 3;
    if (status < 0xE0 || status == 0xF1 || status == 0xF3) return 2;
    return 1;
}

int unpackMidiShort(uint32_t message, uint8_t out[3]) {
    const int length = midiShortLength(uint8_t(message));
    // The lowest byte comes out first: 0x00643C90 becomes 90 3C 64.
    for (int i = 0; i < length; ++i) out[i] = uint8_t(message >> (8 * i));
    return length;
}

void splitMidiMessages(const uint8_t* bytes, uint32_t length,
                       const std::function<void(const uint8_t* message, uint32_t length)>& out) {
    if (length == 0 || bytes[0] == 0xFF) return;
    uint32_t i = 0;
    while (i < length) {
        const uint8_t status = bytes[i];
        if (status < 0x80 || status == 0xFF || status == 0xF7) {
            ++i;
            continue;
        }
        if (status == 0xF0) {
            // The message is copied because the closing 0xF7 may be absent from the buffer; the
            // pointer handed on is good only during the callback.
            std::vector<uint8_t> message{status};
            ++i;
            while (i < length && bytes[i] < 0x80) message.push_back(bytes[i++]);
            if (i < length && bytes[i] == 0xF7) ++i;
            message.push_back(0xF7);
            out(message.data(), uint32_t(message.size()));
            continue;
        }
        const uint32_t size = uint32_t(midiShortLength(status));
        uint32_t data = 1;
        while (data < size && i + data < length && bytes[i + data] < 0x80) ++data;
        if (data == size) out(bytes + i, size);
        // Advancing by the bytes actually found keeps the interrupting status byte: in 90 3C 80 3C
        // 40 the note-on is dropped after two bytes and the note-off at 80 is still handed on.
        i += data;
    }
}

}  // namespace vyx::platform
