// In-place replacement of one block's code and data in a finished detail or I-frame payload, as
// the refinement passes do after the first pass has written every block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "movie/block_walk.h"

namespace vyx {

// Walks the payload (the first `length` bytes of `buffer`, blockCount blocks) to `block`, sets its
// code nibble to `code` and puts `data` in the place of its old data, moving the rest of the
// payload by the difference of the sizes; `length` grows (or shrinks) by it. Returns false,
// leaving the payload as it was, when the walk cannot reach the block or the result would not
// fit in the buffer.
[[nodiscard]] bool replaceBlockCode(std::span<uint8_t> buffer, size_t& length, int blockCount,
                                    BlockCoding coding, int block, int code,
                                    std::span<const uint8_t> data);

}  // namespace vyx
