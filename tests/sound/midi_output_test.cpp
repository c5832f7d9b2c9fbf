// The MIDI output layer: how the synthesiser back ends split long messages, the recording and
// its midi.tsv, FluidSynth without a sound device and with its file driver, and the ALSA
// sequencer's open.
#include <gtest/gtest.h>

#include <functional>

#include <cmath>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/kernel.h"
#include "platform/midi/alsa_seq.h"
#include "platform/midi/fluidsynth.h"
#include "platform/midi/recording.h"
#include "tests/test_support.h"
#include "tests/wait_support.h"

namespace vyx::platform {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> split(const Bytes& bytes) {
    std::vector<Bytes> out;
    splitMidiMessages(bytes.data(), uint32_t(bytes.size()),
                      [&](const uint8_t* m, uint32_t n) { out.emplace_back(m, m + n); });
    return out;
}

TEST(SplitMidiMessagesTest, HandsOnTheCompleteMessagesAndDropsMetaEvents) {
    struct Case {
        Bytes in;
        std::vector<Bytes> out;
    };
    const Case cases[] = {
        {{0x90, 60, 100}, {{0x90, 60, 100}}},
        {{0xC3, 5}, {{0xC3, 5}}},
        {{0xE0, 0, 64, 0xD1, 9}, {{0xE0, 0, 64}, {0xD1, 9}}},
        // A meta event, whatever it holds, and an empty buffer.
        {{0xFF, 0x2F, 0}, {}},
        {{0xFF, 0x01, 3, 0x90, 60, 100}, {}},
        {{}, {}},
        // The track's form of system-exclusive data, and a real one: data up to the next status.
        {{0xF0, 0x7E, 2, 0x09, 0x01}, {{0xF0, 0x7E, 2, 0x09, 0x01, 0xF7}}},
        {{0xF0, 0x43, 0x10, 0xF7, 0x80, 1, 2}, {{0xF0, 0x43, 0x10, 0xF7}, {0x80, 1, 2}}},
        // Running status is not applied; stray data, cut short messages and 0xFF inside go.
        {{0x00, 60, 100}, {}},
        {{0x90, 60, 0xB0, 7, 90, 0xFF, 0xC0}, {{0xB0, 7, 90}}},
        {{0xF8, 0xF2, 1, 2, 0xF1}, {{0xF8}, {0xF2, 1, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.in), c.out);
}

TEST(MidiShortTest, PacksStatusAndDataBytesLowByteFirst) {
    struct Case {
        uint32_t message;
        Bytes bytes;
    };
    const Case cases[] = {{0x00643C90, {0x90, 60, 100}},
                          {0x00FF05C2, {0xC2, 5}},
                          {0x000040E1, {0xE1, 0x40, 0}},
                          {0x000000FE, {0xFE}},
                          {0x00000AF3, {0xF3, 10}}};
    for (const Case& c : cases) {
        uint8_t out[3];
        const int n = unpackMidiShort(c.message, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes);
    }
}

class MidiRecordingTest : public test::TempDirTest {};

TEST_F(MidiRecordingTest, KeepsEveryMessageAsSentAndWritesMidiTsv) {
    VirtualKernel kernel(40);
    setProcessKernel(&kernel);
    RecordingMidiOutput output;
    const uint8_t note[] = {0x90, 60, 100};
    output.sendLong(note, sizeof note);  // closed: nothing
    ASSERT_TRUE(output.open());
    EXPECT_TRUE(output.open());
    output.sendLong(note, sizeof note);
    kernel.advanceTo(1500);
    const uint8_t meta[] = {0xFF, 0x51, 3, 0x07, 0xA1, 0x20};
    output.sendLong(meta, sizeof meta);
    output.sendLong(meta, 0);
    output.sendShort(0x00407BB0);
    kernel.advanceTo(1502);
    output.close();
    output.sendShort(0x00407BB0);  // closed
    EXPECT_EQ(output.opens(), 1);

    ASSERT_TRUE(writeMidiRecording(output, dir));
    std::ifstream file(dir / "midi.tsv", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(),
              "40\t90 3C 64\n"
              "1500\tFF 51 03 07 A1 20\n"
              "1500\t\n"
              "short\t1500\tB0 7B 40\n"
              "reset\t1502\n");
    EXPECT_FALSE(writeMidiRecording(output, dir / "missing"));
}

FluidSynthOptions options(std::string driver, std::string file = {}, std::string font = {}) {
    FluidSynthOptions options;
    options.audioDriver = std::move(driver);
    options.audioFile = std::move(file);
    options.soundFont = std::move(font);
    return options;
}

// Renders `frames` stereo frames; true when they are louder than the dither noise of the 16-bit
// conversion.
bool sounds(FluidSynthMidiOutput& synth, int frames) {
    std::vector<int16_t> samples(size_t(frames) * 2);
    EXPECT_TRUE(synth.render(samples.data(), frames));
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
    return peak > 64;
}

TEST(FluidSynthMidiOutputTest, PlaysChannelMessagesAndDropsMetaEvents) {
    if (defaultSoundFont().empty()) GTEST_SKIP() << "no General MIDI sound font installed";
    FluidSynthMidiOutput synth(options("none"));
    ASSERT_TRUE(synth.open());
    // A text event whose text looks like a note-on is still a meta event.
    const uint8_t meta[] = {0xFF, 0x01, 3, 0x90, 60, 100};
    synth.sendLong(meta, sizeof meta);
    EXPECT_EQ(synth.activeVoices(), 0);
    EXPECT_FALSE(sounds(synth, 4410));

    const uint8_t program[] = {0xC0, 0};  // piano
    synth.sendLong(program, sizeof program);
    const uint8_t note[] = {0x90, 60, 100};
    synth.sendLong(note, sizeof note);
    EXPECT_GT(synth.activeVoices(), 0);
    EXPECT_TRUE(sounds(synth, 4410));
    synth.reset();
    sounds(synth, 22050);  // what remains: the reverberation's tail
    EXPECT_EQ(synth.activeVoices(), 0);
    EXPECT_FALSE(sounds(synth, 4410));

    synth.sendShort(0x00643C90);
    EXPECT_GT(synth.activeVoices(), 0);
    synth.close();
    EXPECT_EQ(synth.activeVoices(), 0);
    EXPECT_FALSE(synth.render(nullptr, 0));
}

// The synthesiser's level: a General MIDI piece at velocity 100 (a piano melody over a bass line
// and guitar chords) peaks near -6 dBFS; a dense passage, every channel's instrument
// playing four-note chords at full velocity, is held below full scale by the limiter.
TEST(FluidSynthMidiOutputTest, MusicPeaksNearMinus6DbfsAndDenseMusicDoesNotClip) {
    if (defaultSoundFont().empty()) GTEST_SKIP() << "no General MIDI sound font installed";
    // Stereo frames at 44,100 Hz: 1 s after each step of `play`.
    const auto peakDbfs = [](const std::function<void(FluidSynthMidiOutput&, int)>& play,
                             int steps, int& clipped) {
        FluidSynthMidiOutput synth(options("none"));
        EXPECT_TRUE(synth.open());
        std::vector<int16_t> samples(44100 * 2);
        int peak = 0;
        clipped = 0;
        for (int step = 0; step < steps; ++step) {
            play(synth, step);
            EXPECT_TRUE(synth.render(samples.data(), 44100));
            for (int16_t v : samples) {
                peak = std::max(peak, std::abs(int(v)));
                clipped += std::abs(int(v)) >= 32767;
            }
        }
        return 20 * std::log10(std::max(peak, 1) / 32768.0);
    };
    const auto send = [](FluidSynthMidiOutput& synth, std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> m(bytes);
        synth.sendLong(m.data(), uint32_t(m.size()));
    };
    int clipped = 0;
    const double piece = peakDbfs(
        [&](FluidSynthMidiOutput& synth, int step) {
            if (step == 0) {
                send(synth, {0xC0, 0});    // piano
                send(synth, {0xC1, 33});   // fingered bass
                send(synth, {0xC2, 24});   // nylon guitar
            }
            const uint8_t melody[] = {72, 74, 76, 77, 79, 77, 76, 74};
            const uint8_t root = step % 2 ? 43 : 48, before = step % 2 ? 48 : 43;
            if (step > 0) {
                send(synth, {0x80, melody[(step + 7) % 8], 0});
                send(synth, {0x81, before, 0});
                for (const int i : {12, 16, 19}) send(synth, {0x82, uint8_t(before + i), 0});
            }
            send(synth, {0x90, melody[step % 8], 100});
            send(synth, {0x91, root, 100});
            for (const int i : {12, 16, 19}) send(synth, {0x92, uint8_t(root + i), 100});
        },
        8, clipped);
    std::printf("[ measured ] a General MIDI piece at velocity 100 peaks at %.1f dBFS\n", piece);
    EXPECT_GT(piece, -9.0);
    EXPECT_LT(piece, -3.0);
    EXPECT_EQ(clipped, 0);

    const double dense = peakDbfs(
        [&](FluidSynthMidiOutput& synth, int step) {
            for (uint8_t channel = 0; channel < 16; ++channel) {
                if (step == 0) send(synth, {uint8_t(0xC0 | channel), uint8_t(channel * 8 + 1)});
                for (const int note : {36, 48, 55, 64})
                    send(synth, {uint8_t(0x90 | channel), uint8_t(note + step), 127});
            }
        },
        3, clipped);
    std::printf("[ measured ] 16 channels of four-note chords at velocity 127 peak at %.1f dBFS\n",
                dense);
    EXPECT_LE(dense, 20 * std::log10(FluidSynthMidiOutput::LIMIT) + 0.1);
    EXPECT_EQ(clipped, 0);
}

class FluidSynthFileTest : public test::TempDirTest {};

TEST_F(FluidSynthFileTest, TheFileDriverWritesTheMusic) {
    if (defaultSoundFont().empty()) GTEST_SKIP() << "no General MIDI sound font installed";
    const auto path = dir / "music.wav";
    FluidSynthMidiOutput synth(options("file", path.string()));
    ASSERT_TRUE(synth.open());
    const uint8_t note[] = {0x90, 60, 127};
    synth.sendLong(note, sizeof note);
    // The driver renders in real time: wait until it has written a note's worth.
    auto written = [&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        return error ? 0 : size;
    };
    test::waitForFileChange(dir, [&] { return written() >= 20000; }, std::chrono::seconds(10));
    synth.close();
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_GE(bytes.size(), 20000u);
    EXPECT_NE(bytes.find_first_not_of('\0'), std::string::npos);
}

TEST(FluidSynthMidiOutputTest, OpenFailsWithoutASoundFontOrADriver) {
    FluidSynthMidiOutput noFont(options("none", {}, "/nonexistent.sf2"));
    EXPECT_FALSE(noFont.open());
    EXPECT_FALSE(noFont.isOpen());
    if (defaultSoundFont().empty()) return;
    FluidSynthMidiOutput noDriver(options("no-such-driver"));
    EXPECT_FALSE(noDriver.open());
}

TEST(AlsaSeqMidiOutputTest, OpenFailsForAPortThatDoesNotExist) {
    AlsaSeqMidiOutput output("no-such-client:0");
    EXPECT_FALSE(output.open());
    EXPECT_FALSE(output.isOpen());
    const uint8_t note[] = {0x90, 60, 100};
    output.sendLong(note, sizeof note);  // closed: nothing
}

}  // namespace
}  // namespace vyx::platform
