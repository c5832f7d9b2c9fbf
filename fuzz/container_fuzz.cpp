// Feeds arbitrary bytes to the container reader and the index-block decoder.
//
// The first byte chooses the mode. Odd: the next two bytes give an index picture of 8 to 64
// pixels a side and the rest is one index-block payload. Even: the rest is read as a movie
// (header, then chunk after chunk), and every base or legacy frame chunk is decoded into an index
// picture of the header's size. Reading must stay inside the input and writing inside the
// picture, whatever the bytes say.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "movie/container.h"
#include "movie/index_coding.h"

namespace {

void decodeExact(const uint8_t* data, size_t size, const vyx::IndexFrame& frame) {
    // An exact-size copy, so that any read past the payload is caught.
    std::vector<uint8_t> payload(data, data + size);
    bool malformed = false;
    if (vyx::decodeIndexFrame(payload.data(), payload.size(), frame, &malformed) > size)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool raw = data[0] & 1;
    ++data;
    --size;
    if (raw) {
        if (size < 2) return 0;
        const int w = 8 * (1 + data[0] % 8), h = 8 * (1 + data[1] % 8);
        std::vector<uint8_t> indices(size_t(w) * h);
        decodeExact(data + 2, size - 2, vyx::IndexFrame{indices.data(), w, h});
        return 0;
    }
    vyx::MovieHeader header;
    if (vyx::readMovieHeader(data, size, header) != vyx::HeaderStatus::Ok) return 0;
    const bool legacy = header.layout == vyx::HeaderLayout::Legacy;
    const int w = legacy ? header.width : header.width / 4;
    const int h = legacy ? header.height : header.height / 4;
    std::vector<uint8_t> indices(size_t(w) * h);
    const vyx::IndexFrame frame{indices.data(), w, h};

    size_t offset = header.size;
    vyx::ChunkView chunk;
    while (vyx::readChunkAt(data, size, offset, chunk) == vyx::ChunkStatus::Chunk) {
        if (chunk.tag == vyx::BASE_CHUNK || chunk.tag == vyx::LEGACY_FRAME_CHUNK)
            decodeExact(chunk.payload, chunk.length, frame);
        offset += vyx::CHUNK_HEADER_SIZE + chunk.length;
    }
    return 0;
}
