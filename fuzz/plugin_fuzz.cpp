// The plug-in driven through its entry points as a browser drives it, in-process: an instance
// with embed parameters from the input, a headless window, the stream from the input written in
// blocks (NPP_WriteReady / NPP_Write, taking back what was not taken), clicks, resizes and window
// changes on the way, a few rounds of messages, then NPP_Destroy. Every run is short: the
// instance is stopped as soon as the data is written.
//
// Input: byte 0 options (bits 0-1 window size, bit 2 a movie header made here precedes the
// stream, bit 3 the stream is ended with NPP_DestroyStream, bit 4 the window is given before
// the data, bit 5 the window goes away and comes back half-way, bit 6 a click half-way, bit 7 a
// resize half-way); byte 1 seeds the block sizes; with bit 2, bytes 2 and 3 choose the header's
// picture size; then the embed parameters as "name=value" pairs separated by '&', ended by a NUL
// byte; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "movie/container.h"
#include "platform/midi/midi_output.h"
#include "platform/npapi/npapi.h"
#include "platform/wave/wave_output.h"
#include "platform/window.h"
#include "platform/window/headless.h"
#include "plugin/display.h"
#include "plugin/entry_points.h"
#include "tests/plugin/browser_tables.h"

namespace {

using namespace vyx;

void* memAlloc(uint32_t size) { return std::malloc(size); }
void memFree(void* block) { std::free(block); }
void status(NPP, const char* text) {
    // Only the plug-in's own texts reach the status line.
    if (std::strcmp(text, plugin::OUTPUT_ERROR_TEXT) != 0 &&
        std::strcmp(text, plugin::NOT_A_MOVIE_TEXT) != 0)
        __builtin_trap();
}

// A wave output whose blocks are played the moment they are queued, and forgotten: the movie's
// sound is decoded as in a browser, without a device and without waiting.
class InstantWaveOutput final : public platform::WaveOutput {
protected:
    bool openDevice(uint32_t, int, int) override { return true; }
    void queueBlock(platform::WaveBlock& block, bool) override {
        block.done.store(true, std::memory_order_release);
    }
    void resetDevice() override {}
    void closeDevice() override {}
    void pauseDevice() override {}
    void resumeDevice() override {}
};

// A MIDI output that forgets every message: the music's bytes go through the MIDI thread as in
// a browser, without a synthesiser.
class SilentMidiOutput final : public platform::MidiOutput {
protected:
    bool openDevice() override { return true; }
    void shortMessage(uint32_t) override {}
    void longMessage(const uint8_t*, uint32_t) override {}
    void resetDevice() override {}
    void closeDevice() override {}
};

struct Browser {
    NPPluginFuncs plugin{};
    NPNetscapeFuncs funcs{};
    InstantWaveOutput wave;
    SilentMidiOutput music;
    Browser() {
        platform::setProcessWaveOutput(&wave);
        platform::setProcessMidiOutput(&music);
        test::fillBrowserTables(plugin, funcs, memAlloc, memFree, status);
        if (plugin::getEntryPoints(&plugin) != NPERR_NO_ERROR ||
            plugin::initialize(&funcs) != NPERR_NO_ERROR)
            __builtin_trap();
    }
};

struct Parameters {
    std::vector<std::string> names, values;
    std::vector<char*> argn, argv;

    Parameters(const char* text, size_t length) {
        std::string pair;
        for (size_t i = 0; i <= length; ++i) {
            if (i < length && text[i] != '&') {
                pair.push_back(text[i]);
                continue;
            }
            const size_t equals = pair.find('=');
            names.push_back(pair.substr(0, equals));
            values.push_back(equals == std::string::npos ? "" : pair.substr(equals + 1));
            pair.clear();
        }
        if (names.size() > 64) {
            names.resize(64);
            values.resize(64);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            argn.push_back(names[i].data());
            argv.push_back(values[i].data());
        }
    }
};

void pumpRounds(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        platform::waitMessage(1);
        platform::pumpMessages();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Browser browser;
    if (size < 2) return 0;
    const uint8_t options = data[0];
    std::mt19937 random(data[1]);
    size_t at = 2;

    std::vector<uint8_t> stream;
    if (options & 0x04) {
        if (size < 4) return 0;
        const int width = 32 * (1 + data[2] % 4), height = 32 * (1 + data[3] % 4);
        at = 4;
        uint8_t palette[PALETTE_SIZE];
        for (int i = 0; i < PALETTE_SIZE; ++i) palette[i] = uint8_t(i * 37);
        MemoryOutput header;
        if (!writeMovieHeader(header, width, height, 1000, palette)) __builtin_trap();
        stream = header.bytes;
    }
    const auto* text = reinterpret_cast<const char*>(data + at);
    const auto* end = static_cast<const char*>(std::memchr(text, 0, size - at));
    const size_t textLength = end ? size_t(end - text) : size - at;
    Parameters parameters(text, textLength);
    at += textLength + (end ? 1 : 0);
    stream.insert(stream.end(), data + at, data + size);

    NPP_t npp{};
    char type[] = "application/x-VYX";
    if (browser.plugin.newp(type, &npp, NP_EMBED, int16_t(parameters.argn.size()),
                            parameters.argn.data(), parameters.argv.data(),
                            nullptr) != NPERR_NO_ERROR)
        __builtin_trap();

    static constexpr platform::WindowExtent SIZES[] = {{64, 32}, {128, 64}, {32, 32}, {200, 100}};
    const platform::WindowExtent windowSize = SIZES[options & 3];
    platform::Window window = platform::createHeadlessWindow({windowSize.width, windowSize.height});
    NPWindow npWindow{};
    npWindow.window = window;
    npWindow.width = uint32_t(windowSize.width);
    npWindow.height = uint32_t(windowSize.height);
    npWindow.type = NPWindowTypeWindow;
    NPWindow noWindow{};
    if (options & 0x10) browser.plugin.setwindow(&npp, &npWindow);

    NPStream npStream{};
    uint16_t streamType = NP_NORMAL;
    browser.plugin.newstream(&npp, type, &npStream, 0, &streamType);
    bool halfWay = false;
    int idle = 0;
    for (size_t written = 0; written < stream.size() && idle < 8;) {
        if (!halfWay && written >= stream.size() / 2) {
            halfWay = true;
            if (options & 0x20) {
                browser.plugin.setwindow(&npp, &noWindow);
                pumpRounds(1);
                browser.plugin.setwindow(&npp, &npWindow);
            }
            if (options & 0x40) platform::injectClick(window, 1, 1);
            if (options & 0x80) platform::injectResize(window, windowSize.width + 16, 48);
        }
        const int32_t ready = browser.plugin.writeready(&npp, &npStream);
        // Blocks of up to 8 KB, sometimes more than the plug-in said it can take.
        const size_t block = std::min<size_t>(1 + random() % 8192, stream.size() - written);
        const int32_t taken = browser.plugin.write(&npp, &npStream, int32_t(written),
                                                   int32_t(block), &stream[written]);
        if (taken < 0 || size_t(taken) > block ||
            (ready >= int32_t(block) && taken != int32_t(block)))
            __builtin_trap();
        written += size_t(taken);
        idle = taken == 0 ? idle + 1 : 0;
        pumpRounds(taken == 0 ? 1 : 0);
        platform::pumpMessages();
    }
    if (options & 0x08) browser.plugin.destroystream(&npp, &npStream, NPRES_DONE);
    pumpRounds(3);

    if (browser.plugin.destroy(&npp, nullptr) != NPERR_NO_ERROR || npp.pdata) __builtin_trap();
    if (platform::windowProc(window) == plugin::pluginWindowProc) __builtin_trap();
    platform::destroyWindow(window);
    return 0;
}
