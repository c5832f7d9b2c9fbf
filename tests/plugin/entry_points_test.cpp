// The plug-in's entry points and NPP functions as a browser calls them: tables, versions, error
// codes, the instance record's life, the embed parameters, the outputs and printing.
#include "plugin/entry_points.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/plugin/test_browser.h"

namespace vyx::plugin {
namespace {

using test::eventLog;
using test::Parameters;
using test::RecordingOutputs;
using test::STATUS_OUTPUT_ERROR;
using test::TestBrowser;
using test::TestInstance;

// Serves as an address other than null, so that the test can see the event entry being cleared.
int16_t dummyEvent(NPP, void*) { return 0; }

TEST(EntryPoints, GetEntryPointsFillsThePluginTable) {
    EXPECT_EQ(getEntryPoints(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    NPPluginFuncs table{};
    // An arbitrary number that is not the table's real size: the function neither refuses it nor
    // replaces it.
    table.size = 1234;
    table.event = dummyEvent;
    ASSERT_EQ(getEntryPoints(&table), NPERR_NO_ERROR);
    EXPECT_EQ(table.size, 1234);  // as the browser set it
    EXPECT_EQ(table.version, 9);
    EXPECT_EQ(table.newp, &NPP_New);
    EXPECT_EQ(table.destroy, &NPP_Destroy);
    EXPECT_EQ(table.setwindow, &NPP_SetWindow);
    EXPECT_EQ(table.newstream, &NPP_NewStream);
    EXPECT_EQ(table.destroystream, &NPP_DestroyStream);
    EXPECT_EQ(table.asfile, &NPP_StreamAsFile);
    EXPECT_EQ(table.writeready, &NPP_WriteReady);
    EXPECT_EQ(table.write, &NPP_Write);
    EXPECT_EQ(table.print, &NPP_Print);
    EXPECT_EQ(table.event, nullptr);
    EXPECT_EQ(table.urlnotify, nullptr);  // only NP_Initialize sets it
}

TEST(EntryPoints, InitializeChecksTheBrowserVersion) {
    EXPECT_EQ(initialize(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    // Just a recognisable address. It shows when initialize clears the javaClass entry and when it
    // leaves the table alone.
    int javaClass = 0;
    // The high byte is the major version and the low byte the minor one. Major version 1 is
    // refused even with minor version 9 (0x0109). With major version 0 any of the minor versions
    // here is accepted, but URL notification is offered from 9 on, so 0x0008 goes without it and
    // 0x001B, minor version 27, has it.
    const struct {
        uint16_t version;
        NPError error;
        bool urlNotify;
    } cases[] = {
        {0x0100, NPERR_INCOMPATIBLE_VERSION_ERROR, false},
        {0x0109, NPERR_INCOMPATIBLE_VERSION_ERROR, false},
        {0x0000, NPERR_NO_ERROR, false},
        {0x0008, NPERR_NO_ERROR, false},
        {0x0009, NPERR_NO_ERROR, true},
        {0x001B, NPERR_NO_ERROR, true},
    };
    for (const auto& c : cases) {
        NPPluginFuncs plugin{};
        plugin.javaClass = &javaClass;
        // This has to come before initialize, which is given just the browser's table and
        // completes the plug-in table handed over here.
        ASSERT_EQ(getEntryPoints(&plugin), NPERR_NO_ERROR);
        NPNetscapeFuncs browser{};
        browser.size = sizeof(browser);
        browser.version = c.version;
        EXPECT_EQ(initialize(&browser), c.error) << std::hex << c.version;
        EXPECT_EQ(plugin.urlnotify, c.urlNotify ? &NPP_URLNotify : nullptr)
            << std::hex << c.version;
        EXPECT_EQ(plugin.javaClass, c.urlNotify ? nullptr : &javaClass) << std::hex << c.version;
        // Ends each round, including the refused ones, so that the next case does not start with
        // this round's local tables, which are about to go out of scope.
        EXPECT_EQ(shutdown(), NPERR_NO_ERROR);
    }
}

TEST(EntryPoints, ShutdownForgetsTheBrowser) {
    NPP_t npp{};
    {
        // Locals are destroyed in reverse order, so the instance ends before the browser whose
        // memory it uses. The call after the block then meets the state that the browser left
        // behind.
        TestBrowser browser;
        TestInstance instance(browser, {});
        EXPECT_EQ(instance.error, NPERR_NO_ERROR);
    }
    // Without a browser table there is no memory for a record.
    EXPECT_EQ(NPP_New(nullptr, &npp, NP_EMBED, 0, nullptr, nullptr, nullptr),
              NPERR_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(npp.pdata, nullptr);
}

TEST(EntryPoints, RegistrationData) {
    EXPECT_STREQ(mimeDescription(), "application/x-VYX:vyx:VYX Movies (*.VYX)");
    const char* text = nullptr;
    EXPECT_EQ(getPluginValue(nullptr, NPPVpluginNameString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "VYX Multimedia Player");
    // Cleared so that the second query cannot pass on the answer to the first, as both strings are
    // the same.
    text = nullptr;
    EXPECT_EQ(getPluginValue(nullptr, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "VYX Multimedia Player");
    // An unsupported variable and a missing place for the answer are both refused. The test leaves
    // open which error code is used.
    EXPECT_NE(getPluginValue(nullptr, NPPVpluginWindowBool, &text), NPERR_NO_ERROR);
    EXPECT_NE(getPluginValue(nullptr, NPPVpluginNameString, nullptr), NPERR_NO_ERROR);
}

TEST(EntryPoints, NullInstances) {
    TestBrowser browser;
    NPStream stream{};
    NPWindow window{};
    uint16_t type = NP_NORMAL;
    char bytes[4] = {};
    NPP_t empty{};  // an instance without a record
    // The same calls run for a null instance and for one whose pdata is null, since a browser can
    // still hold either after a failed start or a destroy.
    for (NPP npp : {NPP(nullptr), &empty}) {
        const bool none = npp == nullptr;
        EXPECT_EQ(browser.plugin.setwindow(npp, &window), NPERR_INVALID_INSTANCE_ERROR);
        EXPECT_EQ(browser.plugin.newstream(npp, nullptr, &stream, 0, &type),
                  NPERR_INVALID_INSTANCE_ERROR);
        EXPECT_EQ(browser.plugin.destroystream(npp, &stream, NPRES_DONE),
                  NPERR_INVALID_INSTANCE_ERROR);
        EXPECT_EQ(browser.plugin.writeready(npp, &stream), 0);
        // Without a record the data is reported as taken, 77 of 77 bytes, although writeready
        // offers no room. The array holds just 4 bytes, so the length must be answered without
        // reading it.
        EXPECT_EQ(browser.plugin.write(npp, &stream, 0, 77, bytes), 77);
        // The one call that treats the two apart: an instance without a record has nothing to
        // release and counts as destroyed, while a null instance is an error.
        EXPECT_EQ(browser.plugin.destroy(npp, nullptr),
                  none ? NPERR_INVALID_INSTANCE_ERROR : NPERR_NO_ERROR);
        NPPrint print{};
        print.mode = NP_FULL;
        print.print.fullPrint.pluginPrinted = true;
        browser.plugin.print(npp, &print);
        EXPECT_TRUE(print.print.fullPrint.pluginPrinted);
    }
    EXPECT_EQ(browser.plugin.newp(nullptr, nullptr, NP_EMBED, 0, nullptr, nullptr, nullptr),
              NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(type, NP_NORMAL);
    // None of the calls above may have asked the browser for memory.
    EXPECT_TRUE(test::browserMemory().given.empty());
}

TEST(EntryPoints, TheRecordComesFromTheBrowserAndGoesBackToIt) {
    TestBrowser browser;
    auto& memory = test::browserMemory();
    {
        TestInstance instance(browser, {});
        ASSERT_EQ(instance.error, NPERR_NO_ERROR);
        // The record takes a single block from the browser, and pdata points to its beginning.
        ASSERT_EQ(memory.given.size(), 1u);
        EXPECT_EQ(instance.npp.pdata, memory.given[0]);
        EXPECT_EQ(instance.record().npp, &instance.npp);
        EXPECT_EQ(instance.record().mode, NP_EMBED);
        EXPECT_EQ(instance.destroy(), NPERR_NO_ERROR);
        EXPECT_EQ(instance.npp.pdata, nullptr);
        // Compares addresses as well as numbers: the block given is the block returned.
        EXPECT_EQ(memory.taken, memory.given);
    }
    // No memory: error 5, nothing to free.
    memory = {};
    // The mode must be set before the instance is built, because the allocation happens while it
    // is being created.
    memory.mode = test::BrowserMemory::Mode::Fail;
    {
        TestInstance instance(browser, {});
        EXPECT_EQ(instance.error, NPERR_OUT_OF_MEMORY_ERROR);
        EXPECT_EQ(instance.npp.pdata, nullptr);
        EXPECT_TRUE(memory.taken.empty());
    }
    // A block the record cannot live in: error 5, and the block goes back.
    memory = {};
    memory.mode = test::BrowserMemory::Mode::Misaligned;
    {
        TestInstance instance(browser, {});
        EXPECT_EQ(instance.error, NPERR_OUT_OF_MEMORY_ERROR);
        EXPECT_EQ(instance.npp.pdata, nullptr);
        // The block was refused but still belongs to the browser, so it has to be handed back
        // although no record was ever built in it.
        EXPECT_EQ(memory.taken, memory.given);
    }
}

TEST(EntryPoints, EmbedParametersMatchInAnyLetterCase) {
    TestBrowser browser;
    {
        TestInstance defaults(browser, {});
        ASSERT_EQ(defaults.error, NPERR_NO_ERROR);
        const PlayerSettings& s = defaults.record().settings;
        EXPECT_EQ(s.fps, 10);
        EXPECT_EQ(s.snr, 10);
        EXPECT_EQ(s.controlWord, -10);
        EXPECT_EQ(s.lowPassFilter, 1);
        EXPECT_EQ(s.flags, 0u);
        EXPECT_EQ(s.options, 0u);
        EXPECT_EQ(s.aspect, 0.0f);
    }
    // Mixed letter case, switches with and without a value, and an unknown attribute at the end.
    // The order counts for the first two: fps becomes 25, then skipframes negates it to -25.
    TestInstance instance(browser, {{"FPS", "25"},
                                    {"SkipFrames", ""},
                                    {"NoLPF", nullptr},
                                    {"ASPECT", "1.5"},
                                    {"rePEAT", ""},
                                    {"Snr", "0"},
                                    {"NOSTARTPICT", ""},
                                    {"WaitData", "300"},
                                    {"width", "320"}});
    ASSERT_EQ(instance.error, NPERR_NO_ERROR);
    const PlayerSettings& s = instance.record().settings;
    EXPECT_EQ(s.fps, -25);
    EXPECT_EQ(s.lowPassFilter, 0);
    EXPECT_EQ(s.aspect, 1.5f);
    EXPECT_EQ(s.options, OPTION_REPEAT);
    EXPECT_EQ(s.snr, 0);
    EXPECT_EQ(s.flags, FLAG_NO_START_PICTURE);
    // The number and the wait mark share one word, so 300 is still there beneath the mark.
    EXPECT_EQ(s.controlWord, 300 | CONTROL_WAIT_DATA);
}

// A failed output is reported right after its own attempt and does not stop the next one, so a
// failing MIDI output gives openMidi, error, openWave. An output switched off by its parameter is
// neither opened nor reported, even when opening it would fail.
TEST(EntryPoints, OutputsOpenMidiFirstAndEachFailureIsShownOnce) {
    const std::string midi = "openMidi", wave = "openWave 22050 1 16";
    const std::string& error = STATUS_OUTPUT_ERROR;
    const struct {
        bool failMidi, failWave;
        Parameters parameters;
        std::vector<std::string> events;
    } cases[] = {
        {false, false, {}, {midi, wave}},
        {true, false, {}, {midi, error, wave}},
        {false, true, {}, {midi, wave, error}},
        {true, true, {}, {midi, error, wave, error}},
        {true, true, {{"nomidi", ""}}, {wave, error}},
        {true, true, {{"NoSound", ""}}, {midi, error}},
        {true, true, {{"nosound", ""}, {"nomidi", ""}}, {}},
    };
    for (const auto& c : cases) {
        TestBrowser browser;
        RecordingOutputs outputs;
        // Both failures are set before the instance exists, since the outputs are opened during
        // its creation and the log is read directly afterwards.
        outputs.failMidi = c.failMidi;
        outputs.failWave = c.failWave;
        TestInstance instance(browser, c.parameters);
        EXPECT_EQ(instance.error, NPERR_NO_ERROR);  // the instance works without them
        EXPECT_EQ(eventLog().events(), c.events) << c.failMidi << c.failWave;
    }
}

TEST(EntryPoints, DestroyResetsTheSoundThenClosesWaveThenMidi) {
    TestBrowser browser;
    RecordingOutputs outputs;
    // Both outputs are switched off, so the log has no opening entries. Destroy resets and closes
    // them all the same, which means that closing must also work for an output that was never
    // opened.
    TestInstance instance(browser, {{"nosound", ""}, {"nomidi", ""}});
    ASSERT_EQ(instance.error, NPERR_NO_ERROR);
    EXPECT_EQ(instance.destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(eventLog().events(), (std::vector<std::string>{"reset", "closeWave", "closeMidi"}));
}

TEST(EntryPoints, PrintLetsTheBrowserPrintAFullPage) {
    TestBrowser browser;
    TestInstance instance(browser, {}, NP_FULL);
    ASSERT_EQ(instance.error, NPERR_NO_ERROR);
    // The two modes share a union in NPPrint. In full-page mode the plug-in clears pluginPrinted,
    // so the browser prints the page itself. In embedded mode the same byte belongs to the window
    // description and must not be written.
    for (const uint16_t mode : {NP_FULL, NP_EMBED}) {
        NPPrint print{};
        print.mode = mode;
        print.print.fullPrint.pluginPrinted = true;  // in embedded mode, the window's first byte
        print.print.fullPrint.printOne = true;
        browser.plugin.print(&instance.npp, &print);
        EXPECT_EQ(print.print.fullPrint.pluginPrinted, mode == NP_EMBED) << mode;
        // The browser's own printOne setting survives in both modes.
        EXPECT_TRUE(print.print.fullPrint.printOne) << mode;
    }
    browser.plugin.print(&instance.npp, nullptr);  // nothing to print into: nothing happens
}

TEST(EntryPoints, WriteTakesWhatFitsAndNeverWaits) {
    // No window: no player consumes the stream.
    TestBrowser browser;
    TestInstance instance(browser, {});
    ASSERT_EQ(instance.error, NPERR_NO_ERROR);
    // The stream buffer holds at most one byte less than its size.
    const int32_t room = STREAM_BUFFER_SIZE - 1;
    EXPECT_EQ(NPP_WriteReady(&instance.npp, &instance.stream), room);
    // Longer than the room by 1000 bytes, so the second write has to be cut short: it offers room
    // + 700 bytes and room - 300 are taken.
    test::Bytes block(size_t(room) + 1000);
    // The pattern repeats after 256 bytes, because 7 is odd, so data shifted by a smaller distance
    // would not match.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
    EXPECT_EQ(NPP_Write(&instance.npp, &instance.stream, 0, 300, block.data()), 300);
    EXPECT_EQ(NPP_Write(&instance.npp, &instance.stream, 300, int32_t(block.size()) - 300,
                        block.data() + 300),
              room - 300);
    EXPECT_EQ(NPP_WriteReady(&instance.npp, &instance.stream), 0);
    // A full buffer answers 0 at once. That is no error: the browser keeps the bytes and offers
    // them again later.
    EXPECT_EQ(NPP_Write(&instance.npp, &instance.stream, room, 1000, block.data() + room), 0);
    // What was taken is the stream's beginning, in order.
    StreamBuffer& stream = instance.record().parser.stream();
    test::Bytes stored(static_cast<size_t>(room));
    // Reads back the whole capacity in one go, across the join between the first write and the
    // shortened second one.
    ASSERT_TRUE(stream.read(stored.data(), room));
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), block.begin()));
}

// The plug-in library itself: loaded as a host loads it, it shows its five entry points and
// nothing of the plug-in's insides.
TEST(PluginLibrary, ExportsTheEntryPointsThatWork) {
    // RTLD_NOW resolves the symbols at once, so a missing one makes the load fail here and not in
    // a later call. RTLD_LOCAL keeps the library's names apart from the same functions linked into
    // this test.
    void* library = dlopen(VYX_BIN_DIR "/npvyxrun.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The local names hide the namespace's functions of the same name, so the calls below go to
    // the loaded library and not to the code linked into the test.
    auto getEntryPoints =
        reinterpret_cast<NP_GetEntryPointsFunc>(dlsym(library, "NP_GetEntryPoints"));
    auto initialize = reinterpret_cast<NP_InitializeFunc>(dlsym(library, "NP_Initialize"));
    auto shutdown = reinterpret_cast<NP_ShutdownFunc>(dlsym(library, "NP_Shutdown"));
    auto mime =
        reinterpret_cast<NP_GetMIMEDescriptionFunc>(dlsym(library, "NP_GetMIMEDescription"));
    auto getValue = reinterpret_cast<NP_GetValueFunc>(dlsym(library, "NP_GetValue"));
    // Stops the test here, since calling a missing entry point would crash it.
    ASSERT_TRUE(getEntryPoints && initialize && shutdown && mime && getValue);
    EXPECT_STREQ(mime(), MIME_DESCRIPTION);
    const char* name = nullptr;
    EXPECT_EQ(getValue(nullptr, NPPVpluginNameString, &name), NPERR_NO_ERROR);
    EXPECT_STREQ(name, PLUGIN_NAME);
    NPPluginFuncs plugin{};
    EXPECT_EQ(getEntryPoints(&plugin), NPERR_NO_ERROR);
    EXPECT_EQ(plugin.version, 9);
    EXPECT_NE(plugin.newp, nullptr);
    NPNetscapeFuncs host{};
    // A refused version tests initialize without a usable host: the function pointers in this
    // table are all null. Shutdown must succeed after the refusal as well.
    host.version = 0x0100;
    EXPECT_EQ(initialize(&host), NPERR_INCOMPATIBLE_VERSION_ERROR);
    EXPECT_EQ(shutdown(), NPERR_NO_ERROR);
    // Comes last because the strings and function pointers obtained above lie inside the library
    // and may be gone once it is unloaded.
    dlclose(library);
}

}  // namespace
}  // namespace vyx::plugin
