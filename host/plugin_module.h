// A plug-in library as a browser loads it: dlopen, the exported entry points, the host's function
// table (the NPN functions a plug-in calls back), NP_Initialize, and at the end NP_Shutdown and
// dlclose.
#pragma once

#include <memory>
#include <string>

#include "platform/npapi/npapi.h"

namespace vyx::host {

// The MIME type every instance of this host is created with.
inline constexpr const char MOVIE_MIME_TYPE[] = "application/x-VYX";
// What NPN_UserAgent answers.
inline constexpr const char USER_AGENT[] = "vyxplay/1.0";
// The interface version the host reports in its function table: major 0, minor 9.
inline constexpr uint16_t HOST_INTERFACE_VERSION = NP_VERSION_MAJOR << 8 | NP_VERSION_MINOR;

class PluginModule {
public:
    // Loads the library at `path` (dlopen with RTLD_NOW | RTLD_LOCAL) and starts it the way a
    // browser does: NP_GetMIMEDescription when it is exported, NP_GetEntryPoints with a plug-in
    // table whose size is set, NP_Initialize with the host's table. Null with `error` set when
    // any step fails; nothing stays loaded then.
    static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);
    // Shuts the library down (shutdown) unless that happened already.
    ~PluginModule();

    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // The plug-in's function table as NP_GetEntryPoints (and NP_Initialize) filled it in.
    const NPPluginFuncs& functions() const { return functions_; }
    // What NP_GetMIMEDescription returned; empty when the library exports no such function.
    const std::string& mimeDescription() const { return mimeDescription_; }
    // Whether the MIME description lists `type` (letter case ignored). A library without a
    // description is taken at its word.
    bool handles(const std::string& type) const;

    // NP_Shutdown, then dlclose. Every instance must have been destroyed before. Returns what
    // NP_Shutdown returned; later calls return NPERR_NO_ERROR and do nothing.
    NPError shutdown();

private:
    PluginModule() = default;

    void* library_ = nullptr;
    NP_ShutdownFunc shutdown_ = nullptr;
    NPPluginFuncs functions_{};
    std::string mimeDescription_;
};

// The host's function table, the one NP_Initialize receives: version 0x0009, memory from malloc,
// NPN_Status to the instance's status handler, NPN_UserAgent, NPN_GetValue and NPN_SetValue
// answering that nothing is supported, and stubs that fail for everything else (URLs, streams
// from the plug-in, Java).
const NPNetscapeFuncs& hostFunctions();

// The plug-in a host program loads when none is named: the one beside the running program (the
// build tree, or a folder the user copied both into) comes first, then the installed layout's
// PREFIX/lib/vyx/plugins beside PREFIX/bin. Never a system folder before the program's own: a
// build tree's tests must not pick up an installed plug-in. Empty, with `error` saying where it
// looked, when neither exists.
std::string findDefaultPlugin(std::string& error);

}  // namespace vyx::host
