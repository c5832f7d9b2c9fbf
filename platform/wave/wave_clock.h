// The pace of a wave output that plays on the kernel's tick count instead of a device's clock:
// a block starts when it is queued or when the block before it ends, lasts its sample frames at
// the output's rate, and is done once the clock has passed its end; paused time does not count.
// The recording back end (recording.h) and the web player's sample queue (web/web_sound.h) keep
// their blocks' times with it; the caller passes the tick count and guards it as its own state.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vyx::platform {

class WaveClock {
public:
    // The format until the first open(); `frameBytes` is a sample frame's bytes.
    explicit WaveClock(uint32_t rate = 0, uint32_t frameBytes = 1)
        : rate_(rate), frameBytes_(frameBytes) {}

    // The output opens at `now`: playing from 0, nothing queued, not paused.
    void open(uint32_t now, uint32_t rate, uint32_t frameBytes) {
        rate_ = rate;
        frameBytes_ = frameBytes;
        openTime_ = now;
        pausedMs_ = 0;
        paused_ = false;
        queueEnd_ = 0;
    }

    // Sample frames played by `now`, times 1000.
    int64_t position(uint32_t now) const {
        uint32_t played = now - openTime_ - pausedMs_;
        if (paused_) played -= now - pauseTime_;
        return int64_t(played) * rate_;
    }

    // A block of `bytes` queued at `now`: where its sound ends, in position() units.
    int64_t queue(uint32_t now, uint32_t bytes) {
        const int64_t start = std::max(position(now), queueEnd_);
        queueEnd_ = start + int64_t(bytes) * 1000 / frameBytes_;
        return queueEnd_;
    }

    void pause(uint32_t now) {
        if (paused_) return;
        paused_ = true;
        pauseTime_ = now;
    }
    void resume(uint32_t now) {
        if (!paused_) return;
        paused_ = false;
        pausedMs_ += now - pauseTime_;
    }

private:
    uint32_t rate_;
    uint32_t frameBytes_;
    uint32_t openTime_ = 0;
    uint32_t pausedMs_ = 0;  // paused time since the open, up to the last resume
    uint32_t pauseTime_ = 0;
    bool paused_ = false;
    int64_t queueEnd_ = 0;  // where the last queued block's sound ends
};

}  // namespace vyx::platform
