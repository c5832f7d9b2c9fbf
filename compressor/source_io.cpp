#include "compressor/source_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "compressor/messages.h"
#include "movie/bytes.h"

namespace vyx {

namespace {

// Source frames larger than this are treated as a memory failure rather than attempted.
constexpr uint64_t MAX_SOURCE_BYTES = uint64_t(1) << 31;

constexpr size_t BMP_FILE_HEADER_SIZE = 14;
constexpr size_t BMP_INFO_HEADER_PART = 40;  // the part of the info header the reader takes

// endJob for the reader's results.
IoResult refuse(JobObserver& observer, const Failure& failure) {
    endJob(observer, failure);
    return IoResult::JobEnded;
}

}  // namespace

IoResult readWithRetry(std::FILE* file, uint8_t* destination, size_t length,
                       JobObserver& observer) {
    const Question& question = messages::READ_ERROR;
    for (size_t i = 0; i < length; ++i) {
        int c;
        while ((c = getc_unlocked(file)) == EOF) {
            switch (observer.askAbortRetryIgnore(question.text, question.caption)) {
                case Answer::Abort:
                    observer.setStatus(question.abortStatus);
                    return IoResult::JobEnded;
                case Answer::Ignore:
                    return IoResult::Ignored;
                case Answer::Retry:
                    std::clearerr(file);
                    break;
            }
        }
        destination[i] = uint8_t(c);
    }
    return IoResult::Done;
}

IoResult writeWithRetry(int fd, const uint8_t* source, size_t length, JobObserver& observer) {
    const Question& question = messages::WRITE_ERROR;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, source + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) done += size_t(n);
        if (done == length) break;
        switch (observer.askAbortRetryIgnore(question.text, question.caption)) {
            case Answer::Abort:
                observer.setStatus(question.abortStatus);
                return IoResult::JobEnded;
            case Answer::Ignore:
                return IoResult::Ignored;
            case Answer::Retry:
                break;
        }
    }
    return IoResult::Done;
}

bool MovieFile::create(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0 || endJob(observer_, messages::CANNOT_CREATE_OUTPUT);
}

bool MovieFile::write(const void* data, size_t size) {
    return writeWithRetry(fd_, static_cast<const uint8_t*>(data), size, observer_) !=
           IoResult::JobEnded;
}

void MovieFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void resampleBoxAverage(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                        int targetWidth, int targetHeight) {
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

IoResult SourceFrameReader::readSourceFrame(const std::string& path, uint8_t* picture, int width,
                                            int height, JobObserver& observer) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return refuse(observer, messages::CANNOT_OPEN_BMP);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    IoResult result = IoResult::Done;
    // Reads with the user's say; false when the job ended. An ignored error is remembered and
    // the reading goes on, as the user asked.
    auto read = [&](uint8_t* destination, size_t length) {
        const IoResult r = readWithRetry(file, destination, length, observer);
        if (r == IoResult::Ignored) result = IoResult::Ignored;
        return r != IoResult::JobEnded;
    };

    uint8_t header[BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_PART] = {};
    if (!read(header, BMP_FILE_HEADER_SIZE) ||
        !read(header + BMP_FILE_HEADER_SIZE, BMP_INFO_HEADER_PART))
        return IoResult::JobEnded;
    const uint32_t pixelOffset = uint32_t(readLe32Signed(header + 10));
    const int32_t sourceWidth = readLe32Signed(header + 18);
    int32_t sourceHeight = readLe32Signed(header + 22);
    const int bitsPerPixel = readLe16(header + 28);
    const int32_t compression = readLe32Signed(header + 30);

    if (bitsPerPixel != 24) return refuse(observer, messages::BMP_NOT_24_BIT);
    if (compression != 0) return refuse(observer, messages::BMP_COMPRESSED);
    if (sourceWidth % 4 != 0 || sourceHeight % 4 != 0)
        return refuse(observer, messages::BMP_NOT_DIVISIBLE_BY_4);
    if (sourceWidth < 0 || sourceHeight == INT32_MIN)
        return refuse(observer, messages::BMP_NEGATIVE_WIDTH);
    // A negative height marks rows stored from the top down.
    const bool topDown = sourceHeight < 0;
    if (topDown) sourceHeight = -sourceHeight;

    if (std::fseek(file, long(pixelOffset), SEEK_SET) != 0) std::clearerr(file);
    if (sourceWidth == width && sourceHeight == height) {
        if (!read(picture, size_t(width) * size_t(height) * 3)) return IoResult::JobEnded;
    } else {
        const uint64_t bytes = uint64_t(sourceWidth) * uint64_t(sourceHeight) * 3;
        if (bytes > MAX_SOURCE_BYTES) return refuse(observer, messages::LOW_MEMORY);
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
