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

// A whole regular file mapped read-only: its pages are read in from the system's cache as they
// are first looked at, many at a time, and never copied. map() gives false, and leaves nothing
// mapped, for anything but a regular file of 1 to `maxBytes` bytes that can be mapped; the caller
// then reads the file with readWholeFile, which says why where there is a reason. (A file cut
// short by another program while it is mapped ends the reader with SIGBUS.)
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
    bool map(const std::string& path, size_t maxBytes);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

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
