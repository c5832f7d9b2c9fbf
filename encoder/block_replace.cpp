/*
 * Finds the block, tests the fit, then shifts the tail, copies the data and patches the code
 * nibble; failures return before the first write.
 */
#include "encoder/block_replace.h"

#include <cstring>

namespace vyx {

bool replaceBlockCode(std::span<uint8_t> buffer, size_t& length, int blockCount, BlockCoding coding,
                      int block, int code, std::span<const uint8_t> data) {
    if (block < 0 || block >= blockCount || length > buffer.size()) return false;
    uint8_t* payload = buffer.data();
    const size_t capacity = buffer.size();
    BlockCodeWalker walker(payload, length, blockCount, coding);
    BlockCodeRef ref;
    do {
        if (!walker.next(ref)) return false;
    } while (ref.block < block);
    const size_t oldSize = size_t(ref.dataSize);
    const size_t newSize = data.size();
    // Here length is at most capacity, so neither unsigned subtraction can wrap.
    if (newSize > oldSize && capacity - length < newSize - oldSize) return false;
    const size_t tail = ref.dataOffset + oldSize;
    // Done before the copy, which could overwrite the tail. With length 100 and 4 bytes at 40
    // becoming 32, bytes 44 to 99 move to 72 and length becomes 128.
    std::memmove(payload + ref.dataOffset + newSize, payload + tail, length - tail);
    if (newSize > 0) std::memcpy(payload + ref.dataOffset, data.data(), newSize);
    uint8_t& codeByte = payload[ref.codeByteOffset];
    codeByte = ref.highNibble ? uint8_t((codeByte & 0x0F) | (code & 15) << 4)
                              : uint8_t((codeByte & 0xF0) | (code & 15));
    length = length - oldSize + newSize;
    return true;
}

}  // namespace vyx
