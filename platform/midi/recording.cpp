/*
 * Stores each message and reset as an event stamped with the kernel's tick count, and turns the
 * list into text or a file. Sending runs under the base class's lock, which is private there, so a
 * second mutex guards the events and the open count against the const readers. Reopening adds to
 * the same list; nothing clears it.
 */
#include "platform/midi/recording.h"

#include <fstream>

#include "platform/kernel.h"

namespace vyx::platform {

// If the output is still open, this records one last reset event.
RecordingMidiOutput::~RecordingMidiOutput() { close(); }

std::vector<MidiEvent> RecordingMidiOutput::events() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a caller can walk it while new messages arrive.
    return events_;
}

int RecordingMidiOutput::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

std::optional<uint32_t> RecordingMidiOutput::lastEventTime() const {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    return events_.back().time;
}

bool RecordingMidiOutput::openDevice() {
    std::lock_guard lock(mutex_);
    ++opens_;
    return true;
}

void RecordingMidiOutput::shortMessage(uint32_t message) {
    uint8_t bytes[3];
    const int length = unpackMidiShort(message, bytes);
    // The clock is read before locking, so the kernel is never called with this mutex held.
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    events_.push_back({MidiEvent::Kind::Short, now, {bytes, bytes + length}});
}

void RecordingMidiOutput::longMessage(const uint8_t* bytes, uint32_t length) {
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    events_.push_back({MidiEvent::Kind::Long, now, {bytes, bytes + length}});
}

void RecordingMidiOutput::resetDevice() {
    const uint32_t now = processKernel().tickCount();
    std::lock_guard lock(mutex_);
    events_.push_back({MidiEvent::Kind::Reset, now, {}});
}

std::string midiRecordingText(const RecordingMidiOutput& recording) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (const MidiEvent& e : recording.events()) {
        if (e.kind == MidiEvent::Kind::Reset) {
            text += "reset\t" + std::to_string(e.time) + '\n';
            continue;
        }
        if (e.kind == MidiEvent::Kind::Short) text += "short\t";
        text += std::to_string(e.time) + '\t';
        for (size_t i = 0; i < e.bytes.size(); ++i) {
            if (i > 0) text += ' ';
            // Each half of the byte picks one digit: 0x3C gives 3, then C.
            text += HEX[e.bytes[i] >> 4];
            text += HEX[e.bytes[i] & 15];
        }
        text += '\n';
    }
    return text;
}

bool writeMidiRecording(const RecordingMidiOutput& recording, const std::filesystem::path& folder) {
    const std::string text = midiRecordingText(recording);
    std::ofstream tsv(folder / "midi.tsv", std::ios::binary);
    tsv.write(text.data(), std::streamsize(text.size()));
    // Closing flushes the buffer, so a late write error shows in the state tested next; a file
    // that failed to open also ends as false.
    tsv.close();
    return bool(tsv);
}

}  // namespace vyx::platform
