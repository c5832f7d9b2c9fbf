// The web player's music: the MIDI chunks' bytes, read by the rules of the plug-in's MIDI thread
// (plugin/sound/midi_player.h) on the player's clock, without a thread. The page asks for the next
// event and is told to send it now, to come back at a tick, or to wait for more bytes; it then
// sets a timer (no polling).
//
// The bytes wait in a buffer without a bound (the plug-in's FIFO of 4,095 bytes holds the player
// up while it is full; here nothing waits). A unit of the track is read only once it is whole:
// the delta time, then its event; the event is due when the MIDI clock (units of 2/3 ms, the
// player's tick count t as t + t / 2) reaches the time base plus the delta, the base then moving
// to that time, so that music that arrives late is sent at once and later events keep their
// spacing. The time base is the clock when the output was opened.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/sound/midi_player.h"

namespace vyx::web {

class WebMidi {
public:
    enum Next : int32_t {
        NEED_BYTES = 0,  // nothing to send until more bytes arrive
        SEND = 1,        // send event() now
        WAIT = 2,        // come back at tick until()
        CLOSED = 3,      // not open: the bytes are dropped
    };

    // Opens the output at tick `now`: the time base is the MIDI clock then. Bytes queued before
    // are dropped, as by a closed output.
    void open(uint32_t now);
    void close();
    bool isOpen() const { return open_; }
    void queue(const uint8_t* bytes, uint32_t length);
    // What to do at tick `now`; with SEND the event is at event(), eventLength() bytes.
    Next next(uint32_t now);
    const uint8_t* event() const { return event_; }
    uint32_t eventLength() const { return eventLength_; }
    uint32_t until() const { return until_; }
    // Bytes waiting to be read.
    uint32_t waiting() const { return uint32_t(bytes_.size() - read_); }

private:
    // Reads a variable-length number from `at`; false when its bytes are not all there.
    bool number(size_t& at, uint32_t& value) const;
    // Reads the event at `at` into event_ (eventLength_ 0 for nothing to send); false when its
    // bytes are not all there. The running status changes only once the event is whole.
    bool readEvent(size_t& at);
    void compact();

    bool open_ = false;
    std::vector<uint8_t> bytes_;
    size_t read_ = 0;
    int matched_ = 0;        // bytes of "MTrk" matched so far
    int lengthSkipped_ = 0;  // bytes of the track length passed over
    uint32_t base_ = 0;
    bool haveDue_ = false;  // a delta time has been read and its event not yet
    uint32_t due_ = 0;
    uint8_t runningStatus_ = 0;
    uint8_t event_[plugin::MIDI_EVENT_BUFFER_BYTES] = {};
    uint32_t eventLength_ = 0;
    uint32_t until_ = 0;
};

}  // namespace vyx::web
