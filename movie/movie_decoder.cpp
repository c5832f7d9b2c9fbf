#include "movie/movie_decoder.h"

#include <algorithm>

namespace vyx {

bool decodeMovie(const uint8_t* data, size_t size, StreamParser& parser,
                 const std::function<void(const StreamParser&)>& onPicture,
                 MovieDecodeSummary& summary) {
    summary = MovieDecodeSummary{};
    if (size > size_t(INT32_MAX - 1)) return false;
    // The bytes go into the stream as the parser makes room, a ring's worth at a time: the parser
    // takes every chunk in pieces, so the ring's size changes nothing but the memory touched.
    if (!parser.create(STREAM_BUFFER_SIZE)) return false;
    size_t written = 0;
    const auto feed = [&] {
        const size_t n = std::min(size - written, size_t(parser.stream().freeSpace()));
        if (n == 0 || !parser.stream().write(data + written, int32_t(n))) return false;
        written += n;
        return true;
    };
    feed();
    bool firstPicture = true;
    for (;;) {
        const int event = parser.nextPicture();
        if (event == EVENT_NONE) {
            if (feed()) continue;
            // All bytes are buffered, or the parser waits with a full ring: nothing more will
            // come.
            if (parser.waitsForMemory()) return false;
            if (parser.readingHeader()) summary.notAMovie = true;
            break;
        }
        if (event == EVENT_NOT_A_MOVIE) {
            summary.notAMovie = true;
            break;
        }
        if (event == EVENT_ENDED) break;
        if (isSideChunkEvent(event)) {
            ++summary.sideChunks;
            continue;
        }
        if (event == EVENT_PARTIAL || event == EVENT_SKIPPED) continue;

        if (firstPicture) {
            parser.beginDisplaySlots();
            firstPicture = false;
        }
        ++summary.pictures;
        switch (parser.decoder().ready()) {
            case ReadyPicture::FrameB:
                ++summary.kFrames;
                break;
            case ReadyPicture::IndexFrame:
                ++summary.legacyFrames;
                break;
            default:
                ++summary.iFrames;
                break;
        }
        onPicture(parser);
        parser.countInBetweenSlot();
        if (isLastFrameEvent(event)) {
            summary.lastFrameReported = true;
            break;
        }
    }
    summary.skippedChunks = parser.skippedChunks();
    summary.malformed = parser.decoder().sawMalformedData();
    return true;
}

}  // namespace vyx
