// A small plug-in for the host's tests. It writes every call it gets, with its parameters, to the
// log file named by the environment variable VYX_FIXTURE_LOG (one line per call), and behaves as
// its embed parameters say:
//   ready=N     NPP_WriteReady answers N (default 65536)
//   take=N      NPP_Write takes at most N bytes of each block (default: all)
//   frames=N    the thread paints N pictures (default 3), one every period=MS (default 100), each
//               after a status text "frame K", then ends; with linger it goes on sleeping until
//               the instance is destroyed
//   nothread    no thread
//   pic=WxH     the pictures' size (default 4x2)
//   refuse=new|stream|write   NPP_New, NPP_NewStream or NPP_Write fail
// It subclasses its window: a click is logged and answered with the status text "click X,Y";
// Paint repaints the last picture (the background before the first).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/npapi/npapi.h"
#include "platform/window.h"

namespace {

using namespace vyx::platform;

// The host's function table, set by NP_Initialize and cleared by NP_Shutdown. Creating and
// destroying instances and sending status texts all go through it, so they belong between those
// two calls.
NPNetscapeFuncs* host = nullptr;
NPPluginFuncs* table = nullptr;

// The player thread and the thread that owns the window both write to the log; the lock keeps
// their lines whole and in one order.
std::mutex logMutex;

// The file is opened for appending and closed again for every line, so what was logged can be read
// while the plug-in runs and is kept if the process ends abruptly. Without the variable nothing is
// written.
void log(const std::string& line) {
    const char* path = std::getenv("VYX_FIXTURE_LOG");
    if (!path) return;
    std::lock_guard lock(logMutex);
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string now() { return std::to_string(processKernel().tickCount()); }

// One record per instance, held in instance->pdata and also reachable as the window's "fixture"
// property. The player thread has a plain pointer to it, so the record must outlive that thread.
// Besides stop, the thread reads only fields that are set before it starts.
struct Fixture {
    NPP npp = nullptr;
    int32_t ready = 65536;
    // 0 means no limit: write then takes whole blocks.
    int32_t take = 0;
    int frames = 3;
    uint32_t period = 100;
    bool linger = false;
    bool thread = true;
    int picWidth = 4, picHeight = 2;
    std::string refuse;

    Window window = nullptr;
    WindowProc previous = nullptr;
    std::unique_ptr<KernelThread> player;
    std::atomic<bool> stop{false};
    std::vector<uint8_t> picture;  // the last one painted; owner thread only
    // The answer of the latest NPP_WriteReady, or -1 when no answer is waiting to be used by a
    // write.
    int32_t lastReady = -1;
    uint64_t received = 0;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a of the stream's bytes
};

void status(Fixture& f, const std::string& text) { host->status(f.npp, text.c_str()); }

// Picture K: every pixel blue K, green 10 * K, red 255 - K; the first byte of each row is the
// row's number.
std::vector<uint8_t> pictureFor(const Fixture& f, int k) {
    // Rows are packed without padding, three bytes a pixel. Picture 1 is made of the bytes 1, 10,
    // 254, and at 4 x 2 its second row starts at byte 12. The values wrap at 256, so green is 4
    // again for picture 26.
    std::vector<uint8_t> bytes(size_t(f.picWidth) * f.picHeight * 3);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        bytes[i] = uint8_t(k);
        bytes[i + 1] = uint8_t(10 * k);
        bytes[i + 2] = uint8_t(255 - k);
    }
    // The row number replaces the first pixel's blue, so a picture drawn upside down or with a
    // wrong stride can be told from a right one.
    for (int row = 0; row < f.picHeight; ++row) bytes[size_t(row) * f.picWidth * 3] = uint8_t(row);
    return bytes;
}

WindowResult fixtureProc(Window window, Message message, WindowParam wParam, WindowParam lParam) {
    auto* f = static_cast<Fixture*>(getProperty(window, "fixture"));
    // Without the property there is no record and so no previous procedure to call; the default
    // one answers instead.
    if (!f) return defaultWindowProc(window, message, wParam, lParam);
    switch (message) {
        // The player thread sends this with the picture's number in wParam. The picture is made
        // here, on the window's own thread, so it needs no lock against Paint.
        case Message::User:
            f->picture = pictureFor(*f, int(wParam));
            log("paint k=" + std::to_string(wParam) + " time=" + now());
            paintPicture(window, f->picture.data(), f->picWidth, f->picHeight);
            return 0;
        case Message::Paint:
            // Before the first picture the message goes on to the previous procedure, which draws
            // the background.
            if (f->picture.empty()) break;
            paintPicture(window, f->picture.data(), f->picWidth, f->picHeight);
            return 0;
        case Message::LeftButtonDown:
            log("click x=" + std::to_string(wParam) + " y=" + std::to_string(lParam) +
                " time=" + now());
            status(*f, "click " + std::to_string(wParam) + "," + std::to_string(lParam));
            return 0;
        // Size is only noted; the window's previous procedure still gets it.
        case Message::Size:
            log("size " + std::to_string(wParam) + "x" + std::to_string(lParam) + " time=" + now());
            break;
        default:
            break;
    }
    return callWindowProc(f->previous, window, message, wParam, lParam);
}

// The sleep comes before the picture, so with the defaults the pictures fall due after about 100,
// 200 and 300 ms. stop is read again after the sleep, so that an instance being destroyed
// meanwhile gets no further status text or picture.
void runPlayer(Fixture* f) {
    Kernel& kernel = processKernel();
    for (int k = 0; k < f->frames && !f->stop.load(); ++k) {
        kernel.sleep(f->period);
        if (f->stop.load()) break;
        status(*f, "frame " + std::to_string(k));
        // The send waits until the window's thread has handled the message, so picture k is
        // painted before the wait for k + 1 begins.
        sendMessage(f->window, Message::User, k, 0);
    }
    while (f->linger && !f->stop.load()) kernel.sleep(10);
    log("thread ends time=" + now());
}

// Text that does not start with a number gives 0. For take that means no limit, for frames no
// pictures.
int readInt(const char* text) { return std::atoi(text ? text : ""); }

NPError newInstance(NPMIMEType type, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                    char* argv[], NPSavedData*) {
    std::string line = std::string("NPP_New type=") + type + " mode=" + std::to_string(mode) +
                       " argc=" + std::to_string(argc);
    for (int i = 0; i < argc; ++i) line += std::string("\t") + argn[i] + "=" + argv[i];
    log(line);
    // The memory comes from the host and the record is constructed in place, so it has to be ended
    // by an explicit destructor call followed by host->memfree; delete would be wrong for it.
    void* memory = host->memalloc(sizeof(Fixture));
    if (!memory) return NPERR_OUT_OF_MEMORY_ERROR;
    auto* f = new (memory) Fixture;
    f->npp = instance;
    instance->pdata = f;
    for (int i = 0; i < argc; ++i) {
        // Names must match exactly, and unknown ones are passed over. When a name with a value is
        // repeated, the last one counts.
        const std::string name = argn[i];
        if (name == "ready") f->ready = readInt(argv[i]);
        if (name == "take") f->take = readInt(argv[i]);
        if (name == "frames") f->frames = readInt(argv[i]);
        if (name == "period") f->period = uint32_t(readInt(argv[i]));
        if (name == "linger") f->linger = true;
        if (name == "nothread") f->thread = false;
        // A value such as "8" sets only the width and leaves the height at its default.
        if (name == "pic") std::sscanf(argv[i], "%dx%d", &f->picWidth, &f->picHeight);
        if (name == "refuse") f->refuse = argv[i];
    }
    // The text is sent before the refusal is looked at, so a refused instance sends it too.
    // Refusals of streams and writes do not matter here; newStream and write look at them.
    status(*f, "fixture: " + std::to_string(argc) + " parameters, agent " + host->uagent(instance));
    if (f->refuse != "new") return NPERR_NO_ERROR;
    // A refused instance is never destroyed: its record goes now.
    f->~Fixture();
    host->memfree(f);
    instance->pdata = nullptr;
    return NPERR_GENERIC_ERROR;
}

NPError destroyInstance(NPP instance, NPSavedData**) {
    log("NPP_Destroy time=" + now());
    auto* f = static_cast<Fixture*>(instance->pdata);
    if (!f) return NPERR_NO_ERROR;
    // The order matters from here on: stop the thread, wait for its end, take the window back, and
    // only then free the record that the thread and the window procedure both use.
    f->stop.store(true);
    if (f->player) {
        // The thread may be sending to the window, which this thread owns.
        waitHandlingSentMessages([f] { return f->player->finished(); }, WAIT_FOREVER);
        f->player.reset();
    }
    // The old procedure goes back before the record is freed, or the window's next message would
    // reach fixtureProc with a property that points to freed memory.
    if (f->window) {
        setWindowProc(f->window, f->previous);
        removeProperty(f->window, "fixture");
    }
    f->~Fixture();
    host->memfree(f);
    instance->pdata = nullptr;
    return NPERR_NO_ERROR;
}

NPError setWindow(NPP instance, NPWindow* npWindow) {
    auto* f = static_cast<Fixture*>(instance->pdata);
    const auto window = npWindow ? static_cast<Window>(npWindow->window) : nullptr;
    log("NPP_SetWindow width=" + std::to_string(npWindow ? npWindow->width : 0) +
        " height=" + std::to_string(npWindow ? npWindow->height : 0) +
        " window=" + (window ? "yes" : "no") + " time=" + now());
    // A call without a window is only logged; the window and the thread stay as they are until
    // NPP_Destroy.
    if (!window) return NPERR_NO_ERROR;
    // The host calls again with the same window, for instance after a resize. Subclassing it a
    // second time would store fixtureProc as its own previous procedure, and callWindowProc would
    // then recurse without end.
    if (window != f->window) {
        f->window = window;
        // The property is set before the procedure, so fixtureProc finds its record from the first
        // message on. The thread starts last because it sends to f->window.
        setProperty(window, "fixture", f);
        f->previous = setWindowProc(window, fixtureProc);
        if (f->thread) f->player = processKernel().startThread([f] { runPlayer(f); });
    }
    invalidate(window, true);
    update(window);
    return NPERR_NO_ERROR;
}

NPError newStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                  uint16_t* streamType) {
    // streamType is logged and left alone, so the stream keeps the mode the host proposed.
    auto* f = static_cast<Fixture*>(instance->pdata);
    log(std::string("NPP_NewStream type=") + type + " url=" + stream->url +
        " end=" + std::to_string(stream->end) + " seekable=" + std::to_string(seekable) +
        " stype=" + std::to_string(*streamType) + " time=" + now());
    return f->refuse == "stream" ? NPERR_GENERIC_ERROR : NPERR_NO_ERROR;
}

NPError destroyStream(NPP instance, NPStream*, NPReason reason) {
    auto* f = static_cast<Fixture*>(instance->pdata);
    // Sixteen hex digits and the closing zero. The count and the hash are not reset between
    // streams, so they cover everything the instance has taken so far.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(f->hash));
    log("NPP_DestroyStream reason=" + std::to_string(reason) +
        " bytes=" + std::to_string(f->received) + " hash=" + hash + " time=" + now());
    return NPERR_NO_ERROR;
}

int32_t writeReady(NPP instance, NPStream*) {
    auto* f = static_cast<Fixture*>(instance->pdata);
    f->lastReady = f->ready;
    log("NPP_WriteReady time=" + now() + " -> " + std::to_string(f->ready));
    return f->ready;
}

int32_t write(NPP instance, NPStream*, int32_t offset, int32_t length, void* buffer) {
    auto* f = static_cast<Fixture*>(instance->pdata);
    // With take=1000 a block of 4096 bytes is answered with 1000, and the host has to offer the
    // rest again. A refused write answers -1 instead.
    int32_t taken = f->take > 0 && length > f->take ? f->take : length;
    if (f->refuse == "write") taken = -1;
    // OVER marks a block longer than the last NPP_WriteReady allowed. As lastReady goes back to -1
    // after every write, a second write without a new answer is marked whatever its length.
    log("NPP_Write time=" + now() + " offset=" + std::to_string(offset) +
        " len=" + std::to_string(length) + " -> " + std::to_string(taken) +
        (length > f->lastReady ? " OVER" : ""));
    f->lastReady = -1;  // every block follows its own NPP_WriteReady
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Only the bytes taken enter the hash, one at a time, so the result does not depend on how the
    // host cuts the stream into blocks. For -1 the loop does not run.
    for (int32_t i = 0; i < taken; ++i) f->hash = (f->hash ^ bytes[i]) * 1099511628211ull;
    // The test keeps -1 out of the sum; converted to unsigned it would be a huge number.
    if (taken > 0) f->received += uint64_t(taken);
    return taken;
}

void asFile(NPP, NPStream*, const char*) { log("NPP_StreamAsFile"); }
void print(NPP, NPPrint*) { log("NPP_Print"); }

}  // namespace

extern "C" {

// The description is the type, the file extensions and a readable name, separated by colons. It
// needs no host table, so it can be asked for before NP_Initialize.
NP_EXPORT(const char*) NP_GetMIMEDescription(void) {
    log("NP_GetMIMEDescription");
    return "application/x-VYX:vyx:VYX Movies (*.VYX)";
}

NP_EXPORT(NPError) NP_GetEntryPoints(NPPluginFuncs* functions) {
    log("NP_GetEntryPoints size=" + std::to_string(functions ? functions->size : 0));
    if (!functions) return NPERR_INVALID_FUNCTABLE_ERROR;
    // The major version is in the high byte and the minor in the low one, the same layout
    // NP_Initialize takes apart.
    functions->version = NP_VERSION_MAJOR << 8 | NP_VERSION_MINOR;
    functions->newp = newInstance;
    functions->destroy = destroyInstance;
    functions->setwindow = setWindow;
    functions->newstream = newStream;
    functions->destroystream = destroyStream;
    functions->asfile = asFile;
    functions->writeready = writeReady;
    functions->write = write;
    functions->print = print;
    // No event handler is offered; the plug-in gets its input through the subclassed window.
    functions->event = nullptr;
    table = functions;
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* functions) {
    if (!functions) return NPERR_INVALID_FUNCTABLE_ERROR;
    void* value = nullptr;
    // The display is asked for with no instance, and only the result code is logged, so a test can
    // see how the host answers a question asked this early.
    log("NP_Initialize version=" + std::to_string(functions->version) +
        " size=" + std::to_string(functions->size) + " getvalue=" +
        std::to_string(functions->getvalue(nullptr, NPNVxDisplay, &value)) + " time=" + now());
    // Kept before the two refusals below, so the pointer is set even when NP_Initialize reports an
    // error.
    host = functions;
    if (functions->version >> 8 != NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    // The variable only has to exist; its value is not looked at.
    if (std::getenv("VYX_FIXTURE_REFUSE_INIT")) return NPERR_GENERIC_ERROR;
    return NPERR_NO_ERROR;
}

NP_EXPORT(NPError) NP_Shutdown(void) {
    log("NP_Shutdown");
    host = nullptr;
    return NPERR_NO_ERROR;
}

}  // extern "C"
