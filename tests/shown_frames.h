// What the player shows, for tests to compare with: the frames of a movie as the player shows
// them, and the play symbol.
#pragma once

#include <cstdint>
#include <vector>

#include "movie/movie_decoder.h"
#include "plugin/embed_parameters.h"
#include "plugin/post_processing.h"

namespace vyx::test {

// The frames of a movie as the player shows them: decoded, flipped to bottom-up rows, enlarged
// 2x (or not) and dithered with the default amplitude, in the order the player shows them.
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

// Whether the picture (bottom-up, blue, green, red) carries the play symbol in its middle.
inline bool hasPlaySymbol(const std::vector<uint8_t>& picture, int w, int h) {
    static const char* const pattern[8] = {"........", ".##.....", ".####...", ".######.",
                                           ".######.", ".####...", ".##.....", "........"};
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const size_t at = (size_t(h / 2 - 8 + r) * size_t(w) + size_t(w / 2 - 8 + c)) * 3;
            const uint8_t expected = pattern[r / 2][c / 2] == '#' ? 255 : 0;
            for (int k = 0; k < 3; ++k)
                if (picture[at + k] != expected) return false;
        }
    return true;
}

}  // namespace vyx::test
