// The plug-in's side of the browser interface: what its five exported entry points do
// (npvyxrun.cpp exports them under their plain names), the NPP functions the browser calls
// through the plug-in function table, and the browser services the plug-in calls through the
// browser's table.
//
// Threads: all of it runs on the browser's thread, which also owns the plug-in windows.
#pragma once

#include <cstdint>

#include "platform/npapi/npapi.h"

namespace vyx::plugin {

// Registration data: "type:extension:description", and the plug-in's name and description.
inline constexpr char MIME_DESCRIPTION[] = "application/x-VYX:vyx:VYX Movies (*.VYX)";
inline constexpr char PLUGIN_NAME[] = "VYX Multimedia Player";
inline constexpr char PLUGIN_DESCRIPTION[] = "VYX Multimedia Player";
// Status-line texts.
inline constexpr char OUTPUT_ERROR_TEXT[] = "Error: Unable to open Windows Sound System!";
inline constexpr char NOT_A_MOVIE_TEXT[] = "Not a VYX movie";

// The function table version the plug-in reports: major 0, minor 9.
constexpr uint16_t PLUGIN_TABLE_VERSION = NP_VERSION_MAJOR << 8 | NP_VERSION_MINOR;

// ---- The exported entry points ----

// NP_GetEntryPoints: fills the plug-in table (version 9, the NPP functions below, no event
// handler), leaves its size as the browser set it and remembers it. 3 for a null table.
NPError getEntryPoints(NPPluginFuncs* pluginFuncs);
// NP_Initialize: remembers the browser table; 8 when its major version is not 0; from minor
// version 9 on also sets urlnotify (and a null javaClass) in the remembered plug-in table. 3 for
// a null table.
NPError initialize(NPNetscapeFuncs* browserFuncs);
// NP_Shutdown: forgets the browser table.
NPError shutdown();
// NP_GetMIMEDescription: MIME_DESCRIPTION.
const char* mimeDescription();
// NP_GetValue: PLUGIN_NAME for NPPVpluginNameString, PLUGIN_DESCRIPTION for
// NPPVpluginDescriptionString, stored as a const char* at `value`.
NPError getPluginValue(void* future, NPPVariable variable, void* value);

// ---- The NPP functions (also reached through the table getEntryPoints fills) ----

// Creates the instance record (a PluginInstance, plugin/instance.h, in pdata), applies the embed
// parameters, opens the MIDI and wave outputs (a failure shows OUTPUT_ERROR_TEXT, once per
// output, MIDI first, and the instance goes on without it). 2 for a null instance, 5 when the
// record or the stream buffer cannot be allocated (the record is released, pdata is null).
NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                char* argv[], NPSavedData* saved);
// Restores the window's procedure, stops the player thread (handling the paint requests it sends
// meanwhile), resets the sound decoding, closes the wave and MIDI outputs, releases everything.
NPError NPP_Destroy(NPP instance, NPSavedData** save);
// Attaches the instance to the window (NPWindow::window is a platform::Window) by subclassing
// it; the same window again only repaints; no window detaches.
NPError NPP_SetWindow(NPP instance, NPWindow* window);
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                      uint16_t* stype);
// The end of the stream: the player learns that no more bytes come.
NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname);
// Bytes the stream buffer can take now.
int32_t NPP_WriteReady(NPP instance, NPStream* stream);
// Stores as much of the block as the stream buffer can take now and returns how many bytes it
// took (the browser hands the rest over again later); never waits. `offset` is not used: blocks
// are appended in the order they come. For a null instance (or nothing to store) returns len.
int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
// Full-page mode: pluginPrinted = false, so the browser prints the page. Embedded: nothing.
void NPP_Print(NPP instance, NPPrint* platformPrint);
void NPP_URLNotify(NPP instance, const char* url, NPReason reason, void* notifyData);

// ---- Browser services, through the browser table NP_Initialize remembered ----

// Null without a browser table.
void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* pointer);
void NPN_Status(NPP instance, const char* message);

}  // namespace vyx::plugin
