#include "soundtrack/midi_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vyx::soundtrack {

namespace {

constexpr uint32_t DEFAULT_TEMPO = 500000;   // microseconds a quarter note: 120 beats a minute
constexpr uint32_t MAX_NUMBER = 0x0FFFFFFF;  // the most a 4-byte variable-length quantity holds
constexpr uint8_t TRACK_MARK[4] = {'M', 'T', 'r', 'k'};
// readPlayedMidi() leaves out events with more data than this, though their time still counts.
constexpr uint32_t PLAYER_MAX_EVENT_DATA = 100;

// Takes at most 4 bytes; 0x01 0xE0 gives 480.
uint32_t bigEndian(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
    return value;
}

// Splits the value into 7-bit groups, lowest first, then writes them highest first with the top
// bit set on all but the last: 200 becomes 0x81 0x48. The first loop runs at least once, so 0 is
// written as one zero byte. Five groups hold any 32-bit value.
void putNumber(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value);
    while (n > 1) out.push_back(uint8_t(0x80 | groups[--n]));
    out.push_back(groups[0]);
}

void putBigEndian(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

// An event of one track before the tempo map is applied.
struct TickEvent {
    // Counted from the start of the track, not from the previous event, so tracks can be merged by
    // sorting.
    uint64_t tick;
    MidiEvent event;
};

// Kept apart from the events because a tempo set in one track applies to all of them.
struct TempoChange {
    uint64_t tick;
    uint32_t microsPerQuarter;
};

// Reads the events of one track chunk's `size` bytes.
class TrackReader {
public:
    // The song's counters and both lists are shared by the readers of all tracks; each reader
    // appends to them.
    TrackReader(const uint8_t* data, size_t size, int track, MidiSong& song,
                std::vector<TickEvent>& events, std::vector<TempoChange>& tempos)
        : data_(data), size_(size), track_(track), song_(song), events_(events), tempos_(tempos) {}

    // Adds up the delta times, also those of events it drops, so that later events keep their
    // place. An error stops the reading and leaves the events found so far in the lists.
    bool read(std::string& error) {
        uint64_t tick = 0;
        uint8_t running = 0;
        while (at_ < size_) {
            const size_t eventStart = at_;
            uint32_t delta = 0;
            if (!number(delta, error)) return false;
            tick += delta;
            if (at_ >= size_) return truncated(eventStart, error);
            // A byte below 0x80 is the first data byte of a message that repeats the last channel
            // status. It is not consumed here, so the code below reads it as data.
            uint8_t status = data_[at_];
            if (status < 0x80) {
                // 0 means that no channel message has come yet.
                if (running == 0) return fail(eventStart, "a data byte without a status", error);
                status = running;
            } else {
                ++at_;
            }
            if (status < 0xF0) {
                // Messages 0xC0 to 0xDF (program change and channel pressure) carry one data byte,
                // the other channel messages two.
                const size_t n = status >= 0xC0 && status <= 0xDF ? 1 : 2;
                if (size_ - at_ < n) return truncated(eventStart, error);
                TickEvent e{tick, {}};
                e.event.bytes[0] = status;
                e.event.size = uint8_t(n + 1);
                for (size_t i = 0; i < n; ++i) {
                    if (data_[at_ + i] >= 0x80)
                        return fail(eventStart, "a data byte with its top bit set", error);
                    e.event.bytes[1 + i] = data_[at_ + i];
                }
                at_ += n;
                // Only channel messages set this; system exclusive and meta events leave it
                // unchanged.
                running = status;
                events_.push_back(e);
            } else if (status == 0xF0 || status == 0xF7) {
                uint32_t length = 0;
                if (!number(length, error)) return false;
                // Compared by subtraction, as at_ + length could wrap where size_t has 32 bits.
                if (size_ - at_ < length) return truncated(eventStart, error);
                at_ += length;
                ++song_.sysexDropped;
            } else if (status == 0xFF) {
                if (at_ >= size_) return truncated(eventStart, error);
                const uint8_t type = data_[at_++];
                uint32_t length = 0;
                if (!number(length, error)) return false;
                if (size_ - at_ < length) return truncated(eventStart, error);
                const uint8_t* payload = data_ + at_;
                at_ += length;
                if (type == 0x2F) return true;  // end of track: the rest of the chunk is unused
                if (type == 0x51) {
                    // Bytes after the third are ignored. 0x07 0xA1 0x20 is 500000, the default
                    // tempo.
                    if (length < 3) return fail(eventStart, "a tempo shorter than 3 bytes", error);
                    const uint32_t tempo = bigEndian(payload, 3);
                    if (tempo == 0) return fail(eventStart, "a tempo of 0", error);
                    tempos_.push_back({tick, tempo});
                    ++song_.tempoChanges;
                } else {
                    ++song_.metaDropped;
                }
            } else {
                // Reached by 0xF1 to 0xF6 and 0xF8 to 0xFE, which have no place in a file.
                char text[40];
                std::snprintf(text, sizeof text, "the status byte 0x%02X", status);
                return fail(eventStart, text, error);
            }
        }
        return true;  // no end-of-track event: the chunk's end ends the track
    }

private:
    // Tracks are counted from 1 in messages; the byte offset is relative to the track's data,
    // after the chunk's mark and length.
    bool fail(size_t at, const std::string& what, std::string& error) const {
        error =
            "track " + std::to_string(track_ + 1) + ", byte " + std::to_string(at) + ": " + what;
        return false;
    }
    bool truncated(size_t at, std::string& error) const {
        return fail(at, "the track chunk ends inside an event", error);
    }
    // A variable-length quantity of at most 4 bytes.
    bool number(uint32_t& value, std::string& error) {
        // Each byte adds 7 bits below those already read: 0x81 0x48 gives 1 x 128 + 72 = 200. Four
        // bytes fill 28 bits, so the value cannot overflow.
        const size_t start = at_;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= size_) return truncated(start, error);
            const uint8_t b = data_[at_++];
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return fail(start, "a variable-length number longer than 4 bytes", error);
    }

    const uint8_t* data_;
    size_t size_;
    // Never passes size_, so size_ - at_ cannot wrap.
    size_t at_ = 0;
    int track_;
    MidiSong& song_;
    std::vector<TickEvent>& events_;
    std::vector<TempoChange>& tempos_;
};

// numerator += ticks x perTick, within the length limit.
bool advance(int64_t& numerator, uint64_t ticks, uint64_t perTick, int64_t denominator) {
    // Works in whole numbers, so no rounding error builds up over a long piece. With 480 ticks a
    // quarter note, 480 ticks at tempo 500000 add 240,000,000, which over 480 is 500,000
    // microseconds. False on overflow or beyond the limit.
    uint64_t step = 0;
    int64_t sum = 0;
    if (__builtin_mul_overflow(ticks, perTick, &step) || step > uint64_t(INT64_MAX) ||
        __builtin_add_overflow(numerator, int64_t(step), &sum))
        return false;
    numerator = sum;
    return numerator / denominator <= MAX_MIDI_MICROSECONDS;
}

// value / divisor rounded to the nearest, halves up (both positive).
int64_t roundedQuotient(int64_t value, int64_t divisor) {
    // Adding half a divisor before dividing does the rounding, and doubling both sides keeps that
    // half whole: 7 / 2 becomes 16 / 4 = 4.
    return (2 * value + divisor) / (2 * divisor);
}

}  // namespace

// The event must belong to this song, since its time is a numerator over this song's denominator.
int64_t MidiSong::microseconds(const MidiEvent& event) const {
    return roundedQuotient(event.timeNumerator, timeDenominator);
}

// One unit is 2000/3 microseconds, so half a second is 750 units. Multiplying before the single
// division avoids rounding twice.
int64_t MidiSong::units(const MidiEvent& event) const {
    // numerator / denominator microseconds x 1,500 / 1,000,000
    return roundedQuotient(event.timeNumerator * 3, timeDenominator * 2000);
}

namespace {

// The header chunk: format, track count and division. Returns its length (0 with a message when
// the file cannot be read).
uint32_t readHeaderChunk(const uint8_t* data, size_t size, MidiSong& song, std::string& error) {
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) {
        error = "not a Standard MIDI File (no \"MThd\" header)";
        return 0;
    }
    const uint32_t headerLength = bigEndian(data + 4, 4);
    if (headerLength < 6 || headerLength > size - 8) {
        error = "damaged MIDI file: a header of " + std::to_string(headerLength) + " bytes";
        return 0;
    }
    song.format = int(bigEndian(data + 8, 2));
    song.tracks = int(bigEndian(data + 10, 2));
    song.division = int16_t(bigEndian(data + 12, 2));
    if (song.format == 2) {
        error = "format 2 MIDI files (independent patterns) are not supported: use format 0 or 1";
        return 0;
    }
    if (song.format > 2) {
        error = "unknown MIDI file format " + std::to_string(song.format);
        return 0;
    }
    if (song.tracks == 0) {
        error = "the MIDI file has no tracks";
        return 0;
    }
    return headerLength;
}

// Microseconds of a tick: perTick / timeDenominator. With ticks a quarter note perTick is the
// tempo in force and `smptePerTick` stays 0; with SMPTE time it is fixed, given in
// `smptePerTick`. False with a message for a division of no known kind.
bool readDivision(MidiSong& song, uint64_t& smptePerTick, std::string& error) {
    smptePerTick = 0;
    if (song.division > 0) {
        song.timeDenominator = song.division;
        return true;
    }
    const int fps = -int(int8_t(uint8_t(song.division >> 8 & 0xFF)));
    const int ticksPerFrame = song.division & 0xFF;
    if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || ticksPerFrame == 0) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", unsigned(uint16_t(song.division)));
        error = "unknown MIDI time division 0x" + std::string(hex);
        return false;
    }
    if (fps == 29) {  // 30 drop-frame: 30000 / 1001 frames a second
        song.timeDenominator = 3 * int64_t(ticksPerFrame);
        smptePerTick = 100100;
    } else {
        song.timeDenominator = int64_t(fps) * ticksPerFrame;
        smptePerTick = 1000000;
    }
    return true;
}

// The track chunks after the header (other chunks are skipped), their events and tempo changes.
bool readTracks(const uint8_t* data, size_t size, size_t at, MidiSong& song,
                std::vector<TickEvent>& events, std::vector<TempoChange>& tempos,
                std::string& error) {
    for (int track = 0; track < song.tracks;) {
        if (size - at < 8) {
            error = "truncated MIDI file: " + std::to_string(track) + " of " +
                    std::to_string(song.tracks) + " tracks found";
            return false;
        }
        const uint32_t length = bigEndian(data + at + 4, 4);
        if (length > size - at - 8) {
            error = "truncated MIDI file: a chunk at byte " + std::to_string(at) + " announces " +
                    std::to_string(length) + " bytes, " + std::to_string(size - at - 8) + " follow";
            return false;
        }
        if (std::memcmp(data + at, TRACK_MARK, 4) == 0) {
            TrackReader reader(data + at + 8, length, track, song, events, tempos);
            if (!reader.read(error)) return false;
            ++track;
        }
        at += 8 + size_t(length);
    }
    return true;
}

// The song's events in time order, each timed with the tempo map (every track keeps it: tracks
// share one time line).
bool timeEvents(std::vector<TickEvent>& events, std::vector<TempoChange>& tempos,
                uint64_t smptePerTick, MidiSong& song, std::string& error) {
    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    std::stable_sort(events.begin(), events.end(), byTick);
    std::stable_sort(tempos.begin(), tempos.end(), byTick);
    int64_t numerator = 0;
    uint64_t tick = 0;
    uint32_t tempo = DEFAULT_TEMPO;
    size_t nextTempo = 0;
    song.events.reserve(events.size());
    for (TickEvent& e : events) {
        bool ok = true;
        if (smptePerTick) {
            ok = advance(numerator, e.tick - tick, smptePerTick, song.timeDenominator);
        } else {
            for (; ok && nextTempo < tempos.size() && tempos[nextTempo].tick <= e.tick;
                 ++nextTempo) {
                ok = advance(numerator, tempos[nextTempo].tick - tick, tempo, song.timeDenominator);
                tick = tempos[nextTempo].tick;
                tempo = tempos[nextTempo].microsPerQuarter;
            }
            ok = ok && advance(numerator, e.tick - tick, tempo, song.timeDenominator);
        }
        if (!ok) {
            error = "the music lasts longer than 24 hours";
            return false;
        }
        tick = e.tick;
        e.event.timeNumerator = numerator;
        song.events.push_back(e.event);
    }
    return true;
}

}  // namespace

bool readMidiFile(const uint8_t* data, size_t size, MidiSong& song, std::string& error) {
    song = {};
    const uint32_t headerLength = readHeaderChunk(data, size, song, error);
    uint64_t smptePerTick = 0;
    if (headerLength == 0 || !readDivision(song, smptePerTick, error)) return false;
    std::vector<TickEvent> events;
    std::vector<TempoChange> tempos;
    return readTracks(data, size, 8 + size_t(headerLength), song, events, tempos, error) &&
           timeEvents(events, tempos, smptePerTick, song, error);
}

MovieMidiTrack movieMidiTrack(const MidiSong& song, int64_t offsetUnits) {
    MovieMidiTrack track;
    std::vector<uint8_t>& out = track.bytes;
    out.assign(TRACK_MARK, TRACK_MARK + 4);
    out.resize(8);  // the length, filled in at the end
    int64_t previous = 0;
    uint8_t running = 0;
    for (const MidiEvent& e : song.events) {
        const int64_t unit = song.units(e) + offsetUnits;
        putNumber(out, uint32_t(unit - previous));  // at most 24 hours: well inside 28 bits
        previous = unit;
        if (e.bytes[0] != running) out.push_back(e.bytes[0]);
        running = e.bytes[0];
        out.insert(out.end(), e.bytes + 1, e.bytes + e.size);
        track.eventEnds.push_back(out.size());
        track.eventUnits.push_back(unit);
    }
    track.channelEvents = song.events.size();
    out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
    track.eventEnds.push_back(out.size());
    track.eventUnits.push_back(previous);
    putBigEndian(out.data() + 4, uint32_t(out.size() - 8), 4);
    return track;
}

// Reports no errors: damaged or cut data ends the reading, and the events found so far are
// returned.
std::vector<PlayedMidiEvent> readPlayedMidi(const uint8_t* data, size_t size) {
    std::vector<PlayedMidiEvent> events;
    size_t at = 0;
    for (int matched = 0; matched < 4;) {
        if (at >= size) return events;
        const uint8_t b = data[at++];
        matched = b == TRACK_MARK[matched] ? matched + 1 : 0;
    }
    if (size - at < 4) return events;
    // The track length is skipped unused. Reading goes on to the end of the data, even past an
    // end-of-track event.
    at += 4;
    // As the player does: 7 bits a byte into 32 bits, however many bytes.
    const auto number = [&](uint32_t& value) {
        value = 0;
        for (;;) {
            if (at >= size) return false;
            const uint8_t b = data[at++];
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
    };
    uint64_t unit = 0;
    uint8_t running = 0;
    for (;;) {
        uint32_t delta = 0;
        if (!number(delta) || at >= size) break;
        unit += delta;
        const uint8_t b = data[at++];
        PlayedMidiEvent e{unit, {}};
        // Here each status from 0xF0 up is read as a type byte, a length and data, unlike in
        // TrackReader.
        if (b >= 0xF0) {
            if (at >= size) break;
            const uint8_t type = data[at++];
            uint32_t n = 0;
            if (!number(n) || size - at < n) break;
            if (n <= PLAYER_MAX_EVENT_DATA) {
                e.bytes = {b, type, uint8_t(n)};
                e.bytes.insert(e.bytes.end(), data + at, data + at + n);
                events.push_back(std::move(e));
            }
            at += n;
            continue;
        }
        if (b >= 0x80) {
            running = b;
            e.bytes = {b};
        } else {
            // The repeated status is written out, so the event stands on its own. With no status
            // yet it starts with 0, and isChannelMessage() rejects it.
            e.bytes = {running, b};
        }
        // Counts the status byte. For a repeated 0xC0 both bytes are already there, so nothing
        // more is read.
        const size_t length = running >= 0xC0 && running <= 0xDF ? 2 : 3;
        const size_t more = length - e.bytes.size();
        if (size - at < more) break;
        e.bytes.insert(e.bytes.end(), data + at, data + at + more);
        at += more;
        events.push_back(std::move(e));
    }
    return events;
}

// Checks the values of the bytes, not that their number suits the status.
bool isChannelMessage(const std::vector<uint8_t>& bytes) {
    return !bytes.empty() && bytes[0] >= 0x80 && bytes[0] < 0xF0 &&
           std::all_of(bytes.begin() + 1, bytes.end(), [](uint8_t b) { return b < 0x80; });
}

// Events must be in ascending order of unit, as the deltas are unsigned differences.
std::vector<uint8_t> unitMidiFile(const std::vector<PlayedMidiEvent>& events) {
    // Format 0, one track, 1,500 ticks a quarter note; then the track's mark, its length and a
    // tempo of a quarter note a second (1,000,000 microseconds).
    std::vector<uint8_t> out = {'M', 'T', 'h',  'd',  0,    0,    0,    6,    0,   0,
                                0,   1,   0x05, 0xDC, 'M',  'T',  'r',  'k',  0,   0,
                                0,   0,   0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    // The file header takes 14 bytes and the track's mark 4, so the length is at 18 and its count
    // starts at 22.
    const size_t lengthAt = 18, trackStart = 22;
    uint64_t previous = 0;
    for (const PlayedMidiEvent& e : events) {
        // previous stays as it is for a skipped event, so its delay passes to the next one
        // written.
        if (!isChannelMessage(e.bytes)) continue;
        uint64_t delta = e.unit - previous;
        previous = e.unit;
        for (; delta > MAX_NUMBER; delta -= MAX_NUMBER) {  // an empty text event carries the rest
            putNumber(out, MAX_NUMBER);
            out.insert(out.end(), {0xFF, 0x01, 0x00});
        }
        // At 1,500 ticks a second a tick is one unit, so deltas need no conversion.
        putNumber(out, uint32_t(delta));
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
    putBigEndian(out.data() + lengthAt, uint32_t(out.size() - trackStart), 4);
    return out;
}

}  // namespace vyx::soundtrack
