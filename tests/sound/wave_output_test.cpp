// The wave output's slot queue on the recording back end (on a virtual clock), the recording's
// files, and the SDL2 back end on SDL's dummy audio driver.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/wave/recording.h"
#include "platform/wave/sdl_wave.h"
#include "platform/wave/wav_writer.h"
#include "tests/sound/sound_test_support.h"
#include "tests/test_support.h"

namespace vyx::platform {
namespace {

using test::blockEvents;
using test::SteppingKernel;

constexpr uint32_t BLOCK = 2048;  // 1,024 samples: 46.4 ms at 22,050 Hz

struct Writes {
    RecordingWaveOutput& output;
    std::vector<uint8_t> block = std::vector<uint8_t>(BLOCK, 0);
    // Writes n blocks; how many of them waited.
    int write(int n, const std::atomic<int32_t>* stop = nullptr) {
        int waits = 0;
        for (int i = 0; i < n; ++i) waits += output.writeWave(block.data(), BLOCK, stop);
        return waits;
    }
};

TEST(WaveOutputTest, The33rdBlockWaitsUntilTheFirstHasPlayed) {
    SteppingKernel kernel;
    RecordingWaveOutput output;
    ASSERT_TRUE(output.open(22050, 1, 16));
    Writes writes{output};
    EXPECT_EQ(writes.write(32), 0);
    EXPECT_EQ(kernel.tickCount(), 0u);
    EXPECT_EQ(writes.write(1), 1);
    // Block 0 ends at 1,024 / 22.05 = 46.4 ms: the write sleeps 10 ms at a time until 50.
    const auto blocks = blockEvents(output);
    ASSERT_EQ(blocks.size(), 33u);
    EXPECT_EQ(blocks[31].time, 0u);
    EXPECT_FALSE(blocks[31].waited);
    EXPECT_EQ(blocks[32].time, 50u);
    EXPECT_TRUE(blocks[32].waited);
    // Block 1 ends at 92.9 ms; by 100 ms blocks 1 and 2 have not both played (2 ends at 139.3).
    kernel.advance(50);
    EXPECT_EQ(writes.write(1), 0);
    EXPECT_EQ(writes.write(1), 1);
    EXPECT_EQ(kernel.tickCount(), 140u);
}

TEST(WaveOutputTest, PausedTimeDoesNotCount) {
    SteppingKernel kernel;
    RecordingWaveOutput output;
    ASSERT_TRUE(output.open(22050, 1, 16));
    Writes writes{output};
    writes.write(32);
    kernel.advance(20);
    output.pause();
    kernel.advance(1000);
    output.resume();
    EXPECT_EQ(writes.write(1), 1);
    // 20 ms played before the pause, 26.4 ms after the resume at 1,020: done at 1,046.4.
    const auto events = output.events();
    ASSERT_EQ(events.size(), 35u);
    EXPECT_EQ(events[32].kind, WaveEvent::Kind::Pause);
    EXPECT_EQ(events[32].time, 20u);
    EXPECT_EQ(events[33].kind, WaveEvent::Kind::Resume);
    EXPECT_EQ(events[33].time, 1020u);
    EXPECT_EQ(events[34].time, 1050u);
}

TEST(WaveOutputTest, AStopWordEndsAWaitOnAPausedOutputAndDropsTheBlock) {
    SteppingKernel kernel;
    RecordingWaveOutput output;
    ASSERT_TRUE(output.open(22050, 1, 16));
    Writes writes{output};
    writes.write(32);
    output.pause();
    std::atomic<int32_t> stop{0};
    std::thread stopper([&] {
        while (kernel.tickCount() < 500) std::this_thread::yield();
        stop.store(2);
    });
    EXPECT_EQ(writes.write(1, &stop), 1);
    stopper.join();
    EXPECT_EQ(blockEvents(output).size(), 32u);
    EXPECT_GE(kernel.tickCount(), 500u);
}

TEST(WaveOutputTest, ClosedOutputDropsAndCloseFreesEverySlot) {
    SteppingKernel kernel;
    RecordingWaveOutput output;
    Writes writes{output};
    EXPECT_EQ(writes.write(1), 0);
    EXPECT_FALSE(output.isOpen());
    output.pause();  // nothing while closed
    EXPECT_TRUE(output.events().empty());

    ASSERT_TRUE(output.open(22050, 1, 16));
    EXPECT_TRUE(output.open(11025, 2, 8));  // already open: the first format stays
    writes.write(32);
    output.close();
    EXPECT_FALSE(output.isOpen());
    EXPECT_EQ(writes.write(1), 0);
    ASSERT_TRUE(output.open(22050, 1, 16));
    // Queued blocks count as done after the close: 32 more go in without a wait.
    EXPECT_EQ(writes.write(32), 0);
    EXPECT_EQ(blockEvents(output).size(), 64u);
    EXPECT_EQ(output.rate(), 22050u);
    EXPECT_EQ(output.channels(), 1);
    EXPECT_EQ(kernel.tickCount(), 0u);
}

class WaveRecordingFilesTest : public test::TempDirTest {};

// The same record three ways: kept in memory and written at the end, written as it comes, and
// not kept at all (only counted). Blocks after the record's end are neither kept nor written.
TEST_F(WaveRecordingFilesTest, WritesTheBlocksAsWavAndTheEventsAsTsv) {
    const uint8_t expected[] = {'R', 'I', 'F',  'F',  42, 0, 0, 0, 'W', 'A', 'V',  'E',  'f',
                                'm', 't', ' ',  16,   0,  0, 0, 1, 0,   1,   0,    0x22, 0x56,
                                0,   0,   0x44, 0xAC, 0,  0, 2, 0, 16,  0,  // 22,050 Hz, 44,100 B/s
                                'd', 'a', 't',  'a',  6,  0, 0, 0, 1,   0,   0xFF, 0x7F, 0,
                                0x80};
    enum class Way { InMemory, AsItComes, Nothing };
    for (const Way way : {Way::InMemory, Way::AsItComes, Way::Nothing}) {
        SCOPED_TRACE(int(way));
        const std::filesystem::path folder = dir / std::to_string(int(way));
        std::filesystem::create_directories(folder);
        SteppingKernel kernel;
        RecordingWaveOutput output;
        std::string error;
        // As the headless run does it: the files before the plug-in opens the device.
        if (way == Way::AsItComes) {
            ASSERT_TRUE(output.recordTo((folder / "sound.wav").string(),
                                        (folder / "sound.tsv").string(), error))
                << error;
        }
        if (way == Way::Nothing) output.keepNothing();
        ASSERT_TRUE(output.open(22050, 1, 16));
        const uint8_t a[] = {1, 0, 0xFF, 0x7F};
        const uint8_t b[] = {0, 0x80};
        output.writeWave(a, sizeof a);
        kernel.advance(7);
        output.pause();
        kernel.advance(5);
        output.resume();
        output.writeWave(b, sizeof b);
        if (way == Way::InMemory) {
            ASSERT_TRUE(writeWaveRecording(output, folder));
        }
        ASSERT_TRUE(output.endRecording(error)) << error;
        output.writeWave(a, sizeof a);  // after the end
        EXPECT_EQ(output.blockCount(), 2u);
        EXPECT_EQ(output.sampleBytes(), 6u);
        if (way == Way::Nothing) {
            EXPECT_TRUE(output.events().empty());
            EXPECT_TRUE(output.samples().empty());
            EXPECT_FALSE(std::filesystem::exists(folder / "sound.wav"));
            continue;
        }
        std::ifstream wavFile(folder / "sound.wav", std::ios::binary);
        const std::string wav((std::istreambuf_iterator<char>(wavFile)), {});
        EXPECT_EQ(wav, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
        std::ifstream tsvFile(folder / "sound.tsv");
        std::stringstream tsv;
        tsv << tsvFile.rdbuf();
        EXPECT_EQ(tsv.str(), "0\t4\t0\npause\t7\nresume\t12\n12\t2\t0\n");
    }
}

// The WAV file's limit: the samples that fit are kept with their sizes, the first append that
// does not fit is refused, and the end says so; a file that cannot be made is named.
TEST_F(WaveRecordingFilesTest, TheWavFileStopsAtItsLimit) {
    WavWriter wav;
    std::string error;
    const std::string path = (dir / "limit.wav").string();
    ASSERT_TRUE(wav.open(path, 22050, 1, 16, error, 10));
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(wav.append(bytes, 6));
    EXPECT_FALSE(wav.append(bytes, 6));  // 12 > 10
    EXPECT_TRUE(wav.tooLong());
    EXPECT_FALSE(wav.append(bytes, 2));  // nothing after the first refusal
    EXPECT_FALSE(wav.finish(error));
    EXPECT_NE(error.find("longer than a WAV file can hold"), std::string::npos) << error;
    std::ifstream file(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(written, wavHeader(22050, 1, 16, 6) + std::string("\1\2\3\4\5\6"));
    EXPECT_EQ(wavHeader(22050, 1, 16, 6).size(), WAV_HEADER_BYTES);

    EXPECT_EQ(WAV_MAX_DATA_BYTES + WAV_HEADER_BYTES - 8, 0xFFFFFFFFu);  // the RIFF size's top
    EXPECT_FALSE(wav.open((dir / "no" / "such.wav").string(), 22050, 1, 16, error));
    EXPECT_NE(error.find("no/such.wav"), std::string::npos) << error;
}

TEST(SdlWaveOutputTest, PlaysTheQueueOnTheDummyDriver) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SdlWaveOutput output;
    if (!output.open(22050, 1, 16)) GTEST_SKIP() << "no SDL dummy audio driver: " << SDL_GetError();
    // 100 blocks of 64 samples: at most 32 can be ahead of the device, so the writes wait, and
    // end only because the device plays (a watchdog ends a wait that lasts 5 s).
    std::atomic<int32_t> stop{0};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !done.load(); ++i) SDL_Delay(10);
        if (!done.load()) stop.store(1);
    });
    std::vector<uint8_t> block(128, 0);
    int waits = 0;
    for (int i = 0; i < 100; ++i)
        waits += output.writeWave(block.data(), uint32_t(block.size()), &stop);
    done.store(true);
    watchdog.join();
    EXPECT_EQ(stop.load(), 0) << "the device did not play";
    EXPECT_GE(waits, 1);
    EXPECT_LT(waits, 100);
    output.pause();
    output.resume();
    output.close();
    EXPECT_FALSE(output.isOpen());
    EXPECT_FALSE(output.writeWave(block.data(), uint32_t(block.size())));
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace vyx::platform
