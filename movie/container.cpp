/*
 * Reads and writes the container's movie header and chunks. On the reading side a field-by-field
 * state machine fills the header, and the header's final size is the offset of the first chunk;
 * from there chunks are viewed in place, without copying their payloads. The writing side builds
 * the current layout only and passes its bytes to a MovieOutput, whose failures it returns to the
 * caller. A movie is written header first, then chunk by chunk.
 */
#include "movie/container.h"

#include <algorithm>
#include <cstring>

#include "movie/bytes.h"

namespace vyx {

// Returns string literals, so the pointer stays valid and is never freed.
const char* chunkTagName(uint8_t tag) {
    switch (tag) {
        case LEGACY_FRAME_CHUNK:
            return "legacy frame chunk";
        case PALETTE_CHUNK:
            return "palette chunk";
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
            return "sound sample chunk";
        case BLOCK_SOUND_CHUNK:
            return "block-coded sound chunk";
        case MIDI_CHUNK:
            return "MIDI chunk";
        case MPEG_AUDIO_CHUNK:
            return "MPEG audio chunk";
        case BASE_CHUNK:
            return "base chunk";
        case HELD_DETAIL_CHUNK:
            return "held detail chunk";
        case IFRAME_CHUNK:
            return "I-frame chunk";
        case DETAIL_CHUNK:
            return "detail chunk";
        default:
            return "unknown chunk";
    }
}

bool movieSizeSupported(HeaderLayout layout, int64_t width, int64_t height) {
    const int64_t step = layout == HeaderLayout::Current ? 32 : 8;
    // The lower bound rejects zero and negative sides, which the remainder test alone would let
    // through. A height of 200 passes in the legacy layout (25 x 8) but not in the current one,
    // where 200 % 32 is 8.
    auto ok = [step](int64_t v) { return v >= step && v <= MAX_MOVIE_SIDE && v % step == 0; };
    return ok(width) && ok(height);
}

size_t MovieHeaderReader::nextSize() const {
    switch (next_) {
        case HeaderField::Word:
            return 2;
        case HeaderField::Size:
            return 8;
        case HeaderField::FrameCount:
            return 4;
        case HeaderField::Palette:
            return PALETTE_SIZE;
        case HeaderField::Complete:
            break;
    }
    return 0;
}

void MovieHeaderReader::take(const uint8_t* bytes) {
    // Sampled before the header word is read, so it holds only the default during the Word step;
    // that step looks at header_.layout instead.
    const bool current = header_.layout == HeaderLayout::Current;
    // Must run before the switch, because nextSize() depends on next_, which the switch advances.
    header_.size += nextSize();
    switch (next_) {
        case HeaderField::Word:
            header_.headerWord = readLe16(bytes);
            header_.layout = headerLayout(header_.headerWord);
            if (header_.layout == HeaderLayout::Legacy && header_.headerWord == 0) {
                header_.width = LEGACY_DEFAULT_WIDTH;
                header_.height = LEGACY_DEFAULT_HEIGHT;
                // With the Size field skipped, such a header takes 2 + 768 + 4 = 774 bytes instead
                // of 782.
                next_ = HeaderField::Palette;
            } else {
                next_ = HeaderField::Size;
            }
            break;
        case HeaderField::Size:
            header_.width = readLe32Signed(bytes);
            header_.height = readLe32Signed(bytes + 4);
            next_ = current ? HeaderField::FrameCount : HeaderField::Palette;
            break;
        case HeaderField::FrameCount:
            header_.frameCount = readLe32Signed(bytes);
            next_ = current ? HeaderField::Palette : HeaderField::Complete;
            break;
        case HeaderField::Palette:
            std::memcpy(header_.palette, bytes, PALETTE_SIZE);
            next_ = current ? HeaderField::Complete : HeaderField::FrameCount;
            break;
        case HeaderField::Complete:
            break;
    }
}

// A field is taken only if it fits whole, so the subtraction in the loop cannot wrap. The picture
// size is judged only once the header is complete: a bad width in a short buffer still gives
// NeedMoreData.
HeaderStatus readMovieHeader(const uint8_t* data, size_t size, MovieHeader& header) {
    MovieHeaderReader reader;
    // The fields taken so far end where the next one starts.
    while (!reader.complete() && size - reader.header().size >= reader.nextSize())
        reader.take(data + reader.header().size);
    header = reader.header();
    if (!reader.complete()) return HeaderStatus::NeedMoreData;
    return movieSizeSupported(header.layout, header.width, header.height) ? HeaderStatus::Ok
                                                                          : HeaderStatus::BadSize;
}

int distinctPaletteEntries(const uint8_t palette[PALETTE_SIZE]) {
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] =
            uint32_t(palette[3 * i]) << 16 | uint32_t(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
    // unique drops only neighbouring duplicates, so equal colours must first be sorted together.
    std::sort(colours, colours + 256);
    return int(std::unique(colours, colours + 256) - colours);
}

ChunkStatus readChunkAt(const uint8_t* data, size_t size, size_t offset, ChunkView& chunk) {
    chunk = ChunkView{};
    chunk.offset = offset;
    // Also catches an offset past the end, which would make the subtractions below wrap.
    if (offset >= size) return ChunkStatus::End;
    if (size - offset < CHUNK_HEADER_SIZE) return ChunkStatus::Truncated;
    const ChunkHeader h = splitChunkHeader(data + offset);
    chunk.tag = h.tag;
    chunk.length = h.length;
    chunk.headerComplete = true;
    chunk.payload = data + offset + CHUNK_HEADER_SIZE;
    // With a length of 100 and 60 bytes left after the header, available is 60 and the result is
    // Truncated, with headerComplete set. An empty payload counts as a whole chunk.
    chunk.available = std::min<size_t>(h.length, size - offset - CHUNK_HEADER_SIZE);
    return chunk.available == h.length ? ChunkStatus::Chunk : ChunkStatus::Truncated;
}

bool MemoryOutput::write(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
}

bool writeMovieHeader(MovieOutput& out, int32_t width, int32_t height, int32_t frameCount,
                      const uint8_t palette[PALETTE_SIZE]) {
    uint8_t header[CURRENT_HEADER_SIZE];
    writeLe16(header, CURRENT_HEADER_WORD);
    // Negative values keep their two's complement bits, so readLe32Signed gets them back.
    writeLe32(header + 2, uint32_t(width));
    writeLe32(header + 6, uint32_t(height));
    writeLe32(header + 10, uint32_t(frameCount));
    std::memcpy(header + 14, palette, PALETTE_SIZE);
    return out.write(header, sizeof header);
}

bool writeChunk(MovieOutput& out, uint8_t tag, const uint8_t* payload, uint32_t length) {
    if (length > MAX_CHUNK_LENGTH) return false;
    uint8_t header[CHUNK_HEADER_SIZE];
    // Tag 0x84 with length 5 gives 0x84000005, stored as the bytes 05 00 00 84.
    writeLe32(header, uint32_t(tag) << 24 | length);
    if (!out.write(header, sizeof header)) return false;
    // An empty chunk never touches payload, so it may be null. If this second write fails, the
    // chunk header has already gone out.
    return length == 0 || out.write(payload, length);
}

}  // namespace vyx
