// The MIDI output layer: a device that takes short messages (one channel or system message packed
// into a 32-bit word) and long messages (a buffer of bytes, sent as given), and that can be reset
// (every sounding note stops).
//
// Back ends: platform/midi/fluidsynth.h (a software synthesiser with a General MIDI sound font,
// playing through its own audio driver), platform/midi/alsa_seq.h (the ALSA sequencer, to an
// external synthesiser's port) and platform/midi/recording.h (every message kept with its time).
// The synthesiser back ends hand the bytes of a long message on as the MIDI messages in them
// (splitMidiMessages); a long message that starts with 0xFF is a meta event of a MIDI file, not a
// System Reset, and they drop it. Every call may come from any thread: the device state is
// guarded by a mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vyx::platform {

class MidiOutput {
public:
    // A back end's destructor closes the device (close()) before its own members go.
    virtual ~MidiOutput() = default;

    // Opens the device. True when it is open, also when it was open already.
    bool open();
    // A short message: the status byte in bits 0-7, the first data byte in bits 8-15 and the
    // second in bits 16-23; how many of them count follows from the status (midiShortLength).
    // Nothing while closed.
    void sendShort(uint32_t message);
    // A long message: `length` bytes sent as one message. Nothing while closed.
    void sendLong(const uint8_t* bytes, uint32_t length);
    // Every sounding note stops. Nothing while closed.
    void reset();
    // Resets the device and closes it. Nothing when closed.
    void close();
    bool isOpen() const { return open_.load(std::memory_order_acquire); }

protected:
    // The back end's device, called with the device state locked.
    virtual bool openDevice() = 0;
    virtual void shortMessage(uint32_t message) = 0;
    virtual void longMessage(const uint8_t* bytes, uint32_t length) = 0;
    virtual void resetDevice() = 0;
    virtual void closeDevice() = 0;

private:
    std::mutex mutex_;
    std::atomic<bool> open_{false};
};

// The MIDI output the host installed for the process (as with the wave output: a headless host
// records the music on its virtual clock); null when it installed none.
MidiOutput* processMidiOutput();
// Installs `output` for the whole process (null: none), before the plug-in opens it; the caller
// keeps it alive while the plug-in may use it.
void setProcessMidiOutput(MidiOutput* output);

// How many bytes a message with this status byte takes: 3 for 0x80-0xBF, 0xE0-0xEF and 0xF2; 2
// for 0xC0-0xDF, 0xF1 and 0xF3; 1 for every other byte.
int midiShortLength(uint8_t status);

// The bytes of a short message: midiShortLength(status) of them into `out`; returns the count.
int unpackMidiShort(uint32_t message, uint8_t out[3]);

// Hands on the MIDI messages in a buffer, one at a time, each as a status byte with its data
// bytes: channel messages (0x80-0xEF) with all their data bytes present, system-exclusive
// messages (0xF0, then the data bytes up to the next byte from 0x80 up, ending with 0xF7 whether
// or not the buffer had one there) and system messages 0xF1-0xFE with their data bytes. Data
// bytes without a status byte before them, messages cut short by another status byte or by the
// buffer's end, and 0xFF are passed over. A buffer that starts with 0xFF is a meta event of a
// MIDI file: nothing in it is handed on.
void splitMidiMessages(const uint8_t* bytes, uint32_t length,
                       const std::function<void(const uint8_t* message, uint32_t length)>& out);

}  // namespace vyx::platform
