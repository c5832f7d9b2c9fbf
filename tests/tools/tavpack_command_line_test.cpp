/*
 * Tests the parts behind tavpack's command line by calling them directly: number reading, option
 * parsing, the search for source pictures, the observer that talks to the terminal, and the final
 * report. Parsing fills a CommandLine whose JobSettings may come from a settings file, from
 * options, or from both, and the order on the line decides which value stays. The observer tests
 * give it temporary streams in place of the terminal, then rewind and search what it wrote; one of
 * them runs a whole compression job. Files on disk carry the process id in their names, so test
 * programs running side by side do not share them.
 */
#include "tools/tavpack_command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "compressor/compression_job.h"
#include "compressor/settings_file.h"
#include "samples/bmp_writer.h"
#include "samples/synthetic_frames.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;

// Leading blanks are skipped, one sign may follow, and digits are read up to the first other
// character, so " 3 4" gives 3. The digits must follow the sign directly, which makes "- 5" zero,
// as is a text without digits. Values beyond 32 bits stop at the nearest limit instead of wrapping
// round.
TEST(EditNumbers, ReadLikeTheWindowFields) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"552", 552},
                 {"  -12", -12},
                 {"+7x", 7},
                 {"abc", 0},
                 {"", 0},
                 {" 3 4", 3},
                 {"- 5", 0},
                 {"99999999999", INT32_MAX},
                 {"-99999999999", INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(readEditNumber(c.text), c.value) << '"' << c.text << '"';
}

// The first line gives only what is required and shows the defaults. The long one moves the size,
// the error policy, the tuning and the data rate away from them, so an option that was read but
// not stored would be noticed.
TEST(TavpackOptions, DefaultsAndEveryOption) {
    CommandLine line;
    std::string error;
    ASSERT_TRUE(parseCommandLine({"-o", "m.vyx", "frames"}, false, line, error)) << error;
    const JobSettings defaults;
    // A size is kept as an index, size / 32 - 1: 96 / 32 - 1 = 2 and 64 / 32 - 1 = 1.
    EXPECT_EQ(line.settings.widthIndex, 2);   // 96
    EXPECT_EQ(line.settings.heightIndex, 1);  // 64
    // Compared with a fresh JobSettings, not a number, so the parser must leave the job's own
    // default alone whatever it is.
    EXPECT_EQ(line.settings.kFrameQuality, defaults.kFrameQuality);
    EXPECT_FALSE(line.settings.tuneQuality);
    EXPECT_EQ(line.dataRate, 0);
    EXPECT_EQ(line.onError, OnError::Abort);
    ASSERT_TRUE(parseCommandLine({"a.bmp"}, true, line, error) == false);  // no -o

    ASSERT_TRUE(parseCommandLine({"--width",
                                  "640",
                                  "--height",
                                  "32",
                                  "--source-fps",
                                  "25",
                                  "--dest-fps",
                                  "12",
                                  "--no-iframes",
                                  "--fixed-palette",
                                  "--first-quality",
                                  "100",
                                  "--kframe-quality",
                                  "-5",
                                  "--iframe-quality",
                                  "7x",
                                  "--acd-level",
                                  "1",
                                  "--ioffset-level",
                                  "2",
                                  "--improve-level",
                                  "3",
                                  "--on-error",
                                  "ignore",
                                  "--tune",
                                  "quality",
                                  "--data-rate",
                                  "2500",
                                  "--keep-order",
                                  "-q",
                                  "-o",
                                  "out.vyx",
                                  "x.bmp",
                                  "y.bmp"},
                                 true, line, error))
        << error;
    const JobSettings& s = line.settings;
    // 640 / 32 - 1 = 19 and 32 / 32 - 1 = 0, the two ends of the range of sizes.
    EXPECT_EQ(s.widthIndex, 19);
    EXPECT_EQ(s.heightIndex, 0);
    EXPECT_EQ(s.sourceFps, 25);
    EXPECT_EQ(s.destFps, 12);
    EXPECT_FALSE(s.useIFrames);
    EXPECT_FALSE(s.optimizedPalette);
    EXPECT_EQ(s.firstFrameQuality, 100);
    // The word after an option is its value even when it starts with a dash. A negative quality is
    // accepted here, while the same value from a settings file is refused in a later test.
    EXPECT_EQ(s.kFrameQuality, -5);
    // Option values follow the reading rule of the number fields: "7x" stops at the x and gives 7.
    EXPECT_EQ(s.iFrameQuality, 7);
    EXPECT_EQ(s.acdLevel, 1);
    EXPECT_EQ(s.ioffsetLevel, 2);
    EXPECT_EQ(s.improveLevel, 3);
    EXPECT_EQ(line.onError, OnError::Ignore);
    EXPECT_TRUE(s.tuneQuality);
    EXPECT_EQ(line.dataRate, 2500);
    EXPECT_TRUE(line.keepOrder);
    EXPECT_TRUE(line.quiet);
    EXPECT_EQ(line.output, "out.vyx");
    EXPECT_EQ(line.inputs, (std::vector<std::string>{"x.bmp", "y.bmp"}));
}

TEST(TavpackOptions, UsageErrors) {
    // 100 is no multiple of 32. 672 is one (21 * 32) but lies above the largest size, 640, and
    // gets the same message. Only part of each message is compared, so the text around it may
    // change freely.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-o", "m.vyx"}, "no INPUT"},
        {{"-o", "m.vyx", "--width", "100", "a"}, "--width must be a multiple of 32"},
        {{"-o", "m.vyx", "--height", "672", "a"}, "--height must be a multiple of 32"},
        {{"-o", "m.vyx", "--dest-fps", "1", "a"}, "--dest-fps must be at least 2"},
        {{"-o", "m.vyx", "--on-error", "maybe", "a"}, "--on-error takes"},
        {{"-o", "m.vyx", "--tune", "speed", "a"}, "--tune takes quality or default"},
        {{"-o", "m.vyx", "--data-rate", "0", "a"}, "--data-rate must be a positive number"},
        {{"-o", "m.vyx", "--frobnicate", "a"}, "unknown option --frobnicate"},
        {{"a", "-o"}, "option -o needs a value"},
    };
    // Each row gets a new CommandLine and error, so no message from the row before can satisfy the
    // search.
    for (const auto& c : cases) {
        CommandLine line;
        std::string error;
        EXPECT_FALSE(parseCommandLine(c.args, false, line, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(TavpackOptions, SettingsFileValuesWithLaterOptionsOverriding) {
    const fs::path file =
        fs::temp_directory_path() / ("tavpack_settings_" + std::to_string(::getpid()) + ".vsf");
    SettingsRecord record;
    record.checks = {0, 1, 1};  // I frames off
    record.heightIndex = 3;
    record.widthIndex = 5;
    record.text(120) = "3000";
    record.text(127) = "600";
    record.text(135) = "24";
    record.text(136) = "12";
    const auto bytes = encodeSettings(record);
    // The stream is a temporary, closed at the end of this statement, so all bytes are in the file
    // before the parser opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    CommandLine line;
    std::string error;
    // Options apply from left to right, and --settings replaces the values set before it. The K
    // frame quality 1 gives way to the file's 600, and the file's source rate 24 gives way to the
    // later 6.
    ASSERT_TRUE(parseCommandLine({"--kframe-quality", "1", "--settings", file.string(),
                                  "--source-fps", "6", "-o", "m.vyx", "frames"},
                                 false, line, error))
        << error;
    const JobSettings& s = line.settings;
    EXPECT_FALSE(s.useIFrames);
    EXPECT_TRUE(s.optimizedPalette);
    EXPECT_EQ(s.widthIndex, 5);
    EXPECT_EQ(s.heightIndex, 3);
    EXPECT_EQ(s.firstFrameQuality, 3000);
    EXPECT_EQ(s.kFrameQuality, 600);  // the option before --settings is overridden by the file
    EXPECT_EQ(s.sourceFps, 6);        // the option after it overrides the file
    EXPECT_EQ(s.destFps, 12);
    EXPECT_EQ(s.iFrameQuality, 0);  // an empty text reads as 0

    // Opening the file again for writing empties it, which leaves five bytes where at least 425
    // are needed.
    std::ofstream(file, std::ios::binary) << "short";
    EXPECT_FALSE(parseCommandLine({"--settings", file.string(), "-o", "m.vyx", "frames"}, false,
                                  line, error));
    EXPECT_EQ(error, "--settings " + file.string() +
                         ": Not a settings file: it is shorter than 425 bytes.");
    // With the file gone the same command line fails at opening, a different message from that of
    // a file that is too short.
    fs::remove(file);
    EXPECT_FALSE(parseCommandLine({"--settings", file.string(), "-o", "m.vyx", "frames"}, false,
                                  line, error));
    EXPECT_EQ(error, "--settings " + file.string() + ": Unable to open file.");
}

// A value out of range in the file is an error only if it is still in force after the whole line
// is read. A later option for the same field replaces it; an option for another field does not
// help.
TEST(TavpackOptions, SettingsFileValuesOutOfRangeNameTheFileAndTheField) {
    const fs::path file =
        fs::temp_directory_path() / ("tavpack_bad_settings_" + std::to_string(::getpid()) + ".vsf");
    // The five number fields first get valid values, then the one under test is overwritten, so a
    // refusal can come from that field alone. Left empty, the source rate would read as 0 and be
    // refused by itself.
    const auto write = [&](int id, const std::string& text) {
        SettingsRecord record;
        record.text(120) = "4000";
        record.text(127) = "552";
        record.text(123) = "432";
        record.text(135) = "30";
        record.text(136) = "10";
        record.text(id) = text;
        const auto bytes = encodeSettings(record);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    const std::string prefix = "--settings " + file.string() + ": ";
    // The rows try both sides of the limits: a destination rate of 1 is refused, 2 and 1000 are
    // taken. Messages quote the field's text as written, so 99999999999 appears in full and not as
    // the 32-bit limit it reads as. The empty source rate reads as 0, below its minimum of 1.
    const struct {
        int id;
        std::string text;
        std::vector<std::string> after;  // options after --settings
        std::string error;               // empty: accepted
    } cases[] = {
        {136, "1", {}, "Dest FPS is '1': it must be from 2 to 1000"},
        {136, "1", {"--dest-fps", "4"}, ""},  // the option sets the value again
        {136, "1", {"--source-fps", "4"}, "Dest FPS is '1'"},
        {136, "1", {"--dest-fps", "1"}, "--dest-fps must be at least 2"},  // the option's own
        {136, "2", {}, ""},
        {136, "1000", {}, ""},
        {136, "99999999999", {}, "Dest FPS is '99999999999': it must be from 2 to 1000"},
        {135, "0", {}, "Source FPS is '0': it must be from 1 to 1000"},
        {135, "", {}, "Source FPS is '': it must be from 1 to 1000"},
        {135, "1001", {}, "Source FPS is '1001'"},
        {135, "1001", {"--source-fps", "30"}, ""},
        {120, "2147483647", {}, "1st Frame Quality is '2147483647': it must be from 0 to 10000000"},
        {127, "-5", {}, "K Frame Quality is '-5'"},
        {123, "99999999", {}, "I Frame Quality is '99999999'"},
        {123, "10000000", {}, ""},
    };
    for (const auto& c : cases) {
        write(c.id, c.text);
        std::vector<std::string> args = {"--settings", file.string()};
        args.insert(args.end(), c.after.begin(), c.after.end());
        args.insert(args.end(), {"-o", "m.vyx", "frames"});
        CommandLine line;
        std::string error;
        const bool accepted = parseCommandLine(args, false, line, error);
        EXPECT_EQ(accepted, c.error.empty()) << c.id << " " << c.text << ": " << error;
        if (c.error.empty()) continue;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // rfind from position 0 tests only the start of the text. An expected message starting
        // with "--" is an option's own error and need not name the file; the others must begin
        // with the --settings prefix.
        if (c.error.rfind("--", 0) != 0) {
            EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
        }
    }
    fs::remove(file);
}

TEST(TavpackSources, FoldersGiveTheirBmpFilesSortedWithoutRegardToCase) {
    const fs::path dir =
        fs::temp_directory_path() / ("tavpack_sources_" + std::to_string(::getpid()));
    // One call makes both the test folder and the folder named like a picture inside it.
    fs::create_directories(dir / "sub.bmp");  // a folder is never a source
    // The files hold a single letter and no picture, so the search has to go by name alone. b.BMP
    // counts in spite of its capitals, and d.bmp.txt does not, because its last extension decides.
    for (const char* name : {"b.BMP", "A.bmp", "c.bmp", "notes.txt", "d.bmp.txt"})
        std::ofstream(dir / name) << "x";
    std::vector<std::string> paths;
    std::string error;
    ASSERT_TRUE(collectSources({dir.string()}, false, paths, error)) << error;
    EXPECT_EQ(paths, (std::vector<std::string>{(dir / "A.bmp").string(), (dir / "b.BMP").string(),
                                               (dir / "c.bmp").string()}));
    // With true the files keep the order in which they were given. `paths` still holds the
    // folder's list from the call before; c.bmp at its front shows that the list is replaced and
    // not extended, as A.bmp would otherwise stay first.
    ASSERT_TRUE(
        collectSources({(dir / "c.bmp").string(), (dir / "A.bmp").string()}, true, paths, error));
    EXPECT_EQ(paths.front(), (dir / "c.bmp").string());
    EXPECT_FALSE(collectSources({(dir / "missing").string()}, false, paths, error));
    EXPECT_NE(error.find("cannot find"), std::string::npos);
    fs::remove_all(dir);
}

TEST(TavpackObserver, MessagesStatusesAndAnswers) {
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    // Three lines of answers for the asking observer: "x" is no answer, so the question is put
    // again and "r" is taken; "I" shows that capitals work too. The third question meets the end
    // of the input and must give Abort, not wait or ask for ever.
    std::fputs("x\nr\nI\n", in);
    std::rewind(in);
    TerminalObserver ask(err, in, OnError::Ask, false, 10, 5);
    ask.showMessage("Unable to open BMP file.", "File Error");
    EXPECT_EQ(ask.askAbortRetryIgnore("File Read Error - File may be corrupt.", "File Error"),
              Answer::Retry);
    EXPECT_EQ(ask.askAbortRetryIgnore("again", "File Error"), Answer::Ignore);
    EXPECT_EQ(ask.askAbortRetryIgnore("no more input", "File Error"), Answer::Abort);
    ask.setStatus("Compression completed normally");
    // A fixed policy answers by itself. The input is already used up, which made the asking
    // observer abort, yet this one says Retry.
    TerminalObserver fixed(err, in, OnError::Retry, false, 10, 5);
    EXPECT_EQ(fixed.askAbortRetryIgnore(
                  "Unable to write data to file - Disk may be missing or full.", "Disk Error"),
              Answer::Retry);
    EXPECT_FALSE(fixed.cancelRequested());
    fixed.requestCancel();
    EXPECT_TRUE(fixed.cancelRequested());

    // Both observers wrote to this one stream, and it must be rewound between writing and reading.
    // The text is then cut to the number of bytes actually read.
    std::rewind(err);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), err));
    // In the second text the prompt is followed at once by the start of another, the repeat that
    // the "x" caused. The last text shows that an answer given by policy is printed too, so the
    // user can see what was decided.
    for (const char* expected :
         {"File Error: Unable to open BMP file.\n",
          "File Error: File Read Error - File may be corrupt.\n[A]bort, [R]etry or [I]gnore? "
          "[A]bort",
          "tavpack: Compression completed normally\n",
          "Disk Error: Unable to write data to file - Disk may be missing or full.\n  -> Retry\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
    std::fclose(err);
    std::fclose(in);
}

TEST(TavpackObserver, RetryIsBoundedAndACancelEndsItsPause) {
    std::FILE* err = std::tmpfile();
    TerminalObserver retry(err, nullptr, OnError::Retry, false, 10, 5);
    std::vector<Answer> answers;
    // Five retries are granted and the sixth question gets Abort, so a lasting error cannot keep
    // the job going for ever.
    for (int i = 0; i < 6; ++i) answers.push_back(retry.askAbortRetryIgnore("q", "File Error"));
    EXPECT_EQ(answers, (std::vector<Answer>{Answer::Retry, Answer::Retry, Answer::Retry,
                                            Answer::Retry, Answer::Retry, Answer::Abort}));
    retry.sourceSelected(1);  // the next image: its errors have retries of their own
    EXPECT_EQ(retry.askAbortRetryIgnore("q", "File Error"), Answer::Retry);
    retry.chunkWritten(0x80, 0, 800);
    // Only one retry has been used since the new image, so the Abort below can come from the
    // cancel alone and not from the limit.
    retry.requestCancel();
    // A retry waits before it answers. The steady clock measures that the cancelled one returns
    // within 100 milliseconds, and changes to the system's time cannot disturb it.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(retry.askAbortRetryIgnore("q", "File Error"), Answer::Abort);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    std::fclose(err);
}

// The tuned mode's passes on a terminal: the progress line names each pass, moves through the
// passes that write nothing, and gives the time left from the first pass on.
TEST(TavpackObserver, TheProgressLineMovesThroughEveryPassOfTheTunedMode) {
    const fs::path folder =
        fs::temp_directory_path() / ("tuned_progress_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    constexpr int FRAMES = 6;
    std::vector<std::string> sources;
    for (int t = 0; t < FRAMES; ++t) {
        sources.push_back((folder / ("f" + std::to_string(t) + ".bmp")).string());
        const std::vector<uint8_t> rgb = samples::syntheticFrame(64, 64, t);
        ASSERT_TRUE(writeBmp(sources.back(), 64, 64, rgb.data()));
    }
    JobSettings settings;
    settings.tuneQuality = true;
    // Index 1 is 64, the size of the frames written above, so the movie has the size of its
    // sources.
    settings.widthIndex = settings.heightIndex = 1;
    settings.sourceFps = 5;
    std::FILE* err = std::tmpfile();
    TerminalObserver observer(err, nullptr, OnError::Abort, true, FRAMES, 5);
    ASSERT_TRUE(runCompressionJob(settings, sources, (folder / "m.vyx").string(), observer));
    std::rewind(err);
    std::string text(1 << 16, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), err));
    std::fclose(err);
    // The output is already in memory, so the folder can go before the checks and a failed one
    // leaves nothing on disk.
    fs::remove_all(folder);
    // Every pass in order, each through every source it reads.
    size_t at = 0;
    // The inner loop steps by FRAMES - 1 = 5 and so looks for the first and last positions of each
    // pass, "1/6" and "6/6".
    for (const char* pass : {"palette pass", "measuring", "planning", "encoding"})
        for (int position = 1; position <= FRAMES; position += FRAMES - 1) {
            const std::string shown = std::string(pass) + " " + std::to_string(position) + "/" +
                                      std::to_string(FRAMES) + " ";
            // Each search starts where the last one hit, so the texts must appear in this order.
            // It has to stop at the first one missing, since the next search would otherwise start
            // from npos.
            at = text.find(shown, at);
            ASSERT_NE(at, std::string::npos) << shown << "\n---\n" << text;
        }
    // The estimate is there from the first pass, once it has read a source.
    const size_t first = text.find("palette pass 2/");
    // A carriage return starts each redraw of the line, so the text from here to the next one is a
    // single state of it. Position 2 is the first with a source already behind it to estimate
    // from.
    EXPECT_NE(text.substr(first, text.find('\r', first + 1) - first).find(" left"),
              std::string::npos)
        << text;
}

TEST(TavpackReport, TextAndDataRate) {
    const fs::path file =
        fs::temp_directory_path() / ("report_" + std::to_string(::getpid()) + ".vyx");
    // Only the length of the file matters to the report, not what is in it.
    std::ofstream(file) << std::string(12345, 'x');
    // 60 frames at 30 per second: 2 seconds, 6172 bytes per second (truncated).
    EXPECT_EQ(compressionReport(file.string(), 7, 60, 30),
              "File Name: " + file.string() +
                  "\nCompression time: 7 seconds\n60 source frames compressed.\nFile Size: "
                  "12345\nData Rate: 6172");
    // A source rate of 0 gives the movie no length in seconds; the data rate is then reported as 0
    // and nothing is divided by it.
    EXPECT_NE(compressionReport(file.string(), 0, 60, 0).find("Data Rate: 0"), std::string::npos);
    fs::remove(file);
    // A movie that no longer exists is reported with size 0 and the report is still made. The line
    // break in the search makes sure that the 0 is the whole number.
    EXPECT_NE(compressionReport(file.string(), 0, 60, 30).find("File Size: 0\n"),
              std::string::npos);
}

}  // namespace
}  // namespace vyx
