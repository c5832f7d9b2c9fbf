// What the player thread runs: steps a PlayerCore against a clock and carries out its actions.
// Every wait of the player is here, as sleeps on the clock, none longer than a few milliseconds
// at a time, so that a stop is seen promptly.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "plugin/player_core.h"

namespace vyx::plugin {

// The player's outputs. paint is synchronous: the picture is painted when it returns. Empty
// functions are skipped.
struct PlayerHooks {
    std::function<void(uint8_t* picture, int width, int height)> paint;
    std::function<void(int tag, const uint8_t* payload, uint32_t length)> sideChunk;
    std::function<void()> pauseSound;
    std::function<void()> resumeSound;
};

struct PollTiming {
    uint32_t pollMs = 1;           // a polling wait (data, a click, a resume) sleeps this long
    uint32_t longestSleepMs = 10;  // waits for a slot sleep in pieces of at most this long
};

// Runs the player until it finishes (the movie's end, stop(), no memory, ...) and returns why.
FinishReason runPlayer(PlayerCore& core, platform::Clock& clock, const PlayerHooks& hooks,
                       const PollTiming& timing = {});

}  // namespace vyx::plugin
