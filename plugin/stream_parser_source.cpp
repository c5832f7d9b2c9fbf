#include "plugin/stream_parser_source.h"

namespace vyx::plugin {

int StreamParserSource::next() {
    const int event = nextPicture(parser_);
    switch (event) {
        case EVENT_NONE:
            return source_event::NONE;
        case EVENT_LEGACY_FRAME:
            return source_event::LEGACY_FRAME;
        case EVENT_LAST_LEGACY_FRAME:
            return source_event::LAST_LEGACY_FRAME;
        case EVENT_FRAME:
            return source_event::FRAME;
        case EVENT_LAST_FRAME:
            return source_event::LAST_FRAME;
        case EVENT_PARTIAL:
            return source_event::PARTIAL;
        case EVENT_SKIPPED:
            return source_event::SKIPPED;
        case EVENT_NOT_A_MOVIE:
            return source_event::NOT_A_MOVIE;
        case EVENT_ENDED:
            return source_event::ENDED;
        default:
            return event;  // -tag of a side chunk
    }
}

const uint8_t* StreamParserSource::frame() const { return parser_.decoder.displayFrame(); }
int StreamParserSource::width() const { return parser_.width; }
int StreamParserSource::height() const { return parser_.height; }
const uint8_t* StreamParserSource::payload() const { return parser_.payloadBuffer.get(); }
uint32_t StreamParserSource::payloadLength() const { return parser_.chunkLength(); }
int32_t StreamParserSource::frameCounter() const { return parser_.frameCounter; }
void StreamParserSource::countInBetweenSlot() { vyx::countInBetweenSlot(parser_); }
void StreamParserSource::beginDisplaySlots() { vyx::beginDisplaySlots(parser_); }
bool StreamParserSource::requestRestart() { return vyx::requestRestart(parser_); }
int64_t StreamParserSource::bytesReceived() const { return parser_.stream.totalWritten(); }

}  // namespace vyx::plugin
