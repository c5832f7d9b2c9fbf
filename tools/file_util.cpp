#include "tools/file_util.h"

#include <cerrno>
#include <cstring>

namespace vyx {

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(f);
    const int err = errno;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + path + ": " + std::strerror(err);
        return false;
    }
    return true;
}

FileOutput::FileOutput(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

FileOutput::~FileOutput() { close(); }

bool FileOutput::write(const void* data, size_t size) {
    if (!file_ || std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool FileOutput::close() {
    if (!file_) return false;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace vyx
