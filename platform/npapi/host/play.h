// vyxplay's two ways of playing a movie with a plug-in: in a window on the display, on real time;
// and headless, on virtual time, recording what the plug-in painted and said.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/npapi/host/command_line.h"
#include "platform/npapi/host/stream_source.h"
#include "platform/window.h"

namespace vyx::host {

// The window size when the movie's header cannot be read before the window opens.
inline constexpr platform::WindowExtent FALLBACK_WINDOW_SIZE{320, 240};
// The most bytes of the stream's start that the window size depends on: the header's word and
// its size fields.
inline constexpr size_t HEADER_SIZE_BYTES = 10;
// How long a window waits for the header's first bytes before it opens at the fallback size.
inline constexpr uint32_t HEADER_WAIT_MS = 5000;
// How long a headless run goes on after the later of the last paint and the stream's end.
inline constexpr uint32_t QUIET_STOP_MS = 2000;

// The client size a movie gets by default: twice the picture size that the header at the start
// of `bytes` gives, or FALLBACK_WINDOW_SIZE when they hold no header of a size the player shows.
platform::WindowExtent movieWindowSize(const uint8_t* bytes, size_t size);

// Opens the movie's stream and waits up to `headerWaitMs` for its header, for the window's size:
// --size when given, else movieWindowSize. Null, with the reason on stderr, when the stream cannot
// be opened or fails before its first byte.
std::unique_ptr<StreamSource> openMovie(const PlayOptions& options, uint32_t headerWaitMs,
                                        platform::WindowExtent& windowSize);

// Plays in an SDL window until it is closed (close button, Esc), --quit-after has passed or
// `interrupted` becomes true. Messages on stderr; returns the exit status.
int runWindow(const PlayOptions& options, const std::string& pluginPath,
              const std::atomic<bool>& interrupted);

// Plays headless on a virtual kernel, recording into options.recordDir when given, until a stop
// rule holds or `interrupted` becomes true (status 130, the record whole up to that moment).
// Messages on stderr; returns the exit status.
int runHeadless(const PlayOptions& options, const std::string& pluginPath,
                const std::atomic<bool>& interrupted);

}  // namespace vyx::host
