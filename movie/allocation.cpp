#include "movie/allocation.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

uint8_t* allocatePictureBytes(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    if (bytes >= HUGE_PAGE / 2) {
        if (!allowed(bytes)) return nullptr;
        const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* block = std::aligned_alloc(HUGE_PAGE, rounded);
        if (!block) return nullptr;
        // Before the first write, which then faults in a huge page at a time (only a hint: where
        // huge pages are off, the pages stay small).
        ::madvise(block, rounded, MADV_HUGEPAGE);
        std::memset(block, 0, bytes);
        return static_cast<uint8_t*>(block);
    }
#endif
    return allocateZeroedBytes(bytes);
}

}  // namespace vyx
