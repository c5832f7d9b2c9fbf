// The code-byte walk shared by the detail coding and the I-frame coding.
//
// Blocks are walked in raster order; each pair of consecutive blocks has one code byte (low
// nibble: first block, high nibble: second block), followed by the first block's data and then
// the second block's data. Data sizes come from DETAIL_CODE_SIZES / IFRAME_CODE_SIZES.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/format_tables.h"

namespace vyx {

enum class BlockCoding { Detail, IFrame };

// Where one block's code and data lie in a payload.
struct BlockCodeRef {
    int block = 0;              // walk index
    int code = 0;               // 0 to 15
    size_t codeByteOffset = 0;  // the code byte holding this block's nibble
    bool highNibble = false;    // second block of its pair
    size_t dataOffset = 0;
    int dataSize = 0;
};

// Steps through a finished payload without decoding it.
class BlockCodeWalker {
public:
    BlockCodeWalker(const uint8_t* payload, size_t length, int blockCount, BlockCoding coding)
        : payload_(payload), length_(length), blockCount_(blockCount), coding_(coding) {}

    // Locates the next block. Returns false when the walk is complete or when the payload ends
    // before the block's code byte or data (then truncated() is true).
    bool next(BlockCodeRef& ref);

    bool truncated() const { return truncated_; }
    int nextBlock() const { return block_; }
    // Payload bytes used by the blocks walked so far.
    size_t position() const { return pos_; }

private:
    const uint8_t* payload_;
    size_t length_;
    int blockCount_;
    BlockCoding coding_;
    int block_ = 0;
    size_t pos_ = 0;
    size_t codeByte_ = 0;
    bool truncated_ = false;
};

inline bool BlockCodeWalker::next(BlockCodeRef& ref) {
    if (block_ >= blockCount_ || truncated_) return false;
    const bool high = block_ % 2 == 1;
    if (!high) {
        if (pos_ >= length_) {
            truncated_ = true;
            return false;
        }
        codeByte_ = pos_++;
    }
    const int code = high ? payload_[codeByte_] >> 4 : payload_[codeByte_] & 15;
    int size;
    if (coding_ == BlockCoding::IFrame) {
        size = IFRAME_CODE_SIZES[code];
    } else if (code == 15) {
        if (pos_ >= length_) {
            truncated_ = true;
            return false;
        }
        size = detailCodeSize(code, payload_[pos_]);
    } else {
        size = DETAIL_CODE_SIZES[code];
    }
    if (length_ - pos_ < size_t(size)) {
        truncated_ = true;
        return false;
    }
    ref.block = block_;
    ref.code = code;
    ref.codeByteOffset = codeByte_;
    ref.highNibble = high;
    ref.dataOffset = pos_;
    ref.dataSize = size;
    pos_ += size_t(size);
    ++block_;
    return true;
}

// Appends blocks to a payload in the walk's layout. The caller's buffer must hold the largest
// payload for its block count (maxPayloadSize); add() refuses to write past `capacity`.
class BlockCodeWriter {
public:
    BlockCodeWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

    bool add(int code, const uint8_t* data, int dataSize);
    size_t length() const { return length_; }
    int blocks() const { return blocks_; }

private:
    uint8_t* out_;
    size_t capacity_;
    size_t length_ = 0;
    size_t codeByte_ = 0;
    int blocks_ = 0;
};

// Largest payload of a coding for blockCount blocks: the largest block data plus one code byte
// per two blocks.
size_t maxPayloadSize(BlockCoding coding, int blockCount);

}  // namespace vyx
