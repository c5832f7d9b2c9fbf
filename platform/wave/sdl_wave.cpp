/*
 * Feeds queued sample blocks to SDL through its callback. Writers append block pointers with the
 * device locked, while SDL's audio thread drains them from the front and fills any shortage with
 * silence. The queue only borrows its blocks: the base class's slots own them, and setting a
 * block's done flag is what permits the slot to free it.
 */
#include "platform/wave/sdl_wave.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace vyx::platform {

SdlWaveOutput::~SdlWaveOutput() { close(); }

bool SdlWaveOutput::openDevice(uint32_t rate, int channels, int bits) {
    if ((bits != 8 && bits != 16) || channels < 1 || channels > 8 || rate == 0) return false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = int(rate);
    wanted.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    wanted.channels = uint8_t(channels);
    // Requests 1024 sample frames per callback: 4096 bytes for 16-bit stereo, about 23 ms at 44100
    // Hz.
    wanted.samples = 1024;
    wanted.callback = callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts our format to the device's.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    silence_ = obtained.silence;
    queue_.clear();
    played_ = 0;
    // SDL opens a device paused, so without this the callback would not run and no block would
    // ever become done.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlWaveOutput::callback(void* user, uint8_t* stream, int length) {
    auto* self = static_cast<SdlWaveOutput*>(user);
    size_t left = size_t(length);
    while (left > 0 && !self->queue_.empty()) {
        WaveBlock* block = self->queue_.front();
        // One callback may span several blocks. With 4096 bytes wanted and 2000 left in the first
        // block, the next block supplies up to 2096. An empty block copies nothing and is finished
        // at once.
        const size_t n = std::min(left, block->bytes.size() - self->played_);
        std::memcpy(stream, block->bytes.data() + self->played_, n);
        stream += n;
        left -= n;
        self->played_ += n;
        if (self->played_ == block->bytes.size()) {
            self->queue_.pop_front();
            self->played_ = 0;
            // Must be the last touch of the block, since a writer may free it as soon as it sees
            // the flag.
            block->done.store(true, std::memory_order_release);
        }
    }
    std::memset(stream, self->silence_, left);
}

void SdlWaveOutput::queueBlock(WaveBlock& block, bool) {
    SDL_LockAudioDevice(device_);
    queue_.push_back(&block);
    SDL_UnlockAudioDevice(device_);
}

void SdlWaveOutput::resetDevice() {
    SDL_LockAudioDevice(device_);
    for (WaveBlock* block : queue_) block->done.store(true, std::memory_order_release);
    queue_.clear();
    played_ = 0;
    SDL_UnlockAudioDevice(device_);
}

void SdlWaveOutput::closeDevice() {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlWaveOutput::pauseDevice() { SDL_PauseAudioDevice(device_, 1); }
void SdlWaveOutput::resumeDevice() { SDL_PauseAudioDevice(device_, 0); }

}  // namespace vyx::platform
