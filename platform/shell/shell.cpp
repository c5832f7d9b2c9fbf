#include "platform/shell/shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace vyx::platform {

namespace shell_detail {

namespace {

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

}  // namespace

std::optional<std::string> execProgram(const std::string& desktopFileText) {
    std::istringstream in(desktopFileText);
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || trim(line.substr(0, equals)) != "Exec") continue;
        const std::string value = trim(line.substr(equals + 1));
        std::string program;
        if (!value.empty() && value[0] == '"') {
            // A quoted word: backslash escapes the next character.
            size_t i = 1;
            for (; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                program.push_back(value[i]);
            }
            if (i >= value.size()) return std::nullopt;  // no closing quote
        } else {
            program = value.substr(0, value.find_first_of(" \t"));
        }
        if (program.empty()) return std::nullopt;
        return program;
    }
    return std::nullopt;
}

std::optional<std::string> resolveProgram(const std::string& program, const std::string& path) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos)
        return isExecutableFile(program) ? realPath(program) : std::nullopt;
    for (const std::string& folder : split(path, ':')) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (isExecutableFile(candidate)) return realPath(candidate);
    }
    return std::nullopt;
}

std::optional<std::string> findDesktopFile(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome)
        folders.push_back(dataHome);
    else if (home && *home)
        folders.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    for (const std::string& folder :
         split(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share", ':'))
        if (!folder.empty()) folders.push_back(folder);
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/applications/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
    }
    return std::nullopt;
}

}  // namespace shell_detail

std::optional<std::string> SystemShell::programForHtml() {
    // A fixed command line: nothing from outside reaches the shell.
    std::FILE* query = ::popen("xdg-mime query default text/html 2>/dev/null", "r");
    if (!query) return std::nullopt;
    std::string answer;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, query)) > 0;) answer.append(buffer, n);
    ::pclose(query);
    const std::string name = answer.substr(0, answer.find('\n'));
    const auto desktopFile = shell_detail::findDesktopFile(name);
    if (!desktopFile) return std::nullopt;
    std::ifstream in(*desktopFile);
    std::stringstream text;
    text << in.rdbuf();
    const auto program = shell_detail::execProgram(text.str());
    if (!program) return std::nullopt;
    const char* path = std::getenv("PATH");
    return shell_detail::resolveProgram(*program, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace vyx::platform
