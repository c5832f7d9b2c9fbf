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
#include <vector>

#include "platform/shell/shell.h"

namespace vyx::setup {

// The program's one copy of the marker text (defined in a file of its own, so that the compiler
// cannot fold it into the search's code).
extern const char PAYLOAD_MARKER[10];
inline constexpr size_t PAYLOAD_MARKER_LENGTH = 9;

inline constexpr char PLUGIN_TARGET_TAIL[] = "plugins/npvyxrun.so";
inline constexpr char PLUGIN_FILE_NAME[] = "npvyxrun.so";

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
inline constexpr char ABORTED[] = " - Install Aborted.";
inline constexpr char DAMAGED_PAYLOAD_TEXT[] = "The plug-in this program carries is damaged";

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

// The folders browsers of this platform read plug-ins from, as the dialog weighs them.
struct PluginFolders {
    std::string searchPath;               // MOZ_PLUGIN_PATH: folders the browser reads first
    std::vector<std::string> systemWide;  // read for every user of the machine
    std::string home;                     // the user's home folder ($HOME)
    // This machine's: MOZ_PLUGIN_PATH, /usr/lib/mozilla/plugins and /usr/lib64/mozilla/plugins,
    // and $HOME.
    static PluginFolders fromEnvironment();
};

// The target the dialog proposes, the plug-in in the first of these folders: the first folder
// of MOZ_PLUGIN_PATH; the "plugins" folder beside the program that opens ".html" documents when
// that folder exists (a browser that brings its own); a system-wide folder the running user may
// write (it exists and is writable, or its parent is, as the installation creates one level);
// the user's ~/.mozilla/plugins. Without a program for ".html" the message NO_BROWSER_TEXT is
// shown first; without a home folder the last resort is "plugins/npvyxrun.so", relative to the
// current folder.
std::string proposeTarget(platform::Shell& shell, const MessageBox& messageBox,
                          const PluginFolders& folders = PluginFolders::fromEnvironment());

// `target`, or `target`/npvyxrun.so when `target` is a folder.
std::string installPath(const std::string& target);

// Why `bytes` is not a whole shared library of this machine (its ELF header, and every program
// and section header it names and the bytes they describe, lie within the `size` bytes); none
// when it is one.
std::optional<std::string> sharedLibraryFault(const uint8_t* bytes, size_t size);

// Installs the payload of `setupFile` as `target`. Refuses a target that exists and is not a
// regular file, or that is the setup file itself, and a payload that is not a whole shared
// library (an empty payload is installed as an empty file). Then creates the target's folder (one
// level; a failure is ignored) and writes the payload to a new file in that folder that replaces
// the target only once it is complete, so that a failed or cancelled installation never leaves a
// partial plug-in behind and a refused one leaves everything as it was. Every failure is shown
// with its message box (the file and the reason on a second line); a write that fails asks Retry
// (write again) or Cancel (the new file is removed). True on success (no message).
bool install(const std::string& setupFile, const std::string& target, const MessageBox& messageBox,
             const WriteFunction& write = nullptr);

// The running program's own file.
std::string ownExecutable();

}  // namespace vyx::setup
