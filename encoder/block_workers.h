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

// Calls work(context, begin, end) for consecutive ranges covering 0 .. count - 1, on up to
// `threads` threads, the caller's among them; returns when every range is done. Threads that
// cannot be started leave their share to the others.
void runBlockRanges(int count, int threads, void (*work)(void* context, int begin, int end),
                    void* context);

// The same for a callable taking (begin, end).
template <typename Work>
void forEachBlockRange(int count, int threads, Work&& work) {
    if (threads <= 1 || count <= 1) {
        if (count > 0) work(0, count);
        return;
    }
    runBlockRanges(
        count, threads,
        [](void* context, int begin, int end) { (*static_cast<Work*>(context))(begin, end); },
        &work);
}

}  // namespace vyx
