// The plug-in's sound outputs: the host's wave output, and which instance's sound plays when
// several instances hand on sound chunks; the host's MIDI output and the MIDI chunks of every
// instance.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/kernel.h"
#include "platform/midi/recording.h"
#include "platform/wave/recording.h"
#include "plugin/outputs.h"
#include "plugin/sound/sound_decoder.h"

namespace vyx::plugin {
namespace {

using Kind = platform::WaveEvent::Kind;

// 8-bit delta sound: the first chunk of a stream with the repetition factor 1, then `count`
// samples of code `code`; 1,024 samples make one block.
std::vector<uint8_t> soundChunk(bool first, uint8_t code, size_t count = 1024) {
    std::vector<uint8_t> payload(count, code);
    if (first) payload.insert(payload.begin(), {0, 0, 1, 0});
    return payload;
}

class SoundOutputsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setProcessWaveOutput(&device); }
    void TearDown() override {
        outputs.shutdown();
        platform::setProcessWaveOutput(nullptr);
    }
    void send(const void* instance, int tag, const std::vector<uint8_t>& payload,
              bool noSound = false, bool noMidi = false) {
        SideChunkCall call;
        call.tag = tag;
        call.payload = payload.data();
        call.length = uint32_t(payload.size());
        call.noSound = noSound;
        call.noMidi = noMidi;
        call.instance = instance;
        outputs.sideChunk(call);
    }
    void reset(const void* instance) { send(instance, SOUND_RESET, {}); }
    std::vector<Kind> kinds() const {
        std::vector<Kind> list;
        for (const auto& e : device.events()) list.push_back(e.kind);
        return list;
    }

    platform::RecordingWaveOutput device;
    SoundOutputs outputs;
    const int a = 0, b = 0;  // two instances
};

TEST_F(SoundOutputsTest, PlaysOnTheHostsWaveOutput) {
    ASSERT_TRUE(outputs.openWaveOutput(&a, 22050, 1, 16));
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.rate(), 22050u);
    send(&a, SOUND_DELTA_CHUNK, soundChunk(true, 1));
    // Code 1 adds SOUND_DELTAS[1] = 1 to the accumulator for every sample.
    const std::vector<uint8_t> samples = device.samples();
    ASSERT_EQ(samples.size(), SOUND_BLOCK_BYTES);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[2046], 0x00);
    EXPECT_EQ(samples[2047], 0x04);  // sample 1,024
    EXPECT_EQ(outputs.soundOwner(), &a);
}

TEST_F(SoundOutputsTest, TheFirstInstanceWithSoundKeepsIt) {
    ASSERT_TRUE(outputs.openWaveOutput(&a, 22050, 1, 16));
    ASSERT_TRUE(outputs.openWaveOutput(&b, 22050, 1, 16));
    send(&b, SOUND_DELTA_CHUNK, soundChunk(true, 1), true);  // "nosound" takes nothing
    EXPECT_EQ(outputs.soundOwner(), nullptr);
    send(&a, SOUND_DELTA_CHUNK, soundChunk(true, 1, 256));
    // B's sound, reset, pause and resume do not disturb A's stream.
    send(&b, SOUND_DELTA_CHUNK, soundChunk(true, 2));
    reset(&b);
    outputs.pauseWave(&b);
    outputs.resumeWave(&b);
    EXPECT_EQ(kinds(), std::vector<Kind>{});
    send(&a, SOUND_DELTA_CHUNK, soundChunk(false, 1, 768));
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Block});
    EXPECT_EQ(device.samples()[2047], 0x04);  // A's accumulator went on across the chunks
    outputs.pauseWave(&a);
    outputs.resumeWave(&a);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Block, Kind::Pause, Kind::Resume}));

    // B goes: the device stays open for A. A's reset frees the sound for B.
    outputs.closeWaveOutput(&b);
    EXPECT_TRUE(device.isOpen());
    reset(&a);
    EXPECT_EQ(outputs.soundOwner(), nullptr);
    send(&b, SOUND_DELTA_CHUNK, soundChunk(true, 2));
    EXPECT_EQ(outputs.soundOwner(), &b);
    EXPECT_EQ(device.samples().size(), 2 * SOUND_BLOCK_BYTES);
    EXPECT_EQ(device.samples()[SOUND_BLOCK_BYTES], 2);  // B's stream from its own start

    // The last instance that opened the device closes it; a close by one that never opened it
    // does nothing.
    outputs.closeWaveOutput(&b);
    EXPECT_TRUE(device.isOpen());
    outputs.closeWaveOutput(&a);
    EXPECT_FALSE(device.isOpen());
}

TEST_F(SoundOutputsTest, AResetWhilePausedRestartsTheDevice) {
    ASSERT_TRUE(outputs.openWaveOutput(&a, 22050, 1, 16));
    send(&a, SOUND_DELTA_CHUNK, soundChunk(true, 1));
    outputs.pauseWave(&a);
    reset(&a);
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Block, Kind::Pause, Kind::Resume}));
}

// On the virtual kernel: the MIDI output opens with the first instance that wants music and
// closes with the last; MIDI chunks of every instance reach it, except with "nomidi".
TEST_F(SoundOutputsTest, MidiChunksPlayOnTheHostsMidiOutputWhileAnInstanceHasItOpen) {
    platform::VirtualKernel kernel;
    platform::setProcessKernel(&kernel);
    platform::RecordingMidiOutput music;
    platform::setProcessMidiOutput(&music);
    const auto midi = [&](const void* instance, std::vector<uint8_t> bytes, bool noMidi = false) {
        send(instance, MIDI_CHUNK, bytes, false, noMidi);
        kernel.advanceTo(kernel.tickCount() + 1);
        kernel.waitUntilIdle();
    };
    const auto longMessages = [&] {
        std::vector<std::vector<uint8_t>> list;
        for (const auto& e : music.events())
            if (e.kind == platform::MidiEvent::Kind::Long) list.push_back(e.bytes);
        return list;
    };

    midi(&a, {'M', 'T', 'r', 'k', 0, 0, 0, 8, 0, 0x90, 60, 100});  // closed: dropped
    ASSERT_TRUE(outputs.openMidiOutput(&a));
    ASSERT_TRUE(outputs.openMidiOutput(&b));
    EXPECT_EQ(music.opens(), 1);
    midi(&a, {'M', 'T', 'r', 'k', 0, 0, 0, 8, 0, 0x90, 60, 100});
    midi(&b, {0, 0x90, 62, 100}, true);  // "nomidi"
    midi(&b, {0, 0x80, 60, 64});
    EXPECT_EQ(longMessages(), (std::vector<std::vector<uint8_t>>{{0x90, 60, 100}, {0x80, 60, 64}}));
    outputs.closeMidiOutput(&a);
    EXPECT_TRUE(music.isOpen());
    outputs.closeMidiOutput(&b);
    EXPECT_FALSE(music.isOpen());
    // The next instance opens it again, with a new thread that looks for its track's start.
    ASSERT_TRUE(outputs.openMidiOutput(&a));
    midi(&a, {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0x90, 64, 100});
    EXPECT_EQ(longMessages().back(), (std::vector<uint8_t>{0x90, 64, 100}));
    EXPECT_EQ(music.opens(), 2);
    outputs.shutdown();
    EXPECT_FALSE(music.isOpen());
    platform::setProcessMidiOutput(nullptr);
    platform::setProcessKernel(nullptr);
}

}  // namespace
}  // namespace vyx::plugin
