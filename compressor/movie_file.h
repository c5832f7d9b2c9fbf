// The compressor's movie output file; the retrying writes beneath it are in
// compressor/retrying_io.h, with the convention its results follow.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compressor/job.h"
#include "movie/container.h"

namespace vyx {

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

// Whether the file at `output` exists and is one of `sources` (the same file by device and
// inode, whatever the name).
bool outputIsASource(const std::string& output, const std::vector<std::string>& sources);

}  // namespace vyx
