#include "tools/file_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace vyx {

bool readWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error) {
    bytes.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    const std::string tooLarge =
        path + ": too large: more than " + std::to_string(maxBytes) + " bytes";
    struct stat info;
    const bool regular = ::fstat(::fileno(f), &info) == 0 && S_ISREG(info.st_mode);
    if (regular && uint64_t(info.st_size) > maxBytes) {
        error = tooLarge;
        return false;
    }
    try {
        if (regular) bytes.reserve(size_t(info.st_size));
        uint8_t buffer[1 << 16];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            // A file that grows, or a device or pipe, is cut off at the limit.
            if (got > maxBytes - bytes.size()) {
                bytes.clear();
                bytes.shrink_to_fit();
                error = tooLarge;
                return false;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    } catch (const std::bad_alloc&) {
        bytes.clear();
        bytes.shrink_to_fit();
        error = "not enough memory to read " + path;
        return false;
    }
    if (std::ferror(f)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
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
