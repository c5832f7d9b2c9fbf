#include "plugin/stream_parser_source.h"

namespace vyx::plugin {

int StreamParserSource::next() {
    // Read before the parser looks at the data: if the stream had ended by then, every byte of it
    // was there for the parser to see.
    const bool ended = streamEnded_ && streamEnded_->load(std::memory_order_acquire);
    const int event = parser_.nextPicture();
    if (event != EVENT_NONE || !ended || parser_.waitsForMemory()) return event;
    return parser_.readingHeader() ? EVENT_NOT_A_MOVIE : EVENT_STREAM_END;
}

const uint8_t* StreamParserSource::frame() const { return parser_.decoder().displayFrame(); }
int StreamParserSource::width() const { return parser_.width(); }
int StreamParserSource::height() const { return parser_.height(); }
const uint8_t* StreamParserSource::payload() const { return parser_.payload(); }
uint32_t StreamParserSource::payloadLength() const { return parser_.chunkLength(); }
int32_t StreamParserSource::frameCounter() const { return parser_.frameCounter(); }
void StreamParserSource::countInBetweenSlot() { parser_.countInBetweenSlot(); }
void StreamParserSource::beginDisplaySlots() { parser_.beginDisplaySlots(); }
bool StreamParserSource::requestRestart() { return parser_.requestRestart(); }
int64_t StreamParserSource::bytesReceived() const { return parser_.stream().totalWritten(); }

}  // namespace vyx::plugin
