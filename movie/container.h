// The ".vyx" container: a movie header (current or legacy layout) followed by chunks of
// a 4-byte header (tag in the top byte, 24-bit length) and their payloads, to the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "movie/bytes.h"
#include "movie/picture.h"

namespace vyx {

// Chunk tags.
constexpr uint8_t LEGACY_FRAME_CHUNK = 0x00;
// Tag 0 handed to the sound decoder (never read from a file as a side chunk): forget the stream.
constexpr uint8_t SOUND_RESET = 0x00;
constexpr uint8_t PALETTE_CHUNK = 0x01;
// Sound samples in four codings (movie/format_tables.h has their tables).
constexpr uint8_t SOUND_DELTA_CHUNK = 0x02;   // one SOUND_DELTAS code per byte
constexpr uint8_t SOUND_NIBBLE_CHUNK = 0x03;  // two SOUND_NIBBLE_CODES codes per byte
constexpr uint8_t SOUND_2BIT_CHUNK = 0x04;    // four step-moving bit pairs per byte
constexpr uint8_t SOUND_1BIT_CHUNK = 0x05;    // a step bit and seven sample bits per byte
constexpr uint8_t SOUND_SAMPLE_CHUNK_FIRST = SOUND_DELTA_CHUNK;
constexpr uint8_t SOUND_SAMPLE_CHUNK_LAST = SOUND_1BIT_CHUNK;
constexpr uint8_t BLOCK_SOUND_CHUNK = 0x06;  // FS-1016 speech frames (movie/speech/)
constexpr uint8_t MIDI_CHUNK = 0x07;
constexpr uint8_t MPEG_AUDIO_CHUNK = 0x08;
constexpr uint8_t BASE_CHUNK = 0x80;
constexpr uint8_t HELD_DETAIL_CHUNK = 0x81;
constexpr uint8_t IFRAME_CHUNK = 0x82;
constexpr uint8_t DETAIL_CHUNK = 0x84;

// A chunk of the movie's one sound track: samples, speech frames or MPEG audio (not MIDI).
[[nodiscard]] constexpr bool isSoundChunk(int tag) {
    return (tag >= SOUND_SAMPLE_CHUNK_FIRST && tag <= BLOCK_SOUND_CHUNK) || tag == MPEG_AUDIO_CHUNK;
}

// A chunk the sound decoder takes: the sound track's and the music's (MIDI).
[[nodiscard]] constexpr bool isSideSoundChunk(int tag) {
    return isSoundChunk(tag) || tag == MIDI_CHUNK;
}

// Human-readable name of a tag ("base chunk", ...; "unknown chunk" for tags the format does not
// name).
[[nodiscard]] const char* chunkTagName(uint8_t tag);

constexpr size_t CURRENT_HEADER_SIZE = 782;  // word, width, height, frame count, palette
constexpr size_t CHUNK_HEADER_SIZE = 4;
constexpr uint32_t MAX_CHUNK_LENGTH = 0xFFFFFF;  // 24 bits
// Bit 15 of the header word: set in the current layout, clear in the legacy one.
constexpr uint16_t CURRENT_LAYOUT_BIT = 0x8000;
// The word the writer puts first: only the layout bit.
constexpr uint16_t CURRENT_HEADER_WORD = CURRENT_LAYOUT_BIT;
// A legacy header word of 0 has no size fields: the picture is 320 x 200.
constexpr int LEGACY_DEFAULT_WIDTH = 320;
constexpr int LEGACY_DEFAULT_HEIGHT = 200;
constexpr int MAX_MOVIE_SIDE = 640;

enum class HeaderLayout { Current, Legacy };

[[nodiscard]] constexpr HeaderLayout headerLayout(uint16_t headerWord) {
    return headerWord & CURRENT_LAYOUT_BIT ? HeaderLayout::Current : HeaderLayout::Legacy;
}

struct MovieHeader {
    HeaderLayout layout = HeaderLayout::Current;
    uint16_t headerWord = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameCount = 0;
    uint8_t palette[PALETTE_SIZE] = {};
    // Header bytes: the first chunk starts here. Of an incomplete header, the bytes of the fields
    // read so far.
    size_t size = 0;
};

enum class HeaderStatus {
    Ok,            // header complete and its size is one the decoder handles
    NeedMoreData,  // the buffer ends inside the header
    BadSize,       // complete, but width or height cannot be decoded
};

// The fields of a movie header, in file order:
//   current layout: Word, Size (width, height), FrameCount, Palette;
//   legacy layout:  Word, Size (only when the word is not 0), Palette, FrameCount.
enum class HeaderField { Word, Size, FrameCount, Palette, Complete };

// Reads a movie header one whole field at a time, in file order. This is the one reader of both
// layouts: readMovieHeader hands it a buffer, the stream parser the fields as they arrive.
class MovieHeaderReader {
public:
    // The field to take next (Complete when the header has been read).
    [[nodiscard]] HeaderField next() const { return next_; }
    // Bytes of the next field: 2, 8, 4 or PALETTE_SIZE; 0 when complete.
    [[nodiscard]] size_t nextSize() const;
    // Takes the next field from its nextSize() bytes and moves on to the field after it.
    void take(const uint8_t* bytes);
    [[nodiscard]] bool complete() const { return next_ == HeaderField::Complete; }
    // The fields taken so far; size counts their bytes.
    [[nodiscard]] const MovieHeader& header() const { return header_; }

private:
    MovieHeader header_;
    HeaderField next_ = HeaderField::Word;
};

// Reads the movie header at the start of data. The header is filled as far as the bytes allow.
[[nodiscard]] HeaderStatus readMovieHeader(const uint8_t* data, size_t size, MovieHeader& header);

// Whether the decoder handles a picture of this size in this layout: the current layout needs
// multiples of 32 (its base picture is a quarter in each direction, coded in 8x8 blocks), the
// legacy layout multiples of 8; both at most MAX_MOVIE_SIDE.
[[nodiscard]] bool movieSizeSupported(HeaderLayout layout, int64_t width, int64_t height);

// Number of distinct colours among the palette's 256 entries.
[[nodiscard]] int distinctPaletteEntries(const uint8_t palette[PALETTE_SIZE]);

struct ChunkHeader {
    uint8_t tag;
    uint32_t length;
};

[[nodiscard]] inline ChunkHeader splitChunkHeader(const uint8_t bytes[CHUNK_HEADER_SIZE]) {
    const uint32_t word = readLe32(bytes);
    return {uint8_t(word >> 24), word & MAX_CHUNK_LENGTH};
}

struct ChunkView {
    size_t offset = 0;  // of the chunk header in the data
    uint8_t tag = 0;
    uint32_t length = 0;  // payload length the header announces
    const uint8_t* payload = nullptr;
    size_t available = 0;  // payload bytes present (less than length when truncated)
    bool headerComplete = false;
};

enum class ChunkStatus {
    Chunk,      // a whole chunk
    End,        // no bytes left at offset
    Truncated,  // the data ends inside this chunk's header or payload
};

// Reads the chunk starting at offset. The next chunk starts at offset + 4 + length.
[[nodiscard]] ChunkStatus readChunkAt(const uint8_t* data, size_t size, size_t offset,
                                      ChunkView& chunk);

// Byte output for the writer side; write returns false when the bytes could not be written.
class MovieOutput {
public:
    virtual ~MovieOutput() = default;
    [[nodiscard]] virtual bool write(const void* data, size_t size) = 0;
};

// Collects the output in memory.
class MemoryOutput : public MovieOutput {
public:
    bool write(const void* data, size_t size) override;
    std::vector<uint8_t> bytes;
};

// Writes the 782-byte current-layout header in one write.
[[nodiscard]] bool writeMovieHeader(MovieOutput& out, int32_t width, int32_t height,
                                    int32_t frameCount, const uint8_t palette[PALETTE_SIZE]);

// Writes a chunk header and its payload. A length that does not fit in 24 bits would spill into
// the tag, so such a chunk is refused and nothing is written.
[[nodiscard]] bool writeChunk(MovieOutput& out, uint8_t tag, const uint8_t* payload,
                              uint32_t length);

}  // namespace vyx
