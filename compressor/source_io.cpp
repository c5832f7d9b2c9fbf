#include "compressor/source_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "movie/bytes.h"

namespace vyx {

namespace {

SourceRead refuse(JobObserver& observer, const char* message, const char* caption,
                  const char* status) {
    observer.showMessage(message, caption);
    observer.setStatus(status);
    return SourceRead::JobEnded;
}

// Source frames larger than this are treated as a memory failure rather than attempted.
constexpr uint64_t MAX_SOURCE_BYTES = uint64_t(1) << 31;

}  // namespace

bool readWithRetry(std::FILE* file, uint8_t* destination, size_t length, JobObserver& observer) {
    for (size_t i = 0; i < length; ++i) {
        int c;
        while ((c = getc_unlocked(file)) == EOF) {
            switch (observer.askAbortRetryIgnore("File Read Error - File may be corrupt.",
                                                 "File Error")) {
                case Answer::Abort:
                    observer.setStatus("Unable to read data from file - Aborted");
                    return false;
                case Answer::Ignore:
                    return true;
                case Answer::Retry:
                    std::clearerr(file);
                    break;
            }
        }
        destination[i] = uint8_t(c);
    }
    return true;
}

bool writeWithRetry(int fd, const uint8_t* source, size_t length, JobObserver& observer) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, source + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) done += size_t(n);
        if (done == length) break;
        switch (observer.askAbortRetryIgnore(
            "Unable to write data to file - Disk may be missing or full.", "Disk Error")) {
            case Answer::Abort:
                observer.setStatus("Unable to write data to file - Aborted");
                return false;
            case Answer::Ignore:
                return true;
            case Answer::Retry:
                break;
        }
    }
    return true;
}

bool MovieFile::create(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

bool MovieFile::write(const void* data, size_t size) {
    return writeWithRetry(fd_, static_cast<const uint8_t*>(data), size, observer_);
}

void MovieFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void resampleBoxAverage(const uint8_t* source, int b, int c, uint8_t* target, int W, int H) {
    for (int i = 0; i < H; ++i) {
        const int64_t l0 = int64_t(c) * i / H, l1 = int64_t(c) * (i + 1) / H;
        for (int j = 0; j < W; ++j) {
            const int64_t m0 = int64_t(b) * j / W, m1 = int64_t(b) * (j + 1) / W;
            uint32_t sum[3] = {0, 0, 0};
            uint32_t count = 0;
            for (int64_t l = l0; l < l1; ++l) {
                const int64_t row = std::min<int64_t>(std::max<int64_t>(l, 0), c - 1);
                for (int64_t m = m0; m < m1; ++m) {
                    const int64_t column = std::min<int64_t>(std::max<int64_t>(m, 0), b - 1);
                    const uint8_t* px = source + (size_t(row) * size_t(b) + size_t(column)) * 3;
                    sum[0] += px[0];
                    sum[1] += px[1];
                    sum[2] += px[2];
                    ++count;
                }
            }
            if (count == 0) count = 1;
            uint8_t* out = target + (size_t(i) * size_t(W) + size_t(j)) * 3;
            for (int ch = 0; ch < 3; ++ch) out[ch] = uint8_t(sum[ch] / count);
        }
    }
}

SourceRead SourceFrameReader::readSourceFrame(const std::string& path, uint8_t* picture, int W,
                                              int H, JobObserver& observer) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return refuse(observer, "Unable to open BMP file.", "File Error",
                      "Unable to open BMP file - Aborted");
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};

    uint8_t header[54] = {};
    if (!readWithRetry(file, header, 14, observer) ||
        !readWithRetry(file, header + 14, 40, observer))
        return SourceRead::JobEnded;
    const uint32_t pixelOffset = uint32_t(readLe32Signed(header + 10));
    const int32_t b = readLe32Signed(header + 18);
    int32_t c = readLe32Signed(header + 22);
    const int bitsPerPixel = readLe16(header + 28);
    const int32_t compression = readLe32Signed(header + 30);

    if (bitsPerPixel != 24)
        return refuse(observer, "BMP file is not 24 bit - Tavpack only reads 24 bit BMPs.",
                      "Incompatible Format", "Incompatible Format: BMP file is not 24 bit");
    if (compression != 0)
        return refuse(observer, "BMP file is compressed - Tavpack only reads uncompressed BMPs.",
                      "Incompatible Format", "Incompatible Format: BMP file is compressed");
    if (b % 4 != 0 || c % 4 != 0)
        return refuse(observer, "BMP resolution must be divisible by 4.", "Incompatible Format",
                      "Incompatible Format: BMP resolution must be divisible by 4");
    if (b < 0 || c == INT32_MIN)
        return refuse(observer, "BMP file has a negative width.", "Incompatible Format",
                      "Incompatible Format: BMP width is negative");
    // A negative height marks rows stored from the top down.
    const bool topDown = c < 0;
    if (topDown) c = -c;

    if (std::fseek(file, long(pixelOffset), SEEK_SET) != 0) std::clearerr(file);
    if (b == W && c == H) {
        if (!readWithRetry(file, picture, size_t(W) * size_t(H) * 3, observer))
            return SourceRead::JobEnded;
    } else {
        const uint64_t bytes = uint64_t(b) * uint64_t(c) * 3;
        if (bytes > MAX_SOURCE_BYTES) return SourceRead::NoMemory;
        if (capacity_ < bytes) {
            buffer_.reset(new (std::nothrow) uint8_t[bytes]);
            capacity_ = buffer_ ? size_t(bytes) : 0;
            if (!buffer_) return SourceRead::NoMemory;
        }
        if (!readWithRetry(file, buffer_.get(), size_t(bytes), observer))
            return SourceRead::JobEnded;
        resampleBoxAverage(buffer_.get(), b, c, picture, W, H);
    }

    const size_t stride = size_t(W) * 3;
    if (!topDown)
        for (int i = 0; i < H / 2; ++i)
            std::swap_ranges(picture + size_t(i) * stride, picture + size_t(i + 1) * stride,
                             picture + size_t(H - 1 - i) * stride);
    for (size_t i = 0; i < stride * size_t(H); i += 3) std::swap(picture[i], picture[i + 2]);
    return SourceRead::Filled;
}

}  // namespace vyx
