#include "movie/stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "movie/allocation.h"

namespace vyx {

bool StreamBuffer::create(int32_t size) {
    release();
    if (size < 2) return false;
    bytes_.reset(allocateBytes(size_t(size)));
    if (!bytes_) return false;
    size_ = size;
    return true;
}

void StreamBuffer::release() {
    bytes_.reset();
    size_ = 0;
    writePos_.store(0, std::memory_order_release);
    readPos_.store(0, std::memory_order_release);
    totalWritten_.store(0, std::memory_order_release);
}

int32_t StreamBuffer::freeSpace() const {
    if (!bytes_) return 0;
    const int32_t w = writePos_.load(std::memory_order_relaxed);  // only the writer changes it
    const int32_t r = readPos_.load(std::memory_order_acquire);
    return w >= r ? size_ - (w - r) - 1 : r - w - 1;
}

int32_t StreamBuffer::filled() const {
    if (!bytes_) return 0;
    const int32_t w = writePos_.load(std::memory_order_acquire);
    const int32_t r = readPos_.load(std::memory_order_acquire);
    return w >= r ? w - r : size_ - r + w;
}

bool StreamBuffer::write(const uint8_t* data, int32_t n) {
    if (n < 0 || n > freeSpace()) return false;
    if (n == 0) return true;
    const int32_t w = writePos_.load(std::memory_order_relaxed);
    const int32_t first = std::min(n, size_ - w);
    std::memcpy(bytes_.get() + w, data, size_t(first));
    std::memcpy(bytes_.get(), data + first, size_t(n - first));
    totalWritten_.fetch_add(n, std::memory_order_relaxed);
    writePos_.store((w + n) % size_, std::memory_order_release);
    return true;
}

bool StreamBuffer::read(uint8_t* destination, int32_t n) {
    if (n < 0 || n > filled()) return false;
    if (n == 0) return true;
    const int32_t r = readPos_.load(std::memory_order_relaxed);  // only the reader changes it
    const int32_t first = std::min(n, size_ - r);
    std::memcpy(destination, bytes_.get() + r, size_t(first));
    std::memcpy(destination + first, bytes_.get(), size_t(n - first));
    readPos_.store((r + n) % size_, std::memory_order_release);
    return true;
}

int32_t StreamBuffer::discard(int32_t n) {
    n = std::max(0, std::min(n, filled()));
    if (n > 0) {
        const int32_t r = readPos_.load(std::memory_order_relaxed);
        readPos_.store((r + n) % size_, std::memory_order_release);
    }
    return n;
}

}  // namespace vyx
