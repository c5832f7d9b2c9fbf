// The frames of a movie as the player shows them: decoded, flipped to bottom-up rows, enlarged
// 2x (or not) and dithered with the default amplitude, in the order the player shows them.
#pragma once

#include <cstdint>
#include <vector>

#include "movie/movie_decoder.h"
#include "plugin/embed_parameters.h"
#include "plugin/post_processing.h"

namespace vyx::test {

inline std::vector<std::vector<uint8_t>> shownFrames(const std::vector<uint8_t>& movie, int w,
                                                     int h, bool enlarge = true) {
    std::vector<std::vector<uint8_t>> frames;
    StreamParser parser;
    MovieDecodeSummary summary;
    plugin::DitherNoise dither;
    const bool decoded = decodeMovie(
        movie.data(), movie.size(), parser,
        [&](const StreamParser& p) {
            std::vector<uint8_t> picture(size_t(w) * size_t(h) * 12);
            const plugin::PictureSize size =
                plugin::preparePicture(p.decoder().displayFrame(), w, h, picture.data(), enlarge,
                                       plugin::DEFAULT_SNR, dither);
            picture.resize(size.bytes());
            frames.push_back(std::move(picture));
        },
        summary);
    if (!decoded) frames.clear();
    return frames;
}

}  // namespace vyx::test
