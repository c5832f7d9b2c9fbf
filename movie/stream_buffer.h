// The stream buffer: a single-writer, single-reader ring between the thread that receives a
// movie's bytes and the thread that parses them. One position always stays free, so that
// writePos == readPos means empty; it holds at most size - 1 bytes. The ring itself takes no
// lock: each side copies its bytes before it publishes its new index.
//
// Optionally the writer also keeps a history, a copy of every byte of the stream from its start,
// up to a cap. With it the reader can go back to any earlier stream offset however long the
// stream is: it then reads from the history until it is back where it stood in the ring, and
// goes on in the ring, whose unread bytes stay where they are meanwhile (the writer just sees
// less free space). The history has a mutex of its own, taken on writes while the history is
// kept and on reads while the reader replays from it.
//
// Stream offsets count bytes from the start of the stream (0 is its first byte).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "movie/allocation.h"

namespace vyx {

constexpr int32_t STREAM_BUFFER_SIZE = 100000;

class StreamBuffer {
public:
    // Allocates `size` bytes and empties the ring; false when the allocation fails. Any history
    // is released: keepHistory again after it.
    [[nodiscard]] bool create(int32_t size = STREAM_BUFFER_SIZE);
    void release();

    // Writer side, before the first write (later calls are ignored): from now on every byte
    // written is also kept in the history, until the stream passes `capBytes` bytes in all; then
    // the history is freed (as soon as the reader is not replaying from it) and stays off. A
    // history that cannot grow for want of memory is dropped the same way.
    void keepHistory(int64_t capBytes);
    // Whether a history was kept and has been dropped. Any thread.
    [[nodiscard]] bool historyDropped() const {
        return historyDropped_.load(std::memory_order_acquire);
    }

    // Writer side (any thread for a look): bytes that can be written now (0 without a buffer).
    int32_t freeSpace() const;
    // Writer side. All or nothing: false, and nothing written, when n exceeds freeSpace().
    [[nodiscard]] bool write(const uint8_t* data, int32_t n);

    // Reader side: bytes that can be read now, those of the history still to replay included.
    int32_t filled() const;
    // Reader side. All or nothing: false, and nothing taken, when fewer than n bytes are
    // buffered.
    [[nodiscard]] bool read(uint8_t* destination, int32_t n);
    // Reader side: takes up to n bytes, as many as are buffered; returns how many were taken.
    [[nodiscard]] int32_t readSome(uint8_t* destination, int32_t n);
    // Reader side: drops up to n buffered bytes; returns how many were dropped.
    [[nodiscard]] int32_t discard(int32_t n);

    // Reader side: the stream offset of the next byte the reader takes.
    [[nodiscard]] int64_t readOffset() const { return readOffset_; }
    // Reader side: whether the reader can go back to `offset`, a stream offset it has passed:
    // from the history while it is kept, otherwise from the ring while no byte of the stream has
    // been overwritten in it (the whole stream so far fits in the ring). A ring rewind relies on
    // the writer writing nothing more meanwhile (the stream is complete); a replay from the
    // history has no such condition.
    [[nodiscard]] bool canRewindTo(int64_t offset) const;
    // Reader side: goes back to `offset`; false, and nothing changed, when canRewindTo is false.
    [[nodiscard]] bool rewindTo(int64_t offset);
    // Reader side: whether the reader is reading from the history.
    [[nodiscard]] bool replaying() const { return readOffset_ < ringOffset_; }

    int32_t size() const { return size_; }
    int32_t writePos() const { return writePos_.load(std::memory_order_acquire); }
    // The ring's read index (it stays put while the reader replays from the history).
    int32_t readPos() const { return readPos_.load(std::memory_order_acquire); }
    // Total bytes ever written.
    int64_t totalWritten() const { return totalWritten_.load(std::memory_order_acquire); }

private:
    // Ring only: the bytes buffered in the ring, and taking or dropping n of them (n at most
    // that).
    int32_t ringFilled() const;
    void takeFromRing(uint8_t* destination, int32_t n);
    // Writer side: appends to the history, or drops it when it would pass the cap.
    void appendHistory(const uint8_t* data, int32_t n);
    // Reader side: takes up to n bytes of the history still to replay; returns how many. The
    // history is released when its replay is over and it was dropped meanwhile.
    int32_t takeFromHistory(uint8_t* destination, int32_t n);
    // With historyMutex_ held: frees the history's bytes.
    void freeHistoryLocked();

    ByteBuffer bytes_;
    int32_t size_ = 0;
    std::atomic<int32_t> writePos_{0};
    std::atomic<int32_t> readPos_{0};
    std::atomic<int64_t> totalWritten_{0};

    // The reader's own: the stream offset of its next byte, and that of the ring's read index.
    // readOffset_ < ringOffset_ while it replays from the history.
    int64_t readOffset_ = 0;
    int64_t ringOffset_ = 0;

    // The history: the stream's first historyLength_ bytes, in historyCapacity_ allocated bytes.
    mutable std::mutex historyMutex_;
    std::unique_ptr<uint8_t[]> history_;  // guarded by historyMutex_, as the next four
    int64_t historyLength_ = 0;
    int64_t historyCapacity_ = 0;
    int64_t historyCap_ = 0;
    bool historyReplaying_ = false;  // the reader reads from it: it is not freed meanwhile
    std::atomic<bool> keepingHistory_{false};
    std::atomic<bool> historyDropped_{false};
};

}  // namespace vyx
