// The greedy coders against the player's own sound decoder: what the coder says the player will
// play is what the decoder plays, sample for sample, and it is near the target.
#include "soundtrack/sample_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/wave/recording.h"
#include "plugin/sound/sound_decoder.h"
#include "tests/soundtrack/signals.h"

namespace vyx::soundtrack {
namespace {

// Decodes the coded bytes with the player's decoder, in chunks of `chunkBytes` after the
// prefix, and returns the samples of the whole blocks it queued.
std::vector<int16_t> playerDecode(uint8_t tag, const std::vector<uint8_t>& coded, int factor,
                                  size_t chunkBytes) {
    platform::RecordingWaveOutput output;
    output.open(22050, 1, 16);
    plugin::SoundDecoder decoder;
    decoder.setOutput(&output);
    const uint8_t prefix[4] = {0, 0, uint8_t(factor), 0};
    decoder.handleChunk(tag, prefix, 4);
    for (size_t at = 0; at < coded.size(); at += chunkBytes)
        decoder.handleChunk(tag, coded.data() + at,
                            uint32_t(std::min(chunkBytes, coded.size() - at)));
    const std::vector<uint8_t> bytes = output.samples();
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

struct Case {
    SampleCoding coding;
    uint8_t tag;
    int perByte;
    double snrFloorDb;  // of the coder's reconstruction against the speech-like test signal
};

class SampleCoderTest : public ::testing::TestWithParam<Case> {};

// Measured SNR (test::speechLike at 22,050 Hz): delta8 45.1 dB, delta4 26.1 dB, dm2 16.4 dB,
// dm1 5.4 dB (one step change a byte, and no step below 1: halving it gives 128); the floors sit
// a little below.
INSTANTIATE_TEST_SUITE_P(Codings, SampleCoderTest,
                         ::testing::Values(Case{SampleCoding::Delta8, 0x02, 1, 44.0},
                                           Case{SampleCoding::Delta4, 0x03, 2, 25.0},
                                           Case{SampleCoding::Dm2, 0x04, 4, 15.5},
                                           Case{SampleCoding::Dm1, 0x05, 8, 4.5}));

TEST_P(SampleCoderTest, ThePlayerPlaysExactlyTheCodersReconstruction) {
    const Case& c = GetParam();
    EXPECT_EQ(sampleCodingTag(c.coding), c.tag);
    EXPECT_EQ(samplesPerByte(c.coding), c.perByte);
    // A speech-like signal, then full-scale jumps that drive the accumulator into its wrap.
    std::vector<int16_t> target = test::speechLike(6000, 22050);
    for (int i = 0; i < 1500; ++i) target.push_back(i / 50 % 2 ? 32767 : -32768);
    for (const int factor : {1, 2, 4}) {
        const CodedSamples coded = codeSamples(c.coding, target.data(), target.size());
        const size_t padded = (target.size() + size_t(c.perByte) - 1) / size_t(c.perByte);
        ASSERT_EQ(coded.bytes.size(), padded);
        ASSERT_EQ(coded.decoded.size(), padded * size_t(c.perByte));
        const std::vector<int16_t> played = playerDecode(c.tag, coded.bytes, factor, 997);
        // Everything but the last part block reaches the output.
        ASSERT_EQ(played.size(), coded.decoded.size() * size_t(factor) / 1024 * 1024);
        for (size_t i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], coded.decoded[i / size_t(factor)])
                << "sample " << i << ", factor " << factor;
    }
}

TEST_P(SampleCoderTest, ComesNearTheTarget) {
    const Case& c = GetParam();
    const std::vector<int16_t> target = test::speechLike(22050, 22050);
    const CodedSamples coded = codeSamples(c.coding, target.data(), target.size());
    const double snr = test::snrDb(target, coded.decoded, target.size());
    std::printf("[ measured ] tag 0x%02X: SNR %.1f dB\n", c.tag, snr);
    EXPECT_GE(snr, c.snrFloorDb);
}

TEST(SampleCoder, PadsWithTheLastTargetSample) {
    const int16_t target[3] = {100, 200, 300};
    const CodedSamples coded = codeSamples(SampleCoding::Dm1, target, 3);
    ASSERT_EQ(coded.bytes.size(), 1u);
    ASSERT_EQ(coded.decoded.size(), 8u);
    EXPECT_EQ(coded.decoded[7], coded.decoded[6]);  // the eighth sample repeats the seventh
}

}  // namespace
}  // namespace vyx::soundtrack
