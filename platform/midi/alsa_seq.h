// The real back end of the MIDI output for external and hardware synthesisers: the ALSA
// sequencer. The open makes a client with one output port and connects it to the port given as
// "CLIENT:PORT" (a client number or name, and a port number, as `aconnect -o` lists them).
// Messages go out at once (direct, unqueued), as the MIDI messages in them (splitMidiMessages): a
// long message that starts with 0xFF (a MIDI file's meta event) is dropped. A reset sends All
// Sound Off and All Notes Off on every channel.
#pragma once

#include <cstdint>
#include <string>

#include "platform/midi/midi_output.h"

struct _snd_seq;
struct snd_midi_event;

namespace vyx::platform {

class AlsaSeqMidiOutput final : public MidiOutput {
public:
    explicit AlsaSeqMidiOutput(std::string port);
    ~AlsaSeqMidiOutput() override;

protected:
    bool openDevice() override;
    void shortMessage(uint32_t message) override;
    void longMessage(const uint8_t* bytes, uint32_t length) override;
    void resetDevice() override;
    void closeDevice() override;

private:
    void play(const uint8_t* message, uint32_t length);

    const std::string port_;
    _snd_seq* seq_ = nullptr;
    snd_midi_event* encoder_ = nullptr;
    int outPort_ = -1;
};

}  // namespace vyx::platform
