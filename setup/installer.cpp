/*
 * Finds the plug-in inside the setup file and copies it to the target. install() relies on
 * findPayload() leaving the stream at the payload's first byte and copies from there to the end of
 * the file. The data goes to a temporary file, is flushed and closed, and is renamed over the
 * target only when each step has succeeded; otherwise the temporary file is removed.
 */
#include "setup/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

namespace vyx::setup {

namespace {

// Keeps the final slash so that a name can be appended: "/opt/web/browser" gives "/opt/web/". A
// path without a slash gives an empty string, meaning the current folder.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes all `count` bytes, asking Retry or Cancel whenever a write fails. False on Cancel.
bool writeAll(int fd, const uint8_t* bytes, size_t count, const MessageBox& messageBox,
              const WriteFunction& write) {
    while (count > 0) {
        // A write may take only part of the data; the rest follows in the next round, and Retry
        // resumes at the first unwritten byte. A result of 0 also asks, so it cannot loop
        // silently.
        const ssize_t written = write ? write(fd, bytes, count) : ::write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (messageBox(WRITE_TEXT, FILE_ERROR_CAPTION, Buttons::RetryCancel) != Answer::Retry)
            return false;
    }
    return true;
}

}  // namespace

std::optional<uint64_t> findPayload(std::FILE* file) {
    size_t matched = 0;
    int matches = 0;
    uint64_t offset = 0;
    for (int c; (c = std::getc(file)) != EOF;) {
        ++offset;
        if (uint8_t(c) == uint8_t(PAYLOAD_MARKER[matched])) {
            if (++matched < PAYLOAD_MARKER_LENGTH) continue;
            if (++matches == 2) return offset;
        }
        // Also reached after the first full match, so the second one starts from nothing.
        matched = 0;
    }
    return std::nullopt;
}

std::string proposeTarget(platform::Shell& shell, const MessageBox& messageBox) {
    const std::optional<std::string> browser = shell.programForHtml();
    if (!browser) {
        messageBox(NO_BROWSER_TEXT, NO_BROWSER_CAPTION, Buttons::Ok);
        return PLUGIN_TARGET_TAIL;
    }
    return folderOf(*browser) + PLUGIN_TARGET_TAIL;
}

bool install(const std::string& setupFile, const std::string& target, const MessageBox& messageBox,
             const WriteFunction& write) {
    const std::string folder = folderOf(target);
    // The size test leaves out an empty folder and "/". If the folder is still absent afterwards,
    // mkstemp() fails and reports it.
    if (folder.size() > 1) ::mkdir(folder.substr(0, folder.size() - 1).c_str(), 0777);

    const File setup(std::fopen(setupFile.c_str(), "rb"));
    if (!setup) {
        messageBox(OPEN_EXECUTABLE_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        return false;
    }
    if (!findPayload(setup.get())) {
        messageBox(READ_KEY_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        return false;
    }

    // The new plug-in is written beside the target and renamed over it once complete.
    std::string temporary = target + ".XXXXXX";
    // Fills in the X characters in place, so temporary then holds the real name.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        messageBox(OPEN_OUTPUT_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        return false;
    }
    // umask() can only be read by setting it, hence the second call. mkstemp() makes a file
    // private to its owner; a mask of 022 turns that into 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool done = ::fchmod(fd, 0666 & ~mask) == 0;
    std::vector<uint8_t> buffer(1 << 16);
    while (done) {
        // 0 means the end or a read error; ferror() tells them apart after the loop.
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), setup.get());
        if (n == 0) break;
        done = writeAll(fd, buffer.data(), n, messageBox, write);
    }
    // A full device may only show when the data reaches it.
    while (done && ::fsync(fd) != 0 && errno != EINVAL)
        done = messageBox(WRITE_TEXT, FILE_ERROR_CAPTION, Buttons::RetryCancel) == Answer::Retry;
    // close() runs even after a failure; done only decides whether its own error is shown.
    if (::close(fd) != 0 && done) {
        messageBox(WRITE_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        done = false;
    }
    if (done && std::ferror(setup.get())) {
        messageBox(OPEN_EXECUTABLE_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        done = false;
    }
    // Both names are in one folder, so the rename replaces the target in a single step.
    if (done && ::rename(temporary.c_str(), target.c_str()) != 0) {
        messageBox(OPEN_OUTPUT_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        done = false;
    }
    if (!done) ::unlink(temporary.c_str());
    return done;
}

std::string ownExecutable() {
    char path[PATH_MAX];
    // readlink() adds no terminating zero, so the length comes from n.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

}  // namespace vyx::setup
