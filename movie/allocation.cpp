#include "movie/allocation.h"

#include <new>

namespace vyx {

namespace {

AllocationFilter allocationFilter = nullptr;

bool allowed(size_t bytes) { return !allocationFilter || allocationFilter(bytes); }

}  // namespace

void setAllocationFilter(AllocationFilter filter) { allocationFilter = filter; }

uint8_t* allocateBytes(size_t bytes) {
    return allowed(bytes) ? new (std::nothrow) uint8_t[bytes] : nullptr;
}

uint8_t* allocateZeroedBytes(size_t bytes) {
    return allowed(bytes) ? new (std::nothrow) uint8_t[bytes]() : nullptr;
}

}  // namespace vyx
