#include "compressor/compression_job.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
    const int cx = 4 + (f * 3) % 24;
    const bool ball = (x - cx) * (x - cx) + (y - 16) * (y - 16) < 36;
    return ball ? Rgb{240, 200, 40} : Rgb{uint8_t(x * 7), uint8_t(y * 7), uint8_t(128 + (x ^ y))};
}

struct Chunk {
    uint8_t tag;
    uint32_t length;
};

class CompressionJobTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        settings.widthIndex = 0;  // 32 x 32 keeps the suite quick
        settings.heightIndex = 0;
    }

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
    Bytes movie() const {
        std::ifstream in(out(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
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
    for (size_t k : {size_t(5), size_t(7)}) {
        bank += 100;
        expected.push_back(int32_t(bank));
        bank -= list[k].length + list[k + 1].length;
    }
    EXPECT_EQ(obs.budgets, expected);
}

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

TEST_F(CompressionJobTest, FullDiskWithEachAnswer) {
    struct Case {
        std::deque<Answer> answers;
        bool ok;
        std::vector<std::string> statuses;
    } cases[] = {
        {{Answer::Abort}, false, {"Unable to write data to file - Aborted"}},
        {{Answer::Retry, Answer::Abort}, false, {"Unable to write data to file - Aborted"}},
        // Ignore drops the header; then each chunk asks again (header and chunk bytes, twice each).
        {{Answer::Ignore, Answer::Ignore, Answer::Ignore, Answer::Ignore, Answer::Ignore},
         true,
         {"Compression completed normally"}},
    };
    const auto paths = frames(1);
    for (const auto& c : cases) {
        ScriptedObserver obs(c.answers);
        EXPECT_EQ(runCompressionJob(settings, paths, "/dev/full", obs), c.ok);
        EXPECT_EQ(obs.statuses, c.statuses);
        EXPECT_EQ(obs.results, std::vector<bool>{c.ok});
    }
}

TEST_F(CompressionJobTest, CancelStopsAtTheNextCheckAndKeepsThePartialFile) {
    settings.sourceFps = 5;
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

}  // namespace
}  // namespace vyx
