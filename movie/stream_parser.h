// The incremental movie parser: takes the container out of a StreamBuffer as its bytes arrive,
// has the frame decoder decode frame chunks and reports one event per call. It knows nothing of
// threads, clocks or windows, so the player, the tools, the tests and the fuzzers all drive it.
//
// The parser never takes part of a header field or of a chunk header: it waits until the whole
// of it is buffered, then takes it at once. A chunk payload is taken straight into the payload
// buffer in pieces, as its bytes arrive, and handled once it is complete; so a payload may be
// longer than the stream buffer. Short data is never an error, only EVENT_NONE.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "movie/allocation.h"
#include "movie/container.h"
#include "movie/frame_decoder.h"
#include "movie/stream_buffer.h"

namespace vyx {

// Events: what one call of parseNext or nextPicture reports. The numbers are fixed; the player
// acts on them as described.
//
// Nothing to do yet: more data is needed, or an allocation failed and is tried again at the next
// call (waitsForMemory tells which). The caller yields and calls again.
constexpr int EVENT_NONE = 0;
// A legacy frame is ready (nextPicture has converted it into the display frame). The caller
// shows it.
constexpr int EVENT_LEGACY_FRAME = 1;
// A legacy frame is ready and the frame count has reached the limit: the last frame. The caller
// shows it, then requests a restart to repeat the movie or stops; until then the parser reports
// EVENT_ENDED.
constexpr int EVENT_LAST_LEGACY_FRAME = 2;
// An I frame or a K frame is ready. The caller shows it.
constexpr int EVENT_FRAME = 3;
// A K frame is ready and the frame count has passed the limit: the last frame. As
// EVENT_LAST_LEGACY_FRAME.
constexpr int EVENT_LAST_FRAME = 4;
// A base chunk or a held detail chunk was decoded: part of a K frame, nothing to show. The caller
// calls again.
constexpr int EVENT_PARTIAL = 42;
// A frame chunk that cannot be decoded (longer than the payload buffer, or of the other header
// layout) was dropped as it arrived. The caller calls again.
constexpr int EVENT_SKIPPED = 43;
// The header gives a picture size the decoder cannot handle; reported at every call from then on.
// The caller gives up on the stream.
constexpr int EVENT_NOT_A_MOVIE = 998;
// After a last frame, until a restart is requested; reported at every call.
constexpr int EVENT_ENDED = 999;
// A chunk that is not a frame chunk, with tag t (1 to 255), is reported as -t: its payload is at
// payload(), chunkLength() bytes. A palette chunk has already been applied. After the palette of
// a legacy header the parser also reports -1, with length 0. The caller hands the chunk to its
// sound, MIDI or other side-chunk handler.
[[nodiscard]] constexpr int sideChunkEvent(uint8_t tag) { return -int(tag); }
[[nodiscard]] constexpr bool isSideChunkEvent(int event) { return event < 0; }
[[nodiscard]] constexpr uint8_t sideChunkTag(int event) { return uint8_t(-event); }
// Events 1 to 4: a picture is ready.
[[nodiscard]] constexpr bool isPictureEvent(int event) {
    return event >= EVENT_LEGACY_FRAME && event <= EVENT_LAST_FRAME;
}
[[nodiscard]] constexpr bool isLastFrameEvent(int event) {
    return event == EVENT_LAST_LEGACY_FRAME || event == EVENT_LAST_FRAME;
}

// Parser states. One call runs state after state until one of them has an event to report; a
// state that waits for data or memory is run again at the next call.
enum class ParseState : int32_t {
    Restart = -1,  // back to the first chunk (requestRestart), then ChunkHeader at once
    // Header, current layout: the fields, then the allocation of the buffers.
    HeaderWord = 0,
    CurrentSize = 1,
    CurrentFrameCount = 2,
    CurrentPalette = 3,
    CurrentAllocate = 4,
    // Header, legacy layout: size (when the word is not 0), payload buffer and index frame,
    // palette (reported as side chunk 1), display frame, frame count.
    LegacySize = 10,
    LegacyAllocate = 11,
    LegacyPalette = 12,
    LegacyAllocateDisplay = 13,
    LegacyFrameCount = 14,
    ChunkHeader = 100,   // the 4-byte chunk header
    ChunkPayload = 101,  // the payload, piece by piece, then by tag
    KFrame = 102,        // the K frame of a detail chunk, or the one held back for I frames
    SkipPayload = 103,   // dropping the payload of a chunk that cannot be decoded
    IFrame1 = 200,       // after an I-frame chunk: I1, I2, I3 on three calls, then KFrame
    IFrame2 = 201,
    IFrame3 = 202,
    NotAMovie = 998,
    Ended = 999,  // after a last frame
};

class StreamParser {
public:
    // Creates the stream buffer of `size` bytes and resets the parser to the start of a movie;
    // false when the allocation fails.
    [[nodiscard]] bool create(int32_t size = STREAM_BUFFER_SIZE);
    // Frees every buffer.
    void release();

    // The ring the movie's bytes are written into (by another thread, if need be). With its
    // history kept (keepHistory, after create), a restart replays a stream longer than the ring.
    StreamBuffer& stream() { return stream_; }
    const StreamBuffer& stream() const { return stream_; }

    // Advances as far as the buffered bytes allow and returns the first event.
    [[nodiscard]] int parseNext();
    // parseNext, and for a picture event (1 to 4) the ready picture converted into the decoder's
    // display frame.
    [[nodiscard]] int nextPicture();

    // Asks for the movie to start again at its first chunk at the next call, with the frame
    // counter at 0; the stream is taken again from the first chunk's offset at once. Refused
    // (false) before the header has been read, while a restart is pending, and when the stream
    // buffer cannot go back there (StreamBuffer::rewindTo).
    [[nodiscard]] bool requestRestart();
    // Whether a restart can replay the movie: while the stream buffer keeps a history, or while
    // no byte of the stream has been overwritten in the ring, that is while the whole stream so
    // far fits in it (StreamBuffer::canRewindTo).
    [[nodiscard]] bool canRestart() const { return stream_.canRewindTo(restartOffset_); }

    // The player's count of display slots: every frame it shows takes two slots, an in-between
    // picture and the frame itself. At its first shown frame the frame limit becomes
    // 2 x limit - 1 (saturated to the 32-bit range); after each shown frame the in-between slot
    // is counted. With these the last-frame rules end a movie at the frame the header's count
    // names.
    void beginDisplaySlots();
    void countInBetweenSlot() { ++frameCounter_; }

    [[nodiscard]] ParseState state() const { return state_; }
    // Whether the parser is still in the header (or has not started).
    [[nodiscard]] bool readingHeader() const {
        return state_ >= ParseState::HeaderWord && state_ < ParseState::ChunkHeader;
    }
    // Whether the last EVENT_NONE came from a failed allocation rather than missing data.
    [[nodiscard]] bool waitsForMemory() const;

    // From the header, as far as it has been read (0 before).
    [[nodiscard]] HeaderLayout layout() const { return header_.header().layout; }
    [[nodiscard]] int32_t width() const { return header_.header().width; }
    [[nodiscard]] int32_t height() const { return header_.header().height; }
    // The header's frame count as stored (0 until read).
    [[nodiscard]] int32_t headerFrameCount() const { return header_.header().frameCount; }
    // The frame limit: the header's frame count, in display slots after beginDisplaySlots.
    [[nodiscard]] int32_t frameLimit() const { return frameLimit_; }
    // Frames made ready plus in-between slots counted since the movie (re)started.
    [[nodiscard]] int32_t frameCounter() const { return frameCounter_; }
    // The current palette: the header's, or the last palette chunk's.
    [[nodiscard]] const uint8_t* palette() const { return palette_; }

    // The chunk taken last: tag, payload length and payload (complete once its event is
    // reported).
    [[nodiscard]] uint8_t chunkTag() const { return uint8_t(chunkHeader_ >> 24); }
    [[nodiscard]] uint32_t chunkLength() const { return chunkHeader_ & MAX_CHUNK_LENGTH; }
    [[nodiscard]] const uint8_t* payload() const { return payloadBuffer_.get(); }
    [[nodiscard]] int32_t payloadCapacity() const { return payloadCapacity_; }
    // Chunks dropped (EVENT_SKIPPED) since the start.
    [[nodiscard]] int32_t skippedChunks() const { return skippedChunks_; }

    // The frame decoder and its pictures: after a picture event, its ready picture.
    [[nodiscard]] const FrameDecoder& decoder() const { return decoder_; }

private:
    // What a state did: nothing to report yet (the next state runs in the same call), or the
    // event that ends the call.
    using Step = std::optional<int>;

    Step runState();
    Step restart();
    Step readHeaderWord();
    Step readHeaderField(ParseState after);
    Step allocateHeaderBuffers();
    Step readLegacyPalette();
    Step allocateLegacyDisplay();
    Step readLegacyFrameCount();
    Step readChunkHeader();
    Step readChunkPayload();
    Step decodeFrameChunk(const uint8_t* payload, uint32_t length);
    Step takeSideChunk(const uint8_t* payload, uint32_t length);
    Step skipPayload();
    Step showIFrame(int i);
    Step completeKFrame();

    // Takes the header's next field through `field` (which must hold it); false when it is not
    // all buffered yet.
    bool takeHeaderField(uint8_t* field);
    // Whether the chunk whose header was taken last must be dropped instead of decoded.
    bool mustSkipChunk() const;
    // Replaces the payload buffer by a zero-filled one of `bytes` bytes (its content is not
    // kept); false, with no buffer, when that fails.
    bool allocatePayload(size_t bytes);

    StreamBuffer stream_;
    ByteBuffer payloadBuffer_;
    int32_t payloadCapacity_ = 0;
    MovieHeaderReader header_;
    int32_t frameLimit_ = 0;
    uint8_t palette_[PALETTE_SIZE] = {};
    uint32_t chunkHeader_ = 0;  // tag in the top byte, length in the low 24 bits
    int32_t frameCounter_ = 0;
    ParseState state_ = ParseState::HeaderWord;
    int64_t restartOffset_ = 0;   // stream offset of the first chunk
    uint32_t payloadTaken_ = 0;   // payload bytes taken so far in ChunkPayload
    uint32_t skipRemaining_ = 0;  // payload bytes still to drop in SkipPayload
    int32_t skippedChunks_ = 0;
    FrameDecoder decoder_;
};

}  // namespace vyx
