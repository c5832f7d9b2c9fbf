// The recording back end of the MIDI output: it keeps every message sent, long and short, exactly
// as it was sent (meta events included), and every reset, each with the process kernel's tick
// count at the time, so that tests and `vyxplay --headless --record` see what a synthesiser would
// have been given and when.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi/midi_output.h"

namespace vyx::platform {

struct MidiEvent {
    enum class Kind { Long, Short, Reset };
    Kind kind = Kind::Long;
    uint32_t time = 0;           // the kernel's tick count
    std::vector<uint8_t> bytes;  // a message's bytes (a short message's by its status)
};

class RecordingMidiOutput final : public MidiOutput {
public:
    ~RecordingMidiOutput() override;

    // What was sent so far, in order.
    std::vector<MidiEvent> events() const;
    // How many times the output was opened.
    int opens() const;
    // The time of the last message or reset; none before the first.
    std::optional<uint32_t> lastEventTime() const;

protected:
    bool openDevice() override;
    void shortMessage(uint32_t message) override;
    void longMessage(const uint8_t* bytes, uint32_t length) override;
    void resetDevice() override;
    void closeDevice() override {}

private:
    mutable std::mutex mutex_;
    std::vector<MidiEvent> events_;
    int opens_ = 0;
};

// The recording as the text of midi.tsv: one line per event, tab-separated, in the order they
// happened:
//     TIME<TAB>BYTES            a long message: the time in ms, then its bytes, each as two
//                               upper-case hexadecimal digits, separated by single spaces
//                               (nothing after the tab for an empty message)
//     short<TAB>TIME<TAB>BYTES  a short message, its bytes (1 to 3 by its status) as above
//     reset<TAB>TIME            the output was reset (every sounding note stopped), as it is
//                               when it closes
// e.g. "1500\t90 3C 64" for a note-on sent at 1.5 s.
std::string midiRecordingText(const RecordingMidiOutput& recording);

// Writes midiRecordingText into `folder`/midi.tsv. False when the file cannot be written.
bool writeMidiRecording(const RecordingMidiOutput& recording, const std::filesystem::path& folder);

}  // namespace vyx::platform
