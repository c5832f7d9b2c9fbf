#include "movie/allocation.h"

#include <cstdlib>

namespace vyx {

namespace {

AllocationFilter allocationFilter = nullptr;

bool allowed(size_t bytes) { return !allocationFilter || allocationFilter(bytes); }

}  // namespace

void setAllocationFilter(AllocationFilter filter) { allocationFilter = filter; }

// At least one byte, so that a zero-byte buffer is still a buffer.
uint8_t* allocateBytes(size_t bytes) {
    return allowed(bytes) ? static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1)) : nullptr;
}

uint8_t* allocateZeroedBytes(size_t bytes) {
    return allowed(bytes) ? static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)) : nullptr;
}

}  // namespace vyx
