// In-place replacement of one block's code and data in a finished detail or I-frame payload, as
// the refinement passes do after the first pass has written every block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/block_walk.h"

namespace vyx {

// Walks the payload (length bytes, blockCount blocks) to `block`, sets its code nibble to `code`
// and puts `data` (dataSize bytes) in the place of its old data, moving the rest of the payload
// by the difference of the sizes; `length` grows (or shrinks) by it. Returns false, leaving the
// payload as it was, when the walk cannot reach the block or the result would not fit in
// `capacity` bytes.
bool replaceBlockCode(uint8_t* payload, size_t& length, size_t capacity, int blockCount,
                      BlockCoding coding, int block, int code, const uint8_t* data, int dataSize);

}  // namespace vyx
