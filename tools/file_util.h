// Small file helpers for the command-line tools.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "movie/container.h"

namespace vyx {

// Reads a whole file of at most `maxBytes` bytes. On failure returns false and puts a message into
// `error`: the file cannot be opened or read (with the system's reason), holds more than
// `maxBytes` bytes (a regular file by its size, before anything is read; anything else, such as
// a device or a pipe, once it has delivered more), or there is not enough memory for it.
bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error);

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
