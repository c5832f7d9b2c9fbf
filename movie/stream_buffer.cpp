/*
 * Moves a byte stream from one writer to one reader through a ring whose indices are published
 * with release stores after the copying is done. Reads drain any replay from the history first and
 * then continue in the ring, so the two sources look like one stream. The reader tracks its own
 * offset and the ring's; a gap between them is what marks a replay. The buffer must be created
 * before use, and a history must be requested before the first write.
 */
#include "movie/stream_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "movie/allocation.h"

namespace vyx {

bool StreamBuffer::create(int32_t size) {
    // Runs before the size check, so a failed call leaves an empty buffer. A ring of size 1 could
    // hold nothing, as one position stays free.
    release();
    if (size < 2) return false;
    bytes_.reset(allocateBytes(size_t(size)));
    if (!bytes_) return false;
    size_ = size;
    return true;
}

// Neither side may be active here: bytes_ and the reader's offsets are plain fields, and the mutex
// covers only the history.
void StreamBuffer::release() {
    bytes_.reset();
    size_ = 0;
    writePos_.store(0, std::memory_order_release);
    readPos_.store(0, std::memory_order_release);
    totalWritten_.store(0, std::memory_order_release);
    readOffset_ = 0;
    ringOffset_ = 0;
    const std::lock_guard lock(historyMutex_);
    freeHistoryLocked();
    historyCap_ = 0;
    historyReplaying_ = false;
    keepingHistory_.store(false, std::memory_order_release);
    historyDropped_.store(false, std::memory_order_release);
}

void StreamBuffer::keepHistory(int64_t capBytes) {
    // takeFromHistory indexes the history by stream offset, so it has to begin at byte 0.
    if (totalWritten() > 0 || keepingHistory_.load(std::memory_order_acquire) || historyDropped())
        return;
    const std::lock_guard lock(historyMutex_);
    historyCap_ = std::max<int64_t>(capBytes, 0);
    keepingHistory_.store(true, std::memory_order_release);
}

int32_t StreamBuffer::freeSpace() const {
    if (!bytes_) return 0;
    const int32_t w = writePos_.load(std::memory_order_acquire);
    const int32_t r = readPos_.load(std::memory_order_acquire);
    // With size 10, w = 7 and r = 3 leave 10 - 4 - 1 = 5 free; wrapped, w = 2 and r = 7 leave 4.
    return w >= r ? size_ - (w - r) - 1 : r - w - 1;
}

bool StreamBuffer::write(const uint8_t* data, int32_t n) {
    if (n < 0 || n > freeSpace()) return false;
    if (n == 0) return true;
    const int32_t w = writePos_.load(std::memory_order_relaxed);  // only the writer changes it
    // Splits the copy at the ring's end: size 10, w = 7, n = 5 puts 3 bytes at 7 to 9 and 2 at the
    // start, and w becomes 2.
    const int32_t first = std::min(n, size_ - w);
    std::memcpy(bytes_.get() + w, data, size_t(first));
    std::memcpy(bytes_.get(), data + first, size_t(n - first));
    // Into the history before the bytes are published, so that it always holds every byte the
    // reader may have taken from the ring.
    if (keepingHistory_.load(std::memory_order_relaxed)) appendHistory(data, n);
    // Counted before writePos_ is released, so a reader that sees the new bytes also sees them in
    // the total.
    totalWritten_.fetch_add(n, std::memory_order_relaxed);
    writePos_.store((w + n) % size_, std::memory_order_release);
    return true;
}

void StreamBuffer::appendHistory(const uint8_t* data, int32_t n) {
    const std::lock_guard lock(historyMutex_);
    const int64_t length = historyLength_ + n;
    // With a cap of 1000 and a full capacity of 300, one more byte grows it to 600, and passing
    // 600 grows it to 1000 rather than 1200.
    if (length > historyCapacity_ && length <= historyCap_) {
        // Doubling, but never beyond the cap.
        const int64_t capacity =
            std::min(historyCap_, std::max<int64_t>(length, 2 * historyCapacity_));
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size_t(capacity)]);
        if (grown) {
            if (historyLength_ > 0)
                std::memcpy(grown.get(), history_.get(), size_t(historyLength_));
            history_ = std::move(grown);
            historyCapacity_ = capacity;
        }
    }
    if (length > historyCapacity_) {  // past the cap, or no memory: the history stays off
        keepingHistory_.store(false, std::memory_order_release);
        historyDropped_.store(true, std::memory_order_release);
        // A replaying reader still needs these bytes; takeFromHistory or rewindTo frees them
        // later.
        if (!historyReplaying_) freeHistoryLocked();
        return;
    }
    std::memcpy(history_.get() + historyLength_, data, size_t(n));
    historyLength_ = length;
}

void StreamBuffer::freeHistoryLocked() {
    history_.reset();
    historyLength_ = 0;
    historyCapacity_ = 0;
}

int32_t StreamBuffer::ringFilled() const {
    if (!bytes_) return 0;
    const int32_t w = writePos_.load(std::memory_order_acquire);
    const int32_t r = readPos_.load(std::memory_order_relaxed);  // only the reader changes it
    return w >= r ? w - r : size_ - r + w;
}

void StreamBuffer::takeFromRing(uint8_t* destination, int32_t n) {
    // Also protects a replay: going on with n = 0 would set readOffset_ to ringOffset_ and end it
    // early.
    if (n == 0) return;
    const int32_t r = readPos_.load(std::memory_order_relaxed);
    if (destination) {
        const int32_t first = std::min(n, size_ - r);
        std::memcpy(destination, bytes_.get() + r, size_t(first));
        std::memcpy(destination + first, bytes_.get(), size_t(n - first));
    }
    ringOffset_ += n;
    readOffset_ = ringOffset_;
    // Published after the copy, because the writer may overwrite these positions as soon as it
    // sees the new index.
    readPos_.store((r + n) % size_, std::memory_order_release);
}

int32_t StreamBuffer::takeFromHistory(uint8_t* destination, int32_t n) {
    if (!replaying() || n <= 0) return 0;
    const int32_t taken = int32_t(std::min<int64_t>(n, ringOffset_ - readOffset_));
    const std::lock_guard lock(historyMutex_);
    if (destination) std::memcpy(destination, history_.get() + readOffset_, size_t(taken));
    readOffset_ += taken;
    if (!replaying()) {
        historyReplaying_ = false;
        if (historyDropped()) freeHistoryLocked();
    }
    return taken;
}

int32_t StreamBuffer::filled() const {
    // Summed in 64 bits, since a long replay can exceed what the int32_t result holds.
    return int32_t(std::min<int64_t>(ringFilled() + (ringOffset_ - readOffset_), INT32_MAX));
}

bool StreamBuffer::read(uint8_t* destination, int32_t n) {
    if (n < 0 || n > filled()) return false;
    return readSome(destination, n) == n;
}

int32_t StreamBuffer::readSome(uint8_t* destination, int32_t n) {
    // A negative n becomes 0. The writer can only add bytes after this, so the n bytes stay
    // available.
    n = std::max(0, std::min(n, filled()));
    // With 300 bytes left to replay and n = 400, the history gives 300 and the ring the other 100.
    const int32_t fromHistory = takeFromHistory(destination, n);
    takeFromRing(destination ? destination + fromHistory : nullptr, n - fromHistory);
    return n;
}

int32_t StreamBuffer::discard(int32_t n) { return readSome(nullptr, n); }

bool StreamBuffer::canRewindTo(int64_t offset) const {
    if (offset < 0 || offset > ringOffset_) return false;
    if (keepingHistory_.load(std::memory_order_acquire)) return true;
    return totalWritten() <= size_ - 1;
}

bool StreamBuffer::rewindTo(int64_t offset) {
    if (offset < 0 || offset > ringOffset_) return false;
    // Held across the check and the setting of historyReplaying_, so appendHistory cannot free the
    // history in between.
    const std::lock_guard lock(historyMutex_);
    if (keepingHistory_.load(std::memory_order_acquire)) {
        // The history holds the whole stream up to at least ringOffset_.
        readOffset_ = offset;
        historyReplaying_ = replaying();
        return true;
    }
    if (totalWritten() > size_ - 1) return false;
    // No byte was ever overwritten, so ring indices are stream offsets. A replay from a history
    // dropped meanwhile ends here.
    historyReplaying_ = false;
    if (historyDropped()) freeHistoryLocked();
    // Moving the index back makes the bytes from offset on count as buffered again, and
    // freeSpace() shrinks accordingly.
    readPos_.store(int32_t(offset), std::memory_order_release);
    ringOffset_ = offset;
    readOffset_ = offset;
    return true;
}

}  // namespace vyx
