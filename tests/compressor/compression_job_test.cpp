/*
 * Runs whole compression jobs on small generated pictures and checks what they leave behind: the
 * movie's chunk order, the files in the folder, and what a scripted observer was told and asked.
 * The fixture writes the source images and reads the movie back; the observer supplies answers to
 * error questions, can cancel or start a second job at a set moment, and records texts, positions,
 * budgets and results. Many tests set the source rate to 5 so that each image is used, and some
 * turn the optimized palette off so that the images are read in one pass.
 */
#include "compressor/compression_job.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "movie/container.h"
#include "samples/bmp_writer.h"
#include "tests/scripted_observer.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using test::ScriptedObserver;
using Bytes = std::vector<uint8_t>;

// A small moving scene; frame f differs from its neighbours.
Rgb scene(int x, int y, int f) {
    // The ball moves three pixels a frame and starts over after eight: frame 7 has it at x = 25,
    // frame 8 at 4 again. So images f and f + 8 are the same picture.
    const int cx = 4 + (f * 3) % 24;
    const bool ball = (x - cx) * (x - cx) + (y - 16) * (y - 16) < 36;
    return ball ? Rgb{240, 200, 40} : Rgb{uint8_t(x * 7), uint8_t(y * 7), uint8_t(128 + (x ^ y))};
}

// One chunk as found in the movie; the length is the payload's, without the 4-byte header.
struct Chunk {
    uint8_t tag;
    uint32_t length;
};

// The source images and the movie m.vyx lie side by side in the test's folder, so names() shows
// any other file a job leaves there.
class CompressionJobTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        settings.widthIndex = 0;  // 32 x 32 keeps the suite quick
        settings.heightIndex = 0;
    }

    // Writes images 0 to n - 1 and returns their paths in that order. Numbering from 1000 keeps
    // the names equally long, so they sort in frame order too. A second call overwrites the files,
    // which undoes damage done to them.
    std::vector<std::string> frames(int n, int w = 32, int h = 32) {
        std::vector<std::string> paths;
        for (int f = 0; f < n; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "f%d.bmp", 1000 + f);
            paths.push_back((dir / name).string());
            writeBmp(paths.back(), w, h, [f](int x, int y) { return scene(x, y, f); });
        }
        return paths;
    }
    std::string out() const { return (dir / "m.vyx").string(); }
    static Bytes bytesOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Bytes movie() const { return bytesOf(out()); }
    // The names in the test folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(dir)) list.push_back(e.path().filename());
        std::sort(list.begin(), list.end());
        return list;
    }
    // The walk ends at the first position where readChunkAt finds no whole chunk, so bytes left
    // over after the last one are not reported here.
    std::vector<Chunk> chunks(MovieHeader* header = nullptr) const {
        const Bytes m = movie();
        MovieHeader h;
        EXPECT_EQ(readMovieHeader(m.data(), m.size(), h), HeaderStatus::Ok);
        if (header) *header = h;
        std::vector<Chunk> list;
        ChunkView c;
        for (size_t at = h.size; readChunkAt(m.data(), m.size(), at, c) == ChunkStatus::Chunk;
             at += 4 + c.length)
            list.push_back({c.tag, c.length});
        return list;
    }
    static std::vector<uint8_t> tags(const std::vector<Chunk>& list) {
        std::vector<uint8_t> t;
        for (const auto& c : list) t.push_back(c.tag);
        return t;
    }

    JobSettings settings;
};

TEST_F(CompressionJobTest, OneImage) {
    ScriptedObserver obs;
    ASSERT_TRUE(runCompressionJob(settings, frames(1), out(), obs));
    MovieHeader h;
    EXPECT_EQ(tags(chunks(&h)), (std::vector<uint8_t>{BASE_CHUNK, DETAIL_CHUNK}));
    EXPECT_EQ(h.width, 32);
    EXPECT_EQ(h.frameCount, 1);
    EXPECT_EQ(obs.statuses, std::vector<std::string>{"Compression completed normally"});
    EXPECT_EQ(obs.results, std::vector<bool>{true});
}

TEST_F(CompressionJobTest, GroupsNeedSixImagesWhenEveryImageIsUsed) {
    settings.sourceFps = 5;  // S <= R: every image is used
    const uint8_t K = BASE_CHUNK, D = DETAIL_CHUNK, HD = HELD_DETAIL_CHUNK, I = IFRAME_CHUNK;
    struct Case {
        int n;
        std::vector<uint8_t> tags;
        std::vector<int32_t> reads;
    } cases[] = {
        {5, {K, D, K, D, K, D, K, D, K, D}, {0, 1, 2, 3, 4}},
        {6, {K, D, K, HD, I, K, D}, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        ScriptedObserver obs;
        const auto paths = frames(c.n);
        ASSERT_TRUE(runCompressionJob(settings, paths, out(), obs)) << c.n;
        EXPECT_EQ(tags(chunks()), c.tags) << c.n;
        // The palette pass and the encoding pass read the same positions.
        std::vector<int32_t> both = c.reads;
        both.insert(both.end(), c.reads.begin(), c.reads.end());
        EXPECT_EQ(obs.selected, both) << c.n;
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

// Every sixth of 60 images leaves ten, at two chunks each, while the header still counts the 60
// source images. Without the palette pass the positions are reported once.
TEST_F(CompressionJobTest, DefaultRatesWithoutIFramesKeepEverySixthImage) {
    settings.useIFrames = false;
    settings.optimizedPalette = false;
    ScriptedObserver obs;
    ASSERT_TRUE(runCompressionJob(settings, frames(60), out(), obs));
    MovieHeader h;
    const auto list = chunks(&h);
    EXPECT_EQ(h.frameCount, 60);
    EXPECT_EQ(list.size(), 20u);
    std::vector<int32_t> expected;
    for (int p = 0; p < 60; p += 6) expected.push_back(p);
    EXPECT_EQ(obs.selected, expected);
}

// 30 to 4 is a step of 7.5, made by going 8 and 7 in turn: 0, 8, 15, 23, 30. A source rate at or
// below the movie's, even a negative one, steps by 1.
TEST_F(CompressionJobTest, FrameRateRule) {
    struct Case {
        int32_t S, R;
        std::vector<int64_t> positions;
    } cases[] = {{30, 5, {0, 6, 12, 18, 24}},
                 {30, 4, {0, 8, 15, 23, 30, 38, 45}},
                 {5, 5, {0, 1, 2, 3}},
                 {-3, 5, {0, 1, 2}}};
    for (const auto& c : cases) {
        int64_t p = 0, accumulator = 0;
        std::vector<int64_t> got = {0};
        while (got.size() < c.positions.size())
            got.push_back(p = nextSourcePosition(p, c.S, c.R, accumulator));
        EXPECT_EQ(got, c.positions) << c.S << "/" << c.R;
    }
}

// What a frame does not spend of its budget goes to the next one, and what it overspends is taken
// away. If K1 took 2,600 of its 3,000 + 100 bytes, K2 would get 500 + 100 = 600. The chunk headers
// are not charged.
TEST_F(CompressionJobTest, BudgetBankCarriesSavingsForward) {
    settings.sourceFps = 5;
    settings.firstFrameQuality = 3000;
    settings.kFrameQuality = 100;
    settings.iFrameQuality = 50;
    ScriptedObserver obs;
    ASSERT_TRUE(runCompressionJob(settings, frames(7), out(), obs));
    const auto list = chunks();
    ASSERT_EQ(tags(list), (std::vector<uint8_t>{BASE_CHUNK, DETAIL_CHUNK, BASE_CHUNK,
                                                HELD_DETAIL_CHUNK, IFRAME_CHUNK, BASE_CHUNK,
                                                DETAIL_CHUNK, BASE_CHUNK, DETAIL_CHUNK}));
    // Budgets: K1, K2, the I-frame group, K3, K4; each is the bank after its quality is added.
    int64_t bank = 3000 + 100;
    std::vector<int32_t> expected = {int32_t(bank)};
    bank -= list[0].length + list[1].length;
    bank += 100;
    expected.push_back(int32_t(bank));
    bank -= list[2].length + list[3].length;
    bank += 50;
    expected.push_back(int32_t(bank));
    bank -= list[4].length;
    // Chunks 5 and 7 are the base chunks of K3 and K4, each followed by its detail chunk.
    for (size_t k : {size_t(5), size_t(7)}) {
        bank += 100;
        expected.push_back(int32_t(bank));
        bank -= list[k].length + list[k + 1].length;
    }
    EXPECT_EQ(obs.budgets, expected);
}

// The sources are larger than the 32 x 32 movie, so the change of size must give the same result
// twice as well.
TEST_F(CompressionJobTest, SameInputsGiveTheSameFile) {
    const auto paths = frames(12, 64, 48);
    ScriptedObserver first, second;
    ASSERT_TRUE(runCompressionJob(settings, paths, out(), first));
    const Bytes a = movie();
    ASSERT_TRUE(runCompressionJob(settings, paths, out(), second));  // replaces the file
    EXPECT_EQ(movie(), a);
}

TEST_F(CompressionJobTest, FailuresEndTheJobWithTheirTexts) {
    ScriptedObserver empty;
    EXPECT_FALSE(runCompressionJob(settings, {}, out(), empty));
    EXPECT_EQ(empty.messages,
              std::vector<std::string>{"Unable to Compress: No source images selected."});
    EXPECT_EQ(empty.statuses, std::vector<std::string>{"No source images selected - Aborted"});
    EXPECT_EQ(empty.results, std::vector<bool>{false});

    ScriptedObserver missing;
    auto paths = frames(3);
    paths[1] = (dir / "absent.bmp").string();
    // At this rate image 1 is among those used; at one in six the missing file would not be
    // needed.
    settings.sourceFps = 5;
    EXPECT_FALSE(runCompressionJob(settings, paths, out(), missing));
    EXPECT_EQ(missing.statuses, std::vector<std::string>{"Unable to open BMP file - Aborted"});
    EXPECT_EQ(missing.results, std::vector<bool>{false});

    ScriptedObserver cannotCreate;
    EXPECT_FALSE(runCompressionJob(settings, frames(1), (dir / "no" / "such" / "m.vyx").string(),
                                   cannotCreate));
    EXPECT_EQ(cannotCreate.messages,
              std::vector<std::string>{"File Error: Cannot create output file."});
    EXPECT_EQ(cannotCreate.statuses,
              std::vector<std::string>{"Cannot create output file - Aborted"});
}

TEST_F(CompressionJobTest, TruncatedSourceWithEachAnswer) {
    settings.sourceFps = 5;
    settings.optimizedPalette = false;
    auto paths = frames(3);
    // The 54 bytes of BMP headers stay whole and 100 bytes of pixels remain, so the file opens and
    // the failure comes when the pixels are read.
    fs::resize_file(paths[2], 54 + 100);
    struct Case {
        std::deque<Answer> answers;
        bool ok;
    } cases[] = {{{Answer::Abort}, false},
                 {{Answer::Ignore}, true},
                 {{Answer::Retry, Answer::Abort}, false}};
    for (const auto& c : cases) {
        ScriptedObserver obs(c.answers);
        EXPECT_EQ(runCompressionJob(settings, paths, out(), obs), c.ok);
        // One question uses up one answer: a retry fails again on the same file and asks once
        // more. With the palette pass off, Ignore is needed once.
        EXPECT_EQ(obs.questions.size(), c.answers.size());
        if (!c.ok) {
            EXPECT_EQ(obs.statuses,
                      std::vector<std::string>{"Unable to read data from file - Aborted"});
            // The partial file keeps the two frames written before the failing read.
            EXPECT_EQ(tags(chunks()),
                      (std::vector<uint8_t>{BASE_CHUNK, DETAIL_CHUNK, BASE_CHUNK, DETAIL_CHUNK}));
        }
    }
}

// Linux's /dev/full can be opened but fails writes for lack of space, so the job gets past
// creating its output and meets the error at the header.
TEST_F(CompressionJobTest, FullDiskWithEachAnswer) {
    struct Case {
        std::deque<Answer> answers;
        bool ok;
        std::vector<std::string> statuses;
    } cases[] = {
        {{Answer::Abort}, false, {"Unable to write data to file - Aborted"}},
        {{Answer::Retry, Answer::Abort}, false, {"Unable to write data to file - Aborted"}},
        // Ignore drops the header, then each chunk (header and payload are one write): nothing
        // is written, and the end says so.
        {{Answer::Ignore, Answer::Ignore, Answer::Ignore},
         false,
         {"Write errors ignored - the movie is not whole"}},
    };
    const auto paths = frames(1);
    for (const auto& c : cases) {
        ScriptedObserver obs(c.answers);
        EXPECT_EQ(runCompressionJob(settings, paths, "/dev/full", obs), c.ok);
        EXPECT_EQ(obs.statuses, c.statuses);
        EXPECT_EQ(obs.results, std::vector<bool>{c.ok});
        EXPECT_EQ(obs.questions.size(), c.answers.size());
        using Counts = std::vector<std::pair<int32_t, int32_t>>;
        // The pair counts ignored reads and ignored writes; the three writes are the header, the
        // base chunk and the detail chunk.
        const Counts ignored = c.answers.back() == Answer::Ignore ? Counts{{0, 3}} : Counts{};
        EXPECT_EQ(obs.ignored, ignored);
    }
}

TEST_F(CompressionJobTest, CancelStopsAtTheNextCheckAndKeepsThePartialFile) {
    settings.sourceFps = 5;
    // With the palette pass on, the cancel would fall into that pass, before any chunk was
    // written.
    settings.optimizedPalette = false;
    settings.useIFrames = false;
    ScriptedObserver obs;
    obs.cancelAfterReads = 2;
    EXPECT_FALSE(runCompressionJob(settings, frames(5), out(), obs));
    // The cancel arrives once the third image has been selected: that image is read, and the
    // job stops at the check before its first chunk.
    EXPECT_EQ(obs.selected, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(obs.statuses.empty());  // the front end reports the cancel
    EXPECT_EQ(obs.results, std::vector<bool>{false});
    EXPECT_EQ(tags(chunks()),
              (std::vector<uint8_t>{BASE_CHUNK, DETAIL_CHUNK, BASE_CHUNK, DETAIL_CHUNK}));
}

TEST_F(CompressionJobTest, AnOutputThatIsOneOfTheSourcesIsRefused) {
    const auto paths = frames(2);
    // A hard link is another name for the same file, so comparing paths alone would miss it and
    // the source would be overwritten.
    fs::create_hard_link(paths[1], dir / "link.bmp");
    const Bytes source = bytesOf(paths[1]);
    for (const std::string& output : {paths[1], (dir / "link.bmp").string()}) {
        ScriptedObserver obs;
        EXPECT_FALSE(runCompressionJob(settings, paths, output, obs)) << output;
        EXPECT_EQ(obs.messages,
                  std::vector<std::string>{
                      "Unable to Compress: The output file is one of the source images."})
            << output;
        EXPECT_EQ(obs.statuses,
                  std::vector<std::string>{"Output file is a source image - Aborted"});
        EXPECT_TRUE(obs.selected.empty());
        EXPECT_EQ(bytesOf(paths[1]), source);
    }
}

// A run that fails before its first frame must not cost the user the old movie; once it has
// written frames of its own, its partial movie takes that place.
TEST_F(CompressionJobTest, AnExistingMovieStaysUntilARunHasWrittenAFrame) {
    settings.sourceFps = 5;
    struct Case {
        const char* name;
        bool optimizedPalette;
        int broken;  // this image is missing, or -1
        int cancelAfterReads;
        bool replaced;  // the run leaves a partial movie of its own
    } cases[] = {
        {"missing image in the palette pass", true, 1, -1, false},
        {"missing first image after the header", false, 0, -1, false},
        {"cancel before the first chunk", false, -1, 0, false},
        {"missing image after two frames", false, 2, -1, true},
    };
    for (const auto& c : cases) {
        auto paths = frames(3);
        if (c.broken >= 0) fs::remove(paths[size_t(c.broken)]);
        const std::string before = "the movie made before";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the job starts.
        std::ofstream(out()) << before;
        settings.optimizedPalette = c.optimizedPalette;
        ScriptedObserver obs;
        obs.cancelAfterReads = c.cancelAfterReads;
        EXPECT_FALSE(runCompressionJob(settings, paths, out(), obs)) << c.name;
        if (c.replaced)
            EXPECT_EQ(tags(chunks()),
                      (std::vector<uint8_t>{BASE_CHUNK, DETAIL_CHUNK, BASE_CHUNK, DETAIL_CHUNK}))
                << c.name;
        else
            EXPECT_EQ(movie(), Bytes(before.begin(), before.end())) << c.name;
        // No temporary file is left behind.
        std::vector<std::string> expected = {"m.vyx"};
        // A removed image is not expected back; any name beyond the movie and the remaining images
        // fails the comparison.
        for (const auto& p : paths)
            if (fs::exists(p)) expected.push_back(fs::path(p).filename());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(), expected) << c.name;
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

// New files usually ask for mode 0666 and lose the umask's bits: 0666 without 002 is 0664. A
// temporary file made with mkstemp has 0600, so a job writing through one would have to widen the
// mode itself.
TEST_F(CompressionJobTest, ANewMovieHasTheModeOfAnyNewFile) {
    const auto paths = frames(1);
    const mode_t before = ::umask(002);
    ScriptedObserver obs;
    // Kept until the umask is restored, since an assertion that returned early would leave it
    // changed for later tests in this process.
    const bool ok = runCompressionJob(settings, paths, out(), obs);
    ::umask(before);
    ASSERT_TRUE(ok);
    struct stat info;
    ASSERT_EQ(::stat(out().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0664u);
}

// The last run is the one that ends last: the first run starts before the second, finishes after
// it, and its movie is the one left. Running each alone beforehand gives the bytes to compare
// with.
TEST_F(CompressionJobTest, TwoRunsOnOneNameEachLeaveAWholeMovieAndTheLastWins) {
    const auto paths = frames(4);
    JobSettings other = settings;
    other.optimizedPalette = false;
    ScriptedObserver aloneFirst, aloneSecond;
    ASSERT_TRUE(runCompressionJob(settings, paths, out(), aloneFirst));
    const Bytes first = movie();
    ASSERT_TRUE(runCompressionJob(other, paths, out(), aloneSecond));
    const Bytes second = movie();
    // With equal bytes the checks below could not tell which run's movie is in place.
    ASSERT_NE(first, second);
    fs::remove(out());

    // The second run starts and ends while the first one is writing its chunks.
    ScriptedObserver a, b;
    Bytes afterSecond;
    a.afterChunk = [&](int chunk) {
        // The second job runs inside the first one's callback, so the overlap needs no timing.
        // Without this test each further callback would start another whole run.
        if (chunk != 1) return;
        EXPECT_TRUE(runCompressionJob(other, paths, out(), b));
        afterSecond = movie();
    };
    ASSERT_TRUE(runCompressionJob(settings, paths, out(), a));
    EXPECT_EQ(afterSecond, second);
    EXPECT_EQ(movie(), first);
}

TEST_F(CompressionJobTest, AWriteCutShortLeavesOnlyWholeChunks) {
    settings.sourceFps = 5;
    const auto paths = frames(4);
    ScriptedObserver plain;
    ASSERT_TRUE(runCompressionJob(settings, paths, out(), plain));
    const Bytes whole = movie();
    std::vector<size_t> starts;
    MovieHeader header;
    ASSERT_EQ(readMovieHeader(whole.data(), whole.size(), header), HeaderStatus::Ok);
    ChunkView chunk;
    for (size_t at = header.size;
         readChunkAt(whole.data(), whole.size(), at, chunk) == ChunkStatus::Chunk;
         at += 4 + chunk.length)
        starts.push_back(at);
    ASSERT_EQ(starts.size(), 8u);
    const size_t third = starts[2];

    // The file system takes no more than `limit` bytes: the write of the third chunk is cut
    // short inside its header or inside its payload.
    struct Case {
        // Two bytes in is within the 4-byte chunk header; ten bytes in is six into the payload.
        size_t limit;
        Answer answer;
    } cases[] = {{third + 2, Answer::Abort},
                 {third + 10, Answer::Abort},
                 {third + 2, Answer::Ignore},
                 {third + 10, Answer::Ignore}};
    rlimit unlimited;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // A write past the size limit raises SIGXFSZ, which by default ends the process; when it is
    // ignored, the write fails with an error the job can handle.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const auto& c : cases) {
        fs::remove(out());
        ScriptedObserver obs(std::deque<Answer>(10, c.answer));
        rlimit limited = unlimited;
        // Lowering the soft limit alone lets the process raise it again without privileges. The
        // limit holds for the whole process, so it is put back right after the job.
        limited.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool ok = runCompressionJob(settings, paths, out(), obs);
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        EXPECT_FALSE(ok);
        // The bytes of the third chunk that did fit must be gone again, so the file ends where the
        // second chunk does.
        EXPECT_EQ(movie(), Bytes(whole.begin(), whole.begin() + long(third))) << c.limit;
        if (c.answer == Answer::Ignore) {
            // Every chunk from the third on was dropped.
            EXPECT_EQ(obs.ignored, (std::vector<std::pair<int32_t, int32_t>>{{0, 6}}));
            EXPECT_EQ(obs.statuses,
                      std::vector<std::string>{"Write errors ignored - the movie is not whole"});
        }
    }
    std::signal(SIGXFSZ, previousHandler);
}

TEST_F(CompressionJobTest, AnIgnoredReadRepeatsThePreviousPicture) {
    settings.sourceFps = 5;  // every image is used: K frame 0, I frames 1 to 3, K frames 4, 5, 6
    struct Case {
        size_t broken;
        int substitute;  // the image the broken one repeats, -1 for black
    } cases[] = {{0, -1}, {2, 1}, {4, 3}, {6, 5}};
    for (const auto& c : cases) {
        auto paths = frames(7);
        if (c.substitute < 0)
            writeBmp(paths[c.broken], 32, 32, [](int, int) { return Rgb{0, 0, 0}; });
        else
            fs::copy_file(paths[size_t(c.substitute)], paths[c.broken],
                          fs::copy_options::overwrite_existing);
        ScriptedObserver plain;
        ASSERT_TRUE(runCompressionJob(settings, paths, out(), plain));
        const Bytes expected = movie();

        // Writes all seven images anew, which undoes the substitution made for the expected movie.
        paths = frames(7);
        fs::resize_file(paths[c.broken], 54 + 100);
        // Both passes meet the broken image, and both have to use the substitute, or the palette
        // could differ from the expected one.
        ScriptedObserver obs(std::deque<Answer>(2, Answer::Ignore));
        EXPECT_TRUE(runCompressionJob(settings, paths, out(), obs)) << c.broken;
        EXPECT_EQ(obs.questions.size(), 2u);  // once in each pass
        EXPECT_EQ(movie(), expected) << c.broken;
        EXPECT_EQ(obs.ignored, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}}));
        // Ignored reads still leave a whole movie, so the job counts as completed, unlike one with
        // ignored writes.
        EXPECT_EQ(obs.statuses, std::vector<std::string>{"Compression completed normally"});
    }
}

}  // namespace
}  // namespace vyx
