// WAV files: a reader for the PCM and floating-point WAV files people make (any rate and channel
// count), and a writer for the 16-bit files the tools produce.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::soundtrack {

// Decoded audio: `channels` interleaved channels, full scale -1 to 1.
struct Audio {
    uint32_t rate = 0;
    int channels = 0;
    std::vector<float> samples;
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

// Reads a RIFF WAVE file held in memory: format 1 (integer PCM of 8, 16, 24 or 32 bits), format 3
// (32- or 64-bit float) or format 0xFFFE (WAVE_FORMAT_EXTENSIBLE with either of them), any rate
// and 1 to 64 channels. Chunks other than "fmt " and "data" are skipped. On failure returns false
// with a message in `error` (what is wrong with the file, without its name).
bool readWav(const uint8_t* data, size_t size, Audio& audio, std::string& error);

// A RIFF WAVE file of 16-bit PCM: the header, then `bytes` (little-endian samples, interleaved).
std::vector<uint8_t> wavFile(const uint8_t* bytes, size_t size, uint32_t rate, int channels);

}  // namespace vyx::soundtrack
