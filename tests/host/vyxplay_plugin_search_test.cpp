// Where vyxplay looks for the plug-in without --plugin: beside itself first, then at
// ../lib/vyx/plugins from its folder (the installed layout), copies of the programs in a
// temporary folder laid out as each case says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/host_support.h"
#include "tests/movie_builder.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::RunResult;

class VyxplayPluginSearch : public test::TempDirTest {};

TEST_F(VyxplayPluginSearch, BesideTheProgramFirstThenTheInstalledFolder) {
    const std::string movie = (dir / "movie.vyx").string();
    test::writeBytes(movie, test::currentMovie(96, 64, 3));
    const std::string plugin = test::binDir() + "/npvyxrun.so";
    enum Placed { None, Plugin, Junk };
    const struct {
        const char* name;
        Placed beside, installed;
        int status;
        const char* message;
    } cases[] = {
        {"beside", Plugin, None, 0, ""},
        {"installed", None, Plugin, 0, ""},
        {"beside before installed", Plugin, Junk, 0, ""},
        // The one beside is taken even when it is broken: never another in its place.
        {"a broken one beside is not passed over", Junk, Plugin, 1, "/bin/npvyxrun.so"},
        {"none", None, None, 1, "/bin/../lib/vyx/plugins/npvyxrun.so exists; use --plugin"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path root = dir / std::to_string(n++);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "lib" / "vyx" / "plugins");
        fs::copy_file(test::binDir() + "/vyxplay", root / "bin" / "vyxplay");
        const auto place = [&](Placed what, const fs::path& where) {
            if (what == Plugin) fs::copy_file(plugin, where);
            if (what == Junk) test::writeBytes(where, {'n', 'o', 't', '\n'});
        };
        place(c.beside, root / "bin" / "npvyxrun.so");
        place(c.installed, root / "lib" / "vyx" / "plugins" / "npvyxrun.so");
        const RunResult r = run("SDL_AUDIODRIVER=dummy " + (root / "bin" / "vyxplay").string() +
                                " --headless --until 0 " + movie);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    }
}

}  // namespace
}  // namespace vyx
