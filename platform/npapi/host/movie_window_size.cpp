#include "movie/container.h"
#include "platform/npapi/host/play.h"

namespace vyx::host {

platform::WindowExtent movieWindowSize(const uint8_t* bytes, size_t size) {
    // The word and the size fields are enough: the fields after them do not change the size.
    MovieHeaderReader reader;
    while (reader.next() == HeaderField::Word || reader.next() == HeaderField::Size) {
        // The header's running size doubles as the offset of the next field.
        const size_t at = reader.header().size;
        if (size - at < reader.nextSize()) return FALLBACK_WINDOW_SIZE;
        reader.take(bytes + at);
    }
    const MovieHeader& header = reader.header();
    if (!movieSizeSupported(header.layout, header.width, header.height))
        return FALLBACK_WINDOW_SIZE;
    // A supported 200 by 100 picture gives a 400 by 200 window.
    return {header.width * 2, header.height * 2};
}

}  // namespace vyx::host
