// The setup program's work without its dialog: where it proposes to install the plug-in, and the
// installation itself, which copies the plug-in that travels inside the setup program's own file.
//
// The setup file is the program, the 9 bytes "DataStart", then the plug-in library byte for byte
// to the end of the file. The program holds the marker text exactly once (PAYLOAD_MARKER, the
// constant the search uses), so the payload starts right after the file's second occurrence.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace vyx::setup {

// The program's one copy of the marker text (defined in a file of its own, so that the compiler
// cannot fold it into the search's code).
extern const char PAYLOAD_MARKER[10];
inline constexpr size_t PAYLOAD_MARKER_LENGTH = 9;

inline constexpr char PLUGIN_TARGET_TAIL[] = "plugins/npvyxrun.so";

inline constexpr char NO_BROWSER_TEXT[] =
    "No web browser found on  your computer - Install a web browser or try a manual installation";
inline constexpr char NO_BROWSER_CAPTION[] = "System Error";
inline constexpr char OPEN_EXECUTABLE_TEXT[] =
    "Unable to open install executable - Install Aborted.";
inline constexpr char READ_KEY_TEXT[] =
    "Unable to read key from install executable - Install Aborted.";
inline constexpr char OPEN_OUTPUT_TEXT[] = "Unable to open output file - Install Aborted.";
inline constexpr char WRITE_TEXT[] = "Unable to write to file - Disk may be full";
inline constexpr char FILE_ERROR_CAPTION[] = "File Error";
inline constexpr char SUCCESS_TEXT[] =
    "Tavrio installation successful.  Restart your web browser and enjoy!";
inline constexpr char SUCCESS_CAPTION[] = "Success";
inline constexpr char CANCELLED_TEXT[] = "Tavrio installation cancelled.";
inline constexpr char CANCELLED_CAPTION[] = "Aborted by user";

enum class Buttons { Ok, RetryCancel };
enum class Answer { Ok, Retry, Cancel };
// Shows a message box and returns the button chosen.
using MessageBox = std::function<Answer(const char* text, const char* caption, Buttons buttons)>;
// Writes bytes to a file descriptor as write(2) does (the installation's seam for tests).
using WriteFunction = std::function<ssize_t(int fd, const void* bytes, size_t count)>;

// The offset of the payload in `file` (read from its start): right after the second match of the
// marker. A byte that does not continue a match starts the search again at the marker's first
// character without being tested against it. None when the file ends before the second match.
std::optional<uint64_t> findPayload(std::FILE* file);

// The target the dialog proposes: the plug-in in the "plugins" folder of the folder of the
// program that opens ".html" documents. Without one, the message NO_BROWSER_TEXT is shown and the
// target is "plugins/npvyxrun.so", relative to the current folder.
std::string proposeTarget(platform::Shell& shell, const MessageBox& messageBox);

// Installs the payload of `setupFile` as `target`: creates the target's folder (one level; a
// failure is ignored), finds the payload, and writes it to a new file in the target's folder that
// replaces the target only once it is complete, so that a failed or cancelled installation never
// leaves a partial plug-in behind. Every failure is shown with its message box; a write that fails
// asks Retry (write again) or Cancel (the new file is removed). True on success (no message).
bool install(const std::string& setupFile, const std::string& target, const MessageBox& messageBox,
             const WriteFunction& write = nullptr);

// The running program's own file.
std::string ownExecutable();

}  // namespace vyx::setup
