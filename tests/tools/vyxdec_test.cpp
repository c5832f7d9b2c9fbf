// Runs the vyxdec and vyxsample programs on movies written to a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/wave/wav_writer.h"
#include "tests/movie_builder.h"
#include "tests/test_support.h"
#include "tools/vyxdec_command.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;

using test::run;
using test::RunResult;

// Checks vyxdec by its exit status, its messages and the files it writes. A typical test builds a
// movie in memory, saves it in the fixture's folder, starts the program through the shell and
// searches the captured output for exact text. Status 0 means the work was done, 1 that the input
// was refused or the sound did not fit, and 2 that the command line was wrong. The test of the WAV
// limit calls runSound directly instead, because it passes a limit of its own. The programs must
// already be built in VYX_BIN_DIR.
class VyxdecTest : public test::TempDirTest {
protected:
    std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // file is therefore complete before its path reaches a program that reads it. Binary mode
        // keeps the bytes as given.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path.string();
    }
    // Runs the report the layout tests compare. The single quotes keep the shell from splitting a
    // path with spaces in it.
    static RunResult info(const std::string& path) {
        return run(std::string(VYX_BIN_DIR) + "/vyxdec info '" + path + "'");
    }
};

// The expected offsets follow from the sizes: each chunk takes a 4-byte header plus its payload.
// From 782, the 40-byte base chunk leads to 826, the 768-byte palette to 1598, the 3-byte chunk to
// 1605 and the empty MIDI chunk to 1609. An unknown tag is listed and stepped over like the
// others.
TEST_F(VyxdecTest, CurrentLayoutWithSideChunksAndATruncatedEnd) {
    auto m = test::currentMovie(96, 64, 12);
    test::appendChunk(m, BASE_CHUNK, std::vector<uint8_t>(40, 1));
    test::appendChunk(m, PALETTE_CHUNK, test::rampPalette());
    test::appendChunk(m, 0x83, {1, 2, 3});
    test::appendChunk(m, MIDI_CHUNK, {});
    test::appendChunk(m, BASE_CHUNK, std::vector<uint8_t>(10, 1));
    test::appendChunk(m, DETAIL_CHUNK, std::vector<uint8_t>(144, 0));
    // Cuts into the last payload only: the detail chunk starts at 1623, so its payload would run
    // from 1627 to 1771. Without the final 100 bytes the file ends at 1671, which leaves 44 of
    // 144. The totals leave this chunk out: 40 + 768 + 3 + 0 + 10 = 821 payload bytes in 5
    // complete chunks.
    m.erase(m.end() - 100, m.end());
    const RunResult r = info(save("current.vyx", m));
    EXPECT_EQ(r.status, 0) << r.output;
    // Each line is searched for separately, so a failure names the missing one and the order of
    // the report is not checked. The column spacing is part of the text compared.
    for (const char* line : {
             "layout:      current (header word 0x8000, 782 header bytes)",
             "size:        96 x 64",
             "frame count: 12",
             "palette:     256 distinct entries",
             "       782  0x80  base chunk                      40",
             "       826  0x01  palette chunk                  768",
             "      1598  0x83  unknown chunk                    3",
             "      1605  0x07  MIDI chunk                       0",
             "      1609  0x80  base chunk                      10",
             "      1623  0x84  detail chunk                   144  truncated: 44 of 144 payload "
             "bytes present",
             "  0x80  base chunk                     2 chunks          50 payload bytes",
             "  0x07  MIDI chunk                     1 chunk            0 payload bytes",
             "  5 complete chunks, 821 payload bytes, 1671 bytes in the file; the last chunk is "
             "truncated",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\n"
                                                          << r.output;
}

// The header counts source images; the pictures shown are the K frames (detail chunks, and the
// held K frame of every I-frame group) and three I frames per group.
TEST_F(VyxdecTest, InfoTellsSourceImagesFromThePicturesShown) {
    auto m = test::currentMovie(96, 64, 120);
    test::appendChunk(m, BASE_CHUNK, std::vector<uint8_t>(10, 1));
    test::appendChunk(m, DETAIL_CHUNK, std::vector<uint8_t>(4, 0));
    for (int group = 0; group < 2; ++group) {
        test::appendChunk(m, BASE_CHUNK, std::vector<uint8_t>(10, 1));
        test::appendChunk(m, HELD_DETAIL_CHUNK, std::vector<uint8_t>(4, 0));
        test::appendChunk(m, IFRAME_CHUNK, std::vector<uint8_t>(4, 0));
    }
    const RunResult r = info(save("groups.vyx", m));
    EXPECT_EQ(r.status, 0) << r.output;
    // "frame count:" keeps its number as the first word after it, for scripts that read it.
    EXPECT_NE(r.output.find("\nframe count: 120 (the header's count of source images)\n"
                            "pictures:    9 shown (3 K frames, 6 I frames)\n"),
              std::string::npos)
        << r.output;
}

TEST_F(VyxdecTest, LegacyLayouts) {
    // All 768 palette bytes are 9, so the 256 entries are the same colour and the report counts 1
    // distinct entry.
    std::vector<uint8_t> grey(PALETTE_SIZE, 9);
    // Header word 0 is given a size of 0 x 0 here, and the report must still say 320 x 200. Its
    // first chunk starts at 774, while the header word 1 movie below has its chunks start at 782.
    auto zero = test::legacyMovie(0, 0, 0, 3, grey);
    test::appendChunk(zero, LEGACY_FRAME_CHUNK, std::vector<uint8_t>(2000, 0xFF));
    RunResult r = info(save("legacy0.vyx", zero));
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* line :
         {"layout:      legacy (header word 0x0000, 774 header bytes)", "size:        320 x 200",
          "frame count: 3", "palette:     1 distinct entries",
          "       774  0x00  legacy frame chunk            2000"})
        EXPECT_NE(r.output.find(line), std::string::npos) << "missing: " << line << "\n"
                                                          << r.output;

    auto sized = test::legacyMovie(1, 64, 48, 2);
    // A chunk header is 4 bytes, so these two cannot give a tag and a length. The report names the
    // leftover at offset 782 and the status stays 0, as with a truncated payload.
    sized.push_back(0x00);  // two bytes of a chunk header and no more
    sized.push_back(0x00);
    r = info(save("legacy1.vyx", sized));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("size:        64 x 48"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("       782  truncated: 2 bytes of a chunk header"), std::string::npos)
        << r.output;
}

TEST_F(VyxdecTest, FilesThatAreNotMoviesAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"short.vyx",
         {0x00, 0x80, 1, 2, 3},
         "not a movie: 5 bytes, shorter than its 782-byte header"},
        {"empty.vyx", {}, "not a movie: 0 bytes"},
        {"odd.vyx", test::currentMovie(100, 64, 1), "picture size 100 x 64"},
        {"huge.vyx", test::currentMovie(64, 6400, 1), "picture size 64 x 6400"},
        {"legacy.vyx", test::legacyMovie(2, 36, 24, 1), "picture size 36 x 24"},
    };
    // Two kinds of refusal are covered: files too short for a header, down to an empty one, and
    // complete headers whose picture size is not accepted. In short.vyx the first two bytes read
    // as header word 0x8000, which is why the message asks for 782 bytes.
    for (const auto& c : cases) {
        const RunResult r = info(save(c.name, c.bytes));
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    }
    // A file that cannot be opened gives status 1, like a bad movie, and not the status 2 of a
    // wrong command line.
    const RunResult missing = info((dir / "absent.vyx").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot open"), std::string::npos) << missing.output;
}

// Input is read up to 1 GiB and no further: a device that never ends, and a file larger than
// that, are refused (status 1) without being read to their end.
TEST_F(VyxdecTest, InputsLargerThanAMovieAreRefused) {
    const std::string sparse = (dir / "sparse.vyx").string();
    // One byte more than 1 GiB (1073741824 + 1), the smallest size that must be refused. truncate
    // sets the length without writing data, so on a file system with sparse files this takes
    // hardly any disk space.
    ASSERT_EQ(run("truncate -s 1073741825 '" + sparse + "'").status, 0);
    const std::string vyxdec = std::string(VYX_BIN_DIR) + "/vyxdec ";
    struct Case {
        std::string args;
        std::string path;
    } cases[] = {
        {"info /dev/zero", "/dev/zero"},
        {"frames /dev/zero --raw '" + (dir / "zero.rgb").string() + "'", "/dev/zero"},
        {"info '" + sparse + "'", sparse},
        {"frames '" + sparse + "' --png '" + (dir / "png").string() + "'", sparse},
    };
    for (const auto& c : cases) {
        // `timeout` ends a run that reads without limit (status 124). Reading the 1 GiB takes
        // seconds, and a few minutes under ThreadSanitizer's shadow memory on a busy machine.
        const RunResult r = run("timeout 600 " + vyxdec + c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find("vyxdec: " + c.path + ": too large: more than 1073741824 bytes"),
                  std::string::npos)
            << c.args << "\n"
            << r.output;
    }
    // The refused input must leave no trace: the folder named by --png is not created before the
    // movie has been read.
    EXPECT_FALSE(fs::exists(dir / "png"));
}

// Whether this test program is built with AddressSanitizer or ThreadSanitizer, whose shadow
// memory does not fit under a `ulimit -v` memory limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UNDER_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang tells of its sanitizers through __has_feature, GCC through the __SANITIZE_ macros above.
// This check needs an #if of its own, since a preprocessor without __has_feature cannot parse the
// call, even behind a false defined() in the same condition.
constexpr bool UNDER_SANITIZER = true;
#else
constexpr bool UNDER_SANITIZER = false;
#endif
#else
constexpr bool UNDER_SANITIZER = false;
#endif

// A movie that does not fit in the memory the process may have is refused with a message.
TEST_F(VyxdecTest, RunningOutOfMemoryIsReported) {
    if (UNDER_SANITIZER)
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
    const std::string sparse = (dir / "big.vyx").string();
    // 900,000,000 bytes is below the 1 GiB limit on input, so the refusal for size does not come
    // first, yet far above the memory allowed below.
    ASSERT_EQ(run("truncate -s 900000000 '" + sparse + "'").status, 0);
    const std::string vyxdec = std::string(VYX_BIN_DIR) + "/vyxdec ";
    for (const std::string& command :
         {"info '" + sparse + "'",
          "frames '" + sparse + "' --raw '" + (dir / "big.rgb").string() + "'"}) {
        // ulimit -v counts in KiB: 400000 is about 410 MB of address space, less than half the
        // file. It is set in the shell that run starts, so this test program keeps its own limit.
        const RunResult r = run("ulimit -v 400000 && " + vyxdec + command);
        EXPECT_EQ(r.status, 1) << command << "\n" << r.output;
        EXPECT_NE(r.output.find("vyxdec: not enough memory to read " + sparse), std::string::npos)
            << command << "\n"
            << r.output;
    }
}

// A movie of a few hundred bytes can hold hours of sound (1-bit codes, each sample repeated
// 32,767 times): vyxdec sound writes it as it decodes, in the memory of a few blocks.
TEST_F(VyxdecTest, SoundIsWrittenAsItDecodesInBoundedMemory) {
    if (UNDER_SANITIZER)
        GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
    std::vector<uint8_t> movie = test::currentMovie(32, 32, 1);
    // The last two bytes are 0x7FFF with the low byte first, the repeat count of 32,767. The 0x55
    // bytes that follow are the 1-bit codes, eight to a byte.
    std::vector<uint8_t> sound = {0, 0, 0xFF, 0x7F};
    sound.resize(4 + 572, 0x55);
    test::appendChunk(movie, 0x05, sound);  // 572 x 8 x 32,767 samples: 300 MB, 113 min
    const std::string path = save("long.vyx", movie);
    // Into a pipe, whose header keeps the sizes of unknown length.
    const std::string head = (dir / "head.bin").string();
    // The limit of 300000 KiB, about 307 MB, holds for both runs; the whole sound in one buffer
    // would leave only some 7 MB for everything else. In the first run 2>&1 stands before
    // >/dev/null, so the messages go to cat while the sound is thrown away; the other order would
    // lose both. The second run keeps only the 44-byte WAV header.
    const RunResult r =
        run("ulimit -v 300000 && " + std::string(VYX_BIN_DIR) + "/vyxdec sound '" + path +
            "' /dev/stdout 2>&1 >/dev/null | cat && " + std::string(VYX_BIN_DIR) +
            "/vyxdec sound '" + path + "' /dev/stdout 2>/dev/null | head -c 44 >'" + head + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    // Whole blocks of 2048 bytes, or 1024 16-bit samples. The 299,883,584 bytes of sound make
    // 146,427 blocks with 1,088 bytes over; the integer division drops that rest, as the reported
    // sample count must.
    const uint64_t blocks = uint64_t(572) * 8 * 32767 * 2 / 2048;
    EXPECT_NE(r.output.find("vyxdec: " + std::to_string(blocks * 1024) + " samples"),
              std::string::npos)
        << r.output;
    std::ifstream in(head, std::ios::binary);
    const std::string header((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(header.size(), 44u);
    // The two size fields of a WAV header, at 4 and 40, can only be filled in by going back to the
    // start, which a pipe does not allow. Both therefore stay at 0xFFFFFFFF.
    EXPECT_EQ(header.substr(4, 4), std::string(4, '\xFF'));
    EXPECT_EQ(header.substr(40, 4), std::string(4, '\xFF'));
}

// The WAV file's sizes are filled in at the end; sound past what the file may hold is refused
// with a message, the file keeping the blocks that fit (here a limit of 10 blocks stands for the
// format's 4 GiB).
TEST_F(VyxdecTest, SoundPastTheWavLimitIsRefused) {
    std::vector<uint8_t> movie = test::currentMovie(32, 32, 1);
    std::vector<uint8_t> sound = {0, 0, 0xFF, 0x7F};
    sound.resize(4 + 16, 0x55);
    test::appendChunk(movie, 0x05, sound);  // 16 x 8 x 32,767 x 2 bytes: 4,095 blocks
    const std::string path = save("long.vyx", movie);
    const auto readAll = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const auto le32 = [](const std::string& bytes, size_t at) {
        // The step through uint8_t matters where char is signed: a byte such as 0xFF would
        // otherwise become a negative number and set all the higher bits of the result.
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const struct {
        uint64_t limit;
        int status;
        uint64_t dataBytes;
    } cases[] = {
        {platform::WAV_MAX_DATA_BYTES, 0, 4095 * 2048},
        {10 * 2048, 1, 10 * 2048},
        {10 * 2048 + 100, 1, 10 * 2048},
    };
    // The third limit has room for 10 blocks and 100 bytes; the file must still end after the
    // tenth block, for no part of a block is written.
    for (const auto& c : cases) {
        // The cases share one file name. The first leaves more than 8 MB there, so the size checks
        // of the later ones also show that the old content is gone.
        const fs::path wav = dir / "out.wav";
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(runSound(path, wav.string(), err, c.limit), c.status) << c.limit;
        // The stream was last written to by runSound, so it must be repositioned before it can be
        // read. The string is then cut to the bytes read.
        std::rewind(err);
        std::string message(4096, '\0');
        message.resize(std::fread(message.data(), 1, message.size(), err));
        std::fclose(err);
        const std::string bytes = readAll(wav);
        ASSERT_EQ(bytes.size(), 44 + c.dataBytes) << c.limit;
        // The first size field counts everything after its own 8 leading bytes: 44 + data - 8 = 36
        // + data. The field at 40 counts the samples alone. Both must match the shortened file
        // too.
        EXPECT_EQ(le32(bytes, 4), 36 + c.dataBytes);
        EXPECT_EQ(le32(bytes, 40), c.dataBytes);
        if (c.status == 0) {
            EXPECT_NE(message.find("in 4095 blocks, sound mode 32767"), std::string::npos)
                << message;
        } else {
            EXPECT_NE(message.find("vyxdec: the sound of " + path +
                                   " is longer than a WAV file can hold (4 GiB of samples"),
                      std::string::npos)
                << message;
            // 10 blocks x 1024 samples = 10,240 samples, which at 22,050 a second last 0.464 s.
            EXPECT_NE(message.find("holds its first 0.464 s"), std::string::npos) << message;
        }
    }
}

TEST_F(VyxdecTest, UsageAndHelp) {
    const std::string vyxdec = std::string(VYX_BIN_DIR) + "/vyxdec";
    // No command, an unknown command and a command without its file all give status 2, while
    // asking for help is a success.
    EXPECT_EQ(run(vyxdec).status, 2);
    EXPECT_EQ(run(vyxdec + " play x").status, 2);
    EXPECT_EQ(run(vyxdec + " info").status, 2);
    const RunResult help = run(vyxdec + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: vyxdec"), std::string::npos);
}

TEST_F(VyxdecTest, FramesAsRawStreamWithIFrames) {
    auto m = test::currentMovie(32, 64, 10);
    test::appendSolidKFrame(m, 32, 64, 0);
    test::appendSolidKFrame(m, 32, 64, 200, HELD_DETAIL_CHUNK);
    test::appendChunk(m, IFRAME_CHUNK, test::blendIFramePayload(32, 64));
    const std::string movie = save("i.vyx", m);
    const std::string raw = (dir / "i.rgb").string();
    const std::string vyxdec = std::string(VYX_BIN_DIR) + "/vyxdec frames '" + movie + "'";
    const RunResult r = run(vyxdec + " --raw '" + raw + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("vyxdec: 5 pictures, 32 x 64, 2 K frames, 3 I frames"),
              std::string::npos)
        << r.output;
    // Stops the test when the size is wrong, because the checks below index into a buffer of
    // exactly this length: 5 pictures of 32 x 64 pixels at 3 bytes each, 30,720 bytes.
    ASSERT_EQ(fs::file_size(raw), 5u * 32 * 64 * 3);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes(5 * 32 * 64 * 3);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // Picture 0 is ramp colour 0 (0, 255, 0) in red-green-blue order; picture 4 colour 200.
    EXPECT_EQ(uint8_t(bytes[0]), 0);
    EXPECT_EQ(uint8_t(bytes[1]), 255);
    const size_t last = 4 * 32 * 64 * 3;
    EXPECT_EQ(uint8_t(bytes[last]), 200);
    EXPECT_EQ(uint8_t(bytes[last + 1]), 55);
    EXPECT_EQ(uint8_t(bytes[last + 2]), 100);

    // The same pictures on standard output.
    const RunResult piped = run(vyxdec + " --raw - 2>/dev/null | wc -c");
    EXPECT_EQ(std::stoul(piped.output), 5u * 32 * 64 * 3);
}

TEST_F(VyxdecTest, FramesOfALegacyMovieAsPng) {
    auto m = test::legacyMovie(1, 16, 8, 2);
    // Three frames are stored while the header counts 2. The third must be ignored, so the files
    // end at frame_00001.png.
    for (int f = 0; f < 3; ++f)
        test::appendChunk(m, LEGACY_FRAME_CHUNK, test::solidIndexPayload(16, 8, uint8_t(f)));
    const fs::path out = dir / "png";
    const RunResult r = run(std::string(VYX_BIN_DIR) + "/vyxdec frames '" + save("l.vyx", m) +
                            "' --png '" + out.string() + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    // Count 2: the second legacy frame is the last.
    EXPECT_NE(r.output.find("vyxdec: 2 pictures, 16 x 8, 2 legacy frames, ended at its last frame"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::exists(out / "frame_00000.png"));
    EXPECT_TRUE(fs::exists(out / "frame_00001.png"));
    EXPECT_FALSE(fs::exists(out / "frame_00002.png"));
    std::ifstream png(out / "frame_00001.png", std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    // A PNG file starts with the byte 0x89 followed by the letters PNG, hence the comparison from
    // the second byte.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST_F(VyxdecTest, FramesUsageErrors) {
    const std::string vyxdec = std::string(VYX_BIN_DIR) + "/vyxdec frames ";
    const std::string movie = save("m.vyx", test::currentMovie(32, 32, 1));
    // frames needs a movie and exactly one of --png and --raw: neither, both, or no movie is a
    // usage error. A well-formed command on a file that is no movie gives status 1 instead.
    EXPECT_EQ(run(vyxdec + "'" + movie + "'").status, 2);
    EXPECT_EQ(run(vyxdec + "'" + movie + "' --png a --raw b").status, 2);
    EXPECT_EQ(run(vyxdec + "--raw out").status, 2);
    const RunResult bad = run(vyxdec + "'" + save("bad.vyx", {1, 2, 3}) + "' --raw -");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("not a movie"), std::string::npos) << bad.output;
}

// Ties the two programs together: what vyxsample writes, vyxdec info must read to the end. Each
// detail chunk holds 16 + 32 = 48 bytes, so four frames give 192. The 8 complete chunks are these
// four and four others.
TEST_F(VyxdecTest, SampleMovieIsWellFormed) {
    const std::string path = (dir / "sample.vyx").string();
    const RunResult made = run(std::string(VYX_BIN_DIR) +
                               "/vyxsample --width 64 --height 32 --frames 4 -o '" + path + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    const RunResult r = info(path);
    EXPECT_EQ(r.status, 0) << r.output;
    // 64 x 32 has 8 x 4 detail blocks: 16 code bytes and one 0xC0 byte per block.
    EXPECT_NE(
        r.output.find("  0x84  detail chunk                   4 chunks         192 payload bytes"),
        std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  8 complete chunks"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("truncated"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace vyx
