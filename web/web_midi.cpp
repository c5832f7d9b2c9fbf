/*
 * Turns the queued bytes of a MIDI track into single events, each handed out once the MIDI clock
 * reaches its time. queue() appends to bytes_ and next() consumes from read_, keeping its place in
 * members, so a call that runs out of bytes is resumed by a later one. Bytes are accepted only
 * after open().
 */
#include "web/web_midi.h"

#include <cstring>

namespace vyx::web {

namespace {

constexpr uint8_t TRACK_MARK[4] = {'M', 'T', 'r', 'k'};
constexpr int TRACK_LENGTH_BYTES = 4;

// The first tick at which the MIDI clock has reached `due`.
uint32_t tickOf(uint32_t due, uint32_t now) {
    uint32_t tick = now;
    // t + t / 2 grows by 1 or 2 a tick: start from the estimate and step to the first tick.
    const uint32_t estimate = uint32_t(uint64_t(due) * 2 / 3);
    // For due 100 the estimate is 66, whose clock is 99; one step up gives 67 (67 + 33 = 100).
    if (estimate > tick) tick = estimate;
    while (plugin::midiClock(tick) < due) ++tick;
    while (tick > now && plugin::midiClock(tick - 1) >= due) --tick;
    return tick;
}

}  // namespace

void WebMidi::open(uint32_t now) {
    if (open_) return;
    open_ = true;
    base_ = plugin::midiClock(now);
    bytes_.clear();
    read_ = 0;
}

void WebMidi::close() { open_ = false; }

void WebMidi::queue(const uint8_t* bytes, uint32_t length) {
    if (!open_ || length == 0) return;
    compact();
    bytes_.insert(bytes_.end(), bytes, bytes + length);
}

void WebMidi::compact() {
    // Waiting until at least half is read keeps the bytes moved no more than those dropped.
    // Positions in bytes_ shift here, so none may be held across a call.
    if (read_ > 0 && read_ * 2 >= bytes_.size()) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(read_));
        read_ = 0;
    }
}

bool WebMidi::number(size_t& at, uint32_t& value) const {
    value = 0;
    uint8_t byte;
    do {
        if (at >= bytes_.size()) return false;
        byte = bytes_[at++];
        // Seven bits a byte, highest first: 0x81 0x48 gives 1 * 128 + 72 = 200.
        value = value << 7 | (byte & 0x7F);
    } while (byte & 0x80);
    return true;
}

bool WebMidi::readEvent(size_t& at) {
    const size_t size = bytes_.size();
    if (at >= size) return false;
    const uint8_t b = bytes_[at++];
    if (b >= 0xF0) {
        uint32_t n;
        if (at >= size) return false;
        const uint8_t type = bytes_[at++];
        if (!number(at, n) || size - at < n) return false;
        // Oversized data is passed over whole; length 0 makes next() go on without sending.
        if (n > plugin::MIDI_MAX_EVENT_DATA) {
            eventLength_ = 0;
        } else {
            event_[0] = b;
            event_[1] = type;
            event_[2] = uint8_t(n);
            std::memcpy(event_ + 3, bytes_.data() + at, n);
            eventLength_ = n + 3;
        }
        at += n;
        return true;
    }
    const uint8_t status = b >= 0x80 ? b : runningStatus_;
    const bool oneDataByte = status >= 0xC0 && status <= 0xDF;
    const uint32_t length = oneDataByte ? 2 : 3;
    // Under running status b is itself the first data byte: after 0x90, 0x3C needs one more byte,
    // and 0x3C 0x40 becomes 0x90 0x3C 0x40.
    const uint32_t dataBytes = b >= 0x80 ? length - 1 : length - 2;  // after b
    if (size - at < dataBytes) return false;
    event_[0] = status;
    if (b >= 0x80) {
        std::memcpy(event_ + 1, bytes_.data() + at, dataBytes);
        runningStatus_ = b;
    } else {
        event_[1] = b;
        if (dataBytes) event_[2] = bytes_[at];
    }
    at += dataBytes;
    eventLength_ = length;
    return true;
}

WebMidi::Next WebMidi::next(uint32_t now) {
    if (!open_) return CLOSED;
    // The track's start: everything up to and including "MTrk", then its length.
    while (matched_ < 4) {
        if (read_ >= bytes_.size()) return NEED_BYTES;
        const uint8_t b = bytes_[read_++];
        matched_ = b == TRACK_MARK[matched_] ? matched_ + 1 : 0;
    }
    while (lengthSkipped_ < TRACK_LENGTH_BYTES) {
        if (read_ >= bytes_.size()) return NEED_BYTES;
        ++read_;
        ++lengthSkipped_;
    }
    for (;;) {
        if (!haveDue_) {
            size_t at = read_;
            uint32_t delta;
            if (!number(at, delta)) return NEED_BYTES;
            read_ = at;
            due_ = base_ + delta;
            // Keeps later calls from reading the delta again while its event is not yet due or not
            // whole.
            haveDue_ = true;
        }
        if (plugin::midiClock(now) < due_) {
            until_ = tickOf(due_, now);
            return WAIT;
        }
        // A copy, so that an incomplete event leaves read_ at its first byte for the next try.
        size_t at = read_;
        if (!readEvent(at)) return NEED_BYTES;
        read_ = at;
        base_ = due_;
        haveDue_ = false;
        if (eventLength_ > 0) return SEND;
    }
}

}  // namespace vyx::web
