// The SDL2 audio back end of the wave output: the system's default audio device, playing the
// queued blocks in order from SDL's audio callback, which marks each block done once it has
// copied the block's last byte. Without a usable audio device the open fails.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/wave/wave_output.h"

namespace vyx::platform {

class SdlWaveOutput final : public WaveOutput {
public:
    ~SdlWaveOutput() override;

protected:
    bool openDevice(uint32_t rate, int channels, int bits) override;
    void queueBlock(WaveBlock& block, bool waited) override;
    void resetDevice() override;
    void closeDevice() override;
    void pauseDevice() override;
    void resumeDevice() override;

private:
    static void callback(void* self, uint8_t* stream, int length);

    uint32_t device_ = 0;
    uint8_t silence_ = 0;
    // Read and written with the device locked (the callback runs with it locked).
    std::deque<WaveBlock*> queue_;
    size_t played_ = 0;  // bytes of the queue's first block already played
};

}  // namespace vyx::platform
