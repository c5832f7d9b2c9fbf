// A tiny browser for the plug-in's tests: a browser function table whose MemAlloc, MemFree and
// Status write down what they get, outputs that record what the plug-in asks of them (and fail
// when told to), instances with headless windows owned by the test thread, and the stream
// delivery of a browser that hands over again what the plug-in did not take.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "platform/npapi/npapi.h"
#include "platform/window.h"
#include "platform/window/headless.h"
#include "plugin/entry_points.h"
#include "plugin/instance.h"
#include "plugin/outputs.h"
#include "tests/plugin/browser_tables.h"
#include "tests/shown_frames.h"

namespace vyx::plugin::test {

using Bytes = std::vector<uint8_t>;

// What the browser and the outputs were asked, in order: "openMidi", "openWave 22050 1 16",
// "closeWave", "closeMidi", "pause", "resume", "side T" (a side chunk of tag T handed on by a
// player) or "reset" (tag 0 with no player), "status TEXT".
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int count(const std::string& event) const {
        const auto all = events();
        return int(std::count(all.begin(), all.end(), event));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

inline EventLog& eventLog() {
    static EventLog log;
    return log;
}

inline const std::string STATUS_OUTPUT_ERROR = std::string("status ") + OUTPUT_ERROR_TEXT;
inline const std::string STATUS_NOT_A_MOVIE = std::string("status ") + NOT_A_MOVIE_TEXT;

// The browser's memory: every block it gave out and took back; allocations can fail, or give a
// block the record cannot use (misaligned).
struct BrowserMemory {
    enum class Mode { Normal, Fail, Misaligned };
    Mode mode = Mode::Normal;
    std::vector<void*> given, taken;
    std::set<void*> misaligned;  // blocks given one byte into their allocation
};

inline BrowserMemory& browserMemory() {
    static BrowserMemory memory;
    return memory;
}

inline void* browserMemAlloc(uint32_t size) {
    BrowserMemory& memory = browserMemory();
    if (memory.mode == BrowserMemory::Mode::Fail) return nullptr;
    void* block = std::malloc(size_t(size) + 1);
    if (memory.mode == BrowserMemory::Mode::Misaligned) {
        block = static_cast<char*>(block) + 1;
        memory.misaligned.insert(block);
    }
    memory.given.push_back(block);
    return block;
}

inline void browserMemFree(void* block) {
    BrowserMemory& memory = browserMemory();
    memory.taken.push_back(block);
    if (memory.misaligned.erase(block))
        std::free(static_cast<char*>(block) - 1);
    else
        std::free(block);
}

inline void browserStatus(NPP, const char* text) {
    eventLog().add(std::string("status ") + (text ? text : "(null)"));
}

// The plug-in loaded into the test browser (NP_GetEntryPoints, NP_Initialize), and unloaded
// (NP_Shutdown) at the end. The browser reports version 0.19.
struct TestBrowser {
    TestBrowser() {
        eventLog().clear();
        browserMemory() = {};
        vyx::test::fillBrowserTables(plugin, funcs, browserMemAlloc, browserMemFree, browserStatus);
        EXPECT_EQ(getEntryPoints(&plugin), NPERR_NO_ERROR);
        EXPECT_EQ(initialize(&funcs), NPERR_NO_ERROR);
    }
    ~TestBrowser() { shutdown(); }

    NPPluginFuncs plugin{};
    NPNetscapeFuncs funcs{};
};

// Outputs that write down every call in the event log and fail their opens when told to.
class RecordingOutputs final : public PluginOutputs {
public:
    RecordingOutputs() { setPluginOutputs(this); }
    ~RecordingOutputs() override { setPluginOutputs(nullptr); }

    bool openWaveOutput(const void*, int rate, int channels, int bits) override {
        eventLog().add("openWave " + std::to_string(rate) + " " + std::to_string(channels) + " " +
                       std::to_string(bits));
        return !failWave;
    }
    void closeWaveOutput(const void*) override { eventLog().add("closeWave"); }
    bool openMidiOutput(const void*) override {
        eventLog().add("openMidi");
        return !failMidi;
    }
    void closeMidiOutput(const void*) override { eventLog().add("closeMidi"); }
    void pauseWave(const void*) override { eventLog().add("pause"); }
    void resumeWave(const void*) override { eventLog().add("resume"); }
    void sideChunk(const SideChunkCall& chunk) override {
        eventLog().add(chunk.player ? "side " + std::to_string(chunk.tag) : "reset");
    }

    bool failWave = false;
    bool failMidi = false;
};

// Pumps the test thread's messages until `done` (at most `limit`); whether it came.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        platform::pumpMessages();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        platform::waitMessage(2);
    }
}

// Pumps for a while, whatever comes.
inline void pumpFor(std::chrono::milliseconds time) {
    pumpUntil([] { return false; }, time);
}

using Parameters = std::vector<std::pair<const char*, const char*>>;

// One plug-in instance, created by NPP_New with `parameters`, destroyed (if still there) at the
// end, with headless windows of the test thread to attach it to.
class TestInstance {
public:
    TestInstance(TestBrowser& browser, const Parameters& parameters, uint16_t mode = NP_EMBED)
        : browser_(browser) {
        std::vector<char*> names, values;
        for (const auto& [name, value] : parameters) {
            names.push_back(const_cast<char*>(name));
            values.push_back(const_cast<char*>(value));
        }
        char type[] = "application/x-VYX";
        error = browser.plugin.newp(type, &npp, mode, int16_t(names.size()), names.data(),
                                    values.data(), nullptr);
    }
    ~TestInstance() {
        destroy();
        for (platform::Window window : windows_) platform::destroyWindow(window);
    }

    NPError destroy() { return npp.pdata ? browser_.plugin.destroy(&npp, nullptr) : 0; }
    PluginInstance& record() { return *static_cast<PluginInstance*>(npp.pdata); }

    platform::Window makeWindow(int width = 320, int height = 240,
                                platform::WindowProc proc = nullptr) {
        windows_.push_back(platform::createHeadlessWindow({width, height, proc, nullptr}));
        return windows_.back();
    }
    // NPP_SetWindow with a window structure for `window` (null: a structure without a window).
    NPError setWindow(platform::Window window) {
        auto& structure = *npWindows_.emplace_back(std::make_unique<NPWindow>());
        structure.window = window;
        const platform::WindowExtent size = platform::clientSize(window);
        structure.width = uint32_t(size.width);
        structure.height = uint32_t(size.height);
        structure.type = NPWindowTypeWindow;
        return browser_.plugin.setwindow(&npp, &structure);
    }
    platform::Window attachNewWindow(int width = 320, int height = 240) {
        platform::Window window = makeWindow(width, height);
        EXPECT_EQ(setWindow(window), NPERR_NO_ERROR);
        return window;
    }

    // Hands the stream over the way a browser does: blocks of at most `block` bytes, never more
    // than NPP_WriteReady allows, again what NPP_Write did not take; pumping in between. The
    // stream ends with NPP_DestroyStream when `end` is set.
    void deliver(const Bytes& data, bool end = true, size_t block = 4096) {
        uint16_t type = NP_NORMAL;
        char mime[] = "application/x-VYX";
        ASSERT_EQ(browser_.plugin.newstream(&npp, mime, &stream, 0, &type), NPERR_NO_ERROR);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (size_t at = 0; at < data.size();) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the plug-in takes no data";
            const int32_t ready = browser_.plugin.writeready(&npp, &stream);
            if (ready > 0) {
                const size_t n = std::min({block, data.size() - at, size_t(ready)});
                const int32_t taken = browser_.plugin.write(&npp, &stream, int32_t(at), int32_t(n),
                                                            const_cast<uint8_t*>(&data[at]));
                ASSERT_GE(taken, 0);
                ASSERT_LE(size_t(taken), n);
                at += size_t(taken);
            }
            platform::pumpMessages();
            if (ready <= 0) platform::waitMessage(1);
        }
        if (end) {
            EXPECT_EQ(browser_.plugin.destroystream(&npp, &stream, NPRES_DONE), 0);
        }
    }

    NPError error = NPERR_GENERIC_ERROR;
    NPP_t npp{};
    NPStream stream{};

private:
    TestBrowser& browser_;
    std::vector<platform::Window> windows_;
    std::vector<std::unique_ptr<NPWindow>> npWindows_;
};

// The paints of a window that painted a picture (not the background) of the given size.
inline std::vector<platform::PaintRecord> picturePaints(platform::Window window, int width,
                                                        int height) {
    std::vector<platform::PaintRecord> out;
    for (auto& paint : platform::recordedPaints(window))
        if (!paint.background && paint.pictureWidth == width && paint.pictureHeight == height)
            out.push_back(std::move(paint));
    return out;
}

using vyx::test::hasPlaySymbol;

// A kernel that cannot start threads.
class NoThreadKernel final : public platform::Kernel {
public:
    NoThreadKernel() { platform::setProcessKernel(this); }
    ~NoThreadKernel() override { platform::setProcessKernel(nullptr); }
    uint32_t tickCount() override { return platform::systemClock().tickCount(); }
    void sleep(uint32_t ms) override { platform::systemClock().sleep(ms); }
    std::unique_ptr<platform::KernelThread> startThread(std::function<void()>) override {
        return nullptr;
    }
};

}  // namespace vyx::plugin::test
