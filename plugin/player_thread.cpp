/*
 * Drives a PlayerCore with a single loop: each pass reads the clock once, asks the core for one
 * action, and either sleeps or calls the matching hook. The loop keeps no state of its own, so
 * what comes next rests with the core.
 */
#include "plugin/player_thread.h"

#include <algorithm>

namespace vyx::plugin {

FinishReason runPlayer(PlayerCore& core, platform::Clock& clock, const PlayerHooks& hooks,
                       const PollTiming& timing) {
    using Kind = PlayerAction::Kind;
    for (;;) {
        const uint32_t now = clock.tickCount();
        const PlayerAction a = core.step(now);
        switch (a.kind) {
            case Kind::Wait: {
                // `until` lies ahead of now by less than half the tick range; anything else is
                // a moment already past.
                const uint32_t ahead = a.until - now;
                // The unsigned difference survives the tick count's wrap: until 5 at now
                // 0xFFFFFFFB gives 10. A longer wait sleeps one piece and then steps the core
                // again; the floor of 1 keeps a longestSleepMs of 0 from turning this into a busy
                // loop.
                if (ahead > 0 && ahead < 0x80000000u)
                    clock.sleep(std::min(ahead, std::max<uint32_t>(timing.longestSleepMs, 1)));
                break;
            }
            case Kind::Yield:
                clock.sleep(timing.pollMs);
                break;
            case Kind::Paint:
                if (hooks.paint) hooks.paint(a.picture, a.width, a.height);
                break;
            case Kind::SideChunk:
                if (hooks.sideChunk) hooks.sideChunk(a.tag, a.payload, a.length);
                break;
            case Kind::PauseSound:
                if (hooks.pauseSound) hooks.pauseSound();
                break;
            case Kind::ResumeSound:
                if (hooks.resumeSound) hooks.resumeSound();
                break;
            case Kind::Finished:
                return core.finishReason();
        }
    }
}

}  // namespace vyx::plugin
