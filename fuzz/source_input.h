// What the fuzz targets of the compressor's source readers share: an observer that answers every
// question with Abort and shows nothing, and the movie size taken from the input's first bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "compressor/job.h"

namespace vyx::fuzz {

class AbortingObserver : public vyx::JobObserver {
public:
    void sourceSelected(int32_t) override {}
    void showMessage(const std::string&, const std::string&) override {}
    vyx::Answer askAbortRetryIgnore(const std::string&, const std::string&) override {
        return vyx::Answer::Abort;
    }
    void setStatus(const std::string&) override {}
    void finished(bool) override {}
};

// A movie size from the input's first two bytes (multiples of 32 from 32 to 640); the reader
// gets the rest. False when the input is too short to hold them.
struct MovieSize {
    int width = 0, height = 0;
    size_t pictureBytes() const { return size_t(width) * size_t(height) * 3; }
    // This size, then the size turned on its side.
    std::array<MovieSize, 2> andTurned() const { return {*this, MovieSize{height, width}}; }
};
inline bool takeMovieSize(const uint8_t*& data, size_t& size, MovieSize& movie) {
    if (size < 2) return false;
    movie.width = 32 * (1 + data[0] % 20);
    movie.height = 32 * (1 + data[1] % 20);
    data += 2;
    size -= 2;
    return true;
}

}  // namespace vyx::fuzz
