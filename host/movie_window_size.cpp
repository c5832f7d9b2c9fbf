/*
 * Chooses the window size before playing starts: a size given in the options wins, otherwise the
 * first header bytes of the movie decide, with a fixed fallback.
 */
#include <cstdio>

#include "host/play.h"
#include "movie/container.h"

namespace vyx::host {

platform::WindowExtent movieWindowSize(const uint8_t* bytes, size_t size) {
    // The word and the size fields are enough: the fields after them do not change the size.
    MovieHeaderReader reader;
    while (reader.next() == HeaderField::Word || reader.next() == HeaderField::Size) {
        const size_t at = reader.header().size;
        // An empty or cut-off header ends here, before take is given a field that the buffer does
        // not hold in full.
        if (size - at < reader.nextSize()) return FALLBACK_WINDOW_SIZE;
        reader.take(bytes + at);
    }
    const MovieHeader& header = reader.header();
    if (!movieSizeSupported(header.layout, header.width, header.height))
        return FALLBACK_WINDOW_SIZE;
    // A 160 by 120 picture gives a 320 by 240 window.
    return {header.width * 2, header.height * 2};
}

std::unique_ptr<StreamSource> openMovie(const PlayOptions& options, uint32_t headerWaitMs,
                                        platform::WindowExtent& windowSize) {
    std::string error;
    auto source = StreamSource::open(options.movie, error, options.stallTimeout);
    if (!source) {
        std::fprintf(stderr, "vyxplay: %s\n", error.c_str());
        return nullptr;
    }
    source->waitFor(HEADER_SIZE_BYTES, headerWaitMs);
    // Only a stream that ended with an error and left no bytes is given up. A slow or short one
    // goes on, with the size from the options or from whatever has arrived.
    if (source->ended() && source->buffered() == 0 && !source->error().empty()) {
        std::fprintf(stderr, "vyxplay: %s\n", source->error().c_str());
        return nullptr;
    }
    if (options.size) {
        windowSize = *options.size;
    } else {
        uint8_t header[HEADER_SIZE_BYTES];
        windowSize = movieWindowSize(header, source->peek(header, sizeof header));
    }
    return source;
}

}  // namespace vyx::host
