// Decodes a whole movie held in memory into the pictures the player would show, in display
// order, with the player's last-frame rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "movie/stream_parser.h"

namespace vyx {

struct MovieDecodeSummary {
    int pictures = 0;
    int kFrames = 0;
    int iFrames = 0;
    int legacyFrames = 0;
    int sideChunks = 0;
    int skippedChunks = 0;  // chunks that could not be decoded (see the parser)
    bool lastFrameReported = false;
    bool notAMovie = false;  // the header is incomplete or gives a size that cannot be decoded
    bool malformed = false;  // some payload broke a rule of the format and was decoded safely
};

// Runs the parser over `data` and calls onPicture for every picture made ready, until the data
// ends or the parser reports the movie's last frame (that frame included). In onPicture the
// parser's decoder holds the ready picture (readyPictureRgb, displayFrame). `parser` is reset
// first; its stream buffer is filled as it empties (chunks of any length are taken in pieces).
// Returns false when the buffers could not be allocated.
[[nodiscard]] bool decodeMovie(const uint8_t* data, size_t size, StreamParser& parser,
                               const std::function<void(const StreamParser&)>& onPicture,
                               MovieDecodeSummary& summary);

}  // namespace vyx
