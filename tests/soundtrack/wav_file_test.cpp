// The WAV reader on every sample format it takes, on files it must refuse, and on the writer's
// own files.
#include "soundtrack/wav_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vyx::soundtrack {
namespace {

// Appends the low bytes of value, least significant first, by shifting rather than copying memory,
// so the headers come out the same on a host of either byte order. le(out, 0x1234, 2) appends
// 0x34, 0x12; higher bytes are dropped.
void le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
// Copies exactly four characters, so s must hold at least four; the space that ends "fmt " is part
// of the chunk's name.
void text(std::vector<uint8_t>& out, const char* s) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(s[i]));
}

// A WAV file with a "fmt " chunk of the given fields (40 bytes when extensible) and the data.
std::vector<uint8_t> wav(uint16_t format, int channels, uint32_t rate, int bits,
                         const std::vector<uint8_t>& data, bool extensible = false) {
    std::vector<uint8_t> fmt;
    le(fmt, extensible ? 0xFFFE : format, 2);
    le(fmt, uint32_t(channels), 2);
    le(fmt, rate, 4);
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 gives 2 * 16 / 8 = 4 bytes a
    // frame and 176400 a second.
    le(fmt, rate * uint32_t(channels * bits / 8), 4);
    le(fmt, uint32_t(channels * bits / 8), 2);
    le(fmt, uint32_t(bits), 2);
    if (extensible) {
        // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of GUID make 22,
        // which with the 16 basic bytes and this field itself give the chunk's 40.
        le(fmt, 22, 2);
        le(fmt, uint32_t(bits), 2);
        le(fmt, 0, 4);
        le(fmt, format, 2);  // the sub-format GUID
        // Only the GUID's first two bytes carry a value, so the extensible cases need a reader
        // that takes the encoding from those two.
        fmt.insert(fmt.end(), 14, 0);
    }
    std::vector<uint8_t> out;
    text(out, "RIFF");
    le(out, 4 + 8 + fmt.size() + 8 + 3 + 8 + data.size(), 4);
    text(out, "WAVE");
    text(out, "LIST");  // a chunk to skip, of odd size with its pad byte
    // The length leaves out the pad byte: 3 is announced and 4 bytes follow. A reader that skipped
    // only 3 would look for "fmt " one byte too early.
    le(out, 3, 4);
    out.insert(out.end(), {1, 2, 3, 0});
    text(out, "fmt ");
    le(out, fmt.size(), 4);
    out.insert(out.end(), fmt.begin(), fmt.end());
    text(out, "data");
    le(out, data.size(), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Copies the floats as they lie in memory, so the bytes match the file's little-endian order only
// on a little-endian host.
std::vector<uint8_t> floatBytes(std::vector<float> values) {
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

struct FormatCase {
    const char* name;
    std::vector<uint8_t> file;
    int channels;
    std::vector<float> expected;
};

TEST(WavReader, ReadsEverySampleFormat) {
    std::vector<uint8_t> doubles(16);
    const double d[2] = {0.25, -1.0};
    std::memcpy(doubles.data(), d, 16);
    // Integers are scaled by half their range. An 8-bit sample is unsigned around 128, so 192
    // gives 64 / 128 = 0.5; the 24-bit 0x400000 gives 0.5 and the 32-bit 0x20000000 gives 0.25.
    // Stereo samples stay interleaved.
    const FormatCase cases[] = {
        {"8-bit", wav(1, 1, 8000, 8, {0, 128, 192}), 1, {-1.0f, 0.0f, 0.5f}},
        {"16-bit stereo",
         wav(1, 2, 44100, 16, {0x00, 0x80, 0xFF, 0x7F}),
         2,
         {-1.0f, 32767 / 32768.0f}},
        {"24-bit", wav(1, 1, 48000, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}), 1, {0.5f, -0.5f}},
        {"32-bit", wav(1, 1, 48000, 32, {0, 0, 0, 0x20}), 1, {0.25f}},
        {"float", wav(3, 1, 11025, 32, floatBytes({0.125f, -0.75f})), 1, {0.125f, -0.75f}},
        {"double", wav(3, 2, 11025, 64, doubles), 2, {0.25f, -1.0f}},
        {"extensible 16-bit", wav(1, 1, 22050, 16, {0x00, 0x40}, true), 1, {0.5f}},
        {"extensible float", wav(3, 1, 22050, 32, floatBytes({-0.5f}), true), 1, {-0.5f}},
    };
    for (const FormatCase& c : cases) {
        Audio audio;
        std::string error;
        ASSERT_TRUE(readWav(c.file.data(), c.file.size(), audio, error)) << c.name << ": " << error;
        EXPECT_EQ(audio.channels, c.channels) << c.name;
        // Exact comparison works because each expected value, 32767 / 32768 included, fits a float
        // without rounding.
        EXPECT_EQ(audio.samples, c.expected) << c.name;
    }
}

TEST(WavReader, RefusesMalformedFilesWithAClearMessage) {
    std::vector<uint8_t> truncated = wav(1, 1, 8000, 16, {1, 2, 3, 4});
    truncated.resize(truncated.size() - 2);
    std::vector<uint8_t> noData = wav(1, 1, 8000, 16, {});
    // With no samples, the last 8 bytes are the data chunk's name and length, so the file now ends
    // after the fmt chunk.
    noData.resize(noData.size() - 8);
    std::vector<uint8_t> shortFmt = wav(1, 1, 8000, 16, {1, 2});
    // RIFF, its size and WAVE take 12 bytes, the padded LIST chunk 12 and the name "fmt " 4, which
    // puts the length's low byte at 28.
    shortFmt[28] = 12;  // the fmt chunk's length, after RIFF, WAVE and the LIST chunk
    // The two-channel row has 2 bytes of data, half of a 4-byte frame, and so counts as holding no
    // samples.
    const struct {
        std::vector<uint8_t> file;
        const char* message;
    } cases[] = {
        {{'R', 'I', 'F', 'F'}, "not a WAV file"},
        {std::vector<uint8_t>(100, 0), "not a WAV file"},
        {wav(2, 1, 8000, 4, {1, 2}), "unsupported WAV encoding 2"},
        {wav(1, 1, 8000, 12, {1, 2}), "unsupported WAV sample size of 12 bits"},
        {wav(3, 1, 8000, 16, {1, 2}), "unsupported WAV sample size of 16 bits"},
        {wav(1, 0, 8000, 16, {1, 2}), "unsupported WAV channel count 0"},
        {wav(1, 1, 0, 16, {1, 2}), "sample rate 0"},
        {wav(1, 2, 8000, 16, {1, 2}), "holds no samples"},
        {truncated, "truncated WAV file: the data chunk announces 4 bytes, 2 are present"},
        {noData, "no data chunk"},
        {shortFmt, "short fmt chunk"},
    };
    for (const auto& c : cases) {
        Audio audio;
        std::string error;
        EXPECT_FALSE(readWav(c.file.data(), c.file.size(), audio, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(WavWriter, WritesWhatTheReaderReadsBack) {
    // Little-endian 16-bit samples 0x4000, 0xC000 and 0x0001, which are 16384, -16384 and 1 before
    // the division by 32768.
    const uint8_t samples[6] = {0x00, 0x40, 0x00, 0xC0, 0x01, 0x00};
    const std::vector<uint8_t> file = wavFile(samples, 6, 22050, 1);
    // The header is 12 bytes of RIFF and WAVE, 24 of fmt chunk and 8 of data chunk header, with no
    // other chunk.
    EXPECT_EQ(file.size(), 44u + 6);
    Audio audio;
    std::string error;
    ASSERT_TRUE(readWav(file.data(), file.size(), audio, error)) << error;
    EXPECT_EQ(audio.rate, 22050u);
    EXPECT_EQ(audio.samples, (std::vector<float>{0.5f, -0.5f, 1 / 32768.0f}));
}

}  // namespace
}  // namespace vyx::soundtrack
