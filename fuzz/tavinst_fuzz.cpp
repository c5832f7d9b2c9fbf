// The setup program's installation on the input as its setup file: the payload search, the check
// of the payload as a whole shared library, and `--target` onto a target of the kind byte 0
// chooses (0 missing, 1 an earlier plug-in, 2 a folder, 3 a FIFO, 4 a link to the setup file
// itself, 5 a link to an earlier plug-in). Of the search: a payload found follows the marker, and
// the marker occurs at least twice up to it; none is found when it occurs less than twice. Of the
// installation: it succeeds exactly when a payload is found that is empty or whole and the target
// is a regular file or missing; then the target holds the payload, otherwise the target (and the
// setup file) are as they were; one message for a failure, none for a success, and nothing left
// beside the target.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "setup/installer.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder of this process's own, on a memory file system when there is one (the installation
// syncs its file), removed when the process ends.
struct WorkFolder {
    WorkFolder() {
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("tavinst-fuzz-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

const fs::path& workFolder() {
    static const WorkFolder folder;
    return folder.path;
}

// The search, against the marker's occurrences found plainly: the payload's offset, if any.
std::optional<uint64_t> checkedPayloadSearch(const std::string& setupBytes) {
    using namespace vyx::setup;
    std::FILE* memory = ::fmemopen(const_cast<char*>(setupBytes.data()), setupBytes.size(), "rb");
    std::optional<uint64_t> found;
    if (memory) {
        found = findPayload(memory);
        std::fclose(memory);
    } else if (!setupBytes.empty()) {
        __builtin_trap();
    }
    const std::string marker(PAYLOAD_MARKER, PAYLOAD_MARKER_LENGTH);
    const auto occurrencesUpTo = [&](size_t end) {
        int count = 0;
        for (size_t at = setupBytes.find(marker); at != std::string::npos && at + 9 <= end;
             at = setupBytes.find(marker, at + 9))
            ++count;
        return count;
    };
    if (found) {
        if (*found < 2 * PAYLOAD_MARKER_LENGTH || *found > setupBytes.size() ||
            setupBytes.compare(size_t(*found) - 9, 9, marker) != 0 ||
            occurrencesUpTo(size_t(*found)) < 2)
            __builtin_trap();
    }
    // (Two markers or more may still give no payload: a byte that breaks a match is not tested
    // again against the marker's first character.)
    return found;
}

const std::string EARLIER_PLUGIN = "an earlier plug-in";

// The target of kind `kind` (see the top of this file) at `target`.
void makeTarget(int kind, const fs::path& setup, const fs::path& target, const fs::path& old) {
    switch (kind) {
        case 1:
            writeAll(target, EARLIER_PLUGIN);
            break;
        case 2:
            fs::create_directory(target);
            break;
        case 3:
            if (::mkfifo(target.c_str(), 0600) != 0) __builtin_trap();
            break;
        case 4:
            fs::create_symlink(setup, target);
            break;
        case 5:
            writeAll(old, EARLIER_PLUGIN);
            fs::create_symlink(old, target);
            break;
        default:
            break;
    }
}

// After a failed installation the target is as makeTarget left it.
bool targetUntouched(int kind, const fs::path& target) {
    switch (kind) {
        case 0:
            return !fs::exists(fs::symlink_status(target));
        case 1:
        case 5:
            return readAll(target) == EARLIER_PLUGIN;
        case 2:
            return fs::is_directory(target) && fs::is_empty(target);
        case 3:
            return fs::is_fifo(target);
        case 4:
            return fs::is_symlink(target);
    }
    return true;
}

size_t entriesIn(const fs::path& dir) {
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vyx::setup;
    if (size == 0) return 0;
    const int kind = data[0] % 6;
    const std::string setupBytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::optional<uint64_t> found = checkedPayloadSearch(setupBytes);
    const std::string payload = found ? setupBytes.substr(size_t(*found)) : std::string();
    const bool whole =
        payload.empty() ||
        !sharedLibraryFault(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());

    // The installation.
    const fs::path& dir = workFolder();
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    const fs::path setup = dir / "setup", target = dir / "npvyxrun.so", old = dir / "old.so";
    writeAll(setup, setupBytes);
    makeTarget(kind, setup, target, old);
    int messages = 0;
    const bool installed =
        install(setup.string(), target.string(), [&](const char* text, const char*, Buttons) {
            if (!text || !*text) __builtin_trap();
            ++messages;
            return Answer::Cancel;
        });
    const bool regularTarget = kind == 0 || kind == 1 || kind == 5;
    if (installed != (found && whole && regularTarget)) __builtin_trap();
    if (installed ? messages != 0 : messages != 1) __builtin_trap();
    if (readAll(setup) != setupBytes) __builtin_trap();
    if (installed) {
        if (!fs::is_regular_file(fs::symlink_status(target)) || readAll(target) != payload)
            __builtin_trap();
    } else if (!targetUntouched(kind, target)) {
        __builtin_trap();
    }
    if (entriesIn(dir) != 1 + (installed || kind != 0 ? 1 : 0) + (kind == 5 ? 1 : 0))
        __builtin_trap();
    return 0;
}
