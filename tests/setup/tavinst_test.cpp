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

// Runs the built tavinst and vyxplay as separate processes and judges them by exit status, printed
// text and the files they leave in the test's temporary directory. The first test installs to a
// given path, compares the result byte for byte with the npvyxrun.so beside tavinst, then plays a
// movie through the installed copy. The second runs a table of command lines in order over one
// shared directory, then checks which files changed.
class TavinstTest : public test::TempDirTest {};

TEST_F(TavinstTest, InstallsThePluginItCarriesAndItPlays) {
    const std::string target = (dir / "browser" / "plugins" / "npvyxrun.so").string();
    // Only browser is made here; the plugins folder below it is left for the installer to create.
    std::filesystem::create_directories(dir / "browser");
    const RunResult r = run(test::binDir() + "/tavinst --target '" + target + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::string("tavinst: ") + setup::SUCCESS_CAPTION + ": " +
                            setup::SUCCESS_TEXT + "\n");
    const auto installed = test::readBytes(target);
    // Two empty reads would compare equal, so the comparison below proves something only once the
    // installed file is known to hold bytes.
    ASSERT_FALSE(installed.empty());
    EXPECT_TRUE(installed == test::readBytes(test::binDir() + "/npvyxrun.so"));

    const std::string movie = (dir / "m.vyx").string();
    test::writeBytes(movie, samples::syntheticMovie(64, 32, 3));
    const RunResult played = run(test::binDir() + "/vyxplay --plugin '" + target +
                                 "' --headless --record '" + (dir / "r").string() + "' " + movie);
    ASSERT_EQ(played.status, 0) << played.output;
    EXPECT_EQ(test::readPaints(dir / "r").size(), 13u);  // the start picture, 6 frames, 6 between
}

TEST_F(TavinstTest, CommandLineAndFailures) {
    const std::string tavinst = test::binDir() + "/tavinst";
    const std::string program = test::binDir() + "/../setup/tavinst-program";
    // A setup file whose payload is cut 1,000 bytes in.
    const auto plugin = test::readBytes(test::binDir() + "/npvyxrun.so");
    // Read before any command runs, so that the last check can tell whether tavinst was altered
    // when named as its own target.
    const auto whole = test::readBytes(tavinst);
    // Keeps the unsigned subtraction below from wrapping round: a plug-in of 50,000 bytes drops
    // 49,000 from the end of the setup file and leaves 1,000 of the payload.
    ASSERT_GT(plugin.size(), 1000u);
    const std::string cut = (dir / "cut-setup").string();
    test::writeBytes(
        cut, std::vector<uint8_t>(whole.begin(), whole.end() - ptrdiff_t(plugin.size() - 1000)));
    // The copy is written as plain data and needs the execute permission before the shell can
    // start it.
    std::filesystem::permissions(cut, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "folder");
    test::writeBytes(dir / "no", {'a'});  // a file where a folder would have to be made
    const std::string old = (dir / "old.so").string();
    test::writeBytes(old, {'o', 'l', 'd'});
    const struct {
        std::string command;
        int status;
        std::string output;
    } cases[] = {
        {tavinst + " --help", 0, "Usage: tavinst [--target PATH]"},
        {tavinst + " --help", 0, "Exit status: 0 installed, 1 failed, 2 usage error."},
        {tavinst + " --target", 2, "tavinst: --target needs a path"},
        {tavinst + " --bogus", 2, "tavinst: unknown argument: --bogus"},
        {tavinst + " --target '" + (dir / "no" / "plugins" / "x.so").string() + "'", 1,
         std::string("tavinst: File Error: ") + setup::OPEN_OUTPUT_TEXT +
             "\ntavinst: " + (dir / "no" / "plugins").string() + "/: Not a directory\n"},
        // The program without its payload finds only its own marker.
        {program + " --target '" + (dir / "x.so").string() + "'", 1,
         std::string("tavinst: File Error: ") + setup::READ_KEY_TEXT},
        {tavinst + " --target /dev/null", 1,
         "tavinst: File Error: /dev/null is a device, not a plug-in file - Install Aborted.\n"},
        {tavinst + " --target '" + tavinst + "'", 1,
         "is this setup program itself - Install Aborted."},
        {cut + " --target '" + old + "'", 1,
         std::string("tavinst: File Error: ") + setup::DAMAGED_PAYLOAD_TEXT + setup::ABORTED +
             "\ntavinst: " + cut + ": its section headers end past its 1000 bytes\n"},
        {tavinst + " --target '" + (dir / "folder").string() + "'", 0,
         "tavinst: " + (dir / "folder").string() + " is a folder: installing as " +
             (dir / "folder" / "npvyxrun.so").string() + "\ntavinst: Success"},
    };
    // Each expected text is searched for anywhere in the output, so an entry may give just the
    // part that matters, and two entries can check different lines of the same help.
    for (const auto& c : cases) {
        const RunResult r = run(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.command << "\n" << r.output;
    }
    // The failed installs must leave their targets as they were: x.so is not created, and old.so
    // keeps its three bytes although the damaged setup was aimed at it.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.so"));
    EXPECT_EQ(test::readBytes(old), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(test::readBytes(dir / "folder" / "npvyxrun.so") == plugin);
    EXPECT_TRUE(test::readBytes(tavinst) == whole);
}

}  // namespace
}  // namespace vyx
