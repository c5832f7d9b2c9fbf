// vyxplay as a process, in a window on the display (skipped without one), and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "movie/container.h"
#include "samples/synthetic_movie.h"
#include "tests/host/host_support.h"
#include "tests/movie_builder.h"
#include "tests/test_support.h"

namespace vyx {
namespace {

using test::run;
using test::RunResult;
using test::startsWith;

// Runs vyxplay as a child process through the shell and judges it by its exit status, its output
// and the log of the fixture plug-in's calls. SetUp writes the movie that play() is usually given,
// and calls() reads the log afterwards.
class VyxplayTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        movie = test::currentMovie(96, 64, 3);
        std::mt19937 rng(5);
        // The generator has a fixed seed, so the 20,000 bytes are the same on every run. They go
        // into both the file and `movie`, whose size and hash are later compared with what the
        // plug-in logged.
        for (int i = 0; i < 20000; ++i) movie.push_back(uint8_t(rng()));
        moviePath = (dir / "movie.vyx").string();
        test::writeBytes(moviePath, movie);
    }
    // vyxplay with the fixture plug-in logging into the test's folder.
    RunResult play(const std::string& arguments) const {
        // The arguments reach the shell unquoted, so a test can pass a redirection or a whole
        // command list in them. A path that needs quoting must bring its own quotes. The fixture's
        // --plugin comes first, and a case that names another plug-in relies on the later one
        // being used.
        return run("VYX_FIXTURE_LOG='" + (dir / "fixture.log").string() + "' " + test::binDir() +
                   "/vyxplay --plugin " + test::fixturePlugin() + " " + arguments);
    }
    // Reads the log anew at each call, so call it after the run has ended and keep the result if
    // the lines are indexed.
    std::vector<std::string> calls() const { return test::readLines(dir / "fixture.log"); }

    std::vector<uint8_t> movie;
    std::string moviePath;
};

TEST_F(VyxplayTest, UsageErrorsHelpAndFailures) {
    // Status 2 stands for arguments vyxplay will not accept, 1 for a run that failed. The test
    // never creates m.vyx, so a 2 with the option's message, not a 1 with "cannot open", shows
    // that the arguments are judged before the movie is opened. The last case fails because
    // moviePath is a plain file, below which no folder can be made.
    const struct {
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"--help", 0, "Usage: vyxplay [options] MOVIE [name[=value]...]"},
        {"", 2, "vyxplay: no movie given\nTry 'vyxplay --help'."},
        {"--size 1x0 m.vyx", 2, "--size needs WxH"},
        {"--click 5 m.vyx", 2, "--click needs --headless"},
        {"--headless --midi-driver none m.vyx", 2, "--midi-driver is for windows"},
        {"--midi-port 14 m.vyx", 2, "--midi-port needs CLIENT:PORT"},
        {"--midi-port 14:0 --midi-driver alsa m.vyx", 2, "--midi-port plays on the ALSA"},
        {"--midi-driver alsa --midi-file a.wav m.vyx", 2, "--midi-file writes with the driver"},
        {"--headless '" + (dir / "none.vyx").string() + "'", 1, "vyxplay: cannot open"},
        {"--headless --plugin /nonexistent/np.so " + moviePath, 1, "cannot load the plug-in"},
        {"--headless --plugin " + test::binDir() + "/libvyxplatform.so " + moviePath, 1,
         "is not a plug-in"},
        {"--headless " + moviePath + " refuse=new", 1,
         "the plug-in refused the instance (error 1)"},
        {"--headless --record '" + moviePath + "/sub' " + moviePath, 1, "cannot create"},
    };
    // EXPECT lets the loop go on after a failed case, and the streamed arguments tell which case
    // it was.
    for (const auto& c : cases) {
        const RunResult r = play(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
    }
}

// Without a display a window cannot open: vyxplay says so and exits 2, also where SDL would fall
// back to its offscreen or dummy driver, unless SDL_VIDEODRIVER asks for that driver by name. A
// stream that is not a movie ends the run with 1 once the plug-in has said so.
TEST_F(VyxplayTest, NoDisplayAndNotAMovie) {
    const std::string page = (dir / "page.html").string();
    test::writeBytes(page, std::vector<uint8_t>(300, '<'));
    const std::string none = "'" + (dir / "none.vyx").string() + "'";
    // SDL_VIDEODRIVER is removed too, or a value inherited from the environment would pick a
    // driver by name and change the outcome.
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ";
    const std::string offscreen = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen ";
    const std::string vyxplay = test::binDir() + "/vyxplay ";
    // The missing movie appears twice to pin the order of the checks: without a display the run
    // ends with 2 before the file matters, and with the offscreen driver it gets as far as opening
    // the file and ends with 1. These commands use run(), not play(), so no --plugin is given and
    // vyxplay finds the plug-in itself.
    const struct {
        std::string command;
        int status;
        const char* message;
    } cases[] = {
        {noDisplay + vyxplay + moviePath, 2, "cannot open a window: no display"},
        {noDisplay + vyxplay + none, 2, "Usage: vyxplay"},
        {"env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy " + vyxplay + "--quit-after 200 " +
             moviePath,
         0, ""},
        {offscreen + vyxplay + none, 1, "vyxplay: cannot open"},
        {offscreen + vyxplay + "'" + page + "'", 1, "not a movie the plug-in plays"},
        {vyxplay + "--headless '" + page + "'", 1, "Not a VYX movie"},
        {vyxplay + "--headless '" + page + "'", 1, "page.html: not a movie the plug-in plays"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.output;
        // An empty message is found at position 0 in any output, so the dummy driver's case is
        // judged by its status alone.
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.command << "\n" << r.output;
    }
}

// Uses run() because play() would name the fixture plug-in and bypass the search.
TEST_F(VyxplayTest, DefaultPluginIsBesideTheProgram) {
    // The build's folder holds npvyxrun.so: it shows its start picture first.
    const RunResult r = run(test::binDir() + "/vyxplay --headless --until 0 --record " +
                            (dir / "r").string() + " " + moviePath);
    EXPECT_EQ(r.status, 0) << r.output;
    const auto paints = test::readLines(dir / "r" / "paints.tsv");
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(paints[0], "0\t64\t64\t192\t128\t0");
    // A copy of the program elsewhere looks beside itself, and finds nothing there.
    const RunResult noPlugin = run("cp " + test::binDir() + "/vyxplay " + dir.string() + "/ && " +
                                   dir.string() + "/vyxplay --headless " + moviePath);
    EXPECT_EQ(noPlugin.status, 1) << noPlugin.output;
    // A failed cp would also end with a non-zero status, commonly 1. The plug-in's path in the
    // output shows that the copied program ran and looked in its own folder.
    EXPECT_NE(noPlugin.output.find(dir.string() + "/npvyxrun.so"), std::string::npos)
        << noPlugin.output;
}

class VyxplayWindowTest : public VyxplayTest {
protected:
    // The skip returns before the movie is written, and googletest then leaves out the test body.
    // Only DISPLAY counts here: a session with nothing but WAYLAND_DISPLAY is skipped as well.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
        VyxplayTest::SetUp();
    }
    // The run delivered the whole movie, then left as a browser does.
    void expectPlayedAndLeft(const std::string& url) {
        const auto lines = calls();
        // Must be an ASSERT, since the end of the log is indexed backwards below.
        ASSERT_GE(lines.size(), 3u);
        // The checks in the loop run only for lines that match. Without this flag a log with no
        // stream at all would pass.
        bool streamed = false;
        for (const auto& line : lines) {
            if (startsWith(line, "NPP_NewStream")) {
                EXPECT_EQ(test::field(line, "url"), url);
            }
            if (!startsWith(line, "NPP_DestroyStream")) continue;
            streamed = true;
            EXPECT_EQ(test::field(line, "reason"), "0") << line;
            EXPECT_EQ(test::field(line, "bytes"), std::to_string(movie.size())) << line;
            EXPECT_EQ(test::field(line, "hash"), test::fixtureHash(movie)) << line;
        }
        EXPECT_TRUE(streamed);
        // The space after the name matters: without it an NPP_DestroyStream line would match too.
        EXPECT_TRUE(startsWith(lines[lines.size() - 2], "NPP_Destroy ")) << lines.back();
        EXPECT_EQ(lines.back(), "NP_Shutdown");
    }
};

TEST_F(VyxplayWindowTest, PlaysFromAFileStandardInputAndAUrl) {
    // Declared outside the loop so that it is still serving when the URL case runs.
    test::TinyHttpServer server(movie);
    const struct {
        std::string arguments, url;
    } cases[] = {
        {moviePath, moviePath},
        {"- < " + moviePath, "-"},
        {server.url(), server.url()},
        {"--rate 100000 --size 100x80 " + moviePath, moviePath},
    };
    for (const auto& c : cases) {
        // Leaves calls() with the lines of this case alone. Removing a file that is not there, as
        // in the first round, is no error.
        std::filesystem::remove(dir / "fixture.log");
        // In the standard input case the shell takes only the path after "<" as the redirection,
        // so frames=2 and period=50 still arrive as arguments.
        const RunResult r = play("--quit-after 700 " + c.arguments + " frames=2 period=50");
        EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find("vyxplay: frame 1"), std::string::npos) << r.output;
        SCOPED_TRACE(c.arguments);
        expectPlayedAndLeft(c.url);
    }
    // The log now holds the last case, the one with --size 100x80, so a case added after it would
    // break this check.
    const auto sizes = calls();
    EXPECT_TRUE(startsWith(sizes[4], "NPP_SetWindow width=100 height=80 ")) << sizes[4];
}

TEST_F(VyxplayWindowTest, WindowSizeComesFromTheHeader) {
    const RunResult r = play("--quit-after 100 " + moviePath + " nothread");
    EXPECT_EQ(r.status, 0) << r.output;
    const auto lines = calls();
    ASSERT_GE(lines.size(), 5u);
    // The movie is made with 96 and 64, and the window is twice that: 2 × 96 = 192 by 2 × 64 =
    // 128.
    EXPECT_TRUE(startsWith(lines[4], "NPP_SetWindow width=192 height=128 window=yes")) << lines[4];
}

TEST_F(VyxplayWindowTest, UnreachableUrlIsAnError) {
    test::TinyHttpServer server(movie);
    // The server is running but has to answer this path with 404; the status must be 1 even though
    // --quit-after would end the run soon.
    const RunResult r = play("--quit-after 100 " + server.url("/missing.vyx"));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("404"), std::string::npos) << r.output;
}

TEST_F(VyxplayWindowTest, TerminationLeavesThePageAndExits130) {
    // The shell starts vyxplay in the background, signals it after half a second and ends with
    // `wait`, whose status becomes that of the whole command. The 130 is therefore vyxplay's own
    // exit code: a process killed by an unhandled SIGTERM would show as 128 + 15 = 143.
    const RunResult r = play(moviePath +
                             " frames=1000 period=10 & pid=$!; sleep 0.5; kill -TERM "
                             "$pid; wait $pid");
    EXPECT_EQ(r.status, 130) << r.output;
    const auto lines = calls();
    ASSERT_GE(lines.size(), 3u);
    // The player thread was stopped in NPP_Destroy, and the library shut down after it.
    EXPECT_TRUE(startsWith(lines[lines.size() - 3], "NPP_Destroy ")) << lines[lines.size() - 3];
    // This line stands between NPP_Destroy and NP_Shutdown because the thread is still playing
    // when the signal comes. In expectPlayedAndLeft the two calls are neighbours.
    EXPECT_TRUE(startsWith(lines[lines.size() - 2], "thread ends ")) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "NP_Shutdown");
}

TEST_F(VyxplayWindowTest, PlaysSoundThroughSdlAudioOrGoesOnWithout) {
    // The synthetic movie with one second of 8-bit delta sound before its first chunk.
    std::vector<uint8_t> withSound = samples::syntheticMovie(64, 32, 3);
    MovieHeader header;
    ASSERT_EQ(readMovieHeader(withSound.data(), withSound.size(), header), HeaderStatus::Ok);
    std::vector<uint8_t> sound = {0, 0, 1, 0};
    // resize() keeps the four leading bytes and fills the rest with 3, giving 22,050 codes, one
    // second at 22,050 a second.
    sound.resize(4 + 22050, 3);
    std::vector<uint8_t> chunk;
    test::appendChunk(chunk, 0x02, sound);
    // header.size is an offset, so it stays valid however the vector grows, and it marks the place
    // where the first chunk began.
    withSound.insert(withSound.begin() + ptrdiff_t(header.size), chunk.begin(), chunk.end());
    const std::string path = (dir / "sound.vyx").string();
    test::writeBytes(path, withSound);

    const struct {
        const char* driver;
        bool opens;
    } cases[] = {{"dummy", true}, {"no-such-driver", false}};
    for (const auto& c : cases) {
        // nomidi keeps the music output out of the run, since its failure shows the same text. The
        // 1,500 ms leave time for the second of sound.
        const RunResult r = run(std::string("SDL_AUDIODRIVER=") + c.driver + " " + test::binDir() +
                                "/vyxplay --quit-after 1500 " + path + " fps=10 nomidi");
        EXPECT_EQ(r.status, 0) << c.driver << "\n" << r.output;
        // Compares two truth values, so one line checks both directions: the text must be absent
        // when the driver opens and present when it does not.
        EXPECT_EQ(r.output.find("Unable to open Windows Sound System!") == std::string::npos,
                  c.opens)
            << c.driver << "\n"
            << r.output;
    }
}

// The music plays on the synthesiser, here through its file driver: a note is heard in the file.
// When the synthesiser's driver cannot be opened, the status text says so and the movie plays on.
TEST_F(VyxplayWindowTest, PlaysMusicOnTheSynthesiserOrGoesOnWithout) {
    std::vector<uint8_t> withMusic = samples::syntheticMovie(64, 32, 3);
    MovieHeader header;
    ASSERT_EQ(readMovieHeader(withMusic.data(), withMusic.size(), header), HeaderStatus::Ok);
    // A track: a note on at once, off after 750 units (0.5 s), the end of the track.
    const std::vector<uint8_t> track = {'M',  'T',  'r',  'k',  0,    0,    0,
                                        14,   0,    0x90, 0x3C, 0x64, 0x85, 0x6E,
                                        0x80, 0x3C, 0x40, 0,    0xFF, 0x2F, 0};
    std::vector<uint8_t> chunk;
    // The note's length is the two-byte delta time 0x85 0x6E: the low seven bits of each give 5 ×
    // 128 + 110 = 750 units.
    test::appendChunk(chunk, 0x07, track);
    withMusic.insert(withMusic.begin() + ptrdiff_t(header.size), chunk.begin(), chunk.end());
    const std::string path = (dir / "music.vyx").string();
    test::writeBytes(path, withMusic);
    const std::string wav = (dir / "music.wav").string();

    // nosound leaves the synthesiser as the only output that could print the text checked below.
    // The run lasts 1,500 ms, well past the end of the 0.5 s note.
    const RunResult played = run(test::binDir() + "/vyxplay --quit-after 1500 --midi-file '" + wav +
                                 "' " + path + " fps=10 nosound");
    EXPECT_EQ(played.status, 0) << played.output;
    EXPECT_EQ(played.output.find("Unable to open Windows Sound System!"), std::string::npos)
        << played.output;
    const std::vector<uint8_t> bytes = test::readBytes(wav);
    ASSERT_GT(bytes.size(), 44u);
    int loudest = 0;
    // Skips the 44-byte WAV header and joins each low and high byte into a signed sample: FF FF
    // becomes 65,535, then -1 as int16_t, then 1. Widening to int before abs() keeps -32,768 from
    // overflowing, and `i + 1` stops before an odd last byte.
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        loudest = std::max(loudest, std::abs(int(int16_t(bytes[i] | bytes[i + 1] << 8))));
    // A threshold well above zero, so that a file of near silence does not pass for a note.
    EXPECT_GT(loudest, 300) << "the note is not in " << wav;

    const RunResult silent =
        run(test::binDir() + "/vyxplay --quit-after 1000 --midi-driver no-such-driver " + path +
            " fps=10 nosound");
    EXPECT_EQ(silent.status, 0) << silent.output;
    // Both are needed: the text shows that the failure was reported, the status 0 that it did not
    // end the run.
    EXPECT_NE(silent.output.find("Unable to open Windows Sound System!"), std::string::npos)
        << silent.output;
}

}  // namespace
}  // namespace vyx
