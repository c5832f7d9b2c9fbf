// npvyxrun.so: the plug-in library a host loads. It exports the five entry points under their
// plain names (and nothing else: see npvyxrun.map); the plug-in itself is the plugin_npapi
// library linked into it.
#include "platform/npapi/npapi.h"
#include "plugin/entry_points.h"

extern "C" {

NP_EXPORT(NPError) NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    return vyx::plugin::getEntryPoints(pluginFuncs);
}

NP_EXPORT(NPError) NP_Initialize(NPNetscapeFuncs* hostFuncs) {
    return vyx::plugin::initialize(hostFuncs);
}

NP_EXPORT(NPError) NP_Shutdown(void) { return vyx::plugin::shutdown(); }

NP_EXPORT(const char*) NP_GetMIMEDescription(void) { return vyx::plugin::mimeDescription(); }

NP_EXPORT(NPError) NP_GetValue(void* future, NPPVariable variable, void* value) {
    return vyx::plugin::getPluginValue(future, variable, value);
}

}  // extern "C"
