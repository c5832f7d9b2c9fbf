// The decoder's byte buffers: allocations that give nullptr instead of throwing when memory runs
// out, so that the parser can wait and try again. A test or a fuzzer can make chosen allocations
// fail through a filter; without one every allocation is plain malloc or calloc (calloc takes
// large buffers zero-filled from the system as they are, so pages never written are never
// touched).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vyx {

// Asked before each allocation with its size; false makes that allocation fail.
using AllocationFilter = bool (*)(size_t bytes);

// Installs `filter` (nullptr: none, the default). Only for tests and fuzzers, and only while no
// other thread allocates decoder buffers.
void setAllocationFilter(AllocationFilter filter);

// `bytes` bytes, uninitialised; nullptr when the allocation fails. Free with std::free (a
// ByteBuffer does).
[[nodiscard]] uint8_t* allocateBytes(size_t bytes);
// The same, zero-filled.
[[nodiscard]] uint8_t* allocateZeroedBytes(size_t bytes);

// The same, for a decoder's pictures: a block of a megabyte or more is laid on whole huge pages
// where the system offers them (a few page faults instead of one per 4 KiB page; the block then
// takes up whole huge pages of memory), any other as allocateZeroedBytes.
[[nodiscard]] uint8_t* allocatePictureBytes(size_t bytes);

struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
// Owns what allocateBytes or allocateZeroedBytes gave.
using ByteBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

}  // namespace vyx
