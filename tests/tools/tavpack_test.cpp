// Runs tavpack end to end on sample frames from vyxframes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/tools/tavpack_runs.h"
#include "tests/wait_support.h"

// Drives the built programs as a user would: vyxframes makes the BMP frames, tavpack compresses
// them, and vyxdec reads the movie back. Tests that need only the result use run, which gives the
// exit status and output. Tests that interrupt tavpack use spawnTavpack, wait until the process
// has reached a certain state, send the signal, and then read its messages from a file with
// textOf. environ hands the test's own environment on to those children.
extern char** environ;

namespace vyx {
namespace {

namespace fs = std::filesystem;
using test::BIN;
using test::run;
using Result = test::RunResult;

constexpr uintmax_t CURRENT_HEADER = 782;  // bytes before the first chunk

class TavpackTest : public test::TempDirTest {
protected:
    // Fills the folder "frames" with n pictures, named frame_0000.bmp and onwards, and returns its
    // path without quotes, so callers add them in a command. Calls within one test share the
    // folder.
    std::string frames(int n, int w = 64, int h = 64) {
        const std::string d = (dir / "frames").string();
        const Result r =
            run(BIN + "/vyxframes --frames " + std::to_string(n) + " --width " + std::to_string(w) +
                " --height " + std::to_string(h) + " -o '" + d + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        return d;
    }
};

TEST_F(TavpackTest, CompressesAFolderIntoAMovieThatDecodes) {
    const std::string in = frames(12);
    const std::string movie = (dir / "m.vyx").string();
    // The movie is half as high as the 64 x 64 frames, so the size that vyxdec prints below shows
    // that the options were used and not the source's size.
    const Result r = run(BIN + "/tavpack --width 64 --height 32 --source-fps 10 -o '" + movie +
                         "' '" + in + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line : {"File Name: ", "source frames compressed.", "File Size: ",
                             "Data Rate: ", "tavpack: Compression completed normally"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    EXPECT_NE(r.output.find("12 source frames compressed."), std::string::npos) << r.output;
    // Decodes the whole movie and throws the pictures away; the exit status tells whether every
    // part could be read.
    const Result decoded = run(BIN + "/vyxdec frames '" + movie + "' --raw /dev/null");
    EXPECT_EQ(decoded.status, 0) << decoded.output;
    EXPECT_NE(decoded.output.find(", 64 x 32, "), std::string::npos) << decoded.output;
    // -q: no report.
    const Result quiet = run(BIN + "/tavpack -q -o '" + movie + "' '" + in + "'");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output.find("File Name"), std::string::npos);
}

TEST_F(TavpackTest, ADataRateIsMetWithinFivePercentInBothModes) {
    const std::string in = frames(150, 96, 64);  // five seconds at 30 frames per second
    const std::string movie = (dir / "m.vyx").string();
    struct Case {
        const char* options;
        int rate;
    } cases[] = {
        {"", 3000}, {"--tune quality", 3000}, {"--tune quality", 6000}, {"--no-iframes", 5000}};
    for (const Case& c : cases) {
        const Result r = run(BIN + "/tavpack " + c.options + " --data-rate " +
                             std::to_string(c.rate) + " -o '" + movie + "' '" + in + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        // The whole file counts, with its header, over the five seconds. For 3000 bytes/s it may
        // thus have 14250 to 15750 bytes.
        const double made = double(fs::file_size(movie)) / 5.0;
        EXPECT_NEAR(made, c.rate, 0.05 * c.rate) << c.options << "\n" << r.output;
        // The report drops the fraction: 15004 bytes make 3000.8, printed as 3000.
        EXPECT_NE(r.output.find("Data Rate: " + std::to_string(int(made))), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("data rate " + std::to_string(c.rate) + " bytes/s asked"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(movie + ".rate-trial-0")) << "a trial movie was left behind";
    }
}

// Far below what the movie needs at least (every block costs a byte or two): the nearest movie
// is written and reported, and the exit status says the rate was not met.
TEST_F(TavpackTest, ADataRateThatCannotBeMetWritesTheNearestMovieAndExitsOne) {
    const std::string in = frames(30, 96, 64);  // one second
    const std::string movie = (dir / "m.vyx").string();
    for (const char* options : {"", "--tune quality"}) {
        SCOPED_TRACE(options);
        // Removes the movie of the round before, so that the check for its existence speaks of
        // this run.
        fs::remove(movie);
        const Result r = run(BIN + "/tavpack " + options + " --data-rate 900 -o '" + movie +
                             "' '" + in + "'");
        // A movie exists, yet the status is not 0, so a script can tell that the rate was missed.
        EXPECT_EQ(r.status, 1) << r.output;
        ASSERT_TRUE(fs::exists(movie));
        // The movie lasts one second, so its size in bytes is also its data rate; the messages
        // below are checked against the file size for that reason.
        EXPECT_GT(fs::file_size(movie), 900u);
        EXPECT_NE(r.output.find("tavpack: the encoder cannot meet 900 bytes/s at this size and "
                                "these frame rates: " +
                                movie + " is the nearest movie, at " +
                                std::to_string(fs::file_size(movie)) + " bytes/s"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("Data Rate: " + std::to_string(fs::file_size(movie))),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("completed normally"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(movie + ".rate-trial-0"));
    }
}

TEST_F(TavpackTest, WithoutArgumentsAndWithoutADisplayExplainsAndShowsTheUsage) {
    // env -u removes DISPLAY even if the test itself runs on a desktop, where tavpack could
    // otherwise open its window.
    const Result r = run("env -u DISPLAY " + BIN + "/tavpack");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("tavpack: cannot open the main window: no display"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Usage: tavpack"), std::string::npos) << r.output;
    // DISPLAY is set this time, but to a display number where no server is expected to answer; the
    // outcome has to be the same as with none.
    const Result unreachable = run("DISPLAY=:4711 " + BIN + "/tavpack");
    EXPECT_EQ(unreachable.status, 2);
    EXPECT_NE(unreachable.output.find("no display"), std::string::npos) << unreachable.output;
}

TEST_F(TavpackTest, ExitStatusesForUsageAndFailures) {
    const std::string in = frames(2);
    const std::string movie = (dir / "m.vyx").string();
    struct Case {
        std::string args;
        int status;
        // Where this spans two lines, the detail has to follow directly on the box's line.
        // /dev/full is a Linux device that can be opened but fails each write for lack of space.
        std::string text;
    } cases[] = {
        {"--dest-fps 1 -o '" + movie + "' '" + in + "'", 2, "--dest-fps must be at least 2"},
        {"-o '" + movie + "' '" + (dir / "nothing").string() + "'", 2, "cannot find"},
        {"--help", 0, "Usage: tavpack"},
        {"-o /dev/full '" + in + "'", 1,
         "Disk Error: Unable to write data to file - Disk may be missing or full.\n  /dev/full: "
         "No space left on device\n"},
        {"-o '" + (dir / "no/such/m.vyx").string() + "' '" + in + "'", 1,
         "File Error: Cannot create output file."},
        {"-o '" + in + "/frame_0000.bmp' '" + in + "'", 1,
         "Unable to Compress: The output file is one of the source images.\n  " + in +
             "/frame_0000.bmp: is also a source image; choose another name for the movie\n"},
    };
    for (const auto& c : cases) {
        const Result r = run(BIN + "/tavpack " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << c.args << "\n" << r.output;
    }
    // A listed file too short for a BMP header asks the read question; without a terminal the
    // answer is Abort (every image is used at 5 source frames per second).
    std::ofstream(dir / "frames" / "zz_broken.bmp") << "not a picture";
    // The file holds 13 bytes and its name sorts after the frame files, so the good pictures come
    // first in the sequence.
    const Result broken = run(BIN + "/tavpack --source-fps 5 -o '" + movie + "' '" + in + "'");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.output.find("File Error: File Read Error - File may be corrupt.\n  " + in +
                                 "/zz_broken.bmp: ends before the bytes its header announces (cut "
                                 "short)\n  -> Abort\ntavpack: Unable to read data from file - "
                                 "Aborted"),
              std::string::npos)
        << broken.output;
}

// Starts tavpack with standard error going to `errPath`.
pid_t spawnTavpack(std::vector<std::string> args, const fs::path& errPath) {
    // The program's path becomes argv[0]. This has to come before the pointers are collected,
    // because an insert moves the strings.
    args.insert(args.begin(), BIN + "/tavpack");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // -1 tells the caller that nothing was started; it must be checked before a kill, where a pid
    // of -1 would address every process the test may signal.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string textOf(const fs::path& path) {
    // A file that cannot be opened gives an empty string, so a search for a message in it then
    // fails.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// True once the process has its own handler for `signal` in place.
bool catches(pid_t pid, int signal) {
    // The line SigCgt holds a hex mask of the caught signals, with signal n at bit n - 1. For
    // SIGINT, which is 2, a mask of 4002 is shifted right by one and its lowest bit is 1.
    // substr(7) skips the seven characters of the label.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    // Also reached when the process is gone and its status file cannot be read.
    return false;
}

TEST_F(TavpackTest, InterruptCancelsAndKeepsThePartialFile) {
    // Large frames, and many of them, keep tavpack busy long enough for the signal to arrive
    // before the movie is complete.
    const std::string in = frames(40, 640, 480);
    const std::string movie = (dir / "m.vyx").string();
    // Ctrl-C, and the signals of a shutdown or a closed terminal, all cancel.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // The next round must neither mistake the last movie for the new one while waiting nor
        // find it at the end.
        fs::remove(movie);
        const pid_t pid = spawnTavpack(
            {"-q", "--width", "640", "--height", "480", "--source-fps", "5", "-o", movie, in},
            dir / "err.txt");
        ASSERT_GT(pid, 0);
        // The movie is written beside its name until it is complete; wait for its first chunk.
        auto written = [&] {
            // Any file whose name contains m.vyx counts, since the unfinished movie has a name of
            // its own. More than 782 + 4 = 786 bytes means that writing has gone past the header
            // into the chunks.
            for (const auto& e : fs::directory_iterator(dir))
                if (e.is_regular_file() &&
                    e.path().filename().string().find("m.vyx") != std::string::npos &&
                    e.file_size() > CURRENT_HEADER + 4)
                    return true;
            return false;
        };
        ASSERT_TRUE(test::waitForFileChange(dir, written, std::chrono::seconds(30))) << signal;
        kill(pid, signal);
        const int status = test::waitForExit(pid, std::chrono::seconds(30));
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        // One status for all three signals: 130, not 128 plus the number of the signal.
        EXPECT_EQ(WEXITSTATUS(status), 130) << signal;
        const std::string text = textOf(dir / "err.txt");
        EXPECT_NE(text.find("tavpack: Compression cancelled by user"), std::string::npos) << text;
        // Cancelling must move what was written so far to the name that was asked for.
        EXPECT_TRUE(fs::exists(movie)) << signal;
        // The partial movie holds whole chunks only.
        const Result info = run(BIN + "/vyxdec info '" + movie + "'");
        EXPECT_EQ(info.output.find("truncated"), std::string::npos) << info.output;
    }
}

TEST_F(TavpackTest, CancelInterruptsABlockingOpen) {
    const std::string in = frames(2);
    const std::string fifo = (dir / "m.vyx").string();
    // A FIFO in place of the movie makes the open itself block, a wait that does not end unless a
    // reader comes or a signal interrupts it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody reads the FIFO: opening it for writing waits until Ctrl-C.
    const pid_t pid = spawnTavpack({"-q", "-o", fifo, in}, dir / "err.txt");
    // Both conditions of the wait below matter: before the handler is in place the signal would
    // simply kill the process, and before the open blocks the test would not reach the case it is
    // about.
    ASSERT_GT(pid, 0);
    // Ctrl-C once it has its handler and waits in the open of the FIFO.
    ASSERT_TRUE(test::pollUntil([&] { return catches(pid, SIGINT) && test::blockedInOpen(pid); },
                                std::chrono::seconds(5)));
    kill(pid, SIGINT);
    const int status = test::waitForExit(pid, std::chrono::seconds(5));
    // The wait has a limit, so a tavpack that goes back to waiting in the open fails the test
    // instead of hanging it.
    ASSERT_TRUE(WIFEXITED(status)) << "still waiting after Ctrl-C";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_NE(textOf(dir / "err.txt").find("tavpack: Compression cancelled by user"),
              std::string::npos);
}

TEST_F(TavpackTest, RetryGivesUpAfterFiveTries) {
    const std::string in = frames(2);
    // Keeps the 54 bytes of the header and 100 bytes of pixels, 154 in all. The header still
    // announces 54 + 64 x 64 x 3 = 12342.
    fs::resize_file(in + "/frame_0001.bmp", 54 + 100);
    // timeout ends a tavpack that would retry forever; its own exit status is then 124, which
    // fails the check for 1.
    const Result r = run("timeout 30 " + BIN + "/tavpack --on-error retry --source-fps 5 -o '" +
                         (dir / "m.vyx").string() + "' '" + in + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    std::string expected;
    // Each question names the file and what is wrong with it.
    const std::string question = "File Error: File Read Error - File may be corrupt.\n  " + in +
                                 "/frame_0001.bmp: 154 bytes; its header announces 12342 (cut "
                                 "short)\n";
    // Five answers of Retry, then the sixth question is answered with Abort. The text is searched
    // for as one piece, so a missing or additional line between the questions fails too.
    for (int i = 0; i < 5; ++i) expected += question + "  -> Retry\n";
    expected += question + "  -> Abort\ntavpack: Unable to read data from file - Aborted";
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
}

TEST_F(TavpackTest, IgnoredErrorsAreCountedAtTheEnd) {
    const std::string in = frames(3);
    // The middle one of three frames is cut, so there are good pictures on both sides of the
    // ignored error.
    fs::resize_file(in + "/frame_0001.bmp", 54 + 100);
    const std::string movie = (dir / "m.vyx").string();
    struct Case {
        std::string output;
        int status;
        // The count and the closing line are joined for the search, so the closing line has to
        // come right after the count.
        const char* count;
        const char* end;
    } cases[] = {
        // Both passes read the cut image; the movie is whole.
        {movie, 0, "tavpack: Errors ignored: 2 read, 0 write\n",
         "tavpack: Compression completed normally"},
        {"/dev/full", 1, "tavpack: Errors ignored: 2 read, 7 write\n",
         "tavpack: Write errors ignored - the movie is not whole"},
    };
    for (const auto& c : cases) {
        const Result r = run(BIN + "/tavpack --on-error ignore --source-fps 5 --no-iframes -o '" +
                             c.output + "' '" + in + "'");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(std::string(c.count) + c.end), std::string::npos) << r.output;
        // With write errors ignored tavpack runs to its end, but it must not claim success for a
        // movie that is not whole.
        if (c.status != 0) {
            EXPECT_EQ(r.output.find("Compression completed normally"), std::string::npos)
                << r.output;
        }
    }
}

}  // namespace
}  // namespace vyx
