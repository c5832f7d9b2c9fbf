/*
 * Writes small BMP files and other inputs into a temporary folder, hands them to a source reader
 * and checks the picture, the result code and the texts that reach a scripted observer. Headers
 * that cannot be used end the job without a question, while short reads and failed writes ask the
 * observer, whose scripted answers decide whether the call tries again, goes on or ends the job.
 * One reader serves all the cases of a test, so its resampling buffer carries over from call to
 * call and its size shows whether a case allocated. The last two tests use the writing side alone:
 * the retry loop on a full device, then a whole movie file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "compressor/bmp_source.h"
#include "compressor/file_kinds.h"
#include "compressor/movie_file.h"
#include "compressor/retrying_io.h"
#include "samples/bmp_writer.h"
#include "tests/scripted_observer.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using test::ScriptedObserver;
using vyx::Rgb;
using Bytes = std::vector<uint8_t>;

// A pixel value that tells where it came from.
Rgb coded(int x, int y) { return {uint8_t(x), uint8_t(100 + y), uint8_t(200 + x % 8)}; }

// GoogleTest builds a new fixture for each test, so the reader starts every test with an empty
// resampling buffer. Within one test the buffer lives on between calls.
class SourceIoTest : public test::TempDirTest {
protected:
    std::string path(const std::string& name) { return (dir / name).string(); }
    // Overwrites the 32-bit field at `offset` of a file.
    static void patch(const std::string& file, long offset, int32_t value) {
        // Opening for input as well as output keeps the existing bytes; output alone would empty
        // the file before the seek.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // Lowest byte first, the order BMP headers use: 26752 (0x6880) becomes 80 68 00 00, and
        // INT32_MIN becomes 00 00 00 80.
        const char bytes[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
        f.seekp(offset);
        f.write(bytes, 4);
    }

    SourceFrameReader reader;
};

// Red carries the column (0 to 15), green the row (100 to 107) and blue lies at 200 or more, so a
// swapped channel, a mirrored row or an upside-down picture each gives a mismatch.
TEST_F(SourceIoTest, ExactSizeIsFlippedAndReordered) {
    writeBmp(path("a.bmp"), 16, 8, coded);
    Bytes picture(16 * 8 * 3);
    ScriptedObserver obs;
    ASSERT_EQ(reader.readSourceFrame(path("a.bmp"), picture.data(), 16, 8, obs), IoResult::Done);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const Rgb e = coded(x, y);
            const uint8_t* p = &picture[(y * 16 + x) * 3];
            ASSERT_EQ(Bytes(p, p + 3), (Bytes{e.r, e.g, e.b})) << x << "," << y;
        }
    EXPECT_EQ(reader.resamplingBufferSize(), 0u);  // read straight into the picture
    EXPECT_TRUE(obs.messages.empty());
}

TEST_F(SourceIoTest, TopDownBmpIsReadTheRightWayUp) {
    // Rows stored from the top need no flip. If they were flipped all the same, the first green
    // value below would be 103 instead of 100.
    BmpOptions o;
    o.topDown = true;
    writeBmp(path("t.bmp"), 8, 4, coded, o);
    Bytes picture(8 * 4 * 3);
    ScriptedObserver obs;
    ASSERT_EQ(reader.readSourceFrame(path("t.bmp"), picture.data(), 8, 4, obs), IoResult::Done);
    EXPECT_EQ(picture[1], 100);                    // row 0 green
    EXPECT_EQ(picture[(3 * 8 + 5) * 3 + 1], 103);  // row 3 green
    EXPECT_EQ(picture[(3 * 8 + 5) * 3], 5);
}

// Each target pixel must be the plain mean of its four source pixels. As every row and column has
// its own values, a box shifted by one pixel gives other sums.
TEST_F(SourceIoTest, HalvingAveragesTwoByTwoBlocks) {
    // The largest red is 15 * 10 + 7 = 157, so no value wraps round in its byte.
    auto pixel = [](int x, int y) {
        return Rgb{uint8_t(x * 10 + y), uint8_t(y * 7), uint8_t(x + y)};
    };
    writeBmp(path("h.bmp"), 16, 8, pixel);
    Bytes picture(8 * 4 * 3);
    ScriptedObserver obs;
    ASSERT_EQ(reader.readSourceFrame(path("h.bmp"), picture.data(), 8, 4, obs), IoResult::Done);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Summed in int because four bytes can reach 1020.
            int sum[3] = {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const Rgb p = pixel(2 * x + dx, 2 * y + dy);
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                }
            // The mean is rounded down: for the top left pixel the reds 0, 10, 1 and 11 add up to
            // 22 and give 5, not 6.
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(picture[(y * 8 + x) * 3 + ch], sum[ch] / 4) << x << "," << y;
        }
    // The whole source picture is held while it is resampled: 384 bytes, though the result takes
    // only 96.
    EXPECT_EQ(reader.resamplingBufferSize(), 16u * 8 * 3);
}

// The larger file goes first on purpose: it needs 1536 bytes and the small one only 48, so a
// buffer that shrank to fit would show in the size check.
TEST_F(SourceIoTest, EnlargingLeavesEmptyBoxesBlackAndTheBufferOnlyGrows) {
    writeBmp(path("big.bmp"), 32, 16, coded);
    writeBmp(path("small.bmp"), 4, 4, [](int, int) { return Rgb{50, 60, 70}; });
    Bytes picture(8 * 8 * 3);
    ScriptedObserver obs;
    ASSERT_EQ(reader.readSourceFrame(path("big.bmp"), picture.data(), 8, 8, obs), IoResult::Done);
    // The picture still holds the pixels of the first read, whose greens are all 100 or more.
    // Black in an empty box therefore means that the reader wrote zeros there and did not just
    // leave the box alone.
    ASSERT_EQ(reader.readSourceFrame(path("small.bmp"), picture.data(), 8, 8, obs), IoResult::Done);
    EXPECT_EQ(reader.resamplingBufferSize(), 32u * 16 * 3);
    // Doubling 4 to 8: target column j covers source columns 4j/8 .. 4(j+1)/8, empty for even j.
    // Rows likewise, but in file order (bottom up) before the flip: the odd rows from the top.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Column 0 covers 0 to 0 and is empty, column 1 covers 0 to 1 and takes one source
            // column. File row 0 is empty in the same way, but the flip makes it picture row 7,
            // hence odd rows are black where columns are black at even numbers.
            const bool black = x % 2 == 0 || y % 2 == 1;
            const uint8_t* p = &picture[(y * 8 + x) * 3];
            EXPECT_EQ(Bytes(p, p + 3), (black ? Bytes{0, 0, 0} : Bytes{50, 60, 70}))
                << x << "," << y;
        }
}

TEST_F(SourceIoTest, PixelDataIsReadAtItsStatedOffset) {
    BmpOptions o;
    o.gap = 1024;  // e.g. a colour table
    writeBmp(path("g.bmp"), 8, 4, coded, o);
    Bytes picture(8 * 4 * 3);
    ScriptedObserver obs;
    ASSERT_EQ(reader.readSourceFrame(path("g.bmp"), picture.data(), 8, 4, obs), IoResult::Done);
    // The top left pixel lies in the last row of the file, so a wrong starting point would shift
    // it too.
    EXPECT_EQ(Bytes(picture.begin(), picture.begin() + 3), (Bytes{0, 100, 200}));
}

TEST_F(SourceIoTest, UnusableFilesEndTheJobWithTheirTexts) {
    // The braces in the options give bit depth, then compression. The 16-bit case also has a
    // compression other than 0 and still expects the depth text, which fixes the order of the two
    // checks. In the size cases only one side breaks the rule of 4, so each side is tested alone.
    struct Case {
        const char* name;
        int w, h;
        BmpOptions options;
        const char* message;
        const char* status;
        const char* found;  // the detail after "PATH: "
    } cases[] = {
        {"16bit.bmp", 8, 4, {16, 3},
         "Incompatible Format: BMP file is not 24 bit - Tavpack only reads 24 bit BMPs.",
         "Incompatible Format: BMP file is not 24 bit", "16 bits per pixel; tavpack reads 24-bit"},
        {"rle.bmp", 8, 4, {24, 1},
         "Incompatible Format: BMP file is compressed - Tavpack only reads uncompressed BMPs.",
         "Incompatible Format: BMP file is compressed", "compression method 1; tavpack reads"},
        {"tall.bmp", 320, 202, {}, "Incompatible Format: BMP resolution must be divisible by 4.",
         "Incompatible Format: BMP resolution must be divisible by 4",
         "320 x 202 pixels; both sides must be multiples of 4"},
        {"wide.bmp", 322, 200, {}, "Incompatible Format: BMP resolution must be divisible by 4.",
         "Incompatible Format: BMP resolution must be divisible by 4",
         "322 x 200 pixels; both sides must be multiples of 4"},
        {"negative.bmp", -8, 4, {}, "Incompatible Format: BMP file has a negative width.",
         "Incompatible Format: BMP width is negative", "-8 x 4 pixels"},
    };
    for (const auto& c : cases) {
        // A negative width is not asked of the writer: the file is written 8 wide and its width
        // field, at byte 18, is then overwritten with -8, which is F8 FF FF FF in the file.
        if (c.w > 0)
            writeBmp(path(c.name), c.w, c.h, coded, c.options);
        else {
            writeBmp(path(c.name), 8, c.h, coded, c.options);
            std::fstream f(path(c.name), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(18);
            const char minus8[4] = {char(0xF8), char(0xFF), char(0xFF), char(0xFF)};
            f.write(minus8, 4);
        }
        Bytes picture(8 * 4 * 3);
        ScriptedObserver obs;
        EXPECT_EQ(reader.readSourceFrame(path(c.name), picture.data(), 8, 4, obs),
                  IoResult::JobEnded)
            << c.name;
        EXPECT_EQ(obs.messages, std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(obs.statuses, std::vector<std::string>{c.status}) << c.name;
        ASSERT_EQ(obs.details.size(), 1u) << c.name;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test; the table may leave out the end of a long detail.
        EXPECT_EQ(obs.details[0].rfind(path(c.name) + ": " + c.found, 0), 0u) << obs.details[0];
    }
    ScriptedObserver obs;
    Bytes picture(8 * 4 * 3);
    EXPECT_EQ(reader.readSourceFrame(path("absent.bmp"), picture.data(), 8, 4, obs),
              IoResult::JobEnded);
    EXPECT_EQ(obs.messages, std::vector<std::string>{"File Error: Unable to open BMP file."});
    EXPECT_EQ(obs.statuses, std::vector<std::string>{"Unable to open BMP file - Aborted"});
    // The part after the path is the system's own text for a missing file.
    EXPECT_EQ(obs.details, std::vector<std::string>{path("absent.bmp") +
                                                    ": No such file or directory"});
}

// Files that are neither BMP nor PNG keep the box's text (the reader's checks decide it) and
// get a detail that says what they look like and how to bring them in.
TEST_F(SourceIoTest, OtherFormatsAreNamedWithAHint) {
    // The depth field sits at bytes 28 and 29, so a head must stay shorter than 28 bytes for the
    // filler to reach it; the longest here, the YUV4MPEG2 line, has 22.
    const auto bytes = [](std::string head) {
        head.resize(200, '\x01');  // whatever follows: bits per pixel 0x0101, not 24
        return head;
    };
    struct Case {
        const char* name;
        // Heads with zero bytes are built with an explicit length, as the string would otherwise
        // stop at the first zero. The literals are split before "ftyp" because the f would be
        // taken as another digit of the hex escape.
        std::string head;
        const char* detail;  // after "PATH: not a BMP or PNG file"
    } cases[] = {
        {"clip.mp4", bytes(std::string("\0\0\0\x20" "ftypisom", 12)),
         " (it looks like an MP4 video); pipe it in: ffmpeg -i DIR/clip.mp4 -f yuv4mpegpipe - | "
         "tavpack -o clip.vyx -"},
        {"clip.mov", bytes(std::string("\0\0\0\x14" "ftypqt  ", 12)),
         " (it looks like a QuickTime (MOV) video); pipe it in:"},
        {"clip.webm", bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01" "webm"),
         " (it looks like a WebM video); pipe it in:"},
        {"clip.mkv", bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01" "matroska"),
         " (it looks like a Matroska (MKV) video)"},
        {"clip.avi", bytes(std::string("RIFF\x10\0\0\0" "AVI LIST", 16)), " (it looks like an AVI video)"},
        {"a.gif", bytes("GIF89a"), " (it looks like a GIF animation or picture); pipe it in:"},
        {"photo.jpg", bytes("\xFF\xD8\xFF\xE0"),
         " (it looks like a JPEG picture); convert it to PNG: ffmpeg -i DIR/photo.jpg photo.png"},
        {"p.webp", bytes(std::string("RIFF\x10\0\0\0" "WEBPVP8 ", 16)), " (it looks like a WebP picture)"},
        {"p.tif", bytes(std::string("II*\0", 4)), " (it looks like a TIFF picture)"},
        {"s.y4m", bytes("YUV4MPEG2 W8 H4 F30:1\n"),
         " (it looks like a YUV4MPEG2 stream); give it on standard input: tavpack -o s.vyx - < "
         "DIR/s.y4m"},
        {"notes.txt", bytes("hello"), ""},
    };
    for (const auto& c : cases) {
        std::ofstream(path(c.name), std::ios::binary) << c.head;
        Bytes picture(8 * 4 * 3);
        ScriptedObserver obs;
        EXPECT_EQ(reader.readSourceFrame(path(c.name), picture.data(), 8, 4, obs),
                  IoResult::JobEnded);
        // The box's text is the same for all these files, since the filler fails the depth check;
        // only the detail tells the formats apart.
        EXPECT_EQ(obs.messages, std::vector<std::string>{"Incompatible Format: BMP file is not 24 "
                                                         "bit - Tavpack only reads 24 bit BMPs."});
        ASSERT_EQ(obs.details.size(), 1u) << c.name;
        // The detail with DIR standing for the test's folder.
        const std::string detail = c.detail;
        // The hint quotes paths for the shell, but the folder is put in here as it is. The
        // comparison thus needs a temporary folder whose name shellWord leaves unquoted.
        std::string expected = path(c.name) + ": not a BMP or PNG file";
        size_t from = 0;
        // Each round copies the text up to the next DIR, adds the folder and moves on past the
        // three letters. What follows the last DIR, or the whole detail if there is none, is added
        // after the loop.
        for (size_t at; (at = detail.find("DIR", from)) != std::string::npos; from = at + 3)
            expected += detail.substr(from, at - from) + dir.string();
        expected += detail.substr(from);
        EXPECT_EQ(obs.details[0].rfind(expected, 0), 0u) << obs.details[0];
        if (detail.empty()) {
            EXPECT_EQ(obs.details[0], expected);  // nothing to add
        }
    }
    // A path with spaces is one quoted word of the hint.
    EXPECT_EQ(shellWord("my clip's.mp4"), "'my clip'\\''s.mp4'");
    // Letters, digits, slashes, dashes and dots need no quotes, so ordinary paths stay readable in
    // the hint.
    EXPECT_EQ(shellWord("a/b-1.mp4"), "a/b-1.mp4");
}

TEST_F(SourceIoTest, OnlyRegularFilesAreRead) {
    ASSERT_EQ(::mkfifo(path("fifo.bmp").c_str(), 0600), 0);
    fs::create_directory(path("folder.bmp"));
    // Should the FIFO be opened for reading, this writer's open returns with it and the reader
    // sees the end of the file at once, so the test ends either way.
    std::atomic<bool> done{false};
    // From here to the join the checks are EXPECT, not ASSERT: an early return would destroy a
    // thread that is still joinable, which terminates the whole test program.
    std::thread writer([&] {
        while (!done) {
            // Blocks until somebody opens the FIFO for reading. The loop then opens it again, so a
            // second attempt by the reader would be released as well.
            const int fd = ::open(path("fifo.bmp").c_str(), O_WRONLY);
            if (fd >= 0) ::close(fd);
        }
    });
    for (const std::string& name :
         {path("fifo.bmp"), path("folder.bmp"), std::string("/dev/null")}) {
        Bytes picture(8 * 4 * 3);
        ScriptedObserver obs;
        EXPECT_EQ(reader.readSourceFrame(name, picture.data(), 8, 4, obs), IoResult::JobEnded)
            << name;
        EXPECT_EQ(obs.messages,
                  std::vector<std::string>{"File Error: BMP file is not a regular file."})
            << name;
        EXPECT_EQ(obs.statuses,
                  std::vector<std::string>{"BMP file is not a regular file - Aborted"});
        EXPECT_TRUE(obs.questions.empty()) << name;
    }
    // A reader of our own ends the writer's wait in its open.
    done = true;
    // The flag must be set first, or the writer could go round again and block once more.
    // O_NONBLOCK lets this open return even when no writer is waiting.
    const int reader = ::open(path("fifo.bmp").c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(reader, 0);
    writer.join();
    // Closed only after the join: the writer may have seen the flag unset and not yet reached its
    // open, which then still finds a reader.
    if (reader >= 0) ::close(reader);
}

TEST_F(SourceIoTest, MalformedSizesAreRefusedByName) {
    // Each case breaks one rule and keeps the others. Zero is divisible by 4 and so needs its own
    // check, INT32_MIN has no positive counterpart in 32 bits, and offset 50 falls 4 bytes short
    // of the 54 that the headers take. The last size, 65536 x 16384 x 3, is 3,221,225,472 bytes.
    struct Case {
        const char* name;
        int32_t width, height;
        uint32_t pixelOffset;
        const char* message;
        const char* status;
    } cases[] = {
        {"zero width", 0, 4, 54, "Incompatible Format: BMP file has a zero width.",
         "Incompatible Format: BMP width is zero"},
        {"zero height", 8, 0, 54, "Incompatible Format: BMP file has a zero height.",
         "Incompatible Format: BMP height is zero"},
        {"lowest height", 8, INT32_MIN, 54,
         "Incompatible Format: BMP file has a height that is too large.",
         "Incompatible Format: BMP height is too large"},
        {"pixels inside the headers", 8, 4, 50,
         "Incompatible Format: BMP file has its pixel data inside its headers.",
         "Incompatible Format: BMP pixel data starts inside the headers"},
        {"3 GB of pixels", 65536, 16384, 54, "Incompatible Format: BMP file is too large.",
         "Incompatible Format: BMP file is too large"},
    };
    for (const auto& c : cases) {
        writeBmp(path("m.bmp"), 8, 4, coded);
        // Bytes 10, 18 and 22 hold the pixel data offset, the width and the height. All three are
        // set for every case, so nothing is left over from the one before.
        patch(path("m.bmp"), 10, int32_t(c.pixelOffset));
        patch(path("m.bmp"), 18, c.width);
        patch(path("m.bmp"), 22, c.height);
        Bytes picture(8 * 4 * 3);
        ScriptedObserver obs;
        EXPECT_EQ(reader.readSourceFrame(path("m.bmp"), picture.data(), 8, 4, obs),
                  IoResult::JobEnded)
            << c.name;
        EXPECT_EQ(obs.messages, std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(obs.statuses, std::vector<std::string>{c.status}) << c.name;
        EXPECT_TRUE(obs.questions.empty()) << c.name;
        // The reader is shared, so a buffer set aside by an earlier case would show here too.
        EXPECT_EQ(reader.resamplingBufferSize(), 0u) << c.name;
    }
}

TEST_F(SourceIoTest, DeclaredPixelDataMustFitTheFileBeforeItIsAllocated) {
    BmpOptions o;
    o.truncateTo = 54;  // the headers alone
    writeBmp(path("huge.bmp"), 8, 4, coded, o);
    // The product is 2,147,008,512, and 2^31 is 2,147,483,648. The next multiple of 4, 26756,
    // would go beyond it, so this is the largest square that gets past a limit of 2^31 bytes and
    // leaves the refusal to the comparison with the file's real length.
    patch(path("huge.bmp"), 18, 26752);  // 26,752 x 26,752 x 3: just below 2^31 bytes
    patch(path("huge.bmp"), 22, 26752);
    struct Case {
        std::deque<Answer> answers;
        IoResult result;
    } cases[] = {{{Answer::Abort}, IoResult::JobEnded},
                 {{Answer::Retry, Answer::Ignore}, IoResult::Ignored}};
    for (const auto& c : cases) {
        Bytes picture(8 * 4 * 3);
        ScriptedObserver obs(c.answers);
        EXPECT_EQ(reader.readSourceFrame(path("huge.bmp"), picture.data(), 8, 4, obs), c.result);
        // One question for each answer: a retry checks the file again and asks again, still
        // without allocating.
        EXPECT_EQ(obs.questions.size(), c.answers.size());
        EXPECT_EQ(reader.resamplingBufferSize(), 0u);
    }
}

// The answers given to a retry loop's question, what the loop then returns, how often it asked
// and the status texts it left.
struct AnswerCase {
    // Given in this order, one for each question; the last one ends the loop.
    std::deque<Answer> answers;
    IoResult result;
    size_t questions;
    // Only an abort leaves a text here; after Ignore the list is empty.
    std::vector<std::string> statuses;
};

void expectAsked(const ScriptedObserver& obs, const AnswerCase& c, const std::string& question) {
    // Round brackets matter: they make a list of c.questions copies, so every retry must repeat
    // the very same question.
    EXPECT_EQ(obs.questions, std::vector<std::string>(c.questions, question));
    EXPECT_EQ(obs.statuses, c.statuses);
}

TEST_F(SourceIoTest, TruncatedFileAsksForEveryAnswer) {
    BmpOptions o;
    // Ten bytes are three whole pixels and one byte of a fourth, so the read stops in the middle
    // of a pixel.
    o.truncateTo = 54 + 10;  // headers and 10 of 96 pixel bytes
    writeBmp(
        path("cut.bmp"), 8, 4,
        [](int, int) {
            return Rgb{1, 2, 3};
        },
        o);
    const std::string question = "File Error: File Read Error - File may be corrupt.";
    const AnswerCase cases[] = {
        {{Answer::Abort}, IoResult::JobEnded, 1, {"Unable to read data from file - Aborted"}},
        {{Answer::Ignore}, IoResult::Ignored, 1, {}},
        {{Answer::Retry, Answer::Retry, Answer::Abort},
         IoResult::JobEnded,
         3,
         {"Unable to read data from file - Aborted"}},
        {{Answer::Retry, Answer::Ignore}, IoResult::Ignored, 2, {}},
    };
    for (const auto& c : cases) {
        ScriptedObserver obs(c.answers);
        // With one value in every byte, neither the flip nor the reordering of colours can change
        // the part that was not read.
        Bytes picture(8 * 4 * 3, 0x77);
        EXPECT_EQ(reader.readSourceFrame(path("cut.bmp"), picture.data(), 8, 4, obs), c.result);
        expectAsked(obs, c, question);
        if (c.result == IoResult::Ignored) {
            // The bytes read land in the bottom row (file row 0), which the flip puts last; the
            // rest keeps what it held.
            const uint8_t* bottom = &picture[3 * 8 * 3];
            // The file stores blue first, so 1, 2, 3 here shows that an ignored short read is
            // still reordered and flipped like a full one. The tenth byte is not checked.
            EXPECT_EQ(Bytes(bottom, bottom + 9), (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3}));
            EXPECT_EQ(picture[0], 0x77);
        }
    }
}

TEST(WriteWithRetry, DiskFullAsksForEveryAnswer) {
    // This Linux device opens normally but fails each write with "no space left", which gives a
    // full disk without filling one.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    const Bytes data(100, 1);
    const std::string question =
        "Disk Error: Unable to write data to file - Disk may be missing or full.";
    const AnswerCase cases[] = {
        {{Answer::Abort}, IoResult::JobEnded, 1, {"Unable to write data to file - Aborted"}},
        {{Answer::Ignore}, IoResult::Ignored, 1, {}},
        {{Answer::Retry, Answer::Abort},
         IoResult::JobEnded,
         2,
         {"Unable to write data to file - Aborted"}},
    };
    for (const auto& c : cases) {
        ScriptedObserver obs(c.answers);
        EXPECT_EQ(writeWithRetry(fd, data.data(), data.size(), obs), c.result);
        expectAsked(obs, c, question);
    }
    ::close(fd);
}

TEST(WriteWithRetry, MovieFileWritesChunksAndReplacesAnExistingFile) {
    // The process number keeps test runs at the same time from sharing a file; this test has no
    // fixture folder.
    const std::string path =
        (fs::temp_directory_path() / ("movie_file_" + std::to_string(::getpid()))).string();
    { std::ofstream(path) << "old content that is longer than the new"; }
    ScriptedObserver obs;
    {
        // The inner block ends the file object before the size is read from disk, and the
        // observer, declared outside, outlives it.
        MovieFile file(obs);
        ASSERT_TRUE(file.create(path));
        const uint8_t palette[PALETTE_SIZE] = {};
        EXPECT_TRUE(writeMovieHeader(file, 32, 32, 1, palette));
        const uint8_t payload[2] = {5, 6};
        EXPECT_TRUE(file.writeChunk(DETAIL_CHUNK, payload, 2));
        EXPECT_TRUE(file.finish());
    }
    // The 6 bytes are the payload's 2 and 4 that the chunk adds. An exact size also shows that
    // nothing of the old content is left behind the new.
    EXPECT_EQ(fs::file_size(path), CURRENT_HEADER_SIZE + 6u);
    fs::remove(path);
    EXPECT_TRUE(obs.questions.empty());
}

}  // namespace
}  // namespace vyx
