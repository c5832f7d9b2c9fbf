/*
 * Moves MIDI bytes from player threads to the output through one FIFO. queueBytes puts them in; on
 * the MIDI thread, run pulls them out through take, takeNumber and readEvent, waits for each
 * event's time and sends it. The flag open_ governs the writers and stop_ the thread, so open and
 * close must change them in a fixed order around the thread's life.
 */
#include "plugin/sound/midi_player.h"

#include <utility>

namespace vyx::plugin {

namespace {

constexpr uint8_t TRACK_MARK[4] = {'M', 'T', 'r', 'k'};
constexpr int TRACK_LENGTH_BYTES = 4;

}  // namespace

bool MidiFifo::put(uint8_t byte) {
    const uint32_t w = write_.load(std::memory_order_relaxed);
    const uint32_t next = (w + 1) % MIDI_FIFO_POSITIONS;
    // Equal indexes mean empty, so the write index must not catch up with the read index: the byte
    // is refused while one position is still free.
    if (next == read_.load(std::memory_order_acquire)) return false;
    bytes_[w] = byte;
    write_.store(next, std::memory_order_release);
    return true;
}

bool MidiFifo::take(uint8_t& byte) {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return false;
    byte = bytes_[r];
    read_.store((r + 1) % MIDI_FIFO_POSITIONS, std::memory_order_release);
    return true;
}

uint32_t MidiFifo::size() const {
    const uint32_t w = write_.load(std::memory_order_acquire);
    const uint32_t r = read_.load(std::memory_order_acquire);
    // Adding the size first keeps the unsigned difference from going below zero after a wrap: w =
    // 2 and r = 4090 give 8.
    return (w + MIDI_FIFO_POSITIONS - r) % MIDI_FIFO_POSITIONS;
}

MidiPlayer::MidiPlayer(std::unique_ptr<platform::MidiOutput> output)
    : owned_(std::move(output)), output_(owned_.get()) {}

MidiPlayer::MidiPlayer(platform::MidiOutput& output) : output_(&output) {}

MidiPlayer::~MidiPlayer() { close(); }

bool MidiPlayer::open() {
    std::lock_guard lock(lifecycle_);
    if (open_.load(std::memory_order_relaxed)) return true;
    if (!output_->open()) return false;
    // close leaves the flag set; unless it is cleared before the thread starts, the new thread
    // would end at its first take.
    stop_.store(false, std::memory_order_release);
    platform::Kernel& kernel = platform::processKernel();
    // Read before the thread starts, so a slow thread start does not delay the first event's due
    // time.
    const uint32_t base = midiClock(kernel.tickCount());
    thread_ = kernel.startThread([this, base] { run(base); });
    if (!thread_) {
        output_->close();
        return false;
    }
    open_.store(true, std::memory_order_release);
    return true;
}

bool MidiPlayer::queueBytes(const uint8_t* bytes, uint32_t length,
                            const std::function<bool()>& stopped) {
    bool waited = false;
    uint32_t done = 0;
    while (done < length) {
        if (!open_.load(std::memory_order_acquire)) return waited;
        if (stopped && stopped()) return waited;
        {
            // The lock makes several callers act as the one writer the FIFO allows. It is released
            // before the sleep below, so a waiting caller does not block the others.
            std::lock_guard lock(writers_);
            while (done < length && fifo_.put(bytes[done])) ++done;
        }
        if (done < length) {
            platform::processKernel().sleep(MIDI_POLL_MS);
            waited = true;
        }
    }
    return waited;
}

void MidiPlayer::close() {
    std::lock_guard lock(lifecycle_);
    if (!open_.load(std::memory_order_relaxed)) return;
    // Cleared before the thread is stopped, so that writers waiting for room give up instead of
    // waiting on a FIFO that is no longer read.
    open_.store(false, std::memory_order_release);
    stop_.store(true, std::memory_order_release);
    while (!thread_->finished()) platform::processKernel().sleep(MIDI_POLL_MS);
    thread_->join();
    thread_.reset();
    output_->close();
}

bool MidiPlayer::take(uint8_t& byte) {
    for (;;) {
        // Tested before the FIFO, so a stop takes effect even while bytes are still queued.
        if (stop_.load(std::memory_order_acquire)) return false;
        if (fifo_.take(byte)) return true;
        platform::processKernel().sleep(MIDI_POLL_MS);
    }
}

bool MidiPlayer::takeNumber(uint32_t& value) {
    value = 0;
    uint8_t byte;
    do {
        if (!take(byte)) return false;
        // Seven bits are added per byte: 0x81 0x48 gives 1 x 128 + 72 = 200. The number of bytes
        // is not limited; bits shifted past the 32nd are lost.
        value = value << 7 | (byte & 0x7F);
    } while (byte & 0x80);
    return true;
}

bool MidiPlayer::readEvent(uint8_t* event, uint32_t& length, uint8_t& runningStatus) {
    uint8_t b;
    if (!take(b)) return false;
    event[0] = b;
    if (b >= 0xF0) {
        uint32_t n;
        if (!take(event[1]) || !takeNumber(n)) return false;
        // Oversized data is still read to its end, since the next delta time starts right after
        // it. At most 100 bytes are stored, so the event takes up to 103 of the buffer's 108 bytes
        // and the count fits in one byte.
        if (n > MIDI_MAX_EVENT_DATA) {
            for (uint8_t skipped; n > 0; --n)
                if (!take(skipped)) return false;
            length = 0;
            return true;
        }
        event[2] = uint8_t(n);
        for (uint32_t i = 0; i < n; ++i)
            if (!take(event[3 + i])) return false;
        length = n + 3;
        return true;
    }
    if (b >= 0x80) {
        runningStatus = b;
        const bool oneDataByte = b >= 0xC0 && b <= 0xDF;
        length = oneDataByte ? 2 : 3;
        for (uint32_t i = 1; i < length; ++i)
            if (!take(event[i])) return false;
        return true;
    }
    // The byte already read is the first data byte, so it moves to position 1 and at most one more
    // is taken.
    event[0] = runningStatus;
    event[1] = b;
    const bool oneDataByte = runningStatus >= 0xC0 && runningStatus <= 0xDF;
    length = oneDataByte ? 2 : 3;
    return oneDataByte || take(event[2]);
}

void MidiPlayer::run(uint32_t base) {
    platform::Kernel& kernel = platform::processKernel();
    uint8_t b;
    for (int matched = 0; matched < 4;) {
        if (!take(b)) return;
        matched = b == TRACK_MARK[matched] ? matched + 1 : 0;
    }
    for (int i = 0; i < TRACK_LENGTH_BYTES; ++i)
        if (!take(b)) return;

    uint8_t runningStatus = 0;
    uint8_t event[MIDI_EVENT_BUFFER_BYTES];
    for (;;) {
        uint32_t delta;
        if (!takeNumber(delta)) return;
        // At tick 1000 the clock is 1500; a delta of 750 makes the event due at 2250, which is
        // tick 1500.
        const uint32_t due = base + delta;
        while (midiClock(kernel.tickCount()) < due) {
            if (stop_.load(std::memory_order_acquire)) return;
            kernel.sleep(MIDI_POLL_MS);
        }
        // Moved even when the event turns out to have nothing to send, so skipped events still
        // count towards the timing of later ones.
        base = due;
        uint32_t length = 0;
        if (!readEvent(event, length, runningStatus)) return;
        if (length > 0) output_->sendLong(event, length);
    }
}

}  // namespace vyx::plugin
