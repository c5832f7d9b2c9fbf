// The compressor's file input and output: source BMP frames read into the movie's picture
// layout (red-green-blue, rows from the top), and movie bytes written, both with the user's say
// (Abort, Retry, Ignore) when the file system fails. Results follow the convention of
// compressor/job.h: a failure that ends the job has already been shown and given its status text
// when it is reported; the caller only unwinds.
//
// A cancel request seen while a read, a write or an open waits (the system call was interrupted
// by a signal), or while a question was open, ends the job without a status text: the front end
// reports the cancel.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "compressor/job.h"
#include "movie/container.h"

namespace vyx {

// Reads `length` bytes one at a time. A byte that cannot be read asks the read question: Abort
// ends the job (JobEnded), Retry reads the byte again, Ignore stops and leaves the rest of
// `destination` as it was (Ignored).
// `path` names the file in the question's detail.
IoResult readWithRetry(std::FILE* file, uint8_t* destination, size_t length, JobObserver& observer,
                       const std::string& path = {});

// Writes `length` bytes, asking the write question on a short write: Abort ends the job
// (JobEnded), Retry writes the rest again, Ignore drops the rest (Ignored).
IoResult writeWithRetry(int fd, const uint8_t* source, size_t length, JobObserver& observer);
// The same for bytes gathered from several places, written in one request.
IoResult writeWithRetry(int fd, const iovec* parts, int count, JobObserver& observer,
                        const std::string& path = {});

// The movie output. A movie is written in units, the header and then one unit per chunk (its
// header and payload in one request), and the file only ever keeps whole units: a unit that
// cannot be written whole is cut off again, whether the user ignores the error or the job ends.
//
// An output that is a regular file, or a name not yet taken, is written as a temporary file in
// the same folder (a unique name, the mode of any new file) that finish() renames into place, so
// that an existing movie of that name stays until a new one replaces it, and two jobs writing one
// name each leave a whole movie (the last one wins). An output that exists and is not a regular
// file (a device, a FIFO) is written directly.
class MovieFile : public MovieOutput {
public:
    explicit MovieFile(JobObserver& observer) : observer_(observer) {}
    ~MovieFile() override;  // removes a temporary file that finish() has not put in place

    // Opens the output; when it cannot, ends the job with the texts for that.
    [[nodiscard]] bool create(const std::string& path);
    // Writes the movie header as one unit; false when the job ended.
    [[nodiscard]] bool write(const void* data, size_t size) override;
    // Writes a chunk as one unit; false when the job ended.
    [[nodiscard]] bool writeChunk(uint8_t tag, const uint8_t* payload, uint32_t length);
    // Ends the output, whatever way the job ends: a temporary file that holds the header and at
    // least one chunk replaces the output (a partial movie when the job failed or was
    // cancelled); any other is removed and the output keeps what it held. Ends the job with the
    // output-file texts and returns false when the movie cannot be put in place.
    [[nodiscard]] bool finish();

    int64_t bytesWritten() const { return wholeBytes_; }
    int32_t ignoredWrites() const { return ignoredWrites_; }

private:
    IoResult writeUnit(const iovec* parts, int count);
    void discardTemporary();

    JobObserver& observer_;
    int fd_ = -1;
    std::string path_;        // the output
    std::string temporary_;   // the file being written in its place, empty when written directly
    int64_t wholeBytes_ = 0;  // the file's size after its last whole unit
    bool headerWritten_ = false;
    int32_t chunks_ = 0;
    int32_t ignoredWrites_ = 0;
};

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

// Box-average resampling of a sourceWidth x sourceHeight picture (3 bytes per pixel) into
// targetWidth x targetHeight; empty boxes give 0.
void resampleBoxAverage(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                        int targetWidth, int targetHeight);

// The resampling BMP frames get, for a picture decoded with its rows from the bottom (as a BMP
// file stores them): box-average resampling, then the rows turned the right way up. Other source
// formats go through it too, so that the same picture gives the same movie from any of them.
void resampleFromBottomUp(const uint8_t* bottomUp, int sourceWidth, int sourceHeight,
                          uint8_t* picture, int width, int height);

// Whether the file at `output` exists and is one of `sources` (the same file by device and
// inode, whatever the name).
bool outputIsASource(const std::string& output, const std::vector<std::string>& sources);

}  // namespace vyx
