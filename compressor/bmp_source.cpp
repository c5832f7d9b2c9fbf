#include "compressor/bmp_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "compressor/box_resampling.h"
#include "compressor/file_kinds.h"
#include "compressor/messages.h"
#include "compressor/png_source.h"
#include "compressor/retrying_io.h"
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

}  // namespace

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
        return refuse(
            observer, failure,
            bmSignature ? path + ": " + found : notAPictureDetail(path, signature, probed));
    };
    const std::string size =
        std::to_string(sourceWidth) + " x " + std::to_string(storedHeight) + " pixels";
    if (bitsPerPixel != 24)
        return bmpFailure(messages::BMP_NOT_24_BIT, std::to_string(bitsPerPixel) +
                                                        " bits per pixel; tavpack reads 24-bit "
                                                        "BMP files (or PNG files of any depth)");
    if (compression != 0)
        return bmpFailure(messages::BMP_COMPRESSED,
                          "compression method " + std::to_string(compression) +
                              "; tavpack reads uncompressed BMP files (method 0) or PNG files");
    if (sourceWidth % 4 != 0 || storedHeight % 4 != 0) {
        if (!bmSignature) return bmpFailure(messages::BMP_NOT_DIVISIBLE_BY_4, "");
        return refuse(observer, messages::BMP_NOT_DIVISIBLE_BY_4,
                      sidesNotBy4Detail(path, sourceWidth,
                                        int64_t(storedHeight) < 0 ? -int64_t(storedHeight)
                                                                  : int64_t(storedHeight)));
    }
    if (sourceWidth < 0) return bmpFailure(messages::BMP_NEGATIVE_WIDTH, size);
    if (sourceWidth == 0) return bmpFailure(messages::BMP_ZERO_WIDTH, size);
    if (storedHeight == 0) return bmpFailure(messages::BMP_ZERO_HEIGHT, size);
    // A negative height marks rows stored from the top down; the lowest one has no positive twin.
    if (storedHeight == INT32_MIN) return bmpFailure(messages::BMP_HEIGHT_TOO_LARGE, size);
    if (pixelOffset < BMP_HEADERS_SIZE)
        return bmpFailure(messages::BMP_PIXELS_INSIDE_HEADERS,
                          "pixel data at byte " + std::to_string(pixelOffset) + ", inside the " +
                              std::to_string(BMP_HEADERS_SIZE) + " bytes of headers");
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
