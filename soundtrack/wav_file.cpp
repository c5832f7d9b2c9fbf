/*
 * Walks the chunks of a WAV file once, from the first after the RIFF header to the data chunk, and
 * turns the samples into floats; the writer puts a fixed 44-byte header before bytes that are
 * already samples. The format chunk must come before the data, since its values decide how
 * sampleAt reads a sample. The checks are made before the caller's Audio is written, so a false
 * return leaves it as it was.
 */
#include "soundtrack/wav_file.h"

#include <cstring>

#include "movie/bytes.h"

namespace vyx::soundtrack {

namespace {

constexpr uint16_t FORMAT_PCM = 1;
constexpr uint16_t FORMAT_FLOAT = 3;
constexpr uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr int MAX_CHANNELS = 64;

bool fail(std::string& error, const std::string& message) {
    error = message;
    return false;
}

// Relies on readWav letting through only known pairs of format and bits: a float that is not 32
// bits is read as 64, and an integer size not listed as 32.
float sampleAt(const uint8_t* p, uint16_t format, int bits) {
    if (format == FORMAT_FLOAT) {
        if (bits == 32) {
            const uint32_t word = readLe32(p);
            float value;
            // Copying the bits is the defined way to view an integer as a float; reading through a
            // cast pointer would break the aliasing rules.
            std::memcpy(&value, &word, sizeof value);
            return value;
        }
        const uint64_t word = uint64_t(readLe32(p)) | uint64_t(readLe32(p + 4)) << 32;
        double value;
        std::memcpy(&value, &word, sizeof value);
        return float(value);
    }
    switch (bits) {
        case 8:
            // 8-bit samples are unsigned with silence at 128: 0 gives -1 and 255 gives 127 / 128.
            return float(int(p[0]) - 128) / 128.0f;
        case 16:
            return float(int16_t(readLe16(p))) / 32768.0f;
        case 24: {
            // The three bytes go to the top of the word so that the shift back extends the sign:
            // FF FF FF becomes 0xFFFFFF00, then -1.
            const int32_t value =
                int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            return float(value) / 8388608.0f;
        }
        default:
            return float(double(int32_t(readLe32(p))) / 2147483648.0);
    }
}

}  // namespace

bool readWav(const uint8_t* data, size_t size, Audio& audio, std::string& error) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(error, "not a WAV file (no RIFF WAVE header)");
    bool haveFormat = false;
    uint16_t format = 0;
    int channels = 0;
    uint32_t rate = 0;
    int bits = 0;
    size_t offset = 12;
    while (offset + 8 <= size) {
        const uint8_t* header = data + offset;
        const uint32_t length = readLe32(header + 4);
        const size_t body = offset + 8;
        const size_t left = size - body;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            // The basic fields end at byte 16; the extensible sub-format lies past them, hence its
            // own longer minimum below.
            if (length < 16 || length > left)
                return fail(error, "damaged WAV file: short fmt chunk");
            const uint8_t* f = data + body;
            format = readLe16(f);
            channels = readLe16(f + 2);
            rate = readLe32(f + 4);
            bits = readLe16(f + 14);
            if (format == FORMAT_EXTENSIBLE) {
                if (length < 40) return fail(error, "damaged WAV file: short extensible fmt chunk");
                format = readLe16(f + 24);  // the sub-format GUID's first two bytes
            }
            if (format != FORMAT_PCM && format != FORMAT_FLOAT)
                return fail(error, "unsupported WAV encoding " + std::to_string(format) +
                                       " (only integer PCM and floating point)");
            const bool bitsOk = format == FORMAT_PCM
                                    ? bits == 8 || bits == 16 || bits == 24 || bits == 32
                                    : bits == 32 || bits == 64;
            if (!bitsOk)
                return fail(error,
                            "unsupported WAV sample size of " + std::to_string(bits) + " bits");
            if (channels < 1 || channels > MAX_CHANNELS)
                return fail(error, "unsupported WAV channel count " + std::to_string(channels));
            if (rate == 0) return fail(error, "damaged WAV file: sample rate 0");
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) return fail(error, "damaged WAV file: data before the fmt chunk");
            if (length > left)
                return fail(error, "truncated WAV file: the data chunk announces " +
                                       std::to_string(length) + " bytes, " + std::to_string(left) +
                                       " are present");
            // The fmt checks make this at least 1. An incomplete last frame is dropped: 10 bytes
            // of 16-bit stereo hold two frames of 4 bytes.
            const size_t frameBytes = size_t(channels) * size_t(bits / 8);
            const size_t frames = length / frameBytes;
            if (frames == 0) return fail(error, "the WAV file holds no samples");
            audio.rate = rate;
            audio.channels = channels;
            audio.samples.resize(frames * size_t(channels));
            const uint8_t* p = data + body;
            for (float& s : audio.samples) {
                s = sampleAt(p, format, bits);
                p += bits / 8;
            }
            return true;
        }
        // A skipped chunk that claims more than is left ends the search, and the last return tells
        // whether fmt was found.
        if (length > left) break;
        // RIFF pads odd chunks to an even length: 5 bytes take up 6.
        offset = body + length + (length & 1);
    }
    return fail(error,
                haveFormat ? "the WAV file has no data chunk" : "damaged WAV file: no fmt chunk");
}

std::vector<uint8_t> wavFile(const uint8_t* bytes, size_t size, uint32_t rate, int channels) {
    std::vector<uint8_t> out;
    out.reserve(44 + size);
    const auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(s[i]));
    };
    const auto le = [&](uint32_t value, int n) {
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(value >> (8 * i)));
    };
    const uint32_t frameBytes = uint32_t(channels) * 2;
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 36 more header bytes plus the samples, so
    // 1,000 bytes give 1,036.
    le(uint32_t(36 + size), 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(FORMAT_PCM, 2);
    le(uint32_t(channels), 2);
    le(rate, 4);
    // Bytes per second: 22,050 Hz mono gives 44,100.
    le(rate * frameBytes, 4);
    le(frameBytes, 2);
    le(16, 2);
    text("data");
    le(uint32_t(size), 4);
    out.insert(out.end(), bytes, bytes + size);
    return out;
}

}  // namespace vyx::soundtrack
