// Feeds arbitrary bytes to the stream parser and the frame decoder through the stream buffer,
// in blocks of random sizes, the way a network delivers a movie to the player.
//
// The first four input bytes seed the block sizes; the rest is the stream. Pictures are made
// ready and converted for display as in the player, with its display-slot counting, and a
// movie that reports its last frame is restarted, up to twice, when the parser allows it. When
// bit 1 of the first byte is set, the stream buffer keeps a history of the stream, capped by
// the seed, so that restarts replay streams longer than the ring; when bit 2 is set, the ring is
// small (800 to 4,895 bytes), so that chunks longer than it arrive in pieces. A replay must
// report the same events as the first run from its first chunk on, unless the first run skipped
// chunks (a side chunk may grow the payload buffer so that a frame chunk skipped at first is
// decoded in the replay).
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

// What a run reported: every event but the memory waits, and a digest of each picture. Beside
// it, the events of each run after the header: the first run, then one per restart.
struct Trace {
    std::vector<int64_t> items;
    std::vector<std::vector<int>> runs;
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

    const bool history = seed & 2, smallRing = seed & 4;
    const int32_t ringSize =
        smallRing ? int32_t(800 + (seed >> 8) % 4096) : vyx::STREAM_BUFFER_SIZE;
    vyx::StreamParser parser;
    // A failed create() may be tried again as well.
    while (!parser.create(ringSize)) check(failAllocations);
    if (history) parser.stream().keepHistory(int64_t((seed >> 12) % (2 * size + 2)));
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
    bool firstPicture = true;
    int restarts = 0, skippedInFirstRun = -1;
    trace.runs.emplace_back();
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
            if (!parser.readingHeader()) trace.runs.back().push_back(event);
            if (vyx::isPictureEvent(event)) {
                if (firstPicture) parser.beginDisplaySlots();
                firstPicture = false;
                parser.countInBetweenSlot();
                const vyx::FrameDecoder& d = parser.decoder();
                if (d.displayFrame())
                    trace.add(int64_t(digest(
                        d.displayFrame(), size_t(parser.width()) * size_t(parser.height()) * 3)));
                if (vyx::isLastFrameEvent(event) && restarts < 2) {
                    if (restarts == 0) skippedInFirstRun = parser.skippedChunks();
                    if (parser.requestRestart()) {
                        ++restarts;
                        trace.runs.emplace_back();
                    }
                }
            }
        }
        if (event == vyx::EVENT_NOT_A_MOVIE || event == vyx::EVENT_ENDED) break;
        if (fed == size && event == vyx::EVENT_NONE) break;
    }
    // Each replay reported the first run's events again: all their bytes had arrived before it.
    if (skippedInFirstRun == 0)
        for (size_t r = 1; r < trace.runs.size(); ++r) check(trace.runs[r] == trace.runs[0]);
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
