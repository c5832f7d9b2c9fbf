// The side-chunk handler: the sample codings, the staging buffer and its blocks, block-coded
// speech, MIDI, the switches and the MPEG audio task, writing to a recording on a virtual clock.
#include "plugin/sound/sound_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sound/sound_test_support.h"

namespace vyx::plugin {
namespace {

using Bytes = std::vector<uint8_t>;
using test::blockEvents;
using test::toSamples;

class SoundDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        speech::resetSpeechHistory();
        ASSERT_TRUE(output.open(22050, 1, 16));
        decoder.setOutput(&output);
    }
    void TearDown() override { decoder.reset(); }

    bool chunk(int tag, const Bytes& payload, SoundSwitches switches = {}) {
        return decoder.handleChunk(tag, payload.data(), uint32_t(payload.size()), switches);
    }
    std::vector<int16_t> recorded() const { return toSamples(output.samples()); }

    test::SteppingKernel kernel;
    platform::RecordingWaveOutput output;
    SoundDecoder decoder;
};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first samples a sound chunk of one coding decodes to after a reset. The chunk is padded
// with `fill` bytes to a whole block of 2,048 bytes so that the samples reach the output.
TEST_F(SoundDecoderTest, SampleCodings) {
    struct Case {
        const char* name;
        int tag;
        Bytes payload;
        std::vector<int16_t> samples;
    };
    const Case cases[] = {
        {"nibbles 1 and 2, factor 2", 0x03, {0, 0, 2, 0, 0x21}, {34, 34, 134, 134}},
        {"nibble 8 adds 0, nibble 0 resets", 0x03, {0, 0, 1, 0, 0x81, 0x07}, {34, 34, 32336, 0}},
        {"delta codes, the sum wraps in 16 bits",
         0x02,
         {0, 0, 1, 0, 0x05, 0x45, 0x3F, 0x3F, 0x80, 0x00},
         {8, 0, 32302, -932, -932, 0}},
        {"factor 3 repeats", 0x02, {0, 0, 3, 0, 0x01, 0x40, 0x02}, {1, 1, 1, 1, 1, 1, 3, 3, 3}},
        {"negative factor: no repeats", 0x02, {0, 0, 0xFF, 0xFF, 0x01, 0x02}, {1, 3}},
        {"2-bit: 0xFF doubles the step each time", 0x04, {0, 0, 1, 0, 0xFF}, {2, 6, 14, 30}},
        {"2-bit: a step halved to 0 becomes 128",
         0x04,
         {0, 0, 1, 0, 0x00},
         {-128, -192, -224, -240}},
        {"2-bit: pairs from bits 0-1 up", 0x04, {0, 0, 1, 0, 0b00'11'10'01}, {-2, -1, 1, 0}},
        {"1-bit: eight samples, the eighth repeats the seventh",
         0x05,
         {0, 0, 1, 0, 0xAB},
         {2, 0, 2, 0, 2, 0, 2, 2}},
        {"1-bit: step 0 becomes 128",
         0x05,
         {0, 0, 1, 0, 0x00, 0xFF},
         {-128, -256, -384, -512, -640, -768, -896, -896, -640, -384, -128, 128, 384, 640, 896,
          896}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RecordingWaveOutput fresh;
        ASSERT_TRUE(fresh.open(22050, 1, 16));
        decoder.setOutput(&fresh);
        decoder.reset();
        EXPECT_FALSE(chunk(c.tag, c.payload + Bytes(2048, 0x80)));
        const std::vector<int16_t> all = toSamples(fresh.samples());
        ASSERT_GE(all.size(), c.samples.size());
        EXPECT_EQ(std::vector<int16_t>(all.begin(), all.begin() + long(c.samples.size())),
                  c.samples);
    }
}

TEST_F(SoundDecoderTest, StateCarriesFromChunkToChunkAndAFactorOfZeroWantsAPrefixAgain) {
    chunk(0x03, {0, 0, 0, 0, 0x81});
    EXPECT_EQ(decoder.soundMode(), 0);
    EXPECT_EQ(decoder.stagingFill(), 4u);  // 34, 34
    // Taken as a prefix again: factor 2, accumulator and step start over.
    chunk(0x03, {0, 0, 2, 0, 0x81});
    EXPECT_EQ(decoder.soundMode(), 2);
    EXPECT_EQ(decoder.accumulator(), 34);
    EXPECT_EQ(decoder.stagingFill(), 8u);
    // Later chunks are samples from their first byte on, the accumulator carrying over.
    chunk(0x03, {0x88, 0x81});
    EXPECT_EQ(decoder.accumulator(), 68);
    EXPECT_EQ(decoder.stagingFill(), 24u);
    chunk(0x04, {0xFF});
    EXPECT_EQ(decoder.step(), 16);
    chunk(0x04, {0xFF});
    EXPECT_EQ(decoder.step(), 256);
}

// Whole blocks of 2,048 bytes go out; the rest waits in the staging buffer.
TEST_F(SoundDecoderTest, SamplesGoOutInWholeBlocks) {
    chunk(0x02, Bytes{0, 0, 2, 0} + Bytes(1000, 0x01));  // 2,000 samples: 4,000 bytes
    EXPECT_EQ(blockEvents(output).size(), 1u);
    EXPECT_EQ(decoder.stagingFill(), 4000u - 2048u);
    chunk(0x02, Bytes(100, 0x01));
    EXPECT_EQ(blockEvents(output).size(), 2u);
    EXPECT_EQ(decoder.stagingFill(), 4000u + 400u - 4096u);
    for (const auto& block : blockEvents(output)) EXPECT_EQ(block.bytes, 2048u);
}

// A chunk that decodes to more than the staging buffer holds goes out in pieces, with the same
// blocks as when it comes in smaller chunks; the writes wait for the queue on the way.
TEST_F(SoundDecoderTest, ChunkLargerThanTheStagingBufferIsDecodedInPieces) {
    Bytes codes(3000);
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = uint8_t(i * 37 % 256);
    EXPECT_TRUE(chunk(0x02, Bytes{0, 0, 64, 0} + codes));  // 384,000 bytes
    const Bytes whole = output.samples();
    const uint32_t wholeFill = decoder.stagingFill();
    EXPECT_EQ(whole.size(), 384000u / 2048 * 2048);
    EXPECT_EQ(wholeFill, 384000u % 2048);

    platform::RecordingWaveOutput second;
    ASSERT_TRUE(second.open(22050, 1, 16));
    decoder.setOutput(&second);
    decoder.reset();
    // Chunks of at most 1,200 codes: 153,600 bytes, which fit.
    chunk(0x02, Bytes{0, 0, 64, 0} + Bytes(codes.begin(), codes.begin() + 1200));
    chunk(0x02, Bytes(codes.begin() + 1200, codes.begin() + 2400));
    chunk(0x02, Bytes(codes.begin() + 2400, codes.end()));
    EXPECT_EQ(second.samples(), whole);
    EXPECT_EQ(decoder.stagingFill(), wholeFill);
}

TEST_F(SoundDecoderTest, ALargeFactorStaysInsideTheStagingBuffer) {
    EXPECT_TRUE(chunk(0x05, {0, 0, 0xFF, 0x7F, 0x55}));  // 8 samples x 32,767
    EXPECT_EQ(output.samples().size(), 8u * 32767 * 2 / 2048 * 2048);
    EXPECT_LT(decoder.stagingFill(), 2048u);
}

TEST_F(SoundDecoderTest, SpeechFramesAreDecodedWhenTheNextByteArrives) {
    chunk(0x06, Bytes(18, 0));
    EXPECT_EQ(decoder.soundMode(), 3);
    EXPECT_EQ(decoder.frameFill(), 18u);
    EXPECT_EQ(decoder.speechStagingFill(), 0u);
    EXPECT_TRUE(output.samples().empty());

    chunk(0x06, Bytes(18, 0) + Bytes{0});
    // Two frames: 480 samples, 1,440 repeated, 2,880 bytes: one block out and 832 bytes staged.
    EXPECT_EQ(decoder.frameFill(), 1u);
    EXPECT_EQ(decoder.speechStagingFill(), 832u);
    ASSERT_EQ(blockEvents(output).size(), 1u);
    const std::vector<int16_t> samples = recorded();
    ASSERT_EQ(samples.size(), 1024u);
    // Each speech sample three times in a row; the first is the codebook's -1 times -1,330.
    EXPECT_EQ(samples[0], 1330);
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i], samples[i / 3 * 3]) << i;
}

TEST_F(SoundDecoderTest, SpeechFramesMaySplitAcrossChunksAnywhere) {
    Bytes stream(18 * 5 + 1);
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = uint8_t(i * 91 + 7);
    chunk(0x06, stream);
    const Bytes whole = output.samples();
    ASSERT_EQ(whole.size(), 3u * 2048);

    platform::RecordingWaveOutput split;
    ASSERT_TRUE(split.open(22050, 1, 16));
    decoder.setOutput(&split);
    decoder.reset();
    speech::resetSpeechHistory();
    for (uint8_t byte : stream) chunk(0x06, {byte});
    EXPECT_EQ(split.samples(), whole);
}

TEST_F(SoundDecoderTest, TheFirstSoundChunkFixesTheKindOfSound) {
    chunk(0x06, Bytes(40, 0));
    ASSERT_TRUE(decoder.hasSpeechDecoder());
    chunk(0x08, {0xFF, 0xFB, 0x90, 0x00});  // no MPEG task: soundMode is 3
    EXPECT_EQ(decoder.mpegState(), MpegTask::State::Ended);
    chunk(SOUND_RESET, {});
    EXPECT_EQ(decoder.soundMode(), 0);
    EXPECT_FALSE(decoder.hasSpeechDecoder());
    chunk(0x02, {0, 0, 1, 0, 1});
    chunk(0x06, Bytes(40, 0));  // samples fixed the kind: no speech decoder
    EXPECT_FALSE(decoder.hasSpeechDecoder());
    EXPECT_EQ(decoder.soundMode(), 1);
}

TEST_F(SoundDecoderTest, SwitchesSilenceSoundOrMidi) {
    struct Case {
        SoundSwitches switches;
        bool sound;
        bool midi;
    };
    for (const Case& c : {Case{{}, true, true}, Case{{.noSound = true}, false, true},
                          Case{{.noMidi = true}, true, false},
                          Case{{.noSound = true, .noMidi = true}, false, false}}) {
        SoundDecoder fresh;
        fresh.setOutput(&output);
        std::vector<Bytes> midi;
        fresh.setMidiSink([&](const uint8_t* b, uint32_t n) { midi.emplace_back(b, b + n); });
        const auto send = [&](int tag, const Bytes& payload) {
            fresh.handleChunk(tag, payload.data(), uint32_t(payload.size()), c.switches);
        };
        send(0x02, {0, 0, 2, 0, 1});
        send(0x06, Bytes(19, 0));
        send(0x07, {0x90, 0x40, 0x7F});
        send(0x01, Bytes(768, 0));  // a palette chunk: not for this handler
        EXPECT_EQ(fresh.soundMode(), c.sound ? 2 : 0);
        EXPECT_EQ(fresh.stagingFill(), c.sound ? 4u : 0u);
        const std::vector<Bytes> expected =
            c.midi ? std::vector<Bytes>{{0x90, 0x40, 0x7F}} : std::vector<Bytes>{};
        EXPECT_EQ(midi, expected);
    }
}

TEST_F(SoundDecoderTest, WithoutAnOutputSoundIsDropped) {
    decoder.setOutput(nullptr);
    EXPECT_FALSE(chunk(0x02, Bytes{0, 0, 1, 0} + Bytes(5000, 1)));
    output.close();
    decoder.setOutput(&output);
    EXPECT_FALSE(chunk(0x02, Bytes(5000, 1)));
    EXPECT_TRUE(output.samples().empty());
}

// ---- MPEG audio ----

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// The MPEG task on virtual time: its thread is a participant of the kernel and this thread the
// driver, so that the time moves on only once the task has done all it does by then, and a wait
// for what the task does ends as soon as it has done it.
class MpegAudioTest : public ::testing::Test {
protected:
    MpegAudioTest() { platform::setProcessKernel(&kernel); }
    void SetUp() override {
        speech::resetSpeechHistory();
        ASSERT_TRUE(output.open(22050, 1, 16));
        decoder.setOutput(&output);
    }
    void TearDown() override { decoder.reset(); }

    bool chunk(int tag, const Bytes& payload) {
        return decoder.handleChunk(tag, payload.data(), uint32_t(payload.size()));
    }
    std::vector<int16_t> recorded() const { return toSamples(output.samples()); }
    // Moves the time on 1 ms after another until `done` holds, at most `ms`; whether it held.
    bool runUntil(const std::function<bool()>& done, uint32_t ms = 20000) {
        kernel.waitUntilIdle();
        for (const uint32_t end = kernel.tickCount() + ms; !done();
             kernel.advanceTo(kernel.tickCount() + 1))
            if (kernel.tickCount() >= end) return false;
        return true;
    }

    platform::VirtualKernel kernel;  // declared first: it outlives the decoder's task
    platform::RecordingWaveOutput output;
    SoundDecoder decoder;
};

// 116 frames of 1,152 samples at 44,100 Hz, stereo: 3.03 s, 66,816 samples at 22,050 Hz.
TEST_F(MpegAudioTest, StreamPlaysAt22050HzMono) {
    const Bytes stream = readFile(test::testDataDir() / "tone_44100_stereo.mp3");
    ASSERT_EQ(stream.size(), 12121u);
    // In chunks of 1,000 bytes, as a movie carries it.
    for (size_t at = 0; at < stream.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, stream.size() - at);
        decoder.handleChunk(0x08, stream.data() + at, uint32_t(n));
    }
    EXPECT_EQ(decoder.soundMode(), -1);
    ASSERT_TRUE(runUntil([&] {
        return decoder.mpegRingEmpty() && decoder.mpegState() == MpegTask::State::Waiting;
    }));
    decoder.reset();
    const std::vector<int16_t> samples = recorded();
    EXPECT_NEAR(double(samples.size()), 66816.0, 66816.0 * 0.01);
    // One block per frame, of about 576 samples.
    const auto blocks = blockEvents(output);
    EXPECT_NEAR(double(blocks.size()), 116.0, 2.0);
    // A 440 Hz tone: 880 zero crossings a second.
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    EXPECT_NEAR(crossings, 880 * 3, 880 * 3 / 50);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 2000);
}

TEST_F(MpegAudioTest, ReservedSampleFrequencyShowsAMessageAndDropsTheStream) {
    std::mutex mutex;
    std::vector<std::string> messages;
    decoder.setMessageBox([&](const char* text, const char* caption) {
        std::lock_guard lock(mutex);
        messages.push_back(std::string(text) + " / " + caption);
    });
    // Sampling-frequency bits 10 and 11 both set.
    EXPECT_FALSE(chunk(0x08, {0xFF, 0xFB, 0x9C, 0x00}));
    ASSERT_TRUE(runUntil([&] { return decoder.mpegState() == MpegTask::State::Ended; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(messages, std::vector<std::string>{
                                "Unknown sample frequency in header / Stream not supported"});
    }
    // Far more than the ring holds, and no write waits for the ended task.
    const uint32_t now = kernel.tickCount();
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(chunk(0x08, Bytes(10000, 0x55)));
    EXPECT_EQ(kernel.tickCount(), now);
    EXPECT_TRUE(output.samples().empty());
}

// The task queues nothing while the output is paused, and a reset stops it as it waits.
TEST_F(MpegAudioTest, TaskHoldsItsFramesWhileTheOutputIsPaused) {
    const Bytes stream = readFile(test::testDataDir() / "tone_44100_stereo.mp3");
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume);
        decoder.reset();
        output.pause();
        const size_t before = blockEvents(output).size();
        chunk(0x08, stream);
        // The task has decoded its first frame and waits; the clock goes on.
        ASSERT_TRUE(runUntil([&] { return decoder.mpegState() == MpegTask::State::Working; }));
        kernel.advanceTo(kernel.tickCount() + 1001);
        EXPECT_EQ(blockEvents(output).size(), before);
        if (resume) {
            output.resume();
            ASSERT_TRUE(runUntil([&] { return blockEvents(output).size() >= before + 32; }));
        } else {
            decoder.reset();
            EXPECT_EQ(decoder.mpegState(), MpegTask::State::Ended);
            EXPECT_EQ(blockEvents(output).size(), before);
        }
    }
}

// The writer waits while the ring is full, and a reset from another thread ends that wait.
TEST_F(SoundDecoderTest, WriterWaitsForRoomInTheRingUntilAReset) {
    output.pause();
    // The task stops taking bytes at its first frame, waiting for the paused output.
    const Bytes stream = readFile(test::testDataDir() / "tone_44100_stereo.mp3");
    Bytes lots;
    for (int i = 0; i < 8; ++i) lots = lots + stream;
    // 97 KB against a ring of 16 KB: the reset comes once the writer has found the ring full and
    // waited for room several times.
    kernel.countSleepsOf(std::this_thread::get_id());
    std::atomic<bool> writerWaited{false};
    std::thread resetter([&] {
        writerWaited = kernel.waitForSleeps(5, std::chrono::seconds(20));
        decoder.reset();
    });
    EXPECT_TRUE(chunk(0x08, lots));
    resetter.join();
    EXPECT_TRUE(writerWaited);
    EXPECT_EQ(decoder.soundMode(), 0);
    EXPECT_EQ(decoder.mpegState(), MpegTask::State::Ended);
}

// Long sound, as damaged or hostile movies hold it: one chunk that plays for minutes. The caller's
// stop test ends it at any moment, within one block's wait on the virtual clock, whatever the
// chunk's kind; what is left of it is dropped, and the next chunk after a reset plays again.
TEST_F(SoundDecoderTest, AStopEndsALongChunkWithinOneBlock) {
    const Bytes stream = readFile(test::testDataDir() / "tone_44100_stereo.mp3");
    Bytes lots;
    for (int i = 0; i < 12; ++i) lots = lots + stream;  // 145 KB: past the 16 KB ring
    struct Case {
        const char* name;
        int tag;
        Bytes payload;
    };
    const Case cases[] = {
        // 16 bytes of 1-bit codes, each sample 32,767 times: 8.4 MB, 190 s.
        {"1-bit codes, factor 32767", 0x05, Bytes{0, 0, 0xFF, 0x7F} + Bytes(16, 0x55)},
        // A nibble chunk read with the factor 17,220: 6.9 MB, 156 s.
        {"nibbles, factor 17220", 0x03, Bytes{0, 0, 0x44, 0x43} + Bytes(100, 0x12)},
        // 200,001 bytes of speech: 11,111 frames, 16 MB, 363 s.
        {"speech", 0x06, Bytes(200001, 0x5A)},
        {"MPEG audio", 0x08, lots},
    };
    // Stop moments in virtual ms from the chunk's start: before the first block, while the first
    // 32 blocks fill the queue without a wait, and during the waits for a slot.
    for (const uint32_t stopAt : {0u, 1u, 700u, 1500u, 4000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", stop at " + std::to_string(stopAt) + " ms");
            decoder.reset();
            output.close();  // an empty queue
            ASSERT_TRUE(output.open(22050, 1, 16));
            const uint32_t start = kernel.tickCount();
            const uint64_t blocksBefore = output.blockCount();
            uint64_t blocksAtStop = 0;
            std::optional<uint32_t> stoppedAt;
            int askedAfterStop = 0;
            const platform::StopTest stop = [&] {
                if (!stoppedAt && kernel.tickCount() - start >= stopAt) {
                    stoppedAt = kernel.tickCount();
                    blocksAtStop = output.blockCount();
                }
                askedAfterStop += stoppedAt.has_value();
                return stoppedAt.has_value();
            };
            // The first call of the test comes with the first block at the latest.
            decoder.handleChunk(c.tag, c.payload.data(), uint32_t(c.payload.size()), {}, stop);
            const uint32_t returned = kernel.tickCount();
            if (c.tag == 0x08) {
                // The task's thread queues frames on its own: it ends with the reset.
                decoder.reset();
                EXPECT_EQ(decoder.mpegState(), MpegTask::State::Ended);
            } else {
                ASSERT_TRUE(stoppedAt.has_value());
                EXPECT_LE(output.blockCount() - blocksAtStop, 1u);
                // The clock moves only once the queue is full.
                if (stopAt == 0)
                    EXPECT_EQ(output.blockCount(), blocksBefore);
                else
                    EXPECT_GE(output.blockCount() - blocksBefore, uint64_t(platform::WAVE_SLOTS));
                EXPECT_LT(decoder.stagingFill(), SOUND_BLOCK_BYTES);
                EXPECT_LT(decoder.speechStagingFill(), SOUND_BLOCK_BYTES);
            }
            // Given up at the first answer (the wait that saw it, then the decoder).
            EXPECT_LE(askedAfterStop, 2);
            // The MPEG task's own waits move the shared clock too: times only for the others.
            if (c.tag != 0x08) {
                EXPECT_LE(returned - *stoppedAt, platform::WAVE_WAIT_MS);
                EXPECT_LE(returned - start, stopAt + 2 * platform::WAVE_WAIT_MS);
            }
        }
    }
    // After a stop the decoder plays the next stream from its start.
    decoder.reset();
    output.close();
    ASSERT_TRUE(output.open(22050, 1, 16));
    const uint64_t before = output.blockCount();
    chunk(0x02, Bytes{0, 0, 1, 0} + Bytes(1024, 1));
    EXPECT_EQ(output.blockCount() - before, 1u);
}

}  // namespace
}  // namespace vyx::plugin
