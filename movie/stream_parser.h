// The incremental movie parser: takes the container out of a StreamBuffer as its bytes arrive,
// has the frame decoder decode frame chunks and reports one event per call. It knows nothing of
// threads, clocks or windows, so the player, the tools, the tests and the fuzzers all drive it.
#pragma once

#include <cstdint>
#include <memory>

#include "movie/container.h"
#include "movie/frame_decoder.h"
#include "movie/stream_buffer.h"

namespace vyx {

// Events of parseNext / nextPicture. A non-frame chunk with tag t (1 to 255) is reported as -t,
// with its payload in the payload buffer and its length in the low 24 bits of chunkHeader.
constexpr int EVENT_NONE = 0;  // more data needed, or an allocation to retry
constexpr int EVENT_LEGACY_FRAME = 1;
constexpr int EVENT_LAST_LEGACY_FRAME = 2;
constexpr int EVENT_FRAME = 3;          // an I frame or a K frame is ready
constexpr int EVENT_LAST_FRAME = 4;     // a K frame is ready and the movie ends with it
constexpr int EVENT_PARTIAL = 42;       // base or held detail chunk decoded, nothing to show
constexpr int EVENT_SKIPPED = 43;       // a chunk that cannot be decoded was passed over
constexpr int EVENT_NOT_A_MOVIE = 998;  // the header gives a size that cannot be decoded
constexpr int EVENT_ENDED = 999;        // after the last frame, until a restart

// Parser states.
constexpr int32_t PARSE_RESTART = -1;
constexpr int32_t PARSE_HEADER = 0;  // header steps 0 to 15:
constexpr int32_t HEADER_WORD = 0;
constexpr int32_t CURRENT_SIZE = 1;
constexpr int32_t CURRENT_FRAME_COUNT = 2;
constexpr int32_t CURRENT_PALETTE = 3;
constexpr int32_t CURRENT_ALLOCATE = 4;
constexpr int32_t LEGACY_SIZE = 10;
constexpr int32_t LEGACY_ALLOCATE = 11;
constexpr int32_t LEGACY_PALETTE = 12;
constexpr int32_t LEGACY_ALLOCATE_DISPLAY = 13;
constexpr int32_t LEGACY_FRAME_COUNT = 14;
constexpr int32_t PARSE_CHUNK_HEADER = 100;
constexpr int32_t PARSE_CHUNK_PAYLOAD = 101;
constexpr int32_t PARSE_KFRAME = 102;
constexpr int32_t PARSE_SKIP = 103;    // dropping a chunk's payload as it arrives
constexpr int32_t PARSE_IFRAME = 200;  // 200, 201, 202
constexpr int32_t PARSE_NOT_A_MOVIE = 998;
constexpr int32_t PARSE_ENDED = 999;

struct StreamParser {
    StreamBuffer stream;
    std::unique_ptr<uint8_t[]> payloadBuffer;
    int32_t payloadCapacity = 0;
    uint32_t headerWord = 0;
    int32_t width = 0, height = 0;
    int32_t frameLimit = 0;
    uint8_t palette[PALETTE_SIZE] = {};
    uint32_t chunkHeader = 0;
    int32_t frameCounter = 0;
    int32_t parseState = PARSE_HEADER;
    int32_t restartPos = 0;
    uint32_t skipRemaining = 0;  // payload bytes still to drop in PARSE_SKIP
    int32_t skippedChunks = 0;   // chunks passed over since the start
    FrameDecoder decoder;

    HeaderLayout layout() const {
        return headerWord & 0x8000 ? HeaderLayout::Current : HeaderLayout::Legacy;
    }
    uint8_t chunkTag() const { return uint8_t(chunkHeader >> 24); }
    uint32_t chunkLength() const { return chunkHeader & MAX_CHUNK_LENGTH; }
    // Whether a restart can replay the movie: true while no byte of the stream has been
    // overwritten in the ring, that is while the whole stream so far fits in it.
    bool canRestart() const { return stream.totalWritten() <= stream.size() - 1; }
    // Whether the last EVENT_NONE came from a failed allocation rather than missing data.
    bool waitsForMemory() const {
        return parseState == CURRENT_ALLOCATE || parseState == LEGACY_ALLOCATE ||
               parseState == LEGACY_ALLOCATE_DISPLAY ||
               (parseState == PARSE_CHUNK_PAYLOAD && !payloadBuffer);
    }
};

// Creates the stream buffer and resets the parser; false when the allocation fails.
bool createStream(StreamParser& parser, int32_t size = STREAM_BUFFER_SIZE);

// Advances as far as the buffered bytes allow and returns the first event.
int parseNext(StreamParser& parser);

// parseNext, and for a frame event (1 to 4) the ready picture converted into the display frame.
int nextPicture(StreamParser& parser);

// Asks for the movie to start again at its first chunk at the next call. Refused (false) when the
// bytes from the first chunk on are no longer in the stream buffer.
bool requestRestart(StreamParser& parser);

// The player's count of display slots: every frame it shows takes two slots, an in-between
// picture and the frame itself. At its first shown frame the frame limit becomes
// 2 x limit - 1 (saturated to the 32-bit range); after each shown frame the in-between slot is
// counted. With these the last-frame rules end a movie at the frame the header's count names.
void beginDisplaySlots(StreamParser& parser);
inline void countInBetweenSlot(StreamParser& parser) { ++parser.frameCounter; }

// Frees every buffer.
void releaseStream(StreamParser& parser);

}  // namespace vyx
