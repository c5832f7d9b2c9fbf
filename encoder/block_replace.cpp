#include "encoder/block_replace.h"

#include <cstring>

namespace vyx {

bool replaceBlockCode(uint8_t* payload, size_t& length, size_t capacity, int blockCount,
                      BlockCoding coding, int block, int code, const uint8_t* data, int dataSize) {
    if (block < 0 || block >= blockCount || dataSize < 0) return false;
    BlockCodeWalker walker(payload, length, blockCount, coding);
    BlockCodeRef ref;
    do {
        if (!walker.next(ref)) return false;
    } while (ref.block < block);
    const size_t oldSize = size_t(ref.dataSize);
    const size_t newSize = size_t(dataSize);
    if (newSize > oldSize && capacity - length < newSize - oldSize) return false;
    const size_t tail = ref.dataOffset + oldSize;
    std::memmove(payload + ref.dataOffset + newSize, payload + tail, length - tail);
    if (newSize > 0) std::memcpy(payload + ref.dataOffset, data, newSize);
    uint8_t& codeByte = payload[ref.codeByteOffset];
    codeByte = ref.highNibble ? uint8_t((codeByte & 0x0F) | (code & 15) << 4)
                              : uint8_t((codeByte & 0xF0) | (code & 15));
    length = length - oldSize + newSize;
    return true;
}

}  // namespace vyx
