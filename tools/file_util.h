// Small file helpers for the command-line tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "movie/container.h"

namespace vyx {

// Reads a whole file. On failure returns false and puts a message (with the system's reason)
// into `error`.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// A MovieOutput over a file opened for writing; write() fails on any short write.
class FileOutput : public MovieOutput {
public:
    explicit FileOutput(const std::string& path);
    ~FileOutput() override;
    bool isOpen() const { return file_ != nullptr; }
    bool write(const void* data, size_t size) override;
    // Flushes and closes; false if anything failed.
    bool close();

private:
    std::FILE* file_;
    bool failed_ = false;
};

}  // namespace vyx
