// The compressor's source frames from files: BMP frames decoded here, PNG frames handed to
// compressor/png_source.h, both read into the movie's picture layout (red-green-blue, rows from
// the top) with the user's say when the file system fails (compressor/retrying_io.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compressor/job.h"

namespace vyx {

// Reads source BMP and PNG frames at the movie size; keeps the resampling buffer from call to call.
class SourceFrameReader {
public:
    // Fills `picture` (width x height, the movie's layout) from the BMP file at `path` (a PNG
    // file, told by its signature, is read by readPngFrame in compressor/png_source.h): Done, or
    // Ignored when the user ignored a read error (the picture is then incomplete: it holds the
    // bytes that could be read, or nothing new when the file is too short for its declared
    // pixel data), or JobEnded. Only regular files are read. The declared pixel data must fit in
    // the file before memory is set aside for it.
    IoResult readSourceFrame(const std::string& path, uint8_t* picture, int width, int height,
                             JobObserver& observer);
    size_t resamplingBufferSize() const { return capacity_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;  // grows to the largest source met, never shrinks
    size_t capacity_ = 0;
};

}  // namespace vyx
