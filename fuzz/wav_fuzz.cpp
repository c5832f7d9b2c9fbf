// vyxmux's WAV reader on arbitrary bytes, and the mix to mono of what it accepts: whatever it
// takes must have a rate, 1 to 64 channels and whole frames of samples.
#include <cstddef>
#include <cstdint>
#include <string>

#include "soundtrack/pcm_convert.h"
#include "soundtrack/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vyx::soundtrack::Audio audio;
    std::string error;
    if (!vyx::soundtrack::readWav(data, size, audio, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (audio.rate == 0 || audio.channels < 1 || audio.channels > 64 || audio.frames() == 0 ||
        audio.samples.size() % size_t(audio.channels) != 0)
        __builtin_trap();
    if (vyx::soundtrack::mixToMono(audio).size() != audio.frames()) __builtin_trap();
    return 0;
}
