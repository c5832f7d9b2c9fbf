// The compressor's file input and output: source BMP frames read into the movie's picture
// layout (red-green-blue, rows from the top), and movie bytes written, both with the user's say
// (Abort, Retry, Ignore) when the file system fails.
//
// A failure that ends the job has already shown its message and set its status text through the
// observer when these functions report it; the caller only unwinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "compressor/job.h"
#include "movie/container.h"

namespace vyx {

// Reads `length` bytes one at a time. A byte that cannot be read asks
// "File Read Error - File may be corrupt." (Abort ends the job, Retry reads the byte again, Ignore
// stops and leaves the rest of `destination` as it was). Returns false only when the job ended.
bool readWithRetry(std::FILE* file, uint8_t* destination, size_t length, JobObserver& observer);

// Writes `length` bytes, asking "Unable to write data to file - Disk may be missing or full." on a
// short write (Abort ends the job, Retry writes the rest again, Ignore drops the rest). Returns
// false only when the job ended.
bool writeWithRetry(int fd, const uint8_t* source, size_t length, JobObserver& observer);

// The movie output: an unbuffered file whose writes go through writeWithRetry, so that a full
// disk is noticed at the write that meets it. write() returns false only when the job ended.
class MovieFile : public MovieOutput {
public:
    MovieFile(JobObserver& observer) : observer_(observer) {}
    ~MovieFile() override { close(); }
    // Creates (or replaces) the file; false when it cannot be created.
    bool create(const std::string& path);
    bool write(const void* data, size_t size) override;
    void close();

private:
    JobObserver& observer_;
    int fd_ = -1;
};

enum class SourceRead {
    Filled,    // the picture holds the source frame
    NoMemory,  // the resampling buffer could not be grown (no message shown)
    JobEnded,  // the job ended: message and status given
};

// Reads source BMP frames at the movie size; keeps the resampling buffer from call to call.
class SourceFrameReader {
public:
    SourceRead readSourceFrame(const std::string& path, uint8_t* picture, int W, int H,
                               JobObserver& observer);
    size_t resamplingBufferSize() const { return capacity_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;  // grows to the largest source met, never shrinks
    size_t capacity_ = 0;
};

// Box-average resampling of a b x c picture (3 bytes per pixel) into W x H; empty boxes give 0.
void resampleBoxAverage(const uint8_t* source, int b, int c, uint8_t* target, int W, int H);

}  // namespace vyx
