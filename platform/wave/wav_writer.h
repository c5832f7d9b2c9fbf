// A PCM WAV file written as its samples come: the header first with sizes of 0, the samples
// appended as they arrive, and the sizes filled in when the file is finished. Memory stays the
// same however long the sound. A file that cannot be rewound (a pipe) keeps the sizes of unknown
// length, 0xFFFFFFFF, that streaming writers use.
//
// The RIFF sizes are 32-bit: the samples of one file stop at WAV_MAX_DATA_BYTES (4 GiB less the
// header), and an append that would pass that limit is refused and the file marked as too long.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vyx::platform {

inline constexpr uint32_t WAV_HEADER_BYTES = 44;
inline constexpr uint64_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFu - (WAV_HEADER_BYTES - 8);

// The 44 bytes of a PCM WAV header ("RIFF", "fmt " of 16 bytes, "data") for `dataBytes` of
// samples.
std::string wavHeader(uint32_t rate, int channels, int bits, uint32_t dataBytes);

class WavWriter {
public:
    WavWriter() = default;
    // Closes the file as it is (without filling in its sizes) unless finished.
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (replaces) the file at `path` and writes the header. `maxDataBytes` lowers the
    // limit (for tests). False, with `error` naming the file, when it cannot be created.
    bool open(const std::string& path, uint32_t rate, int channels, int bits, std::string& error,
              uint64_t maxDataBytes = WAV_MAX_DATA_BYTES);
    // The format the header is to give (the first open of a device may come after the file's).
    void setFormat(uint32_t rate, int channels, int bits);
    // Appends samples. False when the file is not open, a write failed, or the samples would take
    // the file past its limit (then nothing of them is written and tooLong() is true).
    bool append(const uint8_t* bytes, size_t size);
    // Fills in the sizes and closes the file. False, with `error`, when a write failed, the file
    // could not be rewound, or the sound was too long (the file then holds the samples up to the
    // limit, with their sizes).
    bool finish(std::string& error);

    bool isOpen() const { return file_ != nullptr; }
    bool tooLong() const { return tooLong_; }
    uint64_t dataBytes() const { return dataBytes_; }
    const std::string& path() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    uint32_t rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t maxDataBytes_ = WAV_MAX_DATA_BYTES;
    bool seekable_ = true;
    bool failed_ = false;
    bool tooLong_ = false;
};

}  // namespace vyx::platform
