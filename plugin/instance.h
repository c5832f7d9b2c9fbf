// The record a plug-in instance keeps (PluginInstance), and its player thread: started by the
// window procedure at the plug-in window's first message, stopped by NPP_Destroy.
//
// Threads. Everything here belongs to the browser's thread (which also owns the plug-in window),
// except what the player thread uses while it runs: the parser's reading side, the source, the
// core (whose cross-thread members say so themselves), paintWindow and streamEnded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "movie/stream_parser.h"
#include "platform/kernel.h"
#include "platform/npapi/npapi.h"
#include "platform/window.h"
#include "plugin/embed_parameters.h"
#include "plugin/picture_source.h"
#include "plugin/player_core.h"

namespace vyx::plugin {

// The window property by which the window procedure finds the instance of its window.
inline constexpr char INSTANCE_PROPERTY[] = "instance->pdata";

struct PluginInstance {
    NPWindow* window = nullptr;       // the window structure NPP_SetWindow gave last; null: none
    uint16_t mode = 0;                // NP_EMBED or NP_FULL, as NPP_New got it
    platform::Window hwnd = nullptr;  // the window this instance has subclassed
    platform::WindowProc previousWindowProc = nullptr;  // what subclassing replaced
    NPP npp = nullptr;

    // The player: the stream buffer and parser (made by NPP_New), and from the player's start the
    // source over the parser, the core and the thread that runs it.
    StreamParser parser;
    std::unique_ptr<PictureSource> source;
    std::unique_ptr<PlayerCore> core;
    std::unique_ptr<platform::KernelThread> thread;
    // Where the player thread sends its paint requests: the window subclassed now; null while
    // there is none (the player goes on without painting).
    std::atomic<platform::Window> paintWindow{nullptr};
    // Set by NPP_DestroyStream: every byte of the stream has been written.
    std::atomic<bool> streamEnded{false};

    int32_t started = 0;      // the window procedure has started the player (or tried to)
    PlayerSettings settings;  // the embed parameters; the core takes them as they are at start
    int32_t aspectState = 0;  // 0 correction due, 1 in progress, -1 done

    // The shown picture with the play symbol drawn in, painted while playback is paused.
    std::vector<uint8_t> symbolPicture;
};

// Starts the player thread of the instance, which sends its paint requests to `window`: the
// source over the parser, the core with the instance's settings as they are now, and the thread
// running it. False, with nothing started, when the thread cannot be made.
bool startPlayer(PluginInstance& instance, platform::Window window);

// Stops the player thread and waits until it has ended, handling meanwhile the messages that
// threads send to the calling thread's windows (so that a paint request the player is sending
// is handled, not waited on for ever). Nothing when no player was started.
void stopPlayer(PluginInstance& instance);

// Releases the player's buffers and objects (after stopPlayer).
void releasePlayer(PluginInstance& instance);

}  // namespace vyx::plugin
