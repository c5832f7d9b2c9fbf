#include "compressor/source_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "compressor/area_reduction.h"
#include "compressor/file_kinds.h"
#include "compressor/messages.h"
#include "compressor/png_source.h"
#include "movie/bytes.h"

namespace vyx {

namespace {

// Source frames larger than this are refused as too large.
constexpr uint64_t MAX_SOURCE_BYTES = uint64_t(1) << 31;

constexpr size_t BMP_FILE_HEADER_SIZE = 14;
constexpr size_t BMP_INFO_HEADER_PART = 40;  // the part of the info header the reader takes
constexpr size_t BMP_HEADERS_SIZE = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_PART;

// endJob for the reader's results.
IoResult refuse(JobObserver& observer, const Failure& failure) {
    endJob(observer, failure);
    return IoResult::JobEnded;
}
IoResult refuse(JobObserver& observer, const Failure& failure, const std::string& detail) {
    endJob(observer, failure, detail);
    return IoResult::JobEnded;
}

// "PATH: REASON" for the errno of a failed call.
std::string withReason(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The detail of an output that cannot be made: the output and why. A movie is first written as
// a temporary file beside the output, so a folder that cannot take it is named as the reason.
std::string outputDetail(const std::string& path, const std::string& folder, int error) {
    if (error == ENOENT || error == ENOTDIR || error == EACCES || error == EROFS ||
        error == ENOSPC || error == EDQUOT)
        return path + ": cannot create a file in " + (folder.empty() ? "./" : folder) + " (" +
               std::strerror(error) + ")";
    return withReason(path, error);
}

// Asks `question` and acts on the answer as both retry loops do: Abort ends the job with the
// question's status text, Ignore and Retry are handed back. A cancel that arrived while the
// question was open ends the job as a cancel.
IoResult ask(JobObserver& observer, const Question& question, bool& retry,
             const std::string& detail) {
    const Answer answer = detail.empty()
                              ? observer.askAbortRetryIgnore(question.text, question.caption)
                              : observer.askWithDetail(question.text, question.caption, detail);
    retry = false;
    if (observer.cancelRequested()) return IoResult::JobEnded;
    switch (answer) {
        case Answer::Abort:
            observer.setStatus(question.abortStatus);
            return IoResult::JobEnded;
        case Answer::Ignore:
            return IoResult::Ignored;
        case Answer::Retry:
            break;
    }
    retry = true;
    return IoResult::Done;
}

// open() that goes on when a signal interrupts it, unless the job was cancelled.
int openUnlessCancelled(const char* path, int flags, mode_t mode, JobObserver& observer) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR && !observer.cancelRequested());
    return fd;
}

}  // namespace

IoResult readWithRetry(std::FILE* file, uint8_t* destination, size_t length,
                       JobObserver& observer, const std::string& path) {
    for (size_t i = 0; i < length; ++i) {
        int c;
        while ((c = getc_unlocked(file)) == EOF) {
            const bool failed = std::ferror(file);
            const int error = errno;
            const bool interrupted = failed && error == EINTR;
            std::clearerr(file);
            if (interrupted) {
                if (observer.cancelRequested()) return IoResult::JobEnded;
                continue;
            }
            std::string detail;
            if (!path.empty())
                detail = failed ? withReason(path, error)
                                : path + ": ends before the bytes its header announces (cut short)";
            bool retry;
            const IoResult r = ask(observer, messages::READ_ERROR, retry, detail);
            if (!retry) return r;
        }
        destination[i] = uint8_t(c);
    }
    return IoResult::Done;
}

IoResult writeWithRetry(int fd, const iovec* parts, int count, JobObserver& observer,
                        const std::string& path) {
    std::vector<iovec> rest;
    for (int i = 0; i < count; ++i)
        if (parts[i].iov_len > 0) rest.push_back(parts[i]);
    size_t first = 0;  // the first part with bytes still to write
    while (first < rest.size()) {
        const ssize_t n = ::writev(fd, rest.data() + first, int(rest.size() - first));
        if (n < 0 && errno == EINTR) {
            if (observer.cancelRequested()) return IoResult::JobEnded;
            continue;
        }
        for (size_t done = n > 0 ? size_t(n) : 0; done > 0;) {
            const size_t step = std::min(done, rest[first].iov_len);
            rest[first].iov_base = static_cast<uint8_t*>(rest[first].iov_base) + step;
            rest[first].iov_len -= step;
            done -= step;
            if (rest[first].iov_len == 0) ++first;
        }
        if (first == rest.size()) break;
        std::string detail;
        if (!path.empty())
            detail = n < 0 ? withReason(path, errno)
                           : path + ": only part of the data was written (the disk may be full)";
        bool retry;
        const IoResult r = ask(observer, messages::WRITE_ERROR, retry, detail);
        if (!retry) return r;
    }
    return IoResult::Done;
}

IoResult writeWithRetry(int fd, const uint8_t* source, size_t length, JobObserver& observer) {
    const iovec whole{const_cast<uint8_t*>(source), length};
    return writeWithRetry(fd, &whole, 1, observer);
}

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
        return endJob(observer_, messages::CANNOT_CREATE_OUTPUT,
                      outputDetail(path, folder, error));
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

void resampleBoxAverage(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                        int targetWidth, int targetHeight) {
    if (areaReductionInEffect() &&
        reduceByArea(source, sourceWidth, sourceHeight, target, targetWidth, targetHeight))
        return;
    for (int i = 0; i < targetHeight; ++i) {
        const int64_t firstRow = int64_t(sourceHeight) * i / targetHeight;
        const int64_t endRow = int64_t(sourceHeight) * (i + 1) / targetHeight;
        for (int j = 0; j < targetWidth; ++j) {
            const int64_t firstColumn = int64_t(sourceWidth) * j / targetWidth;
            const int64_t endColumn = int64_t(sourceWidth) * (j + 1) / targetWidth;
            uint32_t sum[3] = {0, 0, 0};
            uint32_t count = 0;
            for (int64_t l = firstRow; l < endRow; ++l) {
                const int64_t row = std::min<int64_t>(std::max<int64_t>(l, 0), sourceHeight - 1);
                for (int64_t m = firstColumn; m < endColumn; ++m) {
                    const int64_t column =
                        std::min<int64_t>(std::max<int64_t>(m, 0), sourceWidth - 1);
                    const uint8_t* px =
                        source + (size_t(row) * size_t(sourceWidth) + size_t(column)) * 3;
                    sum[0] += px[0];
                    sum[1] += px[1];
                    sum[2] += px[2];
                    ++count;
                }
            }
            if (count == 0) count = 1;
            uint8_t* out = target + (size_t(i) * size_t(targetWidth) + size_t(j)) * 3;
            for (int ch = 0; ch < 3; ++ch) out[ch] = uint8_t(sum[ch] / count);
        }
    }
}

void resampleFromBottomUp(const uint8_t* bottomUp, int sourceWidth, int sourceHeight,
                          uint8_t* picture, int width, int height) {
    resampleBoxAverage(bottomUp, sourceWidth, sourceHeight, picture, width, height);
    const size_t stride = size_t(width) * 3;
    for (int i = 0; i < height / 2; ++i)
        std::swap_ranges(picture + size_t(i) * stride, picture + size_t(i + 1) * stride,
                         picture + size_t(height - 1 - i) * stride);
}

IoResult SourceFrameReader::readSourceFrame(const std::string& path, uint8_t* picture, int width,
                                            int height, JobObserver& observer) {
    // Only a regular file is read: a FIFO or a device could block or never end, and a folder
    // holds no picture. The name is checked before opening, and the file opened without waiting
    // (O_NONBLOCK) and checked again, in case the name now stands for something else.
    struct stat info;
    const auto notAFile = [&] {
        return refuse(observer, messages::BMP_NOT_A_FILE,
                      path + (S_ISDIR(info.st_mode) ? ": a folder" : ": not a regular file") +
                          "; a source must be a BMP or PNG file");
    };
    if (::stat(path.c_str(), &info) != 0)
        return refuse(observer, messages::CANNOT_OPEN_BMP, withReason(path, errno));
    if (!S_ISREG(info.st_mode)) return notAFile();
    const int fd =
        openUnlessCancelled(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, observer);
    if (fd < 0 && observer.cancelRequested()) return IoResult::JobEnded;
    if (fd < 0) return refuse(observer, messages::CANNOT_OPEN_BMP, withReason(path, errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return notAFile();
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        return refuse(observer, messages::CANNOT_OPEN_BMP, withReason(path, error));
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    // A file that starts with the PNG signature is read as PNG, every other one as BMP. The
    // first bytes also tell what a file that is neither is, for the message that refuses it.
    uint8_t signature[FILE_KIND_PROBE_SIZE];
    ssize_t peeked;
    do peeked = ::pread(fd, signature, sizeof signature, 0);
    while (peeked < 0 && errno == EINTR && !observer.cancelRequested());
    const size_t probed = peeked > 0 ? size_t(peeked) : 0;
    if (probed >= PNG_SIGNATURE_SIZE && isPngSignature(signature))
        return readPngFrame(file, picture, width, height, buffer_, capacity_, observer, path);
    // Every BMP file starts with "BM"; the reader does not insist on it, but a file without it
    // that fails the checks below is named as what it is.
    const bool bmSignature = probed >= 2 && signature[0] == 'B' && signature[1] == 'M';

    IoResult result = IoResult::Done;
    // Reads with the user's say; false when the job ended. An ignored error is remembered and
    // the reading goes on, as the user asked.
    auto read = [&](uint8_t* destination, size_t length) {
        const IoResult r = readWithRetry(file, destination, length, observer, path);
        if (r == IoResult::Ignored) result = IoResult::Ignored;
        return r != IoResult::JobEnded;
    };

    uint8_t header[BMP_HEADERS_SIZE] = {};
    if (!read(header, BMP_FILE_HEADER_SIZE) ||
        !read(header + BMP_FILE_HEADER_SIZE, BMP_INFO_HEADER_PART))
        return IoResult::JobEnded;
    const uint32_t pixelOffset = uint32_t(readLe32Signed(header + 10));
    const int32_t sourceWidth = readLe32Signed(header + 18);
    const int32_t storedHeight = readLe32Signed(header + 22);
    const int bitsPerPixel = readLe16(header + 28);
    const int32_t compression = readLe32Signed(header + 30);

    // The failures below with what the file holds; a file that is no BMP at all says so.
    const auto bmpFailure = [&](const Failure& failure, const std::string& found) {
        return refuse(observer, failure,
                      bmSignature ? path + ": " + found
                                  : notAPictureDetail(path, signature, probed));
    };
    const std::string size =
        std::to_string(sourceWidth) + " x " + std::to_string(storedHeight) + " pixels";
    if (bitsPerPixel != 24)
        return bmpFailure(messages::BMP_NOT_24_BIT,
                          std::to_string(bitsPerPixel) + " bits per pixel; tavpack reads 24-bit "
                          "BMP files (or PNG files of any depth)");
    if (compression != 0)
        return bmpFailure(messages::BMP_COMPRESSED,
                          "compression method " + std::to_string(compression) +
                              "; tavpack reads uncompressed BMP files (method 0) or PNG files");
    if (sourceWidth % 4 != 0 || storedHeight % 4 != 0) {
        if (!bmSignature) return bmpFailure(messages::BMP_NOT_DIVISIBLE_BY_4, "");
        return refuse(observer, messages::BMP_NOT_DIVISIBLE_BY_4,
                      sidesNotBy4Detail(path, sourceWidth, int64_t(storedHeight) < 0
                                                               ? -int64_t(storedHeight)
                                                               : int64_t(storedHeight)));
    }
    if (sourceWidth < 0) return bmpFailure(messages::BMP_NEGATIVE_WIDTH, size);
    if (sourceWidth == 0) return bmpFailure(messages::BMP_ZERO_WIDTH, size);
    if (storedHeight == 0) return bmpFailure(messages::BMP_ZERO_HEIGHT, size);
    // A negative height marks rows stored from the top down; the lowest one has no positive twin.
    if (storedHeight == INT32_MIN) return bmpFailure(messages::BMP_HEIGHT_TOO_LARGE, size);
    if (pixelOffset < BMP_HEADERS_SIZE)
        return bmpFailure(messages::BMP_PIXELS_INSIDE_HEADERS,
                          "pixel data at byte " + std::to_string(pixelOffset) +
                              ", inside the " + std::to_string(BMP_HEADERS_SIZE) +
                              " bytes of headers");
    const bool topDown = storedHeight < 0;
    const int32_t sourceHeight = topDown ? -storedHeight : storedHeight;
    const uint64_t bytes = uint64_t(sourceWidth) * uint64_t(sourceHeight) * 3;
    if (bytes > MAX_SOURCE_BYTES)
        return bmpFailure(messages::BMP_TOO_LARGE,
                          std::to_string(sourceWidth) + " x " + std::to_string(sourceHeight) +
                              " pixels; at most " + std::to_string(MAX_SOURCE_BYTES) +
                              " bytes of pixels");

    if (std::fseek(file, long(pixelOffset), SEEK_SET) != 0) std::clearerr(file);
    if (sourceWidth == width && sourceHeight == height) {
        if (!read(picture, size_t(width) * size_t(height) * 3)) return IoResult::JobEnded;
    } else {
        // Memory is set aside only for pixel data the file holds; a file too short for its
        // declared pixels meets the read question at once, as its first missing byte would.
        for (;;) {
            const uint64_t size = uint64_t(std::max<off_t>(info.st_size, 0));
            if (size >= pixelOffset && size - pixelOffset >= bytes) break;
            bool retry;
            const IoResult r =
                ask(observer, messages::READ_ERROR, retry,
                    path + ": " + std::to_string(size) + " bytes; its header announces " +
                        std::to_string(uint64_t(pixelOffset) + bytes) + " (cut short)");
            if (!retry) return r;
            if (::fstat(fd, &info) != 0) info.st_size = 0;
        }
        if (capacity_ < bytes) {
            buffer_.reset(new (std::nothrow) uint8_t[bytes]);
            capacity_ = buffer_ ? size_t(bytes) : 0;
            if (!buffer_) return refuse(observer, messages::LOW_MEMORY);
        }
        if (!read(buffer_.get(), size_t(bytes))) return IoResult::JobEnded;
        resampleBoxAverage(buffer_.get(), sourceWidth, sourceHeight, picture, width, height);
    }

    const size_t stride = size_t(width) * 3;
    if (!topDown)
        for (int i = 0; i < height / 2; ++i)
            std::swap_ranges(picture + size_t(i) * stride, picture + size_t(i + 1) * stride,
                             picture + size_t(height - 1 - i) * stride);
    for (size_t i = 0; i < stride * size_t(height); i += 3) std::swap(picture[i], picture[i + 2]);
    return result;
}

}  // namespace vyx
