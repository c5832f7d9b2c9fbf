/*
 * Loads a plug-in library, exchanges function tables with it and unloads it again.
 * PluginModule::load resolves the exports, lets the plug-in fill functions_ and then hands it the
 * table from hostFunctions, whose entries are the small functions at the top. Of those, status
 * leads back into an Instance, through the ndata pointer that the instance set. A non-null
 * library_ marks a module that still has to be shut down, and both the failure path and shutdown
 * clear it.
 */
#include "host/plugin_module.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/instance.h"

namespace vyx::host {

namespace {

// ---- The host's functions ----

void* memAlloc(uint32_t size) { return std::malloc(size); }
void memFree(void* pointer) { std::free(pointer); }
uint32_t memFlush(uint32_t) { return 0; }

// Relies on ndata still holding the Instance pointer that the Instance constructor stored there. A
// call without an instance is dropped, and a null message is passed on, since reportStatus turns
// it into an empty text.
void status(NPP npp, const char* message) {
    if (npp && npp->ndata) static_cast<Instance*>(npp->ndata)->reportStatus(message);
}

const char* userAgent(NPP) { return USER_AGENT; }

NPError getValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }
NPError setValue(NPP, NPPVariable, void*) { return NPERR_GENERIC_ERROR; }

// Services this host does not offer: URLs, streams made by the plug-in, byte ranges, Java.
NPError getUrl(NPP, const char*, const char*) { return NPERR_GENERIC_ERROR; }
NPError postUrl(NPP, const char*, const char*, uint32_t, const char*, NPBool) {
    return NPERR_GENERIC_ERROR;
}
NPError requestRead(NPStream*, NPByteRange*) { return NPERR_STREAM_NOT_SEEKABLE; }
NPError newStream(NPP, NPMIMEType, const char*, NPStream**) { return NPERR_GENERIC_ERROR; }
// A negative count is how NPAPI reports a failed write; 0 would mean that no bytes were taken.
int32_t write(NPP, NPStream*, int32_t, void*) { return -1; }
NPError destroyStream(NPP, NPStream*, NPReason) { return NPERR_GENERIC_ERROR; }
void reloadPlugins(NPBool) {}
void* getJavaEnv() { return nullptr; }
void* getJavaPeer(NPP) { return nullptr; }
NPError getUrlNotify(NPP, const char*, const char*, void*) { return NPERR_GENERIC_ERROR; }
NPError postUrlNotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
    return NPERR_GENERIC_ERROR;
}
void invalidateRect(NPP, NPRect*) {}
void invalidateRegion(NPP, NPRegion) {}
void forceRedraw(NPP) {}

NPNetscapeFuncs makeHostFunctions() {
    // Value initialization leaves each entry that is not assigned below null, so a newly declared
    // function shows up as absent and not as a stray pointer.
    NPNetscapeFuncs table{};
    table.size = sizeof table;
    table.version = HOST_INTERFACE_VERSION;
    table.geturl = getUrl;
    table.posturl = postUrl;
    table.requestread = requestRead;
    table.newstream = newStream;
    table.write = write;
    table.destroystream = destroyStream;
    table.status = status;
    table.uagent = userAgent;
    table.memalloc = memAlloc;
    table.memfree = memFree;
    table.memflush = memFlush;
    table.reloadplugins = reloadPlugins;
    table.getJavaEnv = getJavaEnv;
    table.getJavaPeer = getJavaPeer;
    table.geturlnotify = getUrlNotify;
    table.posturlnotify = postUrlNotify;
    table.getvalue = getValue;
    table.setvalue = setValue;
    table.invalidaterect = invalidateRect;
    table.invalidateregion = invalidateRegion;
    table.forceredraw = forceRedraw;
    return table;
}

template <typename Function>
Function symbol(void* library, const char* name) {
    // dlsym gives null for a name the library does not export, and load tests the results for
    // that.
    return reinterpret_cast<Function>(dlsym(library, name));
}

std::string dlerrorText() {
    // dlerror returns the latest failure and clears it, so it has to be read right after the
    // failed call; a second read gives null.
    const char* text = dlerror();
    return text ? text : "unknown error";
}

}  // namespace

const NPNetscapeFuncs& hostFunctions() {
    // The plug-in keeps a pointer to the table until NP_Shutdown: one table for the process.
    static NPNetscapeFuncs table = makeHostFunctions();
    return table;
}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error) {
    std::unique_ptr<PluginModule> module(new PluginModule);
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of playing; RTLD_LOCAL
    // keeps the plug-in's symbols from serving libraries loaded later.
    module->library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->library_) {
        error = "cannot load the plug-in " + path + ": " + dlerrorText();
        return nullptr;
    }
    // From here on a failure unloads the library (without NP_Shutdown: it never started).
    auto fail = [&](const std::string& message) {
        error = message;
        dlclose(module->library_);
        // With library_ null, the destructor's shutdown returns at once, so the library is neither
        // closed twice nor sent NP_Shutdown.
        module->library_ = nullptr;
        return nullptr;
    };
    const auto getEntryPoints =
        symbol<NP_GetEntryPointsFunc>(module->library_, "NP_GetEntryPoints");
    const auto initialize = symbol<NP_InitializeFunc>(module->library_, "NP_Initialize");
    module->shutdown_ = symbol<NP_ShutdownFunc>(module->library_, "NP_Shutdown");
    if (!getEntryPoints || !initialize || !module->shutdown_)
        return fail(path +
                    " is not a plug-in: it does not export NP_GetEntryPoints, "
                    "NP_Initialize and NP_Shutdown");
    if (const auto describe =
            symbol<NP_GetMIMEDescriptionFunc>(module->library_, "NP_GetMIMEDescription")) {
        const char* description = describe();
        module->mimeDescription_ = description ? description : "";
    }

    NPPluginFuncs& functions = module->functions_;
    // Set before the call, because the plug-in reads from it how large a table it may fill.
    functions.size = sizeof functions;
    if (const NPError result = getEntryPoints(&functions); result != NPERR_NO_ERROR)
        return fail("the plug-in " + path + " refused NP_GetEntryPoints (error " +
                    std::to_string(result) + ")");
    // These are the seven entries that Instance calls without testing them, so a null one has to
    // be refused here.
    if (!functions.newp || !functions.destroy || !functions.setwindow || !functions.newstream ||
        !functions.destroystream || !functions.writeready || !functions.write)
        return fail("the plug-in " + path + " left entries of its function table empty");
    // The plug-in keeps the table's address; it is never changed after this.
    if (const NPError result = initialize(const_cast<NPNetscapeFuncs*>(&hostFunctions()));
        result != NPERR_NO_ERROR)
        return fail("the plug-in " + path + " refused NP_Initialize (error " +
                    std::to_string(result) + ")");
    return module;
}

PluginModule::~PluginModule() { shutdown(); }

// Splits the description at ';', cuts each entry at its first ':' and trims blanks before
// comparing. With "a/b:x:One; C/D:y:Two", the second entry is " C/D:y:Two", which becomes "C/D"
// and matches "c/d".
bool PluginModule::handles(const std::string& type) const {
    if (mimeDescription_.empty()) return true;
    // Entries "type:extensions:description" separated by ';'.
    size_t start = 0;
    while (start <= mimeDescription_.size()) {
        size_t end = mimeDescription_.find(';', start);
        if (end == std::string::npos) end = mimeDescription_.size();
        const std::string entry = mimeDescription_.substr(start, end - start);
        std::string listed = entry.substr(0, entry.find(':'));
        const size_t first = listed.find_first_not_of(" \t");
        const size_t last = listed.find_last_not_of(" \t");
        listed = first == std::string::npos ? "" : listed.substr(first, last - first + 1);
        if (strcasecmp(listed.c_str(), type.c_str()) == 0) return true;
        // For the last entry end equals the length, so start becomes one more than that and the
        // loop stops.
        start = end + 1;
    }
    return false;
}

NPError PluginModule::shutdown() {
    if (!library_) return NPERR_NO_ERROR;
    // NP_Shutdown is code inside the library, so it must run before dlclose. The pointer needs no
    // test: load gives up when the export is absent.
    const NPError result = shutdown_();
    dlclose(library_);
    library_ = nullptr;
    return result;
}

std::string findDefaultPlugin(std::string& error) {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and cuts a long path without an error, so a result that fills
    // the whole buffer is rejected as possibly cut.
    const size_t slash = length > 0 && size_t(length) < path.size()
                             ? path.rfind('/', size_t(length))
                             : std::string::npos;
    if (slash == std::string::npos) {
        error = "cannot find the program's folder; use --plugin";
        return "";
    }
    // For a program at /opt/vyx/bin/vyxplay the directory is /opt/vyx/bin, and the second
    // candidate leads to /opt/vyx/lib/vyx/plugins.
    const std::string directory = path.substr(0, slash);
    for (const char* relative : {"/npvyxrun.so", "/../lib/vyx/plugins/npvyxrun.so"}) {
        const std::string candidate = directory + relative;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    error = "no plug-in: neither " + directory + "/npvyxrun.so nor " + directory +
            "/../lib/vyx/plugins/npvyxrun.so exists; use --plugin";
    return "";
}

}  // namespace vyx::host
