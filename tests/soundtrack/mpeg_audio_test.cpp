// MPEG audio frames: the header reader, the splitting of a file into frames, and MP3 coding.
#include "soundtrack/mpeg_audio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/soundtrack/signals.h"

namespace vyx::soundtrack {
namespace {

std::vector<uint8_t> toneMp3() {
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "data" /
                      "tone_44100_stereo.mp3";
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MpegHeader, FrameLengthsAndDurations) {
    const struct {
        uint8_t header[4];
        bool valid;
        uint32_t length, samples, rate;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, true, 417, 1152, 44100},  // MPEG-1 III 128 kbit/s
        {{0xFF, 0xFB, 0x92, 0x00}, true, 418, 1152, 44100},  // padded
        {{0xFF, 0xF3, 0x40, 0xC4}, true, 104, 576, 22050},   // MPEG-2 III 32 kbit/s
        {{0xFF, 0xE3, 0x40, 0xC4}, true, 208, 576, 11025},   // MPEG-2.5 III 32 kbit/s
        {{0xFF, 0xFD, 0x64, 0x00}, true, 288, 1152, 48000},  // MPEG-1 II 96 kbit/s
        {{0xFF, 0xFF, 0x10, 0x00}, true, 32, 384, 44100},    // MPEG-1 I 32 kbit/s
        {{0xFF, 0xFB, 0x9C, 0x00}, false, 0, 0, 0},          // reserved sampling frequency
        {{0xFF, 0xFB, 0x00, 0x00}, false, 0, 0, 0},          // free format
        {{0xFF, 0xFB, 0xF0, 0x00}, false, 0, 0, 0},          // bit-rate index 15
        {{0xFF, 0xEB, 0x90, 0x00}, false, 0, 0, 0},          // reserved version
        {{0xFF, 0xF9, 0x90, 0x00}, false, 0, 0, 0},          // reserved layer
        {{0xFE, 0xFB, 0x90, 0x00}, false, 0, 0, 0},          // no sync
    };
    for (const auto& c : cases) {
        MpegFrame frame;
        ASSERT_EQ(parseMpegHeader(c.header, frame), c.valid) << int(c.header[1]);
        if (!c.valid) continue;
        EXPECT_EQ(frame.length, c.length);
        EXPECT_EQ(frame.samples, c.samples);
        EXPECT_EQ(frame.rate, c.rate);
    }
}

TEST(MpegFrames, SplitsAFileLeavingOutTagsAndJunk) {
    const std::vector<uint8_t> mp3 = toneMp3();
    std::vector<MpegFrame> frames;
    size_t skipped = 0;
    std::string error;
    ASSERT_TRUE(splitMpegFrames(mp3.data(), mp3.size(), frames, skipped, error)) << error;
    ASSERT_EQ(frames.size(), 116u);  // 3.03 s of 1,152-sample frames at 44.1 kHz
    EXPECT_EQ(frames.front().rate, 44100u);
    EXPECT_EQ(frames.back().offset + frames.back().length, mp3.size() - skipped);

    // An ID3v2 tag before, junk between the second and third frames and an ID3v1 tag after.
    std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5};
    const size_t secondEnd = frames[1].offset + frames[1].length;
    tagged.insert(tagged.end(), mp3.begin() + long(frames[0].offset),
                  mp3.begin() + long(secondEnd));
    tagged.insert(tagged.end(), {0x00, 0xFF, 0x12});
    tagged.insert(tagged.end(), mp3.begin() + long(secondEnd), mp3.end());
    std::vector<uint8_t> id3v1(128, 0);
    id3v1[0] = 'T', id3v1[1] = 'A', id3v1[2] = 'G';
    tagged.insert(tagged.end(), id3v1.begin(), id3v1.end());
    std::vector<MpegFrame> again;
    ASSERT_TRUE(splitMpegFrames(tagged.data(), tagged.size(), again, skipped, error)) << error;
    EXPECT_EQ(again.size(), frames.size());
    EXPECT_EQ(skipped, 3u);

    const std::vector<uint8_t> noise(5000, 0x55);
    EXPECT_FALSE(splitMpegFrames(noise.data(), noise.size(), again, skipped, error));
    EXPECT_EQ(error, "no MPEG audio frames found");
}

// A LAME delay tag in a stream's first frame: an "Info" (or "Xing") frame, its fields as its
// flags say, then LAME's extension with the coder's delay and padding in 12 bits each.
TEST(MpegDelayTag, ReadsTheCodersDelayAndPadding) {
    const auto infoFrame = [](const char* id, uint8_t flags, const char* coder) {
        std::vector<uint8_t> f(208, 0);  // MPEG-2 layer III, 64 kbit/s, 22,050 Hz, mono
        const uint8_t header[] = {0xFF, 0xF3, 0x80, 0xC0};
        std::copy(header, header + 4, f.begin());
        size_t at = 4 + 9;  // after the side information
        std::copy(id, id + 4, f.begin() + long(at));
        f[at + 7] = flags;
        at += 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) +
              (flags & 8 ? 4 : 0);
        std::copy(coder, coder + 4, f.begin() + long(at));
        f[at + 21] = 0x24;  // delay 576 (0x240), padding 1,000 (0x3E8)
        f[at + 22] = 0x03;
        f[at + 23] = 0xE8;
        return f;
    };
    const struct {
        std::vector<uint8_t> frame;
        bool tagged;
    } cases[] = {
        {infoFrame("Info", 0x0F, "LAME"), true},
        {infoFrame("Xing", 0x01, "LAME"), true},
        {infoFrame("Info", 0x0F, "Lavf"), false},  // no delay figures of LAME's
        {infoFrame("Abcd", 0x0F, "LAME"), false},
    };
    for (const auto& c : cases) {
        MpegFrame frame;
        ASSERT_TRUE(parseMpegHeader(c.frame.data(), frame));
        ASSERT_LE(frame.length, c.frame.size());
        uint32_t delay = 0, padding = 0;
        EXPECT_EQ(mpegDelayTag(c.frame.data(), frame, delay, padding), c.tagged);
        if (c.tagged) {
            EXPECT_EQ(delay, 576u);
            EXPECT_EQ(padding, 1000u);
        }
    }
    // The test file's first frame is sound.
    const std::vector<uint8_t> mp3 = toneMp3();
    std::vector<MpegFrame> frames;
    size_t skipped = 0;
    std::string error;
    ASSERT_TRUE(splitMpegFrames(mp3.data(), mp3.size(), frames, skipped, error)) << error;
    uint32_t delay = 0, padding = 0;
    EXPECT_FALSE(mpegDelayTag(mp3.data(), frames.front(), delay, padding));
}

TEST(Mp3Coder, CodesMonoAt22050Hz) {
    const std::vector<int16_t> samples = test::speechLike(22050, 22050);
    std::vector<uint8_t> mp3;
    std::string error;
    ASSERT_TRUE(encodeMp3(samples, 32, mp3, error)) << error;
    std::vector<MpegFrame> frames;
    size_t skipped = 0;
    ASSERT_TRUE(splitMpegFrames(mp3.data(), mp3.size(), frames, skipped, error)) << error;
    EXPECT_EQ(skipped, 0u);
    for (const MpegFrame& f : frames) {
        EXPECT_EQ(f.rate, 22050u);
        EXPECT_EQ(f.samples, 576u);
        EXPECT_EQ(mp3[f.offset + 3] >> 6, 3);  // mono
    }
    // One second and the coder's delay and padding, in whole frames.
    EXPECT_GE(frames.size() * 576, 22050u);
    EXPECT_LE(frames.size() * 576, 22050u + 3 * 576);
    // 32 kbit/s.
    EXPECT_NEAR(double(mp3.size()), frames.size() * 576 / 22050.0 * 4000, 200);
}

}  // namespace
}  // namespace vyx::soundtrack
