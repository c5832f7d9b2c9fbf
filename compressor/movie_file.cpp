#include "compressor/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "compressor/messages.h"
#include "compressor/retrying_io.h"
#include "movie/bytes.h"

namespace vyx {

namespace {

// The detail of an output that cannot be made: the output and why. A movie is first written as
// a temporary file beside the output, so a folder that cannot take it is named as the reason.
std::string outputDetail(const std::string& path, const std::string& folder, int error) {
    if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EROFS ||
        error == ENOSPC || error == EDQUOT)
        return path + ": cannot create a file in " + (folder.empty() ? "./" : folder) + " (" +
               std::strerror(error) + ")";
    return withReason(path, error);
}

}  // namespace

MovieFile::~MovieFile() {
    if (fd_ >= 0) ::close(fd_);
    discardTemporary();
}

void MovieFile::discardTemporary() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool MovieFile::create(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    discardTemporary();
    wholeBytes_ = 0;
    headerWritten_ = false;
    chunks_ = 0;
    ignoredWrites_ = 0;

    // Through a symbolic link the movie replaces the file the link names.
    path_ = path;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            path_ = resolved;
            std::free(resolved);
        }
    }
    if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode))
            return endJob(observer_, messages::CANNOT_CREATE_OUTPUT,
                          path + ": is a folder; name a movie file in it");
        fd_ = openUnlessCancelled(path_.c_str(), O_WRONLY | O_CLOEXEC, 0, observer_);
        if (fd_ < 0 && observer_.cancelRequested()) return false;
        return fd_ >= 0 ||
               endJob(observer_, messages::CANNOT_CREATE_OUTPUT, withReason(path, errno));
    }

    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    const std::string name = path_.substr(folder.size());
    if (name.empty())
        return endJob(observer_, messages::CANNOT_CREATE_OUTPUT,
                      path + ": names a folder; name a movie file in it");
    // A hidden name of this process that no other file has (O_EXCL); it does not end in ".bmp",
    // so a folder of sources never lists it.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = folder + "." + name + "." + std::to_string(::getpid()) + "-" +
                     std::to_string(serial++) + ".tmp";
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int error = errno;
        temporary_.clear();
        return endJob(observer_, messages::CANNOT_CREATE_OUTPUT, outputDetail(path, folder, error));
    }
    return true;
}

IoResult MovieFile::writeUnit(const iovec* parts, int count) {
    size_t size = 0;
    for (int i = 0; i < count; ++i) size += parts[i].iov_len;
    const IoResult result = writeWithRetry(fd_, parts, count, observer_, path_);
    if (result == IoResult::Done) {
        wholeBytes_ += int64_t(size);
        return result;
    }
    if (result == IoResult::Ignored) ++ignoredWrites_;
    // Cut off what part of the unit was written; a device or FIFO cannot be cut.
    if (!temporary_.empty() && ::ftruncate(fd_, off_t(wholeBytes_)) == 0)
        ::lseek(fd_, off_t(wholeBytes_), SEEK_SET);
    return result;
}

bool MovieFile::write(const void* data, size_t size) {
    const iovec whole{const_cast<void*>(data), size};
    const IoResult result = writeUnit(&whole, 1);
    if (result == IoResult::Done) headerWritten_ = true;
    return result != IoResult::JobEnded;
}

bool MovieFile::writeChunk(uint8_t tag, const uint8_t* payload, uint32_t length) {
    // The job's payload buffers are all shorter than the 24 bits of the length field; a longer
    // chunk would spill into its tag, so it ends the job as a failed write.
    if (length > MAX_CHUNK_LENGTH) {
        const Question& failed = messages::WRITE_ERROR;
        return endJob(observer_, Failure{failed.text, failed.caption, failed.abortStatus});
    }
    uint8_t header[CHUNK_HEADER_SIZE];
    writeLe32(header, uint32_t(tag) << 24 | length);
    const iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(payload), length}};
    const IoResult result = writeUnit(parts, 2);
    if (result == IoResult::Done) ++chunks_;
    return result != IoResult::JobEnded;
}

bool MovieFile::finish() {
    if (fd_ < 0) return true;
    if (temporary_.empty()) {
        ::close(fd_);
        fd_ = -1;
        return true;
    }
    // Chunks without the movie header before them are no movie.
    const bool movie = headerWritten_ && chunks_ > 0;
    bool placed = !movie || (::ftruncate(fd_, off_t(wholeBytes_)) == 0 && ::fsync(fd_) == 0);
    placed = ::close(fd_) == 0 && placed;
    fd_ = -1;
    if (!movie) {
        discardTemporary();  // the output keeps what it held
        return true;
    }
    if (placed && ::rename(temporary_.c_str(), path_.c_str()) == 0) {
        temporary_.clear();
        return true;
    }
    const int error = errno;
    discardTemporary();
    return endJob(observer_, messages::CANNOT_CREATE_OUTPUT,
                  path_ + ": the movie cannot be put in place (" + std::strerror(error) + ")");
}

bool outputIsASource(const std::string& output, const std::vector<std::string>& sources) {
    struct stat out;
    if (::stat(output.c_str(), &out) != 0) return false;
    struct stat in;
    return std::any_of(sources.begin(), sources.end(), [&](const std::string& source) {
        return ::stat(source.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
               in.st_ino == out.st_ino;
    });
}

}  // namespace vyx
