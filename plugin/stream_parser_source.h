// The player's picture source over the movie library's incremental stream parser. The only file
// of the player that knows the parser's fields.
#pragma once

#include <atomic>

#include "movie/stream_parser.h"
#include "plugin/picture_source.h"

namespace vyx::plugin {

class StreamParserSource final : public PictureSource {
public:
    // The parser (with its stream buffer created) stays the caller's; the browser's side writes
    // the stream buffer while the player reads through this source. Repeats of a stream longer
    // than the buffer need its history kept (StreamBuffer::keepHistory, before the first write);
    // requestRestart passes the parser's answer on.
    // `streamEnded` (optional) turns true once every byte of the stream has been written: a
    // stream that ended inside the movie header can never become a movie, and next() reports
    // EVENT_NOT_A_MOVIE for it; once the parser waits for data after the header, next() reports
    // EVENT_STREAM_END (the movie has ended: what is left, if anything, is a cut chunk).
    explicit StreamParserSource(StreamParser& parser,
                                const std::atomic<bool>* streamEnded = nullptr)
        : parser_(parser), streamEnded_(streamEnded) {}

    int next() override;
    const uint8_t* frame() const override;
    int width() const override;
    int height() const override;
    const uint8_t* payload() const override;
    uint32_t payloadLength() const override;
    int32_t frameCounter() const override;
    void countInBetweenSlot() override;
    void beginDisplaySlots() override;
    bool requestRestart() override;
    int64_t bytesReceived() const override;

private:
    StreamParser& parser_;
    const std::atomic<bool>* streamEnded_;
};

}  // namespace vyx::plugin
