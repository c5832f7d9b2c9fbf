/*
 * Drives movie playback as a state machine: step() hands the current state to its handler and
 * loops until one yields an action for the caller. Pre-roll handlers hold playback back by delay,
 * byte count or arrival rate, then startPlayback anchors the slot clock. From Playing, an event of
 * the source becomes a side chunk, an end, or a frame that is prepared, blended with the previous
 * one and timed over two waits. Control word, running flag and shown picture are atomics shared
 * with other threads; the remaining state belongs to the stepping thread.
 */
#include "plugin/player_core.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "movie/resample.h"
#include "platform/clock.h"

namespace vyx::plugin {

namespace {

using Kind = PlayerAction::Kind;

PlayerAction action(Kind kind) {
    PlayerAction a;
    a.kind = kind;
    return a;
}

PlayerAction waitUntil(uint32_t until) {
    PlayerAction a = action(Kind::Wait);
    a.until = until;
    return a;
}

PlayerAction sideChunk(int tag, const uint8_t* payload, uint32_t length) {
    PlayerAction a = action(Kind::SideChunk);
    a.tag = tag;
    a.payload = payload;
    a.length = length;
    return a;
}

}  // namespace

// slotsPerSecond_ is computed from fps_, so fps_ has to stay declared before it in the class. Both
// the negation and the product with 3 are done in 64 bits, so the lowest int32_t and a large
// buffer size do not overflow.
PlayerCore::PlayerCore(PictureSource& source, const PlayerSettings& settings,
                       int32_t streamBufferSize)
    : source_(source),
      fps_(settings.fps == 0 ? FPS_WHEN_ZERO : settings.fps),
      slotsPerSecond_(fps_ < 0 ? -int64_t(fps_) : int64_t(fps_)),
      enlarge_(settings.lowPassFilter != 0),
      snr_(settings.snr),
      options_(settings.options),
      fullBytes_(int64_t(streamBufferSize) * 3 / 4),
      controlWord_(settings.controlWord),
      showFirstFrame_((settings.flags & FLAG_SHOW_FIRST_FRAME) != 0) {}

// Computed from the slot number, not by adding a rounded slot length, so rounding does not pile
// up: at 30 slots a second, slots 1, 2 and 3 begin at 33, 66 and 100 ms. The product is 64-bit
// because slot * 1000 soon outgrows 32 bits.
uint32_t PlayerCore::slotTime(int32_t slot) const {
    return uint32_t(int64_t(slot) * 1000 / slotsPerSecond_);
}

// With fps -30 and the counter at 3, up to 99 ms is early, 100 to 133 ms is due and 134 ms or more
// is late. With fps 30 the same slot stays due however late it gets, so no picture is dropped.
ClockCheck PlayerCore::checkClock(uint32_t now) const {
    const int64_t elapsed = platform::elapsedSince(clockStart_, now);
    const int64_t c = source_.frameCounter();
    if (elapsed < c * 1000 / slotsPerSecond_) return ClockCheck::Early;
    if (fps_ < 0 && elapsed > (c * 1000 + 1000) / slotsPerSecond_) return ClockCheck::Late;
    return ClockCheck::Due;
}

void PlayerCore::reanchorClock(uint32_t now) {
    // Unsigned subtraction may wrap below zero; adding the slot time in waitForSlot wraps back to
    // the right tick.
    clockStart_ = now - slotTime(source_.frameCounter());
}

void PlayerCore::click() {
    int32_t word = controlWord_.load(std::memory_order_acquire);
    // A failed exchange reloads word, so the new value is chosen again from what another thread
    // has just stored, such as the pre-roll delay's addition.
    while (!controlWord_.compare_exchange_weak(word, word != 0 ? CONTROL_PLAYING : CONTROL_PAUSED,
                                               std::memory_order_acq_rel)) {}
}

bool PlayerCore::onPicturePaint() {
    // The exchange lets a single paint see the flag set, so a later paint does not pause a movie
    // that a click has started.
    if (showFirstFrame_.exchange(false, std::memory_order_acq_rel))
        controlWord_.store(CONTROL_PAUSED, std::memory_order_release);
    return controlWord() == CONTROL_PAUSED;
}

void PlayerCore::startPlayback(uint32_t now) {
    // Clears what the pre-roll left in the word, a threshold, a rate or a delay's remainder; from
    // here on it is compared with CONTROL_PAUSED alone.
    controlWord_.store(CONTROL_PLAYING, std::memory_order_release);
    reanchorClock(now);
    state_ = PlayerState::Playing;
}

void PlayerCore::endPlayback(FinishReason reason) {
    // The first reason wins, so a failure met while winding down does not replace it. The state is
    // left alone: step() sees the cleared running flag and moves to Finished, whatever state the
    // caller sets afterwards.
    if (reason_ == FinishReason::None) reason_ = reason;
    stop();
}

bool PlayerCore::allocatePictures(int w, int h) {
    if (pictureStore_) return true;
    // Twelve bytes per source pixel is 3 colour bytes times the 4 pixels of an enlarged picture;
    // 320 x 240 needs 921,600 bytes a picture and twice that for the block.
    const size_t bytes = size_t(w) * size_t(h) * 12;
    pictureStore_.reset(new (std::nothrow) uint8_t[2 * bytes]());
    if (!pictureStore_) return false;
    previous_ = pictureStore_.get();
    work_ = previous_ + bytes;
    // Without an in-between picture the frames are still shown, only the blends are left out.
    inBetween_.reset(new (std::nothrow) uint8_t[bytes]);
    frameWidth_ = w;
    frameHeight_ = h;
    // The sizes are stored before paint() publishes a first picture, so a thread that reads a
    // non-null shown_ finds its size as well.
    shownWidth_.store(enlarge_ ? 2 * w : w, std::memory_order_release);
    shownHeight_.store(enlarge_ ? 2 * h : h, std::memory_order_release);
    return true;
}

void PlayerCore::beginDisplayStep() {
    if (!displayBegun_) {
        source_.beginDisplaySlots();
        displayBegun_ = true;
    }
    const int w = source_.width(), h = source_.height();
    // The pictures are allocated once for the first frame's size, so a later change of size must
    // end playback here, before preparePicture writes past or misreads them.
    if (w <= 0 || h <= 0 || (pictureStore_ && (w != frameWidth_ || h != frameHeight_))) {
        endPlayback(FinishReason::NotAMovie);
        return;
    }
    if (!allocatePictures(w, h)) {
        endPlayback(FinishReason::NoMemory);
        return;
    }
    // work_ is free to overwrite: stepFrameWait has pointed shown_ at previous_ before the next
    // frame can arrive here.
    prepared_ = preparePicture(source_.frame(), w, h, work_, enlarge_, snr_, dither_);
    state_ = PlayerState::InBetweenWait;
}

PlayerAction PlayerCore::paint(uint8_t* picture) {
    shown_.store(picture, std::memory_order_release);
    PlayerAction a = action(Kind::Paint);
    a.picture = picture;
    a.width = prepared_.width;
    a.height = prepared_.height;
    return a;
}

PlayerAction PlayerCore::waitForSlot() const {
    return waitUntil(clockStart_ + slotTime(source_.frameCounter()));
}

PlayerAction PlayerCore::step(uint32_t now) {
    for (;;) {
        if (state_ != PlayerState::Finished && !running()) {
            // No reason recorded means that stop() came from outside, since endPlayback sets one
            // before it stops. Testing ahead of every state also catches a stop between states
            // that follow each other without an action.
            if (reason_ == FinishReason::None) reason_ = FinishReason::Stopped;
            state_ = PlayerState::Finished;
        }
        if (const std::optional<PlayerAction> next = stepState(now)) return *next;
    }
}

std::optional<PlayerAction> PlayerCore::stepState(uint32_t now) {
    switch (state_) {
        case PlayerState::Finished:
            return action(Kind::Finished);
        case PlayerState::Start:
            return stepStart();
        case PlayerState::PreRoll:
            return stepPreRoll(now);
        case PlayerState::PreRollDelay:
            return stepPreRollDelay(now);
        case PlayerState::PreRollWaitData:
            return stepPreRollWaitData(now);
        case PlayerState::PreRollFirstByte:
            return stepPreRollFirstByte(now);
        case PlayerState::PreRollMeasure:
            return stepPreRollMeasure(now);
        case PlayerState::Playing:
            return stepPlaying(now);
        case PlayerState::Paused:
            return stepPaused();
        case PlayerState::Resuming:
            return stepResuming(now);
        case PlayerState::InBetweenWait:
            return stepInBetweenWait(now);
        case PlayerState::FrameWait:
            return stepFrameWait(now);
        case PlayerState::FrameShown:
            return stepFrameShown(now);
    }
    return std::nullopt;
}

std::optional<PlayerAction> PlayerCore::stepStart() {
    state_ = PlayerState::PreRoll;
    return sideChunk(0, nullptr, 0);  // resets the shared sound decoding
}

std::optional<PlayerAction> PlayerCore::stepPreRoll(uint32_t now) {
    const int32_t word = controlWord();
    // The sign is tested first because small negative words such as -250 have the wait-for-data
    // bit set too.
    if (word < 0) {
        delayStart_ = now;
        state_ = PlayerState::PreRollDelay;
        return waitUntil(now + PRE_ROLL_DELAY_STEP);
    }
    state_ =
        word & CONTROL_WAIT_DATA ? PlayerState::PreRollWaitData : PlayerState::PreRollFirstByte;
    return std::nullopt;
}

std::optional<PlayerAction> PlayerCore::stepPreRollDelay(uint32_t now) {
    // The delay's magnitude taken up to the next multiple of 100 ms: sleep 100 ms, add 100,
    // again while the word is still negative.
    if (platform::elapsedSince(delayStart_, now) < PRE_ROLL_DELAY_STEP)
        return waitUntil(delayStart_ + PRE_ROLL_DELAY_STEP);
    // An atomic addition keeps a click made during the sleep. A word of -250 goes to -150, -50 and
    // 50, so playback starts after three steps; a click to 0 gives 100 and starts it at the end of
    // the current step.
    const int32_t word = controlWord_.fetch_add(100, std::memory_order_acq_rel) + 100;
    if (word < 0) {
        delayStart_ = now;
        return waitUntil(now + PRE_ROLL_DELAY_STEP);
    }
    startPlayback(now);
    return std::nullopt;
}

std::optional<PlayerAction> PlayerCore::stepPreRollWaitData(uint32_t now) {
    // The word is read afresh: a click that sets it to 0 ends the wait.
    if (source_.bytesReceived() < (controlWord() & CONTROL_THRESHOLD_MASK))
        return action(Kind::Yield);
    startPlayback(now);
    return std::nullopt;
}

std::optional<PlayerAction> PlayerCore::stepPreRollFirstByte(uint32_t now) {
    // Bytes already received form the baseline and do not count towards the rate. The measuring
    // state runs in the same step() call, so a word of 0 starts playback as soon as there is data.
    rateBytes_ = source_.bytesReceived();
    if (rateBytes_ == 0) return action(Kind::Yield);
    rateStart_ = now;
    state_ = PlayerState::PreRollMeasure;
    return std::nullopt;
}

std::optional<PlayerAction> PlayerCore::stepPreRollMeasure(uint32_t now) {
    const int64_t bytes = source_.bytesReceived();
    // Tested before the rate, so a slow stream still starts once enough is buffered.
    if (bytes >= fullBytes_) {
        startPlayback(now);
        return std::nullopt;
    }
    // Bytes per second since the first byte; compared with the word as an unsigned number, so a
    // negative word is a rate no stream reaches.
    const uint64_t arrived = uint64_t(std::max<int64_t>(bytes - rateBytes_, 0));
    // The added 1 avoids a division by zero within the first tick: 50,000 bytes after 999 ms give
    // 50,000 a second.
    const uint64_t rate = arrived * 1000 / (uint64_t(platform::elapsedSince(rateStart_, now)) + 1);
    if (uint32_t(std::min<uint64_t>(rate, UINT32_MAX)) >= uint32_t(controlWord())) {
        startPlayback(now);
        return std::nullopt;
    }
    return action(Kind::Yield);
}

std::optional<PlayerAction> PlayerCore::stepPlaying(uint32_t now) {
    // A pause is noticed here alone, between events, so a frame already prepared still goes
    // through both its slots first.
    if (controlWord() == CONTROL_PAUSED) {
        state_ = PlayerState::Paused;
        return action(Kind::PauseSound);
    }
    return takeSourceEvent(source_.next(), now);
}

std::optional<PlayerAction> PlayerCore::takeSourceEvent(int event, uint32_t now) {
    switch (event) {
        case EVENT_NONE:
            return action(Kind::Yield);
        case EVENT_LEGACY_FRAME:
        case EVENT_FRAME:
            beginDisplayStep();
            break;
        case EVENT_LAST_LEGACY_FRAME:
        case EVENT_LAST_FRAME:
            takeLastFrame();
            break;
        case EVENT_PARTIAL:
        case EVENT_SKIPPED:
            break;
        case EVENT_NOT_A_MOVIE:
            endPlayback(FinishReason::NotAMovie);
            break;
        case EVENT_ENDED:
            endPlayback(FinishReason::SourceEnded);
            break;
        case EVENT_STREAM_END:
            takeStreamEnd(now);
            break;
        default:
            // Reached after the named events have been matched: -5 becomes a side chunk with tag
            // 5. The action carries the source's pointer, not a copy of the payload.
            if (event < 0 && event >= -255)
                return sideChunk(-event, source_.payload(), source_.payloadLength());
            break;  // no event of a known kind: ask again
    }
    return std::nullopt;
}

void PlayerCore::takeLastFrame() {
    // A last frame that is not repeated is prepared but never shown: the display step ends at
    // its first wait.
    if ((options_ & OPTION_REPEAT) && source_.requestRestart())
        restartPending_ = true;
    else
        endPlayback(FinishReason::LastFrame);
    // Runs in both cases. For a repeat, restartPending_ makes stepFrameShown move the clock once
    // this frame has had its slots; otherwise LastFrame is already recorded and stays the reason
    // even if this call fails.
    beginDisplayStep();
}

void PlayerCore::takeStreamEnd(uint32_t now) {
    // The frame shown last was the movie's last: repeat it from its first chunk as after a last
    // frame (its slot is over, so slot 0 is now), or end. A movie that showed no frame since it
    // (re)started has nothing to repeat.
    if ((options_ & OPTION_REPEAT) && source_.frameCounter() > 0 && source_.requestRestart()) {
        clockStart_ = now;
        return;
    }
    endPlayback(FinishReason::LastFrame);
}

std::optional<PlayerAction> PlayerCore::stepPaused() {
    if (controlWord() == CONTROL_PAUSED) return action(Kind::Yield);
    state_ = PlayerState::Resuming;
    return action(Kind::ResumeSound);
}

std::optional<PlayerAction> PlayerCore::stepResuming(uint32_t now) {
    // Done one step after ResumeSound was returned, so the time the driver spends resuming is left
    // out of the clock as well as the pause.
    reanchorClock(now);
    state_ = PlayerState::Playing;
    return std::nullopt;
}

std::optional<PlayerAction> PlayerCore::stepInBetweenWait(uint32_t now) {
    const ClockCheck check = checkClock(now);
    if (check == ClockCheck::Early) return waitForSlot();
    state_ = PlayerState::FrameWait;
    if (check == ClockCheck::Late) {
        // Skip mode, already past the in-between slot: the frame is dropped and the next blend
        // starts from the picture shown before.
        source_.countInBetweenSlot();
        return std::nullopt;
    }
    if (inBetween_) averagePictures(previous_, work_, inBetween_.get(), prepared_.bytes());
    // Swaps pointers, not pixels, and comes after the blend, which needs the old frame as
    // previous_ and the new one as work_.
    std::swap(previous_, work_);  // the previous picture is now the new frame
    source_.countInBetweenSlot();
    if (inBetween_) return paint(inBetween_.get());
    return std::nullopt;
}

std::optional<PlayerAction> PlayerCore::stepFrameWait(uint32_t now) {
    const ClockCheck check = checkClock(now);
    if (check == ClockCheck::Early) return waitForSlot();
    state_ = PlayerState::FrameShown;
    // Stored even when the frame is too late to paint: a window repainting on its own then gets a
    // whole frame, and the in-between buffer is no longer on show when the next blend overwrites
    // it.
    shown_.store(previous_, std::memory_order_release);
    if (check == ClockCheck::Due) return paint(previous_);
    return std::nullopt;
}

// Entered on the step after the frame's paint action, or at once when a late frame was not
// painted, so a repeat's clock starts after the last picture has been handed out.
std::optional<PlayerAction> PlayerCore::stepFrameShown(uint32_t now) {
    // After the last frame of a repeat the movie's slot 0 is now.
    if (restartPending_) {
        clockStart_ = now;
        restartPending_ = false;
    }
    state_ = PlayerState::Playing;
    return std::nullopt;
}

}  // namespace vyx::plugin
