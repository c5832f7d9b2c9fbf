#include "movie/movie_decoder.h"

#include <algorithm>

namespace vyx {

bool decodeMovie(const uint8_t* data, size_t size, StreamParser& parser,
                 const std::function<void(const StreamParser&)>& onPicture,
                 MovieDecodeSummary& summary) {
    summary = MovieDecodeSummary{};
    if (size > size_t(INT32_MAX - 1)) return false;
    if (!parser.create(std::max<int32_t>(STREAM_BUFFER_SIZE, int32_t(size) + 1)) ||
        !parser.stream().write(data, int32_t(size)))
        return false;
    bool firstPicture = true;
    for (;;) {
        const int event = parser.nextPicture();
        if (event == EVENT_NONE) {
            // All bytes are buffered: nothing more will come.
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
