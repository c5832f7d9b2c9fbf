// The plug-in's music: the MIDI FIFO that the side-chunk handler fills with the bytes of every
// MIDI chunk, and the MIDI thread that plays them on a MIDI output.
//
// The bytes of all MIDI chunks, taken together, are one track of a Standard MIDI File:
//   - everything up to and including the first "MTrk" is passed over (a file's header chunk may
//     come first). The match is made one byte at a time; a byte that breaks a partial match
//     starts the match again with the byte after it (so the "M" of "MMTrk" that follows the first
//     one is lost). The 4 bytes after "MTrk", the track length, are passed over too.
//   - then events, each a delta time and an event. A delta time is a variable-length quantity (7
//     bits a byte, most significant first, bit 7 set in all but the last byte) in units of 1/1500
//     s; the tempo and the file's division are not applied. Events are read as
//       0x80-0xBF, 0xE0-0xEF  status and two data bytes (3 bytes sent)
//       0xC0-0xDF             status and one data byte (2 bytes sent)
//       0xF0-0xFF             status, a type byte, a variable-length count n and n bytes; sent
//                             as status, type, n as one byte and the n bytes, when n <= 100;
//                             with n > 100 the bytes are read and nothing is sent
//       below 0x80            a data byte after the running status (the last status from 0x80 to
//                             0xEF read): the running status, this byte and, unless the running
//                             status is from 0xC0 to 0xDF, one more byte
//     The running status starts at 0 with every thread: a track whose first event is a data byte
//     sends it after a 0 byte, which synthesisers ignore. Data after the track's end is read as
//     more events.
//
// The thread's clock counts units of 2/3 ms: t = now + now / 2 with `now` the process kernel's
// tick count (unsigned 32-bit). The time base starts at t when the output is opened; each event is
// due at the base plus its delta time, the base then moving to that time, so that events whose
// time has passed (music that arrives late) are sent at once and the later ones keep their
// spacing. Every event, whatever its kind, goes to the output as one long message.
//
// The FIFO holds 4,095 bytes (4,096 positions, one kept free). Its writer waits, and the MIDI
// thread waits for bytes and for an event's time, by polling: sleeps of MIDI_POLL_MS on the
// process's kernel. The thread is stopped through a flag that each of these waits tests; it is
// never stopped inside a call to the output.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/kernel.h"
#include "platform/midi/midi_output.h"

namespace vyx::plugin {

inline constexpr uint32_t MIDI_FIFO_POSITIONS = 4096;
inline constexpr uint32_t MIDI_EVENT_BUFFER_BYTES = 108;
inline constexpr uint32_t MIDI_MAX_EVENT_DATA = 100;
inline constexpr uint32_t MIDI_POLL_MS = 1;

// The MIDI clock at the tick count `now`: units of 2/3 ms.
inline uint32_t midiClock(uint32_t now) { return now + now / 2; }

// A circular buffer of bytes for one writer and one reader at a time, without a lock: each side
// moves its own index and publishes it with release ordering after the byte is stored or taken,
// and reads the other's with acquire ordering.
class MidiFifo {
public:
    // Writer: appends one byte; false when the FIFO is full.
    bool put(uint8_t byte);
    // Reader: takes the oldest byte; false when the FIFO is empty.
    bool take(uint8_t& byte);
    // Bytes held now (0 to 4,095).
    uint32_t size() const;

private:
    uint8_t bytes_[MIDI_FIFO_POSITIONS] = {};
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
};

// The process's MIDI output with its FIFO and thread. open/close come from the browser's thread
// (NPP_New and NPP_Destroy), queueBytes from player threads (any number at once: their writes are
// serialised, never while one sleeps).
class MidiPlayer {
public:
    // Plays on `output`, which it owns.
    explicit MidiPlayer(std::unique_ptr<platform::MidiOutput> output);
    // Plays on `output`, which the caller keeps alive while the player lives.
    explicit MidiPlayer(platform::MidiOutput& output);
    // Closes.
    ~MidiPlayer();
    MidiPlayer(const MidiPlayer&) = delete;
    MidiPlayer& operator=(const MidiPlayer&) = delete;

    // openMidiOutput: true when already open. Otherwise opens the output (false when it cannot be
    // opened) and starts the MIDI thread with its time base at the current clock (false, with the
    // output closed again, when no thread can be started).
    bool open();
    // queueMidiBytes: appends the bytes to the FIFO, waiting for room while it is full. The bytes
    // are dropped while the player is closed; when it is closed while the call waits, or
    // `stopped` (when given) turns true, the bytes not yet in the FIFO are dropped: a full FIFO
    // never holds the caller once nothing reads it, nor a player thread that is told to end.
    // Returns true when the call had to wait.
    bool queueBytes(const uint8_t* bytes, uint32_t length,
                    const std::function<bool()>& stopped = {});
    // closeMidiOutput: when open, stops the MIDI thread (through its stop flag; the call polls,
    // MIDI_POLL_MS at a time on the process's kernel, until the thread has ended), then resets
    // and closes the output. The FIFO keeps its bytes: the next open's thread reads them first.
    void close();

    bool isOpen() const { return open_.load(std::memory_order_acquire); }
    // Bytes waiting in the FIFO.
    uint32_t fifoSize() const { return fifo_.size(); }
    platform::MidiOutput& output() { return *output_; }

private:
    // The MIDI thread's body, with the time base it starts from.
    void run(uint32_t base);
    // The thread's reads: wait, polling, until a byte is there or the thread is stopped (false).
    bool take(uint8_t& byte);
    bool takeNumber(uint32_t& value);
    // Reads one event into `event`; its length, 0 for nothing to send. False when stopped.
    bool readEvent(uint8_t* event, uint32_t& length, uint8_t& runningStatus);

    const std::unique_ptr<platform::MidiOutput> owned_;
    platform::MidiOutput* const output_;
    MidiFifo fifo_;
    std::mutex lifecycle_;  // open and close
    std::mutex writers_;    // queueBytes' access to the FIFO's write side
    std::atomic<bool> open_{false};
    std::atomic<bool> stop_{false};
    std::unique_ptr<platform::KernelThread> thread_;
};

}  // namespace vyx::plugin
