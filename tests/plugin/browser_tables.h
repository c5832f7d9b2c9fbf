// The function tables of a browser that loads the plug-in as version 0.19 of the interface, for
// the plug-in's tests and its fuzz target.
#pragma once

#include "platform/npapi/npapi.h"

namespace vyx::test {

// Both tables sized, the browser's version and its MemAlloc, MemFree and Status filled in: what
// NP_GetEntryPoints and NP_Initialize are then called with.
inline void fillBrowserTables(NPPluginFuncs& plugin, NPNetscapeFuncs& funcs,
                              NPN_MemAllocProcPtr memalloc, NPN_MemFreeProcPtr memfree,
                              NPN_StatusProcPtr status) {
    plugin.size = sizeof(plugin);
    funcs.size = sizeof(funcs);
    funcs.version = 19;
    funcs.memalloc = memalloc;
    funcs.memfree = memfree;
    funcs.status = status;
}

}  // namespace vyx::test
