// The host library in this process, with the fixture plug-in: loading, the call order and the
// parameters a browser passes, and the stream's delivery rules.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>

#include "host/instance.h"
#include "host/plugin_module.h"
#include "host/recording.h"
#include "host/stream_feeder.h"
#include "host/stream_source.h"
#include "platform/window/headless.h"
#include "tests/host/host_support.h"
#include "tests/test_support.h"

namespace vyx::host {
namespace {

using test::field;
using test::startsWith;

// The seed is fixed and the standard defines the output of `mt19937`, so a given size and seed
// yield the same bytes on each run and a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t size, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = uint8_t(rng());
    return bytes;
}

// Gives each test a log of its own in the temporary directory. The fixture plug-in runs in this
// process and learns the log's path from an environment variable; the tests then read the log back
// through `calls` to see which entry points were called, in what order and with what values.
class HostLibraryTest : public test::TempDirTest {
protected:
    // The base goes first because the log's path is built from its `dir`. The variable has to be
    // set before a plug-in is loaded, since loading already writes log lines.
    void SetUp() override {
        TempDirTest::SetUp();
        log = dir / "fixture.log";
        setenv("VYX_FIXTURE_LOG", log.c_str(), 1);
    }
    // Also clears the refusal switch, in case a test stopped between setting and unsetting it;
    // otherwise the next test's plug-in would refuse to start.
    void TearDown() override {
        unsetenv("VYX_FIXTURE_LOG");
        unsetenv("VYX_FIXTURE_REFUSE_INIT");
        TempDirTest::TearDown();
    }
    // Uses EXPECT because the ASSERT macros return without a value and do not compile here. A
    // failed load therefore returns null, and callers have to check the module themselves.
    std::unique_ptr<PluginModule> load() {
        std::string error;
        auto module = PluginModule::load(test::fixturePlugin(), error);
        EXPECT_TRUE(module) << error;
        return module;
    }
    // Reads the file anew on each call, so the result is a snapshot of the log up to now.
    std::vector<std::string> calls() const { return test::readLines(log); }
    // The log lines that start with `prefix`.
    std::vector<std::string> calls(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : calls())
            if (startsWith(line, prefix)) found.push_back(line);
        return found;
    }
    // Writes to one fixed path, so a second call in the same test replaces the first movie.
    std::string movie(const std::vector<uint8_t>& bytes) {
        const auto path = dir / "stream.bin";
        test::writeBytes(path, bytes);
        return path.string();
    }

    std::filesystem::path log;
};

TEST_F(HostLibraryTest, LoadFailuresAreReportedAndLeaveNothingLoaded) {
    const struct {
        std::string path;
        bool refuseInit;
        const char* expected;
    } cases[] = {
        {"/nonexistent/npnothing.so", false, "cannot load the plug-in"},
        {test::binDir() + "/libvyxplatform.so", false, "is not a plug-in"},
        {test::fixturePlugin(), true, "refused NP_Initialize (error 1)"},
    };
    for (const auto& c : cases) {
        // The switch is on for this one load only, so the other rows and later tests see a plug-in
        // that starts normally.
        if (c.refuseInit) setenv("VYX_FIXTURE_REFUSE_INIT", "1", 1);
        std::string error;
        EXPECT_FALSE(PluginModule::load(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        unsetenv("VYX_FIXTURE_REFUSE_INIT");
    }
    // The refused start was not followed by NP_Shutdown.
    EXPECT_TRUE(calls("NP_Shutdown").empty());
}

TEST_F(HostLibraryTest, ModuleStartsAndEndsAsABrowserDoes) {
    auto module = load();
    ASSERT_TRUE(module);
    EXPECT_TRUE(module->handles("application/x-vyx"));
    EXPECT_FALSE(module->handles("video/mp4"));
    EXPECT_EQ(module->functions().version, 9);
    EXPECT_EQ(module->shutdown(), NPERR_NO_ERROR);
    // The second call reports success but must not reach the plug-in: the expected log holds a
    // single NP_Shutdown, and the line count below would expose another.
    EXPECT_EQ(module->shutdown(), NPERR_NO_ERROR);  // once only
    // These are prefixes. The NP_Initialize entry stops at `time=` because the value after it
    // differs from run to run, while the table sizes come from the same headers the host is built
    // with.
    const std::vector<std::string> expected = {
        "NP_GetMIMEDescription",
        "NP_GetEntryPoints size=" + std::to_string(sizeof(NPPluginFuncs)),
        "NP_Initialize version=9 size=" + std::to_string(sizeof(NPNetscapeFuncs)) +
            " getvalue=1 time=",
        "NP_Shutdown",
    };
    const auto lines = calls();
    // Has to be an ASSERT, as the loop indexes both lists with one counter.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(startsWith(lines[i], expected[i])) << i;
}

TEST_F(HostLibraryTest, HostFunctionTableAnswersAsDocumented) {
    const NPNetscapeFuncs& table = hostFunctions();
    EXPECT_EQ(table.version, 0x0009);
    EXPECT_EQ(table.size, sizeof(NPNetscapeFuncs));
    EXPECT_STREQ(table.uagent(nullptr), "vyxplay/1.0");
    void* memory = table.memalloc(100);
    ASSERT_NE(memory, nullptr);
    table.memfree(memory);
    void* value = nullptr;
    // From here on the calls carry no instance. Those that return a result must report failure, a
    // negative count in the case of `write`; `status` returns nothing, so the check is that it
    // comes back at all.
    EXPECT_NE(table.getvalue(nullptr, NPNVxDisplay, &value), NPERR_NO_ERROR);
    EXPECT_NE(table.setvalue(nullptr, NPPVpluginWindowBool, nullptr), NPERR_NO_ERROR);
    EXPECT_NE(table.geturl(nullptr, "http://x/", nullptr), NPERR_NO_ERROR);
    EXPECT_LT(table.write(nullptr, nullptr, 1, nullptr), 0);
    table.status(nullptr, "no instance: ignored");
}

TEST_F(HostLibraryTest, InstanceGetsParametersInOrderWindowAndStatus) {
    auto module = load();
    ASSERT_TRUE(module);
    // Declared outside the block because the status callback holds a reference to it and the
    // instance may call back until it is destroyed.
    std::vector<std::string> texts;
    {
        Instance instance(*module, [&](const char* text) { texts.push_back(text); });
        // `fps` and `FPS` differ only in case and both must arrive, in this order. The last value
        // contains an `=` and is passed on whole.
        ASSERT_EQ(
            instance.create({{"fps", "12"}, {"repeat", ""}, {"nothread", ""}, {"FPS", "x=y"}}),
            NPERR_NO_ERROR);
        platform::HeadlessWindowOptions options;
        options.width = 192;
        options.height = 128;
        const platform::Window window = platform::createHeadlessWindow(options);
        EXPECT_EQ(instance.setWindow(window), NPERR_NO_ERROR);
        // The window still has the size given to `setWindow`, so nothing is sent. The expected log
        // confirms it: one NPP_SetWindow for 192 x 128 and one for 300 x 200.
        EXPECT_FALSE(instance.followWindowSize());
        platform::injectResize(window, 300, 200);
        // Messages are pumped after each injected event, before its effect is checked.
        platform::pumpMessages();
        EXPECT_TRUE(instance.followWindowSize());
        EXPECT_EQ(instance.windowSize(), (platform::WindowExtent{300, 200}));
        platform::injectClick(window, 5, 6);
        platform::pumpMessages();
        // The instance goes before the window it draws in. Its destructor runs at the end of the
        // block and must not send a second NPP_Destroy, which the expected log would show.
        instance.destroy();
        platform::destroyWindow(window);
    }
    module->shutdown();
    EXPECT_EQ(texts,
              (std::vector<std::string>{"fixture: 4 parameters, agent vyxplay/1.0", "click 5,6"}));
    std::vector<std::string> lines;
    // Keeps the instance calls, clicks and the shutdown, and cuts each line at ` time=` since
    // times vary. A line without a time stays whole, because `substr` accepts `npos` as a length.
    for (const auto& line : calls())
        if (startsWith(line, "NPP_") || startsWith(line, "click") || startsWith(line, "NP_Shut"))
            lines.push_back(line.substr(0, line.find(" time=")));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "NPP_New type=application/x-VYX mode=1 argc=4\tfps=12\trepeat=\tnothread="
                         "\tFPS=x=y",
                         "NPP_SetWindow width=192 height=128 window=yes",
                         "NPP_SetWindow width=300 height=200 window=yes",
                         "click x=5 y=6",
                         "NPP_Destroy",
                         "NP_Shutdown",
                     }));
}

TEST_F(HostLibraryTest, RefusedInstanceIsNotDestroyed) {
    auto module = load();
    ASSERT_TRUE(module);
    {
        // The block makes the destructor run before the log is read. An instance whose NPP_New
        // failed does not exist for the plug-in, so no NPP_Destroy may follow.
        Instance instance(*module, nullptr);
        EXPECT_EQ(instance.create({{"refuse", "new"}}), NPERR_GENERIC_ERROR);
        EXPECT_FALSE(instance.created());
    }
    EXPECT_TRUE(calls("NPP_Destroy").empty());
}

// What the feeder offered and the fixture took: every block after its own WriteReady and never
// larger, offsets without gaps, partial writes offered again, the end with the stream's hash.
void expectWholeStream(const std::vector<std::string>& lines, const std::vector<uint8_t>& bytes,
                       int32_t ready) {
    // The offset the next write must start at, which is also the number of bytes taken so far.
    uint64_t next = 0;
    bool readyBefore = false;
    for (const auto& line : lines) {
        if (startsWith(line, "NPP_WriteReady")) readyBefore = true;
        // The trailing space matters: without it NPP_WriteReady lines would match as well.
        if (!startsWith(line, "NPP_Write ")) continue;
        EXPECT_TRUE(readyBefore) << line;
        // One WriteReady covers one write, so the next write needs a fresh one.
        readyBefore = false;
        EXPECT_EQ(line.find("OVER"), std::string::npos) << line;
        EXPECT_EQ(std::stoull(field(line, "offset")), next) << line;
        EXPECT_LE(std::stoi(field(line, "len")), ready) << line;
        // Adds the count after the arrow, which is what the fixture took, not the `len` it was
        // offered. If 1000 bytes are offered at offset 0 and 300 are taken, the next write must
        // start at 300.
        next += std::stoull(line.substr(line.find("-> ") + 3));
    }
    EXPECT_EQ(next, bytes.size());
    const auto end = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return startsWith(line, "NPP_DestroyStream");
    });
    // Has to be an ASSERT because the lines below dereference `end`.
    ASSERT_NE(end, lines.end());
    EXPECT_EQ(field(*end, "reason"), "0");
    EXPECT_EQ(field(*end, "bytes"), std::to_string(bytes.size()));
    // Offsets and counts alone would not notice wrong content; the hash does.
    EXPECT_EQ(field(*end, "hash"), test::fixtureHash(bytes));
}

TEST_F(HostLibraryTest, StreamIsOfferedWithinWriteReadyAndPartialWritesAreOfferedAgain) {
    const auto bytes = randomBytes(5000);
    // The first row's limit exceeds the 5000 bytes of the stream. A limit of 1000 needs at least
    // five writes, and a limit of 7 at least 715.
    const struct { int32_t ready, take; } cases[] = {{65536, 0}, {1000, 0}, {1000, 300}, {7, 3}};
    for (const auto& c : cases) {
        // Removed before `load`, which already logs. Lines left from the previous row would break
        // the checks for a single NPP_NewStream and for offsets that start at 0.
        std::filesystem::remove(log);
        auto module = load();
        ASSERT_TRUE(module);
        std::string error;
        auto source = StreamSource::open(movie(bytes), error);
        ASSERT_TRUE(source) << error;
        {
            Instance instance(*module, nullptr);
            ASSERT_EQ(instance.create(
                          {{"ready", std::to_string(c.ready)}, {"take", std::to_string(c.take)}}),
                      NPERR_NO_ERROR);
            // A rate of 0 means no limit, so the single `deliver` at time 0 below has to bring the
            // whole stream to its end.
            StreamFeeder feeder(instance, *source, 0);
            ASSERT_EQ(feeder.open(), NPERR_NO_ERROR);
            feeder.deliver(0, true);
            EXPECT_TRUE(feeder.finished());
            EXPECT_EQ(feeder.endReason(), NPRES_DONE);
            EXPECT_EQ(feeder.delivered(), bytes.size());
        }
        module->shutdown();
        SCOPED_TRACE("ready " + std::to_string(c.ready) + " take " + std::to_string(c.take));
        const auto newStream = calls("NPP_NewStream");
        ASSERT_EQ(newStream.size(), 1u);
        EXPECT_EQ(field(newStream[0], "end"), "5000");
        EXPECT_EQ(field(newStream[0], "stype"), std::to_string(NP_NORMAL));
        expectWholeStream(calls(), bytes, c.ready);
    }
}

TEST_F(HostLibraryTest, RateHoldsDeliveryBack) {
    const auto bytes = randomBytes(2500);
    auto module = load();
    ASSERT_TRUE(module);
    std::string error;
    auto source = StreamSource::open(movie(bytes), error);
    ASSERT_TRUE(source);
    Instance instance(*module, nullptr);
    ASSERT_EQ(instance.create({}), NPERR_NO_ERROR);
    // At 1000 bytes per second one byte falls due each millisecond. Time is whatever the test
    // passes to `deliver`, so nothing here sleeps.
    StreamFeeder feeder(instance, *source, 1000);
    ASSERT_EQ(feeder.open(), NPERR_NO_ERROR);
    // Totals add up over the steps, since one feeder serves them all. At 1500 ms, 1500 bytes are
    // out and the next is due at 1501. At 5000 ms the rate would allow 5000 bytes, but the stream
    // has 2500, so delivery stops there and no next time is given.
    const struct {
        uint64_t elapsed, delivered;
        std::optional<uint64_t> moreAt;
    } steps[] = {
        {0, 0, 1},          {1, 1, 2},          {999, 999, 1000},          {1000, 1000, 1001},
        {1500, 1500, 1501}, {2499, 2499, 2500}, {5000, 2500, std::nullopt}};
    for (const auto& s : steps) {
        feeder.deliver(s.elapsed, true);
        EXPECT_EQ(feeder.delivered(), s.delivered) << s.elapsed;
        EXPECT_EQ(feeder.rateAllowsMoreAt(), s.moreAt) << s.elapsed;
    }
    EXPECT_TRUE(feeder.finished());
}

TEST_F(HostLibraryTest, StreamThatThePluginRefusesEnds) {
    const auto bytes = randomBytes(100);
    const struct {
        std::vector<EmbedParameter> parameters;
        bool opens;
        uint64_t delivered;
        const char* error;
    } cases[] = {
        {{{"refuse", "stream"}}, false, 0, "refused the stream"},
        {{{"refuse", "write"}}, true, 0, "NPP_Write returned -1"},
        {{{"ready", "0"}}, true, 0, ""},  // not ready: waits, nothing ends
    };
    for (const auto& c : cases) {
        auto module = load();
        ASSERT_TRUE(module);
        std::string error;
        auto source = StreamSource::open(movie(bytes), error);
        Instance instance(*module, nullptr);
        ASSERT_EQ(instance.create(c.parameters), NPERR_NO_ERROR);
        StreamFeeder feeder(instance, *source, 0);
        EXPECT_EQ(feeder.open() == NPERR_NO_ERROR, c.opens);
        // Called even when `open` was refused; the feeder must then deliver nothing.
        feeder.deliver(0, true);
        EXPECT_EQ(feeder.delivered(), c.delivered);
        // A row without an error text expects the stream to be still open: a plug-in that is not
        // ready is waited for, not treated as failed.
        EXPECT_EQ(feeder.finished(), *c.error != 0);
        EXPECT_NE(feeder.error().find(c.error), std::string::npos) << feeder.error();
        // The end reason is checked only for a stream that was opened and then failed.
        if (c.opens && *c.error) {
            EXPECT_EQ(feeder.endReason(), NPRES_NETWORK_ERR);
        }
    }
}

TEST_F(HostLibraryTest, SourcesReadFilesAndUrls) {
    const auto bytes = randomBytes(30000, 3);
    // Sends its body in pieces of 1000 bytes with pauses, so a source reading from it has to cope
    // with data that arrives gradually. Declared before the sources so that it outlives them.
    test::TinyHttpServer server(bytes);
    std::string error;
    EXPECT_FALSE(StreamSource::open((dir / "missing.vyx").string(), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(StreamSource::open(dir.string(), error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;

    for (const std::string& location : {movie(bytes), server.url()}) {
        auto source = StreamSource::open(location, error);
        ASSERT_TRUE(source) << error;
        uint8_t first[4];
        ASSERT_TRUE(source->waitFor(4, 10000));
        // Peeking must not consume: the loop below still has to collect these four bytes for `all`
        // to equal the whole movie.
        ASSERT_EQ(source->peek(first, 4), 4u);
        EXPECT_TRUE(std::equal(first, first + 4, bytes.begin()));
        std::vector<uint8_t> all;
        // Both conditions are needed. A source can have ended while bytes still wait in its
        // buffer, and stopping then would lose the tail.
        while (!(source->ended() && source->buffered() == 0)) {
            source->waitFor(1, 10000);
            // Appends up to 777 bytes, a size that does not line up with the server's 1000-byte
            // pieces.
            source->take(all, 777);
        }
        EXPECT_EQ(all, bytes) << location;
        EXPECT_EQ(source->error(), "") << location;
        EXPECT_EQ(source->length(), bytes.size()) << location;
    }
    auto missing = StreamSource::open(server.url("/missing.vyx"), error);
    // Unlike a missing file, a missing URL opens successfully. The 404 shows up afterwards, as a
    // source that has ended with an error text.
    ASSERT_TRUE(missing);
    missing->waitFor(1, 10000);
    EXPECT_TRUE(missing->ended());
    EXPECT_NE(missing->error().find("404"), std::string::npos) << missing->error();
}

// Tab, newline, carriage return and backslash each become a two-character sequence. Doubling the
// backslash keeps the result unambiguous: a real tab gives `\t`, while a backslash followed by a
// `t` gives `\\t`.
TEST(RecordingTest, StatusTextsAreEscaped) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {{"plain", "plain"},
                 {"a\tb", "a\\tb"},
                 {"two\nlines\r", "two\\nlines\\r"},
                 {"back\\slash", "back\\\\slash"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(escapeStatusText(c.text), c.escaped);
}

}  // namespace
}  // namespace vyx::host
