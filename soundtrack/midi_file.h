// Music for movies: Standard MIDI Files in and out, and the one track a movie carries.
//
// A movie's MIDI chunks, taken together, are one track as the player's MIDI thread reads it
// (plugin/sound/midi_player.h): everything up to "MTrk" and the 4 bytes after it passed over,
// then delta times in units of 1/1500 s (no tempo, no division) and events. So a file is turned
// into that track here: its tracks merged in time order with the tempo map applied, each event's
// time rounded to a unit from its exact time, and only the channel events kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::soundtrack {

// The movie track's time unit: 1,500 to a second.
inline constexpr int64_t MIDI_UNITS_PER_SECOND = 1500;
// Longer music is refused: well inside the 28 bits of a delta time and the player's 32-bit clock.
inline constexpr int64_t MAX_MIDI_MICROSECONDS = int64_t(24) * 3600 * 1000000;

// A channel event of a file at its exact time: timeNumerator / MidiSong::timeDenominator
// microseconds from the start.
struct MidiEvent {
    int64_t timeNumerator = 0;
    uint8_t bytes[3] = {};  // the status byte and its data bytes
    uint8_t size = 0;       // 2 or 3
};

struct MidiSong {
    int format = 0;
    int tracks = 0;
    int16_t division = 0;  // ticks a quarter note, or (negative high byte) frames x ticks
    int64_t timeDenominator = 1;
    std::vector<MidiEvent> events;  // in time order; ties in track order, then file order
    size_t tempoChanges = 0;
    size_t sysexDropped = 0;
    size_t metaDropped = 0;  // meta events other than tempo and end of track

    // An event's time in microseconds, rounded to the nearest.
    int64_t microseconds(const MidiEvent& event) const;
    // An event's time in units of 1/1500 s, rounded to the nearest from its exact time.
    int64_t units(const MidiEvent& event) const;
};

// Reads a Standard MIDI File of format 0 or 1, with a division in ticks a quarter note (tempo
// changes of any track apply to all) or in SMPTE frames (24, 25, 29.97 or 30 a second). Running
// status is kept across meta and system-exclusive events; those are dropped. False with a message
// for anything else or for damaged data; it never reads outside the buffer.
bool readMidiFile(const uint8_t* data, size_t size, MidiSong& song, std::string& error);

// The movie's track: "MTrk", the track length, the events (running status where the status
// repeats) and the end of track, with where each event ends and its time in units. The first
// event's bytes start right after the 8 bytes of "MTrk" and its length.
struct MovieMidiTrack {
    std::vector<uint8_t> bytes;
    std::vector<size_t> eventEnds;    // one per event, the end of track last
    std::vector<int64_t> eventUnits;  // each event's time in units from the start
    size_t channelEvents = 0;         // all events but the end of track
    double seconds() const { return eventUnits.empty() ? 0 : double(eventUnits.back()) / 1500; }
};

// `offsetUnits` delays every event by that many units (the first delta time carries it).
MovieMidiTrack movieMidiTrack(const MidiSong& song, int64_t offsetUnits = 0);

// An event as the player's MIDI thread reads and sends it: its bytes, and its time in units
// from the start of the track.
struct PlayedMidiEvent {
    uint64_t unit = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const PlayedMidiEvent&) const = default;
};

// Reads the bytes of a movie's MIDI chunks as the player does: up to "MTrk" and 4 more bytes
// passed over, then events until the data ends (an incomplete last event is left out). Events
// that the player reads but does not send (more than 100 data bytes) are left out too; their
// delta times count.
std::vector<PlayedMidiEvent> readPlayedMidi(const uint8_t* data, size_t size);

// Whether the bytes are a channel message a file can hold: a status from 0x80 to 0xEF and data
// bytes below 0x80 (the player sends a message with a running status of 0, or with data bytes of
// 0x80 and above, if the track has them).
bool isChannelMessage(const std::vector<uint8_t>& bytes);

// A Standard MIDI File of format 0 holding the events of `events` that are channel messages, with
// one tick 1/1500 s: 1,500 ticks a quarter note at a tempo of one quarter note a second.
std::vector<uint8_t> unitMidiFile(const std::vector<PlayedMidiEvent>& events);

}  // namespace vyx::soundtrack
