// What the player takes its pictures from: the incremental parser of the movie stream, seen
// through a small interface so that the player's rules do not depend on the parser's insides,
// and so that tests can script the events.
#pragma once

#include <cstdint>

#include "movie/stream_parser.h"

namespace vyx::plugin {

// The stream has ended and every chunk it holds has been taken: no further chunk can come, so
// the movie ends here (the movies of the compressor count more frames in their header than they
// hold and never report a last frame).
constexpr int EVENT_STREAM_END = 997;

// next() reports the parser's events (movie/stream_parser.h): EVENT_NONE, the picture events 1
// to 4, EVENT_PARTIAL, EVENT_SKIPPED, EVENT_NOT_A_MOVIE, EVENT_ENDED, EVENT_STREAM_END, or -tag
// for a side chunk, with its payload in payload() / payloadLength().
class PictureSource {
public:
    virtual ~PictureSource() = default;

    // Advances as far as the data allows and returns the first event (an EVENT_ constant, or -tag).
    virtual int next() = 0;

    // After a frame event: the ready frame, width() x height() pixels, rows from the top,
    // 3 bytes per pixel blue, green, red. Valid until the next call of next().
    virtual const uint8_t* frame() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;

    // After a side-chunk event: the chunk's payload and its length. Valid until next().
    virtual const uint8_t* payload() const = 0;
    virtual uint32_t payloadLength() const = 0;

    // Display slots used since the movie (re)started: the source counts one for every frame it
    // makes ready, the player one for every in-between slot (countInBetweenSlot).
    virtual int32_t frameCounter() const = 0;
    virtual void countInBetweenSlot() = 0;
    // Called once, at the player's first shown frame: from then on the movie's frame count is
    // counted in display slots (two per frame), so the last-frame rules end the movie at the
    // frame the count names.
    virtual void beginDisplaySlots() = 0;

    // Asks for the movie to start again at its first chunk at the next call of next(), with the
    // frame counter back at 0. False when that cannot be done: the parser's source no longer
    // holds the movie's start (a stream longer than its buffer, without a history of it, or one
    // that outgrew that history).
    virtual bool requestRestart() = 0;

    // Bytes of the stream that have arrived so far (for the pre-roll rules).
    virtual int64_t bytesReceived() const = 0;
};

}  // namespace vyx::plugin
