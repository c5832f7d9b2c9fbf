/*
 * Gives the command-line tools bounded file input, either copied into a vector or mapped
 * read-only, and output through stdio that remembers failure. Both readers compare a regular
 * file's size with the caller's limit before touching its contents. The vector reader also accepts
 * pipes and devices, collecting them in blocks, and explains a failure in text, where mapping and
 * writing give a bare false.
 */
#include "tools/file_util.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace vyx {

namespace {

// 4 MiB, or 4,194,304 bytes. A filled block stays where it is, so input of unknown length grows
// without recopying.
constexpr size_t BLOCK_BYTES = size_t(1) << 22;

// fread gives a short count both at the end of the file and on an error; ferror tells the two
// apart.
bool finishRead(std::FILE* f, const std::string& path, std::string& error) {
    if (std::ferror(f)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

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
        if (regular) {
            // Read straight into place; a file that grows past its size continues below.
            bytes.resize(size_t(info.st_size));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
            if (bytes.size() < size_t(info.st_size)) return finishRead(f, path, error);
        }
        // Anything else is read into blocks and joined once its end is known, so that a device
        // that never ends is refused after one pass over the limit and no copies.
        std::vector<std::unique_ptr<uint8_t[]>> blocks;
        size_t total = bytes.size();
        // Counts as full so that the first pass allocates a block.
        size_t inLast = BLOCK_BYTES;
        for (;;) {
            if (inLast == BLOCK_BYTES) {
                blocks.emplace_back(new uint8_t[BLOCK_BYTES]);
                inLast = 0;
            }
            const size_t got = std::fread(blocks.back().get() + inLast, 1, BLOCK_BYTES - inLast, f);
            if (got == 0) break;
            // total never exceeds maxBytes, so the subtraction cannot wrap, as total + got could.
            // With a limit of 10 and 8 bytes held, 3 more are refused.
            if (got > maxBytes - total) {
                bytes.clear();
                bytes.shrink_to_fit();
                error = tooLarge;
                return false;
            }
            total += got;
            inLast += got;
        }
        const size_t start = bytes.size();
        bytes.resize(total);
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Every block but the last is full. A pipe of exactly 4 MiB leaves a second, empty
            // block, whose n is 0.
            const size_t n = i + 1 < blocks.size() ? BLOCK_BYTES : inLast;
            if (n > 0) std::memcpy(bytes.data() + start + i * BLOCK_BYTES, blocks[i].get(), n);
        }
    } catch (const std::bad_alloc&) {
        bytes.clear();
        bytes.shrink_to_fit();
        error = "not enough memory to read " + path;
        return false;
    }
    return finishRead(f, path, error);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::map(const std::string& path, size_t maxBytes) {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    // Stays MAP_FAILED if the checks below refuse the file, so a refusal and a failed mmap leave
    // by the same exit.
    void* mapped = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        uint64_t(info.st_size) <= maxBytes)
        mapped = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    data_ = static_cast<const uint8_t*>(mapped);
    size_ = size_t(info.st_size);
    return true;
}

FileOutput::FileOutput(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

FileOutput::~FileOutput() { close(); }

// failed_ is sticky: after one failure, later calls give false even if their own data went
// through.
bool FileOutput::write(const void* data, size_t size) {
    if (!file_ || std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

// fclose flushes what stdio still buffers, so a full disk may show only here. A second call, such
// as the destructor's, finds file_ null and does nothing.
bool FileOutput::close() {
    if (!file_) return false;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace vyx
