// The stream buffer: a single-writer, single-reader ring between the thread that receives a
// movie's bytes and the thread that parses them. One position always stays free, so that
// writePos == readPos means empty; it holds at most size - 1 bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace vyx {

constexpr int32_t STREAM_BUFFER_SIZE = 100000;

class StreamBuffer {
public:
    // Allocates `size` bytes and empties the ring; false when the allocation fails.
    [[nodiscard]] bool create(int32_t size = STREAM_BUFFER_SIZE);
    void release();

    // Bytes that can be written now (0 without a buffer).
    int32_t freeSpace() const;
    // Bytes buffered and not yet read.
    int32_t filled() const;
    // All or nothing: false, and nothing written, when n exceeds freeSpace().
    [[nodiscard]] bool write(const uint8_t* data, int32_t n);
    // All or nothing: false, and nothing taken, when fewer than n bytes are buffered.
    [[nodiscard]] bool read(uint8_t* destination, int32_t n);
    // Drops up to n buffered bytes; returns how many were dropped.
    [[nodiscard]] int32_t discard(int32_t n);

    int32_t size() const { return size_; }
    int32_t writePos() const { return writePos_.load(std::memory_order_acquire); }
    int32_t readPos() const { return readPos_.load(std::memory_order_acquire); }
    // Total bytes ever written. While it is at most size - 1, no byte has been overwritten, so
    // the parser can go back to any earlier position.
    int64_t totalWritten() const { return totalWritten_.load(std::memory_order_acquire); }
    // Parser side: moves the read position back (to replay from an earlier point).
    void rewindTo(int32_t position) { readPos_.store(position, std::memory_order_release); }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    int32_t size_ = 0;
    std::atomic<int32_t> writePos_{0};
    std::atomic<int32_t> readPos_{0};
    std::atomic<int64_t> totalWritten_{0};
};

}  // namespace vyx
