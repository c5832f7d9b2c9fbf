// The compression job: turns a list of source frames (BMP or PNG files, or the frames of a
// YUV4MPEG2 stream) and a settings snapshot into one movie file. It decides which images become
// frames (frame-rate conversion), which frames become K frames and which I frames, how many bytes
// each may spend (the budget bank), and writes the chunks in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compressor/job.h"

namespace vyx {

// Runs one job on the calling thread. Reports through `observer` and ends with exactly one
// observer.finished(success) call, after the output file, the work buffer and the encoder state
// have been released. The movie replaces the output once it holds a frame (see MovieFile): a job
// that fails or is cancelled later leaves its partial movie, one that ends earlier leaves the
// output as it was. When the user ignored read or write errors, observer.errorsIgnored reports
// how many before the end; ignored write errors make the end a failure, as the movie then lacks
// chunks. An output that is one of the sources is refused before anything is read.
bool runCompressionJob(const JobSettings& settings, const std::vector<std::string>& sourcePaths,
                       const std::string& outputPath, JobObserver& observer);

class FrameStream;
// The same job with the frames of a stream (compressor/yuv4mpeg.h) as its sources.
bool runCompressionJob(const JobSettings& settings, FrameStream& stream,
                       const std::string& outputPath, JobObserver& observer);

// The frame-rate rule: after reading the image at list position `position`, where to read next.
// storedFps is destFps / 2; `accumulator` carries the remainder from call to call.
int64_t nextSourcePosition(int64_t position, int32_t sourceFps, int32_t storedFps,
                           int64_t& accumulator);

}  // namespace vyx
