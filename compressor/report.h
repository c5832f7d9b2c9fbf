// The end-of-job report of the main window and of the command line.
#pragma once

#include <cstdint>
#include <string>

namespace vyx {

// "File Name: ...\nCompression time: ... seconds\n... source frames compressed.\nFile Size: ...\n
// Data Rate: ...": the file's size is found by looking at the file (0 when it cannot be), the data
// rate is size / (sourceCount / sourceFps) in floating point, truncated (0 when sourceFps or
// sourceCount is 0).
std::string compressionReport(const std::string& outputPath, int64_t seconds, int32_t sourceCount,
                              int32_t sourceFps);

}  // namespace vyx
