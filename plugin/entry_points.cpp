/*
 * Connects the browser to the plug-in through two function tables, whose addresses are kept for
 * the whole process. NPP_New builds a PluginInstance in browser memory and hangs it on pdata,
 * where the later calls find it; NPP_Destroy takes it down again. Stream bytes go from NPP_Write
 * into the parser's buffer, and NPP_SetWindow ties the record to a window. getEntryPoints has to
 * run before initialize for urlnotify to be set, and instances have to be destroyed before
 * shutdown, after which NPN_MemFree does nothing.
 */
#include "plugin/entry_points.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "plugin/display.h"
#include "plugin/embed_parameters.h"
#include "plugin/instance.h"
#include "plugin/outputs.h"

namespace vyx::plugin {

namespace {

// The tables the browser handed over.
std::atomic<NPPluginFuncs*> pluginTable{nullptr};
std::atomic<NPNetscapeFuncs*> browserTable{nullptr};

// Null both for a null instance and for one whose record was never made or is already released, so
// callers need a single test.
PluginInstance* recordOf(NPP instance) {
    return instance ? static_cast<PluginInstance*>(instance->pdata) : nullptr;
}

// Destroys and frees the record in pdata, and clears pdata.
void releaseRecord(NPP instance) {
    PluginInstance* record = recordOf(instance);
    if (!record) return;
    // The record was built by placement new in memory from the browser, so it is destroyed
    // explicitly and returned to the browser's allocator; delete would use the wrong one.
    record->~PluginInstance();
    NPN_MemFree(record);
    instance->pdata = nullptr;
}

NPError attachWindow(PluginInstance& record, platform::Window handle, NPWindow* window) {
    // A window that is gone, or that another instance has subclassed, cannot be taken over.
    if (!platform::isWindow(handle) || platform::windowProc(handle) == pluginWindowProc)
        return NPERR_GENERIC_ERROR;
    // The replaced procedure is kept because detachWindow has to put it back.
    record.previousWindowProc = platform::setWindowProc(handle, pluginWindowProc);
    record.hwnd = handle;
    // The window now holds a plain pointer to the record, so detachWindow must remove the property
    // before the record is freed.
    platform::setProperty(handle, INSTANCE_PROPERTY, &record);
    // A player already started paints into this window from now on.
    if (record.started) record.paintWindow.store(handle, std::memory_order_release);
    // Repainting waits until the property, hwnd and paintWindow are set, because messages to this
    // window now reach pluginWindowProc, which looks the instance up.
    platform::invalidate(handle, true);
    platform::update(handle);
    record.window = window;
    return NPERR_NO_ERROR;
}

}  // namespace

// ---- Browser services ----

void* NPN_MemAlloc(uint32_t size) {
    // Loaded once, so the tests and the call below use the same table pointer.
    NPNetscapeFuncs* browser = browserTable.load(std::memory_order_acquire);
    return browser && browser->memalloc ? browser->memalloc(size) : nullptr;
}

void NPN_MemFree(void* pointer) {
    NPNetscapeFuncs* browser = browserTable.load(std::memory_order_acquire);
    if (browser && browser->memfree && pointer) browser->memfree(pointer);
}

void NPN_Status(NPP instance, const char* message) {
    NPNetscapeFuncs* browser = browserTable.load(std::memory_order_acquire);
    if (browser && browser->status) browser->status(instance, message);
}

// ---- Entry points ----

NPError getEntryPoints(NPPluginFuncs* pluginFuncs) {
    if (!pluginFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    pluginFuncs->version = PLUGIN_TABLE_VERSION;
    pluginFuncs->newp = NPP_New;
    pluginFuncs->destroy = NPP_Destroy;
    pluginFuncs->setwindow = NPP_SetWindow;
    pluginFuncs->newstream = NPP_NewStream;
    pluginFuncs->destroystream = NPP_DestroyStream;
    pluginFuncs->asfile = NPP_StreamAsFile;
    pluginFuncs->writeready = NPP_WriteReady;
    pluginFuncs->write = NPP_Write;
    pluginFuncs->print = NPP_Print;
    pluginFuncs->event = nullptr;
    // Remembered so that initialize can add urlnotify once the browser's version is known.
    pluginTable.store(pluginFuncs, std::memory_order_release);
    return NPERR_NO_ERROR;
}

NPError initialize(NPNetscapeFuncs* browserFuncs) {
    if (!browserFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    browserTable.store(browserFuncs, std::memory_order_release);
    // The high byte is the major version and the low byte the minor: 0x000B passes as 0.11, while
    // 0x0100 is refused as 1.0.
    if (browserFuncs->version >> 8 != 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if ((browserFuncs->version & 0xFF) >= NP_VERSION_MINOR) {
        if (NPPluginFuncs* plugin = pluginTable.load(std::memory_order_acquire)) {
            plugin->urlnotify = NPP_URLNotify;
            plugin->javaClass = nullptr;
        }
    }
    return NPERR_NO_ERROR;
}

NPError shutdown() {
    pluginOutputs().shutdown();
    // From here on NPN_MemAlloc returns null, and NPN_MemFree and NPN_Status do nothing.
    browserTable.store(nullptr, std::memory_order_release);
    return NPERR_NO_ERROR;
}

const char* mimeDescription() { return MIME_DESCRIPTION; }

NPError getPluginValue(void*, NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    switch (variable) {
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = PLUGIN_NAME;
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = PLUGIN_DESCRIPTION;
            return NPERR_NO_ERROR;
        default:
            return NPERR_GENERIC_ERROR;
    }
}

// ---- NPP functions ----

namespace {
// Relaxed access is enough because the number stands alone and publishes no other data. NPP_New
// reads it when it sets up a repeating instance.
std::atomic<int64_t> historyCap{REPEAT_HISTORY_CAP};
}  // namespace

int64_t repeatHistoryCap() { return historyCap.load(std::memory_order_relaxed); }
void setRepeatHistoryCap(int64_t bytes) { historyCap.store(bytes, std::memory_order_relaxed); }

NPError NPP_New(NPMIMEType, NPP instance, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                NPSavedData*) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    void* memory = NPN_MemAlloc(sizeof(PluginInstance));
    instance->pdata = memory;
    if (!memory) return NPERR_OUT_OF_MEMORY_ERROR;
    // Placement new requires storage aligned for the type, and the browser's allocator makes no
    // such promise here.
    if (reinterpret_cast<uintptr_t>(memory) % alignof(PluginInstance) != 0) {
        NPN_MemFree(memory);  // not usable for the record
        instance->pdata = nullptr;
        return NPERR_OUT_OF_MEMORY_ERROR;
    }
    std::memset(memory, 0, sizeof(PluginInstance));
    auto* record = new (memory) PluginInstance;
    record->mode = mode;
    record->npp = instance;
    if (!record->parser.create(STREAM_BUFFER_SIZE)) {
        releaseRecord(instance);
        return NPERR_OUT_OF_MEMORY_ERROR;
    }

    // Has to precede the tests of options, noMidi and noSound below. The browser's order is kept
    // because it changes results: "fps" 15 followed by "skipframes" gives -15, the reverse order
    // gives 15.
    if (argn && argv)
        for (int16_t i = 0; i < argc; ++i) applyEmbedParameter(record->settings, argn[i], argv[i]);
    if (record->settings.options & OPTION_REPEAT)
        record->parser.stream().keepHistory(repeatHistoryCap());

    PluginOutputs& outputs = pluginOutputs();
    // The record's address identifies the owner of the output; NPP_Destroy closes both outputs
    // with the same pointer.
    if (!record->settings.noMidi && !outputs.openMidiOutput(record))
        NPN_Status(instance, OUTPUT_ERROR_TEXT);
    if (!record->settings.noSound && !outputs.openWaveOutput(record, WAVE_SAMPLES_PER_SECOND,
                                                             WAVE_CHANNELS, WAVE_BITS_PER_SAMPLE))
        NPN_Status(instance, OUTPUT_ERROR_TEXT);
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    PluginInstance* record = recordOf(instance);
    if (!record) return NPERR_NO_ERROR;
    // Detaching first clears paintWindow, so the player starts no new paint requests, and the
    // window stops referring to a record about to be freed.
    if (record->hwnd) detachWindow(*record);
    // The thread uses the outputs, the parser and the record, so it must have ended before any of
    // them is closed or released.
    stopPlayer(*record);
    PluginOutputs& outputs = pluginOutputs();
    // The fields not set here keep their defaults; this call resets the sound decoding rather than
    // passing on a chunk from the movie.
    SideChunkCall reset;
    reset.noSound = record->settings.noSound != 0;
    reset.noMidi = record->settings.noMidi != 0;
    reset.instance = record;
    outputs.sideChunk(reset);
    outputs.closeWaveOutput(record);
    outputs.closeMidiOutput(record);
    releasePlayer(*record);
    releaseRecord(instance);
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
    PluginInstance* record = recordOf(instance);
    if (!record) return NPERR_INVALID_INSTANCE_ERROR;
    const auto handle = window ? static_cast<platform::Window>(window->window) : nullptr;
    // A stored NPWindow may itself carry a null handle, so having one does not prove that a window
    // is subclassed; detachWindow checks hwnd for that reason.
    if (!record->window) {
        if (!handle) {
            record->window = window;
            return NPERR_NO_ERROR;
        }
    } else if (!handle) {
        detachWindow(*record);
        record->window = window;
        return NPERR_NO_ERROR;
    } else if (handle == record->hwnd) {
        // attachWindow would refuse this window, since it already has pluginWindowProc installed.
        platform::invalidate(handle, true);
        platform::update(handle);
        record->window = window;
        return NPERR_NO_ERROR;
    } else {
        // The old window gets its procedure back before attachWindow overwrites hwnd and
        // previousWindowProc. If attaching then fails, the instance is left without a subclassed
        // window.
        detachWindow(*record);
    }
    return attachWindow(*record, handle, window);
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*) {
    PluginInstance* record = recordOf(instance);
    if (!record) return NPERR_INVALID_INSTANCE_ERROR;
    // Clears the end mark an earlier stream may have left.
    record->streamEnded.store(false, std::memory_order_release);
    return NPERR_NO_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
    PluginInstance* record = recordOf(instance);
    if (!record) return NPERR_INVALID_INSTANCE_ERROR;
    // The release order lets a thread that reads true with acquire also see what was written
    // before the stream ended.
    record->streamEnded.store(true, std::memory_order_release);
    return NPERR_NO_ERROR;
}

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}

int32_t NPP_WriteReady(NPP instance, NPStream*) {
    PluginInstance* record = recordOf(instance);
    return record ? record->parser.stream().freeSpace() : 0;
}

int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t len, void* buffer) {
    PluginInstance* record = recordOf(instance);
    // Returning len reports the block as consumed, so the browser does not offer it again.
    if (!record || !buffer || len <= 0) return len;
    StreamBuffer& stream = record->parser.stream();
    // With 3000 bytes free, a block of 5000 stores 3000 and returns 3000; the browser offers the
    // other 2000 later.
    const int32_t taken = std::min(len, stream.freeSpace());
    if (taken <= 0 || !stream.write(static_cast<const uint8_t*>(buffer), taken)) return 0;
    // The flag stops later blocks from showing the text again.
    if (stream.historyDropped() && !record->repeatRefusalShown) {
        record->repeatRefusalShown = true;
        NPN_Status(instance, TOO_LONG_TO_REPEAT_TEXT);
    }
    return taken;
}

void NPP_Print(NPP instance, NPPrint* platformPrint) {
    if (!platformPrint || !recordOf(instance)) return;
    // print is a union, so fullPrint may be touched only in full-page mode.
    if (platformPrint->mode == NP_FULL) platformPrint->print.fullPrint.pluginPrinted = false;
}

void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

}  // namespace vyx::plugin
