/*
 * Builds the closing text of a job from its counts and from the size the output file has on disk
 * at that moment.
 */
#include "compressor/report.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vyx {

std::string compressionReport(const std::string& outputPath, int64_t seconds, int32_t sourceCount,
                              int32_t sourceFps) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(outputPath, ec);
    const int64_t bytes = ec ? 0 : int64_t(size);
    int64_t rate = 0;
    // 300 frames at 15 fps last 20 seconds, so a 3,000,000-byte file gives 150000; a zero count
    // leaves no duration to divide by.
    if (sourceFps != 0 && sourceCount != 0)
        rate = int64_t(double(bytes) / (double(sourceCount) / double(sourceFps)));
    char text[1024];
    std::snprintf(text, sizeof text,
                  "File Name: %s\nCompression time: %" PRId64
                  " seconds\n%d source frames compressed.\n"
                  "File Size: %" PRId64 "\nData Rate: %" PRId64,
                  outputPath.c_str(), seconds, sourceCount, bytes, rate);
    return text;
}

}  // namespace vyx
