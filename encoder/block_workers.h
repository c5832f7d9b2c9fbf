// Runs independent per-block work on several threads. Each block's result goes to its own slot,
// and the caller takes the slots in block order afterwards, so what is made never depends on the
// number of threads or on which thread did which block.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vyx {

// The number of threads `requested` stands for: itself when positive, otherwise the number of
// processors (at least 1).
int resolveThreadCount(int requested);

// Blocks handed out at a time by default: small enough to even out blocks of very different
// cost, large enough that the shared counter is seldom touched.
constexpr int RANGE_BLOCKS = 4;

// Calls work(context, begin, end) for consecutive ranges of at most `rangeSize` covering 0 ..
// count - 1, handed out in order, on up to `threads` threads, the caller's among them; returns
// when every range is done. Threads that cannot be started leave their share to the others.
void runBlockRanges(int count, int threads, void (*work)(void* context, int begin, int end),
                    void* context, int rangeSize = RANGE_BLOCKS);

// The same for a callable taking (begin, end).
template <typename Work>
void forEachBlockRange(int count, int threads, Work&& work, int rangeSize = RANGE_BLOCKS) {
    if (threads <= 1 || count <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    runBlockRanges(
        count, threads,
        [](void* context, int begin, int end) { (*static_cast<Work*>(context))(begin, end); },
        &work, rangeSize);
}

}  // namespace vyx
