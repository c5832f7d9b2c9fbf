/*
 * Spreads block work over the calling thread and helper pthreads, which all claim ranges from one
 * shared atomic counter until it reaches the count.
 */
#include "encoder/block_workers.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace vyx {

namespace {

constexpr int MAX_THREADS = 64;

struct Ranges {
    std::atomic<int> next{0};
    int count = 0;
    int rangeSize = RANGE_BLOCKS;
    void (*work)(void*, int, int) = nullptr;
    void* context = nullptr;

    void run() {
        for (;;) {
            // Each claim is a distinct range; relaxed order is enough because the counter
            // publishes no other data.
            const int begin = next.fetch_add(rangeSize, std::memory_order_relaxed);
            if (begin >= count) return;
            work(context, begin, std::min(begin + rangeSize, count));
        }
    }
};

void* runRanges(void* ranges) {
    static_cast<Ranges*>(ranges)->run();
    return nullptr;
}

}  // namespace

int resolveThreadCount(int requested) {
    if (requested > 0) return std::min(requested, MAX_THREADS);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return processors < 1 ? 1 : int(std::min<long>(processors, MAX_THREADS));
}

void runBlockRanges(int count, int threads, void (*work)(void* context, int begin, int end),
                    void* context, int rangeSize) {
    Ranges ranges;
    ranges.count = count;
    ranges.rangeSize = std::max(rangeSize, 1);
    ranges.work = work;
    ranges.context = context;
    // Rounded-up range count, less one for the caller: 10 blocks by 4 with 8 threads give 3
    // ranges, so 2 helpers; a count of 0 gives -1 and starts none.
    const int helpers =
        std::min({threads, MAX_THREADS, (count + ranges.rangeSize - 1) / ranges.rangeSize}) - 1;
    pthread_t ids[MAX_THREADS];
    int started = 0;
    for (int i = 0; i < helpers; ++i)
        if (pthread_create(&ids[started], nullptr, runRanges, &ranges) == 0) ++started;
    ranges.run();
    // Helpers use `ranges` on this stack frame, so they must end before it returns; joining also
    // makes their results visible.
    for (int i = 0; i < started; ++i) pthread_join(ids[i], nullptr);
}

}  // namespace vyx
