// The player's rules without threads, sleeps or windows: pre-roll, the slot clock, pausing,
// skip mode, repeat and the display step that turns each frame into an in-between picture and
// the frame itself. A driver (runPlayer on the player thread, a test, a web page's event loop)
// calls step() with the current tick count and carries out the action it returns: paint a
// picture, hand a side chunk on, pause or resume the sound, or wait. The core never blocks.
//
// Threads: step(), reanchorClock() and the inspection accessors belong to the one thread that
// drives the core. stop(), click(), setControlWord(), controlWord(), running(), onPicturePaint()
// and shownPicture() may be called from any thread (the window's, the browser's).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "movie/stream_buffer.h"
#include "plugin/embed_parameters.h"
#include "plugin/picture_source.h"
#include "plugin/post_processing.h"

namespace vyx::plugin {

// Where the player stands. The pre-roll states are left once, for Playing; the display step is
// InBetweenWait -> FrameWait -> FrameShown -> Playing.
enum class PlayerState {
    Start,             // nothing done: the first step resets the sound decoding (side chunk 0)
    PreRoll,           // choosing the pre-roll rule from controlWord
    PreRollDelay,      // controlWord < 0: a delay slept in 100 ms steps, +100 each
    PreRollWaitData,   // bit 30: until the bytes received reach controlWord AND 0x0FFFFFFF
    PreRollFirstByte,  // rate rule: until the first byte arrives
    PreRollMeasure,    // rate rule: until the arrival rate reaches controlWord, or 3/4 buffer
    Playing,           // asking the source for its next event
    Paused,            // controlWord -1: the sound is paused, waiting for controlWord to change
    Resuming,          // the sound is resumed: the clock is re-anchored at the next step
    InBetweenWait,     // a frame is prepared: waiting for its in-between slot
    FrameWait,         // the in-between slot is used: waiting for the frame's own slot
    FrameShown,        // the frame's slot is over (a repeat anchors the clock here)
    Finished,
};

enum class ClockCheck { Early, Due, Late };

enum class FinishReason {
    None,         // not finished
    Stopped,      // stop() was called
    LastFrame,    // the movie's last frame, or the stream's end after the last chunk, without
                  // repeat (or with a repeat the source refused)
    NoMemory,     // the player's pictures could not be allocated
    NotAMovie,    // the source cannot decode the stream, or its frames changed size
    SourceEnded,  // the source has nothing more to give
};

struct PlayerAction {
    enum class Kind {
        Wait,         // step again at tick `until` (earlier is harmless)
        Yield,        // a polling wait: step again a moment later
        Paint,        // paint `picture` (width x height, bottom-up BGR), then step again
        SideChunk,    // hand (tag, payload, length) to the side-chunk handler, then step again
        PauseSound,   // pause the wave output
        ResumeSound,  // resume the wave output
        Finished,     // the player has ended; every later step says so again
    };
    Kind kind = Kind::Yield;
    uint32_t until = 0;
    uint8_t* picture = nullptr;
    int width = 0, height = 0;
    int tag = 0;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
};

// Slots per second that an fps of 0 (an "fps" value without digits) is played at: the default,
// so that the clock never divides by zero.
constexpr int32_t FPS_WHEN_ZERO = DEFAULT_FPS;
// The pre-roll delay is slept in steps of this many milliseconds.
constexpr uint32_t PRE_ROLL_DELAY_STEP = 100;

class PlayerCore {
public:
    // The source and the settings as the player starts with them (fps, lowPassFilter, snr,
    // options, the initial controlWord and the show-first-frame flag); streamBufferSize is the
    // size of the stream buffer behind the source, whose 3/4 ends the data-rate pre-roll.
    PlayerCore(PictureSource& source, const PlayerSettings& settings,
               int32_t streamBufferSize = STREAM_BUFFER_SIZE);
    PlayerCore(const PlayerCore&) = delete;
    PlayerCore& operator=(const PlayerCore&) = delete;

    // Advances the player as far as it can at tick count `now` and returns what to do next.
    PlayerAction step(uint32_t now);

    // The slot clock: display slot c begins T(c) = floor(c x 1000 / |fps|) ms after clockStart.
    uint32_t slotTime(int32_t slot) const;
    // Early before the current slot (frameCounter); in skip mode late after the next slot's
    // start; otherwise due.
    ClockCheck checkClock(uint32_t now) const;
    // clockStart = now - T(frameCounter): the current slot begins now. Called after a pause and
    // by a side-chunk handler that had to wait, so that the time lost does not make pictures late.
    void reanchorClock(uint32_t now);

    PlayerState state() const { return state_; }
    FinishReason finishReason() const { return reason_; }
    uint32_t clockStart() const { return clockStart_; }
    int32_t fps() const { return fps_; }  // as played (0 replaced), negative in skip mode

    // Any thread.
    void stop() { running_.store(false, std::memory_order_release); }
    bool running() const { return running_.load(std::memory_order_acquire); }
    int32_t controlWord() const { return controlWord_.load(std::memory_order_acquire); }
    void setControlWord(int32_t word) { controlWord_.store(word, std::memory_order_release); }
    // A click on the picture: a nonzero controlWord becomes 0 (play, or end a pre-roll that
    // waits on it), 0 becomes -1 (pause).
    void click();
    // The window calls this as it paints a player picture: the first such paint with
    // "showfirstframe" pauses playback. Returns whether the picture is to carry the play symbol
    // (playback is paused).
    bool onPicturePaint();
    // The picture to paint when the window repaints on its own; null before the first one. The
    // player never writes into it while it is shown.
    uint8_t* shownPicture() const { return shown_.load(std::memory_order_acquire); }
    // Size of the shown pictures (0 x 0 before the first frame).
    PictureSize shownSize() const {
        return {shownWidth_.load(std::memory_order_acquire),
                shownHeight_.load(std::memory_order_acquire)};
    }

private:
    // One state's part of step(): the action to hand back, or nothing when the core goes on at
    // once (in its new state, or the same one asking again).
    std::optional<PlayerAction> stepState(uint32_t now);
    std::optional<PlayerAction> stepStart();
    std::optional<PlayerAction> stepPreRoll(uint32_t now);
    std::optional<PlayerAction> stepPreRollDelay(uint32_t now);
    std::optional<PlayerAction> stepPreRollWaitData(uint32_t now);
    std::optional<PlayerAction> stepPreRollFirstByte(uint32_t now);
    std::optional<PlayerAction> stepPreRollMeasure(uint32_t now);
    std::optional<PlayerAction> stepPlaying(uint32_t now);
    std::optional<PlayerAction> stepPaused();
    std::optional<PlayerAction> stepResuming(uint32_t now);
    std::optional<PlayerAction> stepInBetweenWait(uint32_t now);
    std::optional<PlayerAction> stepFrameWait(uint32_t now);
    std::optional<PlayerAction> stepFrameShown(uint32_t now);
    // Playing: what the source's next event asks for.
    std::optional<PlayerAction> takeSourceEvent(int event, uint32_t now);
    void takeLastFrame();
    void takeStreamEnd(uint32_t now);

    void startPlayback(uint32_t now);
    void endPlayback(FinishReason reason);
    void beginDisplayStep();
    bool allocatePictures(int w, int h);
    PlayerAction paint(uint8_t* picture);
    PlayerAction waitForSlot() const;

    PictureSource& source_;
    const int32_t fps_;
    const int64_t slotsPerSecond_;  // |fps_|
    const bool enlarge_;
    const int32_t snr_;
    const uint32_t options_;
    const int64_t fullBytes_;  // 3/4 of the stream buffer

    std::atomic<int32_t> controlWord_;
    std::atomic<bool> running_{true};
    std::atomic<bool> showFirstFrame_;
    std::atomic<uint8_t*> shown_{nullptr};
    std::atomic<int> shownWidth_{0}, shownHeight_{0};

    PlayerState state_ = PlayerState::Start;
    FinishReason reason_ = FinishReason::None;
    uint32_t clockStart_ = 0;
    uint32_t delayStart_ = 0;  // PreRollDelay: when the current 100 ms step began
    uint32_t rateStart_ = 0;   // PreRollMeasure: t0 and w0
    int64_t rateBytes_ = 0;
    bool displayBegun_ = false;
    bool restartPending_ = false;  // the last frame asked for a repeat

    // The pictures, allocated at the first frame: the previous and the work picture (one block,
    // zero-filled, so that the first in-between picture is the first frame over black) and the
    // in-between picture; 12 x W x H bytes each.
    std::unique_ptr<uint8_t[]> pictureStore_;
    std::unique_ptr<uint8_t[]> inBetween_;
    uint8_t* previous_ = nullptr;
    uint8_t* work_ = nullptr;
    int frameWidth_ = 0, frameHeight_ = 0;
    PictureSize prepared_;
    DitherNoise dither_;
};

}  // namespace vyx::plugin
