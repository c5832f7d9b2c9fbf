// vyxplay's command line, parsed in this process, and the window size a movie header asks for.
#include "host/command_line.h"

#include <gtest/gtest.h>

#include "host/play.h"
#include "tests/movie_builder.h"

namespace vyx::host {
namespace {

// Takes the list by value so the program name can go in front of it without touching the caller's
// copy. The parser therefore sees the usual layout: `parse({})` passes a count of 1 with "vyxplay"
// alone, which is how the "no movie given" case is reached.
CommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "vyxplay");
    return parseCommandLine(int(arguments.size()), arguments.data());
}

// One command line with options, movie and parameters interleaved. The first bare word is the
// movie and later bare words are parameters, even between options. After `--`, a word with leading
// dashes counts as a parameter too, so `--odd=1` is not an unknown option.
TEST(CommandLineTest, EverythingParsedInItsPlace) {
    const CommandLine line =
        parse({"--headless", "--record", "out",      "--size",    "300x200", "movie.vyx",
               "fps=12",     "--rate",   "5000",     "repeat",    "--click", "900",
               "--click",    "100",      "--resize", "500:64x48", "--until", "4000",
               "--plugin",   "./np.so",  "--",       "--odd=1",   "a=b=c"});
    ASSERT_EQ(line.action, CommandLine::Action::Play) << line.error;
    const PlayOptions& o = line.options;
    EXPECT_EQ(o.movie, "movie.vyx");
    // Each word splits at its first `=` only: `a=b=c` gives the name `a` and the value `b=c`. A
    // word without `=`, such as `repeat`, gets an empty value. Order on the command line is kept.
    EXPECT_EQ(o.parameters, (std::vector<EmbedParameter>{
                                {"fps", "12"}, {"repeat", ""}, {"--odd", "1"}, {"a", "b=c"}}));
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.recordDir, "out");
    EXPECT_EQ(o.size, (platform::WindowExtent{300, 200}));
    EXPECT_EQ(o.rate, 5000u);
    // The clicks were given as 900, then 100, and come out in ascending time.
    EXPECT_EQ(o.clicks, (std::vector<uint32_t>{100, 900}));
    EXPECT_EQ(o.resizes, (std::vector<TimedResize>{{500, {64, 48}}}));
    EXPECT_EQ(o.until, 4000u);
    EXPECT_EQ(o.plugin, "./np.so");
    // Left out of the command line above because `--quit-after` together with `--headless` is a
    // usage error.
    EXPECT_FALSE(o.quitAfter);
    EXPECT_EQ(o.stallTimeout, 30u);  // the default
    // Zero is a valid timeout and must stay distinct from the option being absent, which gives 30.
    EXPECT_EQ(parse({"--stall-timeout", "0", "http://h/m.vyx"}).options.stallTimeout, 0u);
    EXPECT_EQ(parse({"--stall-timeout", "5", "http://h/m.vyx"}).options.stallTimeout, 5u);

    // A lone `-` is a movie name, not an option, although it starts with a dash.
    const CommandLine window = parse({"-", "--quit-after", "250"});
    ASSERT_EQ(window.action, CommandLine::Action::Play) << window.error;
    EXPECT_EQ(window.options.movie, "-");
    EXPECT_FALSE(window.options.headless);
    EXPECT_EQ(window.options.quitAfter, 250u);
    EXPECT_TRUE(window.options.parameters.empty());
}

TEST(CommandLineTest, HelpAndUsageErrors) {
    EXPECT_EQ(parse({"--help"}).action, CommandLine::Action::Help);
    // Help wins even when a movie has already been given.
    EXPECT_EQ(parse({"m.vyx", "-h"}).action, CommandLine::Action::Help);
    const struct {
        std::vector<const char*> arguments;
        // A fragment of the message, looked up with `find`, so the words around it may change.
        // Several rows sit just past a limit: 86401 seconds where 86400 is the last allowed, or a
        // window width of 0.
        const char* error;
    } cases[] = {
        {{}, "no movie given"},
        {{"--headless"}, "no movie given"},
        {{""}, "the movie's name is empty"},
        {{"m.vyx", "=5"}, "has no name"},
        {{"--loud", "m.vyx"}, "unknown option '--loud'"},
        {{"m.vyx", "--size"}, "--size needs a value"},
        {{"--size", "0x10", "m.vyx"}, "--size needs WxH"},
        {{"--size", "4097x10", "m.vyx"}, "--size needs WxH"},
        {{"--size", "10x", "m.vyx"}, "--size needs WxH"},
        {{"--rate", "0", "m.vyx"}, "--rate needs"},
        {{"--rate", "-5", "m.vyx"}, "--rate needs"},
        {{"--stall-timeout", "-1", "m.vyx"}, "--stall-timeout needs a number of seconds"},
        {{"--stall-timeout", "86401", "m.vyx"}, "from 0 to 86400, not '86401'"},
        {{"--stall-timeout", "2s", "m.vyx"}, "--stall-timeout needs"},
        {{"--headless", "--click", "1e3", "m.vyx"}, "--click needs"},
        {{"--headless", "--until", "1000000001", "m.vyx"}, "--until needs"},
        {{"--headless", "--resize", "100:10", "m.vyx"}, "--resize needs MS:WxH"},
        {{"--headless", "--resize", "10x10", "m.vyx"}, "--resize needs MS:WxH"},
        {{"--plugin", "", "m.vyx"}, "--plugin needs a path"},
        {{"--click", "5", "m.vyx"}, "--click needs --headless"},
        {{"--record", "d", "m.vyx"}, "--record needs --headless"},
        {{"--until", "5", "m.vyx"}, "--until needs --headless"},
        {{"--headless", "--quit-after", "5", "m.vyx"}, "--quit-after is for windows"},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.action, CommandLine::Action::UsageError) << c.error;
        EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
    }
}

TEST(MovieWindowSizeTest, TwiceThePictureSizeOrTheFallback) {
    using Size = platform::WindowExtent;
    // Its header carries 64 x 48, so the window doubles to 128 x 96. The legacy row built with
    // zeros gives 320 x 200 doubled, from two bytes.
    const auto legacySized = test::legacyMovie(1, 64, 48, 2);
    const struct {
        std::vector<uint8_t> bytes;
        // How many leading bytes of the movie are handed over. Ten are enough to read a current
        // movie's size; nine are not.
        size_t take;
        Size expected;
    } cases[] = {
        {test::currentMovie(96, 64, 3), 10, {192, 128}},
        {test::currentMovie(640, 480, 3), 10, {1280, 960}},
        {test::currentMovie(96, 64, 3), 9, FALLBACK_WINDOW_SIZE},    // size fields cut short
        {test::currentMovie(100, 64, 3), 10, FALLBACK_WINDOW_SIZE},  // not a multiple of 32
        {test::currentMovie(672, 64, 3), 10, FALLBACK_WINDOW_SIZE},  // wider than any movie
        {test::legacyMovie(0, 0, 0, 3), 2, {640, 400}},              // legacy 320 x 200
        {legacySized, 10, {128, 96}},
        {{}, 0, FALLBACK_WINDOW_SIZE},
    };
    for (const auto& c : cases) {
        // Stops the test before a wrong `take` could make the call read past the end of the
        // vector.
        ASSERT_LE(c.take, c.bytes.size());
        EXPECT_EQ(movieWindowSize(c.bytes.data(), c.take), c.expected)
            << c.expected.width << "x" << c.expected.height;
    }
}

}  // namespace
}  // namespace vyx::host
