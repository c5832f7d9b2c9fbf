#include "movie/container.h"

#include <algorithm>
#include <cstring>

#include "movie/bytes.h"

namespace vyx {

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
    auto ok = [step](int64_t v) { return v >= step && v <= MAX_MOVIE_SIDE && v % step == 0; };
    return ok(width) && ok(height);
}

HeaderStatus readMovieHeader(const uint8_t* data, size_t size, MovieHeader& header) {
    header = MovieHeader{};
    if (size < 2) return HeaderStatus::NeedMoreData;
    header.headerWord = readLe16(data);
    size_t pos = 2;
    if (header.headerWord & 0x8000) {
        header.layout = HeaderLayout::Current;
        if (size < CURRENT_HEADER_SIZE) return HeaderStatus::NeedMoreData;
        header.width = readLe32Signed(data + 2);
        header.height = readLe32Signed(data + 6);
        header.frameCount = readLe32Signed(data + 10);
        std::memcpy(header.palette, data + 14, PALETTE_SIZE);
        pos = CURRENT_HEADER_SIZE;
    } else {
        header.layout = HeaderLayout::Legacy;
        if (header.headerWord == 0) {
            header.width = LEGACY_DEFAULT_WIDTH;
            header.height = LEGACY_DEFAULT_HEIGHT;
        } else {
            if (size < pos + 8) return HeaderStatus::NeedMoreData;
            header.width = readLe32Signed(data + pos);
            header.height = readLe32Signed(data + pos + 4);
            pos += 8;
        }
        if (size < pos + PALETTE_SIZE + 4) return HeaderStatus::NeedMoreData;
        std::memcpy(header.palette, data + pos, PALETTE_SIZE);
        header.frameCount = readLe32Signed(data + pos + PALETTE_SIZE);
        pos += PALETTE_SIZE + 4;
    }
    header.size = pos;
    return movieSizeSupported(header.layout, header.width, header.height) ? HeaderStatus::Ok
                                                                          : HeaderStatus::BadSize;
}

int distinctPaletteEntries(const uint8_t palette[PALETTE_SIZE]) {
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] =
            uint32_t(palette[3 * i]) << 16 | uint32_t(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
    std::sort(colours, colours + 256);
    return int(std::unique(colours, colours + 256) - colours);
}

ChunkStatus readChunkAt(const uint8_t* data, size_t size, size_t offset, ChunkView& chunk) {
    chunk = ChunkView{};
    chunk.offset = offset;
    if (offset >= size) return ChunkStatus::End;
    if (size - offset < CHUNK_HEADER_SIZE) return ChunkStatus::Truncated;
    const ChunkHeader h = splitChunkHeader(data + offset);
    chunk.tag = h.tag;
    chunk.length = h.length;
    chunk.headerComplete = true;
    chunk.payload = data + offset + CHUNK_HEADER_SIZE;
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
    header[0] = uint8_t(CURRENT_HEADER_WORD);
    header[1] = uint8_t(CURRENT_HEADER_WORD >> 8);
    writeLe32(header + 2, uint32_t(width));
    writeLe32(header + 6, uint32_t(height));
    writeLe32(header + 10, uint32_t(frameCount));
    std::memcpy(header + 14, palette, PALETTE_SIZE);
    return out.write(header, sizeof header);
}

bool writeChunk(MovieOutput& out, uint8_t tag, const uint8_t* payload, uint32_t length) {
    if (length > MAX_CHUNK_LENGTH) return false;
    uint8_t header[CHUNK_HEADER_SIZE];
    writeLe32(header, uint32_t(tag) << 24 | length);
    if (!out.write(header, sizeof header)) return false;
    return length == 0 || out.write(payload, length);
}

}  // namespace vyx
