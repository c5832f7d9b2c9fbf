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

// The source file, closed when the read ends.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using SourceFile = std::unique_ptr<std::FILE, FileCloser>;

IoResult refuseNotAFile(JobObserver& observer, const std::string& path, const struct stat& info) {
    return refuse(observer, messages::BMP_NOT_A_FILE,
                  path + (S_ISDIR(info.st_mode) ? ": a folder" : ": not a regular file") +
                      "; a source must be a BMP or PNG file");
}

// Opens `path` for reading, as a regular file only: a FIFO or a device could block or never end,
// and a folder holds no picture. The name is checked before opening, and the file opened without
// waiting (O_NONBLOCK) and checked again, in case the name now stands for something else. Done
// with `file` open and `info` its status, or JobEnded.
IoResult openRegularFile(const std::string& path, JobObserver& observer, SourceFile& file,
                         struct stat& info) {
    if (::stat(path.c_str(), &info) != 0)
        return refuse(observer, messages::CANNOT_OPEN_BMP, withReason(path, errno));
    if (!S_ISREG(info.st_mode)) return refuseNotAFile(observer, path, info);
    const int fd =
        openUnlessCancelled(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, observer);
    if (fd < 0 && observer.cancelRequested()) return IoResult::JobEnded;
    if (fd < 0) return refuse(observer, messages::CANNOT_OPEN_BMP, withReason(path, errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuseNotAFile(observer, path, info);
    }
    file.reset(::fdopen(fd, "rb"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        return refuse(observer, messages::CANNOT_OPEN_BMP, withReason(path, error));
    }
    return IoResult::Done;
}

// The first bytes of a source file: they tell PNG from BMP, and what a file that is neither is,
// for the message that refuses it.
struct Signature {
    uint8_t bytes[FILE_KIND_PROBE_SIZE];
    size_t probed = 0;  // how many could be read

    bool isPng() const { return probed >= PNG_SIGNATURE_SIZE && isPngSignature(bytes); }
    // Every BMP file starts with "BM"; the reader does not insist on it, but a file without it
    // that fails the header checks is named as what it is.
    bool isBm() const { return probed >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }
};

Signature probeSignature(int fd, JobObserver& observer) {
    Signature signature;
    ssize_t peeked;
    do peeked = ::pread(fd, signature.bytes, sizeof signature.bytes, 0);
    while (peeked < 0 && errno == EINTR && !observer.cancelRequested());
    signature.probed = peeked > 0 ? size_t(peeked) : 0;
    return signature;
}

// Reads with the user's say. An ignored error is remembered and the reading goes on, as the user
// asked.
struct TrackedReader {
    std::FILE* file;
    JobObserver& observer;
    const std::string& path;
    IoResult result = IoResult::Done;  // Ignored after an ignored error

    // False when the job ended.
    bool read(uint8_t* destination, size_t length) {
        const IoResult r = readWithRetry(file, destination, length, observer, path);
        if (r == IoResult::Ignored) result = IoResult::Ignored;
        return r != IoResult::JobEnded;
    }
};

// The fields of a BMP file's headers that the reader uses.
struct BmpHeader {
    uint32_t pixelOffset;
    int32_t width;
    int32_t storedHeight;  // negative for rows stored from the top down
    int bitsPerPixel;
    int32_t compression;

    explicit BmpHeader(const uint8_t header[BMP_HEADERS_SIZE])
        : pixelOffset(uint32_t(readLe32Signed(header + 10))),
          width(readLe32Signed(header + 18)),
          storedHeight(readLe32Signed(header + 22)),
          bitsPerPixel(readLe16(header + 28)),
          compression(readLe32Signed(header + 30)) {}

    bool topDown() const { return storedHeight < 0; }
    // Valid once acceptBmpHeader has passed the header.
    int32_t height() const { return topDown() ? -storedHeight : storedHeight; }
    uint64_t pixelBytes() const { return uint64_t(width) * uint64_t(height()) * 3; }
};

// Whether the reader can take a picture with this header; otherwise ends the job with what the
// file holds (or, for a file that is no BMP at all, what it looks like) and returns false.
bool acceptBmpHeader(const BmpHeader& bmp, const Signature& signature, const std::string& path,
                     JobObserver& observer) {
    const bool bmSignature = signature.isBm();
    const auto bmpFailure = [&](const Failure& failure, const std::string& found) {
        return endJob(observer, failure,
                      bmSignature ? path + ": " + found
                                  : notAPictureDetail(path, signature.bytes, signature.probed));
    };
    const std::string size =
        std::to_string(bmp.width) + " x " + std::to_string(bmp.storedHeight) + " pixels";
    if (bmp.bitsPerPixel != 24)
        return bmpFailure(messages::BMP_NOT_24_BIT,
                          std::to_string(bmp.bitsPerPixel) +
                              " bits per pixel; tavpack reads "
                              "24-bit BMP files (or PNG files of any depth)");
    if (bmp.compression != 0)
        return bmpFailure(messages::BMP_COMPRESSED,
                          "compression method " + std::to_string(bmp.compression) +
                              "; tavpack reads uncompressed BMP files (method 0) or PNG files");
    if (bmp.width % 4 != 0 || bmp.storedHeight % 4 != 0) {
        if (!bmSignature) return bmpFailure(messages::BMP_NOT_DIVISIBLE_BY_4, "");
        const int64_t height = int64_t(bmp.storedHeight);
        return endJob(observer, messages::BMP_NOT_DIVISIBLE_BY_4,
                      sidesNotBy4Detail(path, bmp.width, height < 0 ? -height : height));
    }
    if (bmp.width < 0) return bmpFailure(messages::BMP_NEGATIVE_WIDTH, size);
    if (bmp.width == 0) return bmpFailure(messages::BMP_ZERO_WIDTH, size);
    if (bmp.storedHeight == 0) return bmpFailure(messages::BMP_ZERO_HEIGHT, size);
    // A negative height marks rows stored from the top down; the lowest one has no positive twin.
    if (bmp.storedHeight == INT32_MIN) return bmpFailure(messages::BMP_HEIGHT_TOO_LARGE, size);
    if (bmp.pixelOffset < BMP_HEADERS_SIZE)
        return bmpFailure(messages::BMP_PIXELS_INSIDE_HEADERS,
                          "pixel data at byte " + std::to_string(bmp.pixelOffset) +
                              ", inside the " + std::to_string(BMP_HEADERS_SIZE) +
                              " bytes of headers");
    if (bmp.pixelBytes() > MAX_SOURCE_BYTES)
        return bmpFailure(messages::BMP_TOO_LARGE,
                          std::to_string(bmp.width) + " x " + std::to_string(bmp.height()) +
                              " pixels; at most " + std::to_string(MAX_SOURCE_BYTES) +
                              " bytes of pixels");
    return true;
}

// Waits until the file holds the pixel data its header declares: a file too short for them meets
// the read question at once, as its first missing byte would. Done when the file is long enough,
// else the answer's result (Ignored or JobEnded).
IoResult awaitDeclaredPixels(int fd, struct stat& info, const BmpHeader& bmp,
                             TrackedReader& reader) {
    for (;;) {
        const uint64_t size = uint64_t(std::max<off_t>(info.st_size, 0));
        if (size >= bmp.pixelOffset && size - bmp.pixelOffset >= bmp.pixelBytes())
            return IoResult::Done;
        bool retry;
        const IoResult r =
            ask(reader.observer, messages::READ_ERROR, retry,
                reader.path + ": " + std::to_string(size) + " bytes; its header announces " +
                    std::to_string(uint64_t(bmp.pixelOffset) + bmp.pixelBytes()) + " (cut short)");
        if (!retry) return r;
        if (::fstat(fd, &info) != 0) info.st_size = 0;
    }
}

// A decoded picture (rows from the bottom unless `topDown`, blue-green-red) turned into the
// movie's layout: rows from the top, red-green-blue.
void toMovieLayout(uint8_t* picture, int width, int height, bool topDown) {
    const size_t stride = size_t(width) * 3;
    if (!topDown)
        for (int i = 0; i < height / 2; ++i)
            std::swap_ranges(picture + size_t(i) * stride, picture + size_t(i + 1) * stride,
                             picture + size_t(height - 1 - i) * stride);
    for (size_t i = 0; i < stride * size_t(height); i += 3) std::swap(picture[i], picture[i + 2]);
}

// The BMP part of readSourceFrame, from the headers on; `buffer` (of `capacity` bytes) takes the
// pixels of a picture to be resampled, and grows when it must.
IoResult readBmpFrame(TrackedReader& reader, struct stat& info, const Signature& signature,
                      uint8_t* picture, int width, int height, std::unique_ptr<uint8_t[]>& buffer,
                      size_t& capacity) {
    uint8_t header[BMP_HEADERS_SIZE] = {};
    if (!reader.read(header, BMP_FILE_HEADER_SIZE) ||
        !reader.read(header + BMP_FILE_HEADER_SIZE, BMP_INFO_HEADER_PART))
        return IoResult::JobEnded;
    const BmpHeader bmp(header);
    if (!acceptBmpHeader(bmp, signature, reader.path, reader.observer)) return IoResult::JobEnded;

    if (std::fseek(reader.file, long(bmp.pixelOffset), SEEK_SET) != 0) std::clearerr(reader.file);
    if (bmp.width == width && bmp.height() == height) {
        if (!reader.read(picture, size_t(width) * size_t(height) * 3)) return IoResult::JobEnded;
    } else {
        // Memory is set aside only for pixel data the file holds.
        const IoResult r = awaitDeclaredPixels(::fileno(reader.file), info, bmp, reader);
        if (r != IoResult::Done) return r;
        const uint64_t bytes = bmp.pixelBytes();
        if (capacity < bytes) {
            buffer.reset(new (std::nothrow) uint8_t[bytes]);
            capacity = buffer ? size_t(bytes) : 0;
            if (!buffer) return refuse(reader.observer, messages::LOW_MEMORY);
        }
        if (!reader.read(buffer.get(), size_t(bytes))) return IoResult::JobEnded;
        resampleBoxAverage(buffer.get(), bmp.width, bmp.height(), picture, width, height);
    }
    toMovieLayout(picture, width, height, bmp.topDown());
    return reader.result;
}

}  // namespace

IoResult SourceFrameReader::readSourceFrame(const std::string& path, uint8_t* picture, int width,
                                            int height, JobObserver& observer) {
    SourceFile file;
    struct stat info;
    if (openRegularFile(path, observer, file, info) != IoResult::Done) return IoResult::JobEnded;
    // A file that starts with the PNG signature is read as PNG, every other one as BMP.
    const Signature signature = probeSignature(::fileno(file.get()), observer);
    if (signature.isPng())
        return readPngFrame(file.get(), picture, width, height, buffer_, capacity_, observer, path);
    TrackedReader reader{file.get(), observer, path};
    return readBmpFrame(reader, info, signature, picture, width, height, buffer_, capacity_);
}

}  // namespace vyx
