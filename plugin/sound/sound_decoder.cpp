/*
 * Turns a movie's sound chunks into wave output blocks. handleChunk() takes the lock and sends
 * each chunk by tag to samples(), speech() or mpeg(), or to the MIDI sink. The sample and speech
 * paths gather their output in the one staging buffer, each with its own fill count, and pass
 * whole blocks to write(); the MPEG path feeds a task that writes to the output itself. A
 * soundMode_ of 0 makes the next sound chunk set up its stream, and reset() brings that state
 * back.
 */
#include "plugin/sound/sound_decoder.h"

#include <algorithm>
#include <cstring>

namespace vyx::plugin {

namespace {

// Two's-complement arithmetic on the 32-bit accumulator and step: they wrap as the registers
// they model do.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrapSubtract(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrapDouble(int32_t a) { return int32_t(uint32_t(a) << 1); }

// Keeps the low 16 bits, low byte first on any machine. An accumulator of 40,000 (0x9C40) is
// stored as 40 9C and so plays as -25,536.
void putSample(uint8_t* at, int32_t sample) {
    at[0] = uint8_t(sample & 0xFF);
    at[1] = uint8_t((sample >> 8) & 0xFF);
}

}  // namespace

SoundDecoder::SoundDecoder() : staging_(SOUND_STAGING_BYTES) {}

// The task must go before the members do: it refers to mpegStop_, which is declared after
// mpegTask_ and would otherwise be destroyed first.
SoundDecoder::~SoundDecoder() { reset(); }

void SoundDecoder::setOutput(platform::WaveOutput* output) {
    // Atomic rather than under the mutex, so the call does not wait behind a long chunk; a running
    // MPEG task reads the same variable and follows the change.
    output_.store(output, std::memory_order_release);
}

void SoundDecoder::setMidiSink(MidiSink sink) {
    std::lock_guard lock(mutex_);
    midi_ = std::move(sink);
}

void SoundDecoder::setMessageBox(MessageBoxCallback messageBox) {
    std::lock_guard lock(mutex_);
    messageBox_ = std::move(messageBox);
}

bool SoundDecoder::handleChunk(int tag, const uint8_t* payload, uint32_t length,
                               SoundSwitches switches, const platform::StopTest& stop) {
    // Handled before the lock is taken, since reset() locks the mutex itself, and it has to set
    // the stop word before it waits for it.
    if (tag == SOUND_RESET) {
        reset();
        return false;
    }
    if (!payload) length = 0;
    // Chunks of no sound kind are not waited for behind another player's long chunk.
    const bool sound = isSideSoundChunk(tag);
    if (!sound) return false;
    std::lock_guard lock(mutex_);
    stop_ = stop ? &stop : nullptr;
    abandoned_ = false;
    // Clears the pointer to the caller's stop test on every way out. It is declared after the
    // lock, so it runs while the mutex is still held.
    struct Forget {
        SoundDecoder& decoder;
        ~Forget() { decoder.stop_ = nullptr; }
    } forget{*this};
    switch (tag) {
        case SOUND_DELTA_CHUNK:
        case SOUND_NIBBLE_CHUNK:
        case SOUND_2BIT_CHUNK:
        case SOUND_1BIT_CHUNK:
            return !switches.noSound && samples(tag, payload, length);
        case BLOCK_SOUND_CHUNK:
            return !switches.noSound && speech(payload, length);
        case MPEG_AUDIO_CHUNK:
            return !switches.noSound && mpeg(payload, length);
        case MIDI_CHUNK:
            // The sink runs with the mutex held, so it must not call back into a method that locks
            // it.
            if (!switches.noMidi && midi_) midi_(payload, length);
            return false;
        default:
            return false;
    }
}

void SoundDecoder::reset() {
    // A writer waiting for room in the MPEG ring holds the lock: the stop word ends its wait.
    mpegStop_.store(2, std::memory_order_release);
    std::lock_guard lock(mutex_);
    soundMode_ = 0;
    speech::freeSpeechDecoder(speechDecoder_);
    speechDecoder_ = nullptr;
    // Sets the stop word again, now under the lock: a chunk handled since the first store may have
    // started a new task and put the word back to 0.
    stopMpeg();
}

void SoundDecoder::stopMpeg() {
    // The stop word comes first because the task's destructor waits until its thread has ended.
    mpegStop_.store(2, std::memory_order_release);
    mpegTask_.reset();
}

bool SoundDecoder::write(const uint8_t* bytes, uint32_t n) {
    if (abandoned_) return false;
    if (stop_ && (*stop_)()) {
        abandon();
        return false;
    }
    platform::WaveOutput* output = output_.load(std::memory_order_acquire);
    if (!output) return false;
    const bool waited = stop_ ? output->writeWave(bytes, n, *stop_) : output->writeWave(bytes, n);
    // Asked again because the stop may have come during the wait; the callers then see abandoned_
    // and leave their loops.
    if (stop_ && (*stop_)()) abandon();
    return waited;
}

// Stream state such as soundMode_, accumulator_ and step_ is kept, so the next chunk carries on
// without a prefix. handleChunk() clears the flag.
void SoundDecoder::abandon() {
    abandoned_ = true;
    stagingFill_ = 0;
    speechStagingFill_ = 0;
}

// With a fill of 5,000, two blocks (4,096 bytes) go out and the remaining 904 bytes move to the
// start.
bool SoundDecoder::writeBlocks(uint32_t& fill) {
    bool waited = false;
    uint32_t start = 0;
    for (; fill - start >= SOUND_BLOCK_BYTES && !abandoned_; start += SOUND_BLOCK_BYTES)
        waited |= write(staging_.data() + start, SOUND_BLOCK_BYTES);
    // fill is stagingFill_ itself, already set to 0 by abandon(); subtracting start from it would
    // wrap to a huge count.
    if (abandoned_) return waited;  // the fill was dropped with the chunk
    std::memmove(staging_.data(), staging_.data() + start, fill - start);
    fill -= start;
    return waited;
}

bool SoundDecoder::stage(int32_t sample, int64_t count) {
    bool waited = false;
    while (count > 0 && !abandoned_) {
        // The buffer holds exactly 80 blocks, so a full one is emptied completely and the room
        // below is not 0.
        if (stagingFill_ == SOUND_STAGING_BYTES) waited |= writeBlocks(stagingFill_);
        if (abandoned_) break;
        const int64_t room = (SOUND_STAGING_BYTES - stagingFill_) / 2;
        const int64_t n = std::min(count, room);
        for (int64_t i = 0; i < n; ++i, stagingFill_ += 2)
            putSample(staging_.data() + stagingFill_, sample);
        count -= n;
    }
    return waited;
}

bool SoundDecoder::samples(int tag, const uint8_t* payload, uint32_t length) {
    if (soundMode_ == 0) {
        stagingFill_ = 0;
        accumulator_ = 0;
        step_ = 1;
        // Bytes 2 and 3 of the prefix; a shorter first chunk reads the missing bytes as 0.
        const uint8_t low = length > 2 ? payload[2] : 0;
        const uint8_t high = length > 3 ? payload[3] : 0;
        // Bytes 03 00 give 3 and FF FF give -1. A negative factor writes each sample once, but
        // being nonzero it still ends the search for a prefix.
        soundMode_ = int16_t(uint16_t(low | high << 8));
        // A first chunk of under 4 bytes is used up here; the missing prefix bytes are not looked
        // for in the next chunk.
        const uint32_t prefix = std::min<uint32_t>(4, length);
        payload += prefix;
        length -= prefix;
    }
    const int64_t repeat = soundMode_ > 1 ? soundMode_ : 1;
    bool waited = false;
    const auto emit = [&](int32_t value) { waited |= stage(value, repeat); };
    const auto halveOrDouble = [this](bool doubled) {
        step_ = doubled ? wrapDouble(step_) : step_ >> 1;
    };
    for (uint32_t i = 0; i < length && !abandoned_; ++i) {
        const uint8_t byte = payload[i];
        switch (tag) {
            case SOUND_DELTA_CHUNK:
                accumulator_ = byte == 0 ? 0 : wrapAdd(accumulator_, SOUND_DELTAS[byte]);
                emit(accumulator_);
                break;
            case SOUND_NIBBLE_CHUNK:
                for (const int n : {byte & 15, byte >> 4}) {
                    accumulator_ =
                        n == 0 ? 0 : wrapAdd(accumulator_, SOUND_DELTAS[SOUND_NIBBLE_CODES[n]]);
                    emit(accumulator_);
                }
                break;
            case SOUND_2BIT_CHUNK:
                // From the starting state, byte 0x4E holds the pairs 2, 3, 0, 1. The steps are 128
                // (1 halved to 0, then replaced), 256, 128, 256 and the samples 128, 384, 256, 0.
                for (int pair = 0; pair < 4; ++pair) {
                    const int bits = (byte >> (2 * pair)) & 3;
                    halveOrDouble(bits & 1);
                    if (step_ == 0) step_ = 128;
                    accumulator_ =
                        bits & 2 ? wrapAdd(accumulator_, step_) : wrapSubtract(accumulator_, step_);
                    emit(accumulator_);
                }
                break;
            case SOUND_1BIT_CHUNK:
                // From the starting state, byte 0x06 halves the step to 0, which becomes 128. Bits
                // 1 to 7 then give 128, 256, 128, 0, -128, -256, -384, and -384 is repeated.
                halveOrDouble(byte & 1);
                for (int bit = 1; bit < 8; ++bit) {
                    if (step_ == 0) step_ = 128;
                    accumulator_ = (byte >> bit) & 1 ? wrapAdd(accumulator_, step_)
                                                     : wrapSubtract(accumulator_, step_);
                    emit(accumulator_);
                }
                emit(accumulator_);
                break;
        }
    }
    if (abandoned_) return waited;
    // writeBlocks() stands first so that it runs even when waited is already true. Less than a
    // block stays staged for the next chunk.
    return writeBlocks(stagingFill_) || waited;
}

bool SoundDecoder::speech(const uint8_t* payload, uint32_t length) {
    if (soundMode_ == 0) {
        frameFill_ = 0;
        speechStagingFill_ = 0;
        soundMode_ = 3;
        speech::freeSpeechDecoder(speechDecoder_);
        speechDecoder_ = speech::newSpeechDecoder();
    }
    // Null also when the stream began as another kind, because the decoder is created only while
    // soundMode_ is 0.
    if (!speechDecoder_) return false;
    bool waited = false;
    for (uint32_t i = 0; i < length && !abandoned_; ++i) {
        // Tested before the byte is stored: 36 bytes decode one frame, at the 19th byte, and leave
        // the second one full but undecoded.
        if (frameFill_ == speech::SPEECH_FRAME_BYTES) {
            frameFill_ = 0;
            int16_t decoded[speech::SPEECH_FRAME_SAMPLES];
            speech::decodeSpeechFrame(speechDecoder_, frame_, decoded);
            uint8_t* at = staging_.data() + speechStagingFill_;
            for (const int16_t sample : decoded) {
                for (int r = 0; r < SPEECH_REPEAT; ++r, at += 2) putSample(at, sample);
            }
            speechStagingFill_ += speech::SPEECH_FRAME_SAMPLES * SPEECH_REPEAT * 2;
            // A frame adds 240 * 3 * 2 = 1,440 bytes to fewer than 2,048, so at most one block is
            // ready. Fills run 1,440, then 2,880, which writes a block and leaves 832.
            if (speechStagingFill_ >= SOUND_BLOCK_BYTES) {
                waited |= write(staging_.data(), SOUND_BLOCK_BYTES);
                // Leaves before the subtraction, since abandon() has already set the fill to 0.
                if (abandoned_) break;
                speechStagingFill_ -= SOUND_BLOCK_BYTES;
                std::memmove(staging_.data(), staging_.data() + SOUND_BLOCK_BYTES,
                             speechStagingFill_);
            }
        }
        frame_[frameFill_++] = payload[i];
    }
    return waited;
}

bool SoundDecoder::mpeg(const uint8_t* payload, uint32_t length) {
    if (soundMode_ == 0) {
        soundMode_ = -1;
        stopMpeg();
        // Back to 0 only after stopMpeg() has ended any earlier task; one still running would miss
        // the stop, and its destructor would wait for ever.
        mpegStop_.store(0, std::memory_order_release);
        mpegTask_ = MpegTask::start(output_, messageBox_, mpegStop_);
    }
    // When the start failed, soundMode_ stays -1, so later MPEG chunks are dropped without another
    // try until a reset.
    if (!mpegTask_) return false;
    return mpegTask_->append(payload, length, stop_ ? *stop_ : platform::StopTest{});
}

int32_t SoundDecoder::soundMode() const {
    // Like the other state readers below, this waits until a chunk being handled is finished,
    // which can take as long as its sound takes to queue.
    std::lock_guard lock(mutex_);
    return soundMode_;
}

int32_t SoundDecoder::accumulator() const {
    std::lock_guard lock(mutex_);
    return accumulator_;
}

int32_t SoundDecoder::step() const {
    std::lock_guard lock(mutex_);
    return step_;
}

uint32_t SoundDecoder::stagingFill() const {
    std::lock_guard lock(mutex_);
    return stagingFill_;
}

uint32_t SoundDecoder::speechStagingFill() const {
    std::lock_guard lock(mutex_);
    return speechStagingFill_;
}

uint32_t SoundDecoder::frameFill() const {
    std::lock_guard lock(mutex_);
    return frameFill_;
}

bool SoundDecoder::hasSpeechDecoder() const {
    std::lock_guard lock(mutex_);
    return speechDecoder_ != nullptr;
}

MpegTask::State SoundDecoder::mpegState() const {
    std::lock_guard lock(mutex_);
    return mpegTask_ ? mpegTask_->state() : MpegTask::State::Ended;
}

bool SoundDecoder::mpegRingEmpty() const {
    std::lock_guard lock(mutex_);
    // No task counts as an empty ring, matching the Ended that mpegState() reports then.
    return !mpegTask_ || mpegTask_->ringEmpty();
}

SoundDecoder& processSoundDecoder() {
    // Destroyed with the library (or at the process's end), after the plug-in's outputs, which
    // reach it first and stop its MPEG task when they go.
    static SoundDecoder decoder;
    return decoder;
}

}  // namespace vyx::plugin
