// The compressor's file input and output: source BMP frames read into the movie's picture
// layout (red-green-blue, rows from the top), and movie bytes written, both with the user's say
// (Abort, Retry, Ignore) when the file system fails. Results follow the convention of
// compressor/job.h: a failure that ends the job has already been shown and given its status text
// when it is reported; the caller only unwinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "compressor/job.h"
#include "movie/container.h"

namespace vyx {

// Reads `length` bytes one at a time. A byte that cannot be read asks the read question: Abort
// ends the job (JobEnded), Retry reads the byte again, Ignore stops and leaves the rest of
// `destination` as it was (Ignored).
IoResult readWithRetry(std::FILE* file, uint8_t* destination, size_t length, JobObserver& observer);

// Writes `length` bytes, asking the write question on a short write: Abort ends the job
// (JobEnded), Retry writes the rest again, Ignore drops the rest (Ignored).
IoResult writeWithRetry(int fd, const uint8_t* source, size_t length, JobObserver& observer);

// The movie output: an unbuffered file whose writes go through writeWithRetry, so that a full
// disk is noticed at the write that meets it. write() returns false only when the job ended.
class MovieFile : public MovieOutput {
public:
    explicit MovieFile(JobObserver& observer) : observer_(observer) {}
    ~MovieFile() override { close(); }
    // Creates (or replaces) the file; when it cannot, ends the job with the texts for that.
    [[nodiscard]] bool create(const std::string& path);
    [[nodiscard]] bool write(const void* data, size_t size) override;
    void close();

private:
    JobObserver& observer_;
    int fd_ = -1;
};

// Reads source BMP frames at the movie size; keeps the resampling buffer from call to call.
class SourceFrameReader {
public:
    // Fills `picture` (width x height, the movie's layout) from the BMP file at `path`: Done, or
    // Ignored when the user ignored a read error (the picture is then incomplete), or JobEnded.
    IoResult readSourceFrame(const std::string& path, uint8_t* picture, int width, int height,
                             JobObserver& observer);
    size_t resamplingBufferSize() const { return capacity_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;  // grows to the largest source met, never shrinks
    size_t capacity_ = 0;
};

// Box-average resampling of a sourceWidth x sourceHeight picture (3 bytes per pixel) into
// targetWidth x targetHeight; empty boxes give 0.
void resampleBoxAverage(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                        int targetWidth, int targetHeight);

}  // namespace vyx
