// vyxdec's and the sample generators' argument parsers, called without running the programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/parser_arguments.h"
#include "tools/sequence_options.h"
#include "tools/vyxdec_command.h"

namespace vyx {
namespace {

using test::argvOf;
using test::caseName;

// Each row is one command line without the program name. The command and error are compared for
// every row, the three names only where parsing ends without a usage error.
TEST(VyxdecArguments, CommandsAndUsageErrors) {
    using Command = VyxdecArguments::Command;
    // The rows also pin which outcome wins. Help beats what stands around it: "frames x -h --raw"
    // is Help with an empty file, although x came first and --raw has no value. Without help, a
    // trailing --raw is reported as an unexpected argument, in the same words as an unknown option
    // or a second file.
    struct Case {
        std::vector<const char*> args;
        Command command;
        const char* file;
        const char* png;
        const char* raw;
        // The exact text, empty for rows that parse, so a reworded message has to be changed here
        // too.
        const char* error;
    } cases[] = {
        {{"info", "m.vyx"}, Command::Info, "m.vyx", "", "", ""},
        {{"frames", "m.vyx", "--png", "d"}, Command::Frames, "m.vyx", "d", "", ""},
        {{"frames", "--raw", "-", "m.vyx"}, Command::Frames, "m.vyx", "", "-", ""},
        {{"frames", "", "--raw", "o"}, Command::UsageError, "", "", "o", "frames needs a FILE"},
        {{"info", "--help"}, Command::Help, "", "", "", ""},
        {{"frames", "x", "-h", "--raw"}, Command::Help, "", "", "", ""},
        {{}, Command::UsageError, "", "", "", "missing command"},
        {{"play", "x"}, Command::UsageError, "", "", "", "unknown command 'play'"},
        {{"info"}, Command::UsageError, "", "", "", "info takes exactly one FILE"},
        {{"info", "a", "b"}, Command::UsageError, "", "", "", "info takes exactly one FILE"},
        // An empty name is no FILE, for info as for frames.
        {{"info", ""}, Command::UsageError, "", "", "", "info needs a FILE"},
        {{"frames", "m.vyx"},
         Command::UsageError,
         "m.vyx",
         "",
         "",
         "frames needs one of --png DIR or --raw OUT"},
        {{"frames", "m.vyx", "--png", "a", "--raw", "b"},
         Command::UsageError,
         "m.vyx",
         "a",
         "b",
         "frames needs one of --png DIR or --raw OUT"},
        {{"frames", "m.vyx", "n.vyx"},
         Command::UsageError,
         "m.vyx",
         "",
         "",
         "unexpected argument 'n.vyx'"},
        {{"frames", "m.vyx", "--raw"},
         Command::UsageError,
         "m.vyx",
         "",
         "",
         "unexpected argument '--raw'"},
        {{"frames", "-x", "--raw", "o"},
         Command::UsageError,
         "",
         "",
         "",
         "unexpected argument '-x'"},
    };
    for (const auto& c : cases) {
        const VyxdecArguments a = test::parseArguments("vyxdec", c.args, parseVyxdecArguments);
        const std::string name = caseName(c.args);
        // The expected error is printed as well, since it tells apart rows that share the
        // UsageError command.
        EXPECT_EQ(a.command, c.command) << name << " " << c.error;
        EXPECT_EQ(a.error, c.error) << name;
        // What was parsed before a usage error is left open: the file, png and raw columns of such
        // rows are not compared.
        if (c.command == Command::UsageError) continue;
        EXPECT_EQ(a.file, c.file) << name;
        EXPECT_EQ(a.pngDir, c.png) << name;
        EXPECT_EQ(a.rawPath, c.raw) << name;
    }
}

// Errors in an option are reported ahead of a missing -o: "--frames 0" has no -o either, yet the
// message is about the 0.
TEST(SequenceArguments, ValuesLimitsAndMessages) {
    struct Case {
        std::vector<const char*> args;
        // -1 when the options are accepted, 0 for --help, 2 for a usage error.
        int status;
        const char* message;
        // Rows that leave an option out expect the starting value set in the loop, such as 96 x 64
        // and 30 frames for a bare "-o out". Of the refused sizes, 48 lies between 32 and 640 but
        // is no multiple of 32; 672 is one (21 x 32) but exceeds 640.
        int width, height, frames;
    } cases[] = {
        {{"-o", "out", "--width", "640", "--height", "32", "--frames", "10000"},
         -1,
         "",
         640,
         32,
         10000},
        {{"-o", "out"}, -1, "", 96, 64, 30},
        {{"--help"}, 0, "", 96, 64, 30},
        {{}, 2, "tool: missing -o\nTry 'tool --help'.\n", 96, 64, 30},
        {{"-o"}, 2, "tool: unknown or incomplete option '-o'\nTry 'tool --help'.\n", 96, 64, 30},
        {{"-x", "1"},
         2,
         "tool: unknown or incomplete option '-x'\nTry 'tool --help'.\n",
         96,
         64,
         30},
        {{"-o", "out", "--width", "48"},
         2,
         "tool: bad value '48' for --width\nTry 'tool --help'.\n",
         96,
         64,
         30},
        {{"--height", "672", "-o", "out"},
         2,
         "tool: bad value '672' for --height\nTry 'tool --help'.\n",
         96,
         64,
         30},
        {{"--frames", "0"},
         2,
         "tool: bad value '0' for --frames\nTry 'tool --help'.\n",
         96,
         64,
         30},
        {{"--frames", "5x"},
         2,
         "tool: bad value '5x' for --frames\nTry 'tool --help'.\n",
         96,
         64,
         30},
    };
    for (const auto& c : cases) {
        // Built anew for each row because the parser writes into it; a shared one would carry the
        // 640 of the first row into the second, which expects 96.
        SequenceOptions o{"", 96, 64, 30, 32, 640, 32, 10000};
        const auto argv = argvOf("tool", c.args);
        const SequenceParse p =
            parseSequenceArguments("tool", int(argv.size()) - 1, argv.data(), o);
        const std::string name = caseName(c.args);
        EXPECT_EQ(p.status, c.status) << name;
        EXPECT_EQ(p.message, c.message) << name;
        // After help or an error the options are not compared, so the numbers in those rows have
        // no effect.
        if (c.status != -1) continue;
        // A fixed name is enough, as every row that gets here passes "-o out".
        EXPECT_EQ(o.output, "out");
        EXPECT_EQ(o.width, c.width) << name;
        EXPECT_EQ(o.height, c.height) << name;
        EXPECT_EQ(o.frames, c.frames) << name;
    }
}

}  // namespace
}  // namespace vyx
