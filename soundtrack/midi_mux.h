// Putting music into a movie: the movie's MIDI track is cut into MIDI chunks that go before the
// frame groups, so that every event is in the player's MIDI FIFO a lead ahead of its time.
//
// The player's MIDI thread counts time from the moment the plug-in opens its MIDI output, which
// is when the player starts; its pictures count from the end of the pre-roll (100 ms at the
// default "datarate"), and the first of them is shown two display slots later. So the music's
// time 0 is put at the pre-roll plus those two slots (musicStartMs): every event sounds with the
// picture it belongs to, at the pre-roll the track is placed for. A page with a longer pre-roll
// shows its pictures later by the difference, one with a shorter one earlier.
//
// The player reads the chunks before a frame group once the picture before the group has been
// shown: two display slots a picture, at `fps` slots a second from the pre-roll's end, so the
// group after p pictures is read at preRoll + 2p / fps (the first group at the pre-roll's end).
// Each event goes before the last group read at least the lead before its time (before the
// first group when none is); the events due once the last picture has been shown go after the
// last frame chunk, where the player reads them next, without holding up any picture when the
// FIFO is full. Chunks are cut between events and hold at most MAX_MIDI_CHUNK_BYTES: an event's
// delta time and its bytes always arrive together, so the thread never waits for the rest of an
// event that is due, and the 4,095-byte FIFO takes a chunk whole unless more than 3 KiB of music
// is waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "soundtrack/midi_file.h"
#include "soundtrack/mux.h"

namespace vyx::soundtrack {

inline constexpr size_t MAX_MIDI_CHUNK_BYTES = 1024;
// What the player's MIDI FIFO holds.
inline constexpr size_t MIDI_FIFO_BYTES = 4095;

// When the music's time 0 is to sound, in ms of the player's MIDI clock: the pre-roll, then two
// display slots to the first picture.
uint32_t musicStartMs(const MuxOptions& options);

struct MidiMuxReport {
    int pictures = 0;
    double movieSeconds = 0;  // pictures x 2 / fps
    size_t midiChunks = 0;
    uint64_t midiBytes = 0;          // MIDI chunks with their headers
    size_t replacedChunks = 0;       // MIDI chunks of the input left out
    size_t eventsAfterPictures = 0;  // placed after the last frame chunk
    // The most bytes waiting in the FIFO right after the player queued a group's chunks, counting
    // as consumed the events due by then. The chunks after
    // the last frame chunk do not count: the player has no picture left to show when it waits.
    size_t mostFifoBytes = 0;
};

// Writes `movie` with the track into `out`: the header and every chunk copied, except MIDI chunks
// (tag 0x07), which are replaced by the track's. The track's times are those of the player's
// MIDI clock (movieMidiTrack with musicStartMs as its offset). False with a message when the input is not a
// movie or has no frames.
bool muxMidiTrack(const uint8_t* movie, size_t size, const MovieMidiTrack& track,
                  const MuxOptions& options, std::vector<uint8_t>& out, MidiMuxReport& report,
                  std::string& error);

}  // namespace vyx::soundtrack
