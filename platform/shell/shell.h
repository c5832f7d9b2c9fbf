// The shell layer: which program the desktop opens ".html" documents with.
//
// Real back end (SystemShell): `xdg-mime query default text/html` names a desktop file; its Exec
// line's program, found through PATH when it has no folder, with symbolic links resolved, is the
// answer. Test back end (FixedShell): a fixed answer, or none.
#pragma once

#include <optional>
#include <string>

namespace vyx::platform {

class Shell {
public:
    virtual ~Shell() = default;
    // The full path of the program that opens ".html" documents; none when the system has no
    // such program or it cannot be found.
    virtual std::optional<std::string> programForHtml() = 0;
};

class SystemShell final : public Shell {
public:
    std::optional<std::string> programForHtml() override;
};

class FixedShell final : public Shell {
public:
    explicit FixedShell(std::optional<std::string> answer) : answer_(std::move(answer)) {}
    std::optional<std::string> programForHtml() override { return answer_; }

private:
    std::optional<std::string> answer_;
};

// The pieces of the real back end, for tests.
namespace shell_detail {
// The program of a desktop file's Exec line in its [Desktop Entry] group: the first word, with
// the quoting of the desktop entry format undone; none when there is none.
std::optional<std::string> execProgram(const std::string& desktopFileText);
// `program` as a full path with symbolic links resolved: looked up in `path` (a PATH value) when
// it has no "/"; none when no executable file is found.
std::optional<std::string> resolveProgram(const std::string& program, const std::string& path);
// Where a desktop file of this name is looked for: $XDG_DATA_HOME/applications (default
// ~/.local/share), then every folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::optional<std::string> findDesktopFile(const std::string& name);
}  // namespace shell_detail

}  // namespace vyx::platform
