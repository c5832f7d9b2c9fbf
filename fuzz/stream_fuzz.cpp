// Feeds arbitrary bytes to the stream parser and the frame decoder through the stream buffer,
// in blocks of random sizes, the way a network delivers a movie to the player.
//
// The first four input bytes seed the block sizes; the rest is the stream. Pictures are made
// ready and converted for display as in the player, with its display-slot counting, and a
// movie that reports its last frame is restarted once when the parser allows it.
//
// When the lowest bit of the first byte is set, the stream is parsed twice: once as above, and
// once with allocations that fail at random (at most three times in a row). A failed allocation
// must show as event 0 with waitsForMemory(), and calling again must try it again, so that the
// second run, calling again at once, reports the same events and the same pictures.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "movie/allocation.h"
#include "movie/bytes.h"
#include "movie/stream_parser.h"

namespace {

std::minstd_rand failureRng;
int failuresInARow = 0;
int failuresInCall = 0;

bool failSomeAllocations(size_t) {
    if (failuresInARow < 3 && failureRng() % 2 == 0) {
        ++failuresInARow;
        ++failuresInCall;
        return false;
    }
    failuresInARow = 0;
    return true;
}

// What a run reported: every event but the memory waits, and a digest of each picture.
struct Trace {
    std::vector<int64_t> items;
    void add(int64_t item) { items.push_back(item); }
};

uint64_t digest(const uint8_t* bytes, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

Trace parse(const uint8_t* data, size_t size, uint32_t seed, bool failAllocations) {
    Trace trace;
    std::minstd_rand rng(seed);
    failureRng.seed(seed ^ 0x5A5A5A5Au);
    failuresInARow = 0;
    vyx::setAllocationFilter(failAllocations ? failSomeAllocations : nullptr);

    vyx::StreamParser parser;
    // A failed create() may be tried again as well.
    while (!parser.create()) check(failAllocations);
    // Calls the parser, again at once while it waits for memory.
    const auto next = [&]() {
        for (;;) {
            failuresInCall = 0;
            const int event = parser.nextPicture();
            if (failuresInCall > 0) check(event == vyx::EVENT_NONE && parser.waitsForMemory());
            if (event != vyx::EVENT_NONE || !parser.waitsForMemory()) return event;
            check(failuresInCall > 0);  // waits only after a failed allocation
        }
    };
    size_t fed = 0;
    bool firstPicture = true, restarted = false;
    // Bounded: every round either feeds bytes or ends, except while a restart replays.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const int32_t room = parser.stream().freeSpace();
        const size_t block = std::min<size_t>({size - fed, size_t(room), size_t(1 + rng() % 4096)});
        check(parser.stream().write(data + fed, int32_t(block)));  // fits: room
        fed += block;
        int event;
        while ((event = next()) != vyx::EVENT_NONE) {
            trace.add(event);
            if (event == vyx::EVENT_ENDED || event == vyx::EVENT_NOT_A_MOVIE) break;
            if (vyx::isPictureEvent(event)) {
                if (firstPicture) parser.beginDisplaySlots();
                firstPicture = false;
                parser.countInBetweenSlot();
                const vyx::FrameDecoder& d = parser.decoder();
                if (d.displayFrame())
                    trace.add(int64_t(digest(
                        d.displayFrame(), size_t(parser.width()) * size_t(parser.height()) * 3)));
                if (vyx::isLastFrameEvent(event) && !restarted) restarted = parser.requestRestart();
            }
        }
        if (event == vyx::EVENT_NOT_A_MOVIE || (event == vyx::EVENT_ENDED && restarted)) break;
        if (fed == size && event == vyx::EVENT_NONE) break;
    }
    parser.release();
    vyx::setAllocationFilter(nullptr);
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t seed = vyx::readLe32(data);
    const bool failAllocations = data[0] & 1;
    data += 4;
    size -= 4;
    const Trace plain = parse(data, size, seed, false);
    if (failAllocations) check(parse(data, size, seed, true).items == plain.items);
    return 0;
}
