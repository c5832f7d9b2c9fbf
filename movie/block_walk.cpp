/*
 * Packs blocks in pairs behind a shared code byte and bounds the size of the result.
 */
#include "movie/block_walk.h"

#include <cstring>

#include "movie/format_tables.h"

namespace vyx {

bool BlockCodeWriter::add(int code, const uint8_t* data, int dataSize) {
    const bool first = blocks_ % 2 == 0;
    const size_t need = size_t(dataSize) + (first ? 1 : 0);
    // Checked before any write, so a refused block changes nothing.
    if (capacity_ - length_ < need) return false;
    if (first) {
        codeByte_ = length_++;
        out_[codeByte_] = uint8_t(code & 15);
    } else {
        out_[codeByte_] |= uint8_t((code & 15) << 4);
    }
    if (dataSize > 0) std::memcpy(out_ + length_, data, size_t(dataSize));
    length_ += size_t(dataSize);
    ++blocks_;
    return true;
}

size_t maxPayloadSize(BlockCoding coding, int blockCount) {
    const size_t largest = coding == BlockCoding::IFrame ? 60 : 20;
    // An odd last block still takes a code byte: 3 Detail blocks give 60 + 2 = 62.
    return size_t(blockCount) * largest + (size_t(blockCount) + 1) / 2;
}

}  // namespace vyx
