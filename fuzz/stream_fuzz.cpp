// Feeds arbitrary bytes to the stream parser and the frame decoder through the stream buffer,
// in blocks of random sizes, the way a network delivers a movie to the player.
//
// The first four input bytes seed the block sizes; the rest is the stream. Pictures are made
// ready and converted for display as in the player, with its display-slot counting, and a
// movie that reports its last frame is restarted once when the parser allows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>

#include "movie/bytes.h"
#include "movie/stream_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    std::minstd_rand rng(vyx::readLe32(data));
    data += 4;
    size -= 4;

    vyx::StreamParser parser;
    if (!parser.create()) return 0;
    size_t fed = 0;
    bool firstPicture = true, restarted = false;
    // Bounded: every round either feeds bytes or ends, except while a restart replays.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const int32_t room = parser.stream().freeSpace();
        const size_t block = std::min<size_t>({size - fed, size_t(room), size_t(1 + rng() % 4096)});
        if (!parser.stream().write(data + fed, int32_t(block))) __builtin_trap();  // fits: room
        fed += block;
        int event;
        while ((event = parser.nextPicture()) != vyx::EVENT_NONE) {
            if (event == vyx::EVENT_ENDED || event == vyx::EVENT_NOT_A_MOVIE) break;
            if (vyx::isPictureEvent(event)) {
                if (firstPicture) parser.beginDisplaySlots();
                firstPicture = false;
                parser.countInBetweenSlot();
                if (vyx::isLastFrameEvent(event) && !restarted) restarted = parser.requestRestart();
            }
        }
        if (event == vyx::EVENT_NOT_A_MOVIE || (event == vyx::EVENT_ENDED && restarted)) break;
        if (fed == size && event == vyx::EVENT_NONE) break;
    }
    parser.release();
    return 0;
}
