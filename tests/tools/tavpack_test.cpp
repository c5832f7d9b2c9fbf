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
#include <thread>

#include "tests/test_support.h"

extern char** environ;

namespace vyx {
namespace {

namespace fs = std::filesystem;

using test::run;
using Result = test::RunResult;

const std::string BIN = VYX_BIN_DIR;

class TavpackTest : public test::TempDirTest {
protected:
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
    const Result r = run(BIN + "/tavpack --width 64 --height 32 --source-fps 10 -o '" + movie +
                         "' '" + in + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* line : {"File Name: ", "source frames compressed.", "File Size: ",
                             "Data Rate: ", "tavpack: Compression completed normally"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    EXPECT_NE(r.output.find("12 source frames compressed."), std::string::npos) << r.output;
    const Result decoded = run(BIN + "/vyxdec frames '" + movie + "' --raw /dev/null");
    EXPECT_EQ(decoded.status, 0) << decoded.output;
    EXPECT_NE(decoded.output.find(", 64 x 32, "), std::string::npos) << decoded.output;
    // -q: no report.
    const Result quiet = run(BIN + "/tavpack -q -o '" + movie + "' '" + in + "'");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output.find("File Name"), std::string::npos);
}

TEST_F(TavpackTest, ExitStatusesForUsageAndFailures) {
    const std::string in = frames(2);
    const std::string movie = (dir / "m.vyx").string();
    struct Case {
        std::string args;
        int status;
        const char* text;
    } cases[] = {
        {"--dest-fps 1 -o '" + movie + "' '" + in + "'", 2, "--dest-fps must be at least 2"},
        {"-o '" + movie + "' '" + (dir / "nothing").string() + "'", 2, "cannot find"},
        {"--help", 0, "Usage: tavpack"},
        {"-o /dev/full '" + in + "'", 1,
         "Disk Error: Unable to write data to file - Disk may be missing or full."},
        {"-o '" + (dir / "no/such/m.vyx").string() + "' '" + in + "'", 1,
         "File Error: Cannot create output file."},
    };
    for (const auto& c : cases) {
        const Result r = run(BIN + "/tavpack " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << c.args << "\n" << r.output;
    }
    // A listed file too short for a BMP header asks the read question; without a terminal the
    // answer is Abort (every image is used at 5 source frames per second).
    std::ofstream(dir / "frames" / "zz_broken.bmp") << "not a picture";
    const Result broken = run(BIN + "/tavpack --source-fps 5 -o '" + movie + "' '" + in + "'");
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.output.find("File Error: File Read Error - File may be corrupt.\n  -> Abort\n"
                                 "tavpack: Unable to read data from file - Aborted"),
              std::string::npos)
        << broken.output;
}

TEST_F(TavpackTest, InterruptCancelsAndKeepsThePartialFile) {
    const std::string in = frames(40, 640, 480);
    const std::string movie = (dir / "m.vyx").string();
    const std::string tavpack = BIN + "/tavpack";
    const char* argv[] = {tavpack.c_str(), "-q", "--width", "640",         "--height", "480",
                          "--source-fps",  "5",  "-o",      movie.c_str(), in.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err.txt").c_str(),
                                     O_WRONLY | O_CREAT, 0644);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The output file exists once the job runs (the interrupt handler is in place by then).
    for (int i = 0; i < 3000 && !fs::exists(movie); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(movie));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::ifstream err(dir / "err.txt");
    const std::string text((std::istreambuf_iterator<char>(err)), {});
    EXPECT_NE(text.find("tavpack: Compression cancelled by user"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(movie));
}

}  // namespace
}  // namespace vyx
