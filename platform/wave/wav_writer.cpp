/*
 * Writes a PCM WAV file in one pass. open() puts down a provisional header, append() adds samples
 * and counts them, and finish() goes back to write the header again with the final format and
 * sizes. Write failures and overruns are remembered in flags, so a caller may ignore the result of
 * append() and learn of them from finish().
 */
#include "platform/wave/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vyx::platform {

namespace {

// Lowest byte first, as RIFF requires: 22050 (0x5622) in 2 bytes becomes 22 56 in hex.
void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string wavHeader(uint32_t rate, int channels, int bits, uint32_t dataBytes) {
    const uint32_t frameBytes = uint32_t(channels * bits / 8);
    std::string header;
    header += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 1000 bytes of samples give 1036.
    putLe(header, WAV_HEADER_BYTES - 8 + dataBytes, 4);
    header += "WAVEfmt ";
    putLe(header, 16, 4);
    putLe(header, 1, 2);  // PCM
    putLe(header, uint32_t(channels), 2);
    putLe(header, rate, 4);
    putLe(header, rate * frameBytes, 4);
    putLe(header, frameBytes, 2);
    putLe(header, uint32_t(bits), 2);
    header += "data";
    putLe(header, dataBytes, 4);
    return header;
}

WavWriter::~WavWriter() {
    if (file_) std::fclose(file_);
}

bool WavWriter::open(const std::string& path, uint32_t rate, int channels, int bits,
                     std::string& error, uint64_t maxDataBytes) {
    if (file_) std::fclose(file_);
    path_ = path;
    setFormat(rate, channels, bits);
    dataBytes_ = 0;
    // A caller can lower the limit but not raise it, which keeps the 32-bit sizes from
    // overflowing.
    maxDataBytes_ = std::min(maxDataBytes, WAV_MAX_DATA_BYTES);
    failed_ = tooLong_ = false;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // A pipe cannot be rewound for the sizes: its header says "unknown" (all ones), as streaming
    // writers do, and readers take the samples up to the end.
    seekable_ = std::fseek(file_, 0, SEEK_CUR) == 0;
    std::string header = wavHeader(rate_, channels_, bits_, 0);
    if (!seekable_) {
        // Offsets 4 and 40 are the RIFF size and the data size.
        header.replace(4, 4, 4, '\xFF');
        header.replace(40, 4, 4, '\xFF');
    }
    failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
    return true;
}

// Only stores the values; they reach the file when finish() rebuilds the header, so call this
// before it.
void WavWriter::setFormat(uint32_t rate, int channels, int bits) {
    rate_ = rate;
    channels_ = channels;
    bits_ = bits;
}

bool WavWriter::append(const uint8_t* bytes, size_t size) {
    if (!file_ || failed_ || tooLong_) return false;
    // Subtracting avoids overflow, as dataBytes_ never exceeds the limit. With a limit of 100 and
    // 80 written, a block of 30 is refused whole, and later blocks too, so the file has no gap.
    if (size > maxDataBytes_ - dataBytes_) {
        tooLong_ = true;
        return false;
    }
    if (std::fwrite(bytes, 1, size, file_) != size) {
        failed_ = true;
        return false;
    }
    dataBytes_ += size;
    return true;
}

bool WavWriter::finish(std::string& error) {
    if (!file_) {
        error = "cannot write " + path_ + ": it is not open";
        return false;
    }
    bool ok = !failed_ && std::ferror(file_) == 0;
    // errno is saved at once because the later calls, fclose() among them, may change it.
    int code = errno;
    if (ok && seekable_) {
        const std::string header = wavHeader(rate_, channels_, bits_, uint32_t(dataBytes_));
        ok = std::fseek(file_, 0, SEEK_SET) == 0 &&
             std::fwrite(header.data(), 1, header.size(), file_) == header.size();
        code = errno;
    }
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        code = errno;
    }
    file_ = nullptr;
    if (!ok) {
        error = "cannot write " + path_ + ": " + std::strerror(code);
        return false;
    }
    // Tested after the header is written and the file closed, so an overlong recording still
    // leaves a file with matching sizes.
    if (tooLong_) {
        error = path_ + ": the sound is longer than a WAV file can hold (4 GiB of samples)";
        return false;
    }
    return true;
}

}  // namespace vyx::platform
