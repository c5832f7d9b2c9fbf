// Putting a sound track into a movie: the sound is cut into chunks that go right before the frame
// chunks they accompany, ahead of the pictures by a lead, and the frame chunks are copied as they
// are.
//
// The player shows each movie frame in two display slots (an in-between picture, then the frame)
// at `fps` slots per second from the end of its pre-roll, and reads the next chunk once it needs
// the next picture. So the first picture is shown at slot 2, and the chunks that follow the
// first frame group are read at that very moment: the first sound chunk goes there, so that the
// sound's first sample is queued, and starts to play, as the first picture is shown; from then on
// sound and pictures keep the same pace. The sound chunks placed before a later frame group (the
// chunks from a base chunk, or a legacy frame chunk, up to the next one) are read once the
// picture before the group has been shown, and carry the sound up to the time the group's last
// picture is shown, plus the lead that keeps the wave queue (32 blocks of 2,048 bytes, 1.49 s)
// from running dry while the player waits for the stream; with a lead of 500 ms and groups of up
// to four pictures at 10 slots per second the queue holds at most 1.3 s, so the writes do not
// wait (a write that waits holds the pictures back). Before the last group goes the rest of the
// sound up to the movie's end (two slots a picture), taken on to a whole block of the player's
// wave output: the player plays whole blocks only, and keeps a part block back for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::soundtrack {

// The decoded size of a sound chunk stays at or below this (64 Ki samples): well inside the
// player's staging buffer of 163,840 bytes with the fewer than 2,048 bytes it carries over.
inline constexpr uint32_t MAX_CHUNK_DECODED_BYTES = 131072;
// An MPEG audio chunk holds at most this many bytes: the player's input ring for the MPEG task
// holds 16,384.
inline constexpr uint32_t MAX_MPEG_CHUNK_BYTES = 16384;
inline constexpr int DEFAULT_FPS = 10;
inline constexpr uint32_t DEFAULT_LEAD_MS = 500;
// The player's pre-roll at the default "datarate" (-10): a delay of 100 ms after the player's
// start, which is when the plug-in opens its MIDI output.
inline constexpr uint32_t DEFAULT_PRE_ROLL_MS = 100;
// The player's wave output plays blocks of this many samples (2,048 bytes).
inline constexpr uint32_t WAVE_BLOCK_SAMPLES = 1024;

// A coded sound stream, cut only between units (coded bytes, or MPEG frames).
struct SoundTrack {
    uint8_t tag = 0;
    std::vector<uint8_t> prefix;       // what the first chunk starts with (sample codings: 4 bytes)
    std::vector<uint8_t> bytes;        // the coded stream
    std::vector<size_t> unitEnds;      // where each unit ends in `bytes`, increasing
    std::vector<double> unitEndTimes;  // when each unit's sound ends, in seconds from the start
    size_t maxChunkBytes = 0;          // the most stream bytes one chunk may carry
    // Stream bytes that decode to one block of the wave output (WAVE_BLOCK_SAMPLES samples); 0
    // when the decoder queues its sound in pieces of its own (MPEG audio).
    size_t blockBytes = 0;
    // The display slot whose picture the track's time 0 goes with: 2, the first picture (the
    // track starts after the first frame group, read as that picture is shown), or 0, the end of
    // the pre-roll (the track starts before the first group, read then: for a track that starts
    // with the silence that puts its first sound at the first picture).
    int startSlot = 2;
};

struct MuxOptions {
    int fps = DEFAULT_FPS;  // display slots per second the movie is meant to play at
    uint32_t leadMs = DEFAULT_LEAD_MS;
    uint32_t preRollMs = DEFAULT_PRE_ROLL_MS;  // the page's pre-roll the music is placed for
};

// When the movie's first picture is shown, in ms after the end of the pre-roll: display slot 2,
// floor(2,000 / |fps|) as the player's slot clock counts.
uint32_t firstPictureMs(const MuxOptions& options);

struct MuxReport {
    size_t frameGroups = 0;
    int pictures = 0;
    double movieSeconds = 0;  // pictures x 2 / fps
    double soundSeconds = 0;  // of the track, as placed (a last part block taken on whole)
    double trackSeconds = 0;  // of the whole track given
    size_t soundChunks = 0;
    uint64_t soundBytes = 0;    // sound chunks with their headers
    size_t replacedChunks = 0;  // sound chunks of the input left out
    double bytesPerSecond() const {
        return soundSeconds > 0 ? double(soundBytes) / soundSeconds : 0;
    }
};

// Whether a chunk with this tag starts a frame group: a base chunk, or a legacy frame chunk.
bool startsFrameGroup(uint8_t tag);
// The pictures the player shows for a chunk with this tag: 1 for a detail or legacy frame chunk,
// 4 for an I-frame chunk (three I frames, then the held K frame), otherwise 0.
int picturesOfChunk(uint8_t tag);

// A whole chunk of a movie: where it starts, its size with its header, its tag.
struct MovieChunk {
    size_t offset;
    size_t bytes;
    uint8_t tag;
};

// A movie as a placer sees it: its header's size, its whole chunks, and where they end (a
// truncated last chunk, if any, stays as it is after that).
struct MovieLayout {
    size_t headerSize = 0;
    std::vector<MovieChunk> chunks;
    size_t tail = 0;
    int pictures = 0;        // the pictures the player shows for the chunks
    size_t frameGroups = 0;  // the chunks that start a frame group
};

// What a placer starts from: checks the movie's header and the display rate and lays the movie
// out. False with a message when the movie or the rate cannot be used, or it has no frames.
bool layOutMovie(const uint8_t* movie, size_t size, const MuxOptions& options, MovieLayout& layout,
                 std::string& error);

// Appends one chunk: its header (`tag`, and the length of a and b together), then a, then b.
void appendChunk(std::vector<uint8_t>& out, uint8_t tag, const uint8_t* a, size_t aSize,
                 const uint8_t* b, size_t bSize);

// The sound sample stream of one coding: `samplesPerByte` coded samples per byte, each played
// `factor` times at 22,050 Hz.
SoundTrack sampleTrack(uint8_t tag, std::vector<uint8_t> coded, int samplesPerByte, int factor);

// Writes `movie` with the sound track into `out`: the header and every chunk copied, except
// sound chunks (tags 0x02 to 0x06 and 0x08), which are replaced by the track's. The track ends
// where the movie does (sound past the last picture would never be read). False with a message
// when the input is not a movie or has no frames.
bool muxSoundTrack(const uint8_t* movie, size_t size, const SoundTrack& track,
                   const MuxOptions& options, std::vector<uint8_t>& out, MuxReport& report,
                   std::string& error);

}  // namespace vyx::soundtrack
