// bin/tavinst as the build makes it: the program, the marker and npvyxrun.so, installed without
// a window and played from where it was installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "samples/synthetic_movie.h"
#include "setup/installer.h"
#include "tests/host/host_support.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

using test::run;
using test::RunResult;

// Runs the built setup program as a command and judges it by exit status, output and the files it
// leaves. One test installs the plug-in, compares it with the build's own copy and then plays a
// generated movie through the installed file; the other runs a table of commands that must not
// install anything. Both need the programs already in the build's folders.
class TavinstTest : public test::TempDirTest {};

TEST_F(TavinstTest, InstallsThePluginItCarriesAndItPlays) {
    const std::string target = (dir / "browser" / "plugins" / "npvyxrun.so").string();
    std::filesystem::create_directories(dir / "browser");
    const RunResult r = run(test::binDir() + "/tavinst --target '" + target + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::string("tavinst: ") + setup::SUCCESS_CAPTION + ": " +
                            setup::SUCCESS_TEXT + "\n");
    const auto installed = test::readBytes(target);
    // Checked first, as two empty reads would compare equal below.
    ASSERT_FALSE(installed.empty());
    EXPECT_TRUE(installed == test::readBytes(test::binDir() + "/npvyxrun.so"));

    const std::string movie = (dir / "m.vyx").string();
    test::writeBytes(movie, samples::syntheticMovie(64, 32, 3));
    // The player gets the installed path, so the run also shows that the copy loads and works as a
    // plug-in.
    const RunResult played = run(test::binDir() + "/vyxplay --plugin '" + target +
                                 "' --headless --record '" + (dir / "r").string() + "' " + movie);
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_EQ(test::readPaints(dir / "r").size(), 13u);  // the start picture, 6 frames, 6 between
}

TEST_F(TavinstTest, CommandLineAndFailures) {
    const std::string program = test::binDir() + "/../setup/tavinst-program";
    // Status 0 is for help, 2 for a command line that cannot be used and 1 for an installation
    // that failed.
    const struct {
        std::string command;
        int status;
        std::string output;
    } cases[] = {
        {test::binDir() + "/tavinst --help", 0, "Usage: tavinst [--target PATH]"},
        {test::binDir() + "/tavinst --target", 2, "tavinst: --target needs a path"},
        {test::binDir() + "/tavinst --bogus", 2, "tavinst: unknown argument: --bogus"},
        {test::binDir() + "/tavinst --target '" + (dir / "no" / "plugins" / "x.so").string() + "'",
         1, std::string("tavinst: File Error: ") + setup::OPEN_OUTPUT_TEXT},
        // The program without its payload finds only its own marker.
        {program + " --target '" + (dir / "x.so").string() + "'", 1,
         std::string("tavinst: File Error: ") + setup::READ_KEY_TEXT},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
        // A search, not a full comparison: the expected text may stand anywhere in the output.
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.command << "\n" << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.so"));
}

}  // namespace
}  // namespace vyx
