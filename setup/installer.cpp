#include "setup/installer.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

bool isFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the installation may write the plug-in into `folder`: it is a folder the running user
// may write, or it is missing and its parent is one (the installation creates one level).
bool mayInstallInto(const std::string& folder) {
    if (isFolder(folder)) return ::access(folder.c_str(), W_OK | X_OK) == 0;
    struct stat info;
    if (::lstat(folder.c_str(), &info) == 0) return false;  // something that is not a folder
    const size_t slash = folder.find_last_of('/', folder.size() - 1);
    if (slash == std::string::npos || slash == 0) return false;
    const std::string parent = folder.substr(0, slash);
    return isFolder(parent) && ::access(parent.c_str(), W_OK | X_OK) == 0;
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// This machine's ELF flavour: the plug-in must be loadable by the programs built here.
#if __SIZEOF_POINTER__ == 8
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
using SectionHeader = Elf64_Shdr;
constexpr unsigned char NATIVE_CLASS = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
using SectionHeader = Elf32_Shdr;
constexpr unsigned char NATIVE_CLASS = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char NATIVE_DATA = ELFDATA2LSB;
#else
constexpr unsigned char NATIVE_DATA = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
constexpr int NATIVE_MACHINE = EM_X86_64;
#elif defined(__aarch64__)
constexpr int NATIVE_MACHINE = EM_AARCH64;
#elif defined(__i386__)
constexpr int NATIVE_MACHINE = EM_386;
#elif defined(__arm__)
constexpr int NATIVE_MACHINE = EM_ARM;
#else
constexpr int NATIVE_MACHINE = -1;  // not checked
#endif

// Whether [offset, offset + length) lies within `size` bytes (without overflow).
bool within(uint64_t offset, uint64_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

template <typename T>
T readAt(const uint8_t* bytes, uint64_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

}  // namespace

std::optional<std::string> sharedLibraryFault(const uint8_t* bytes, size_t size) {
    const std::string ofSize = " past its " + std::to_string(size) + " bytes";
    if (size < EI_NIDENT || std::memcmp(bytes, ELFMAG, SELFMAG) != 0)
        return std::string("it does not begin with an ELF header");
    if (bytes[EI_CLASS] != NATIVE_CLASS || bytes[EI_DATA] != NATIVE_DATA)
        return std::string("it is an ELF file of another word size or byte order");
    if (size < sizeof(ElfHeader)) return "its ELF header ends" + ofSize;
    const auto header = readAt<ElfHeader>(bytes, 0);
    if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
        header.e_ehsize < sizeof(ElfHeader))
        return std::string("its ELF header is malformed");
    if (header.e_type != ET_DYN)
        return "it is not a shared library (ELF type " + std::to_string(header.e_type) + ")";
    if (NATIVE_MACHINE >= 0 && header.e_machine != NATIVE_MACHINE)
        return "it is built for another processor (ELF machine " +
               std::to_string(header.e_machine) + ")";

    // Section headers first: with extended numbering the first one holds the real counts.
    uint64_t sectionCount = header.e_shnum;
    uint64_t programCount = header.e_phnum;
    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(SectionHeader))
            return std::string("its section header size is malformed");
        if (!within(header.e_shoff, sizeof(SectionHeader), size))
            return "its section headers end" + ofSize;
        const auto first = readAt<SectionHeader>(bytes, header.e_shoff);
        if (sectionCount == 0) sectionCount = first.sh_size;
        if (programCount == PN_XNUM) programCount = first.sh_info;
        // The count of extended numbering is a full word: compared before it is multiplied.
        if (sectionCount > size / sizeof(SectionHeader) ||
            !within(header.e_shoff, sectionCount * sizeof(SectionHeader), size))
            return "its section headers end" + ofSize;
        if (header.e_shstrndx != SHN_UNDEF && header.e_shstrndx != SHN_XINDEX &&
            header.e_shstrndx >= sectionCount)
            return std::string("its section name table is missing");
        for (uint64_t i = 0; i < sectionCount; ++i) {
            const auto section =
                readAt<SectionHeader>(bytes, header.e_shoff + i * sizeof(SectionHeader));
            if (section.sh_type != SHT_NOBITS && section.sh_type != SHT_NULL &&
                !within(section.sh_offset, section.sh_size, size))
                return "section " + std::to_string(i) + " ends" + ofSize;
        }
    } else if (programCount == PN_XNUM) {
        return std::string("its ELF header is malformed");
    }

    if (programCount == 0) return std::string("it has no program headers");
    if (header.e_phentsize != sizeof(ProgramHeader))
        return std::string("its program header size is malformed");
    if (programCount > size / sizeof(ProgramHeader) ||
        !within(header.e_phoff, programCount * sizeof(ProgramHeader), size))
        return "its program headers end" + ofSize;
    bool dynamic = false, loaded = false;
    for (uint64_t i = 0; i < programCount; ++i) {
        const auto program =
            readAt<ProgramHeader>(bytes, header.e_phoff + i * sizeof(ProgramHeader));
        if (!within(program.p_offset, program.p_filesz, size))
            return "segment " + std::to_string(i) + " ends" + ofSize;
        dynamic = dynamic || program.p_type == PT_DYNAMIC;
        loaded = loaded || program.p_type == PT_LOAD;
    }
    if (!loaded || !dynamic) return std::string("it has no loadable or no dynamic segment");
    return std::nullopt;
}

PluginFolders PluginFolders::fromEnvironment() {
    PluginFolders folders;
    if (const char* path = std::getenv("MOZ_PLUGIN_PATH")) folders.searchPath = path;
    folders.systemWide = {"/usr/lib/mozilla/plugins", "/usr/lib64/mozilla/plugins"};
    if (const char* home = std::getenv("HOME")) folders.home = home;
    return folders;
}

std::string installPath(const std::string& target) {
    return isFolder(target) ? withSlash(target) + PLUGIN_FILE_NAME : target;
}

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

std::string proposeTarget(platform::Shell& shell, const MessageBox& messageBox,
                          const PluginFolders& folders) {
    const std::optional<std::string> browser = shell.programForHtml();
    if (!browser) messageBox(NO_BROWSER_TEXT, NO_BROWSER_CAPTION, Buttons::Ok);

    const std::string first = folders.searchPath.substr(0, folders.searchPath.find(':'));
    if (!first.empty()) return withSlash(first) + PLUGIN_FILE_NAME;
    if (browser) {
        const std::string own = folderOf(*browser) + "plugins";
        if (isFolder(own)) return withSlash(own) + PLUGIN_FILE_NAME;
    }
    for (const std::string& folder : folders.systemWide)
        if (mayInstallInto(folder)) return withSlash(folder) + PLUGIN_FILE_NAME;
    if (!folders.home.empty())
        return withSlash(folders.home) + ".mozilla/plugins/" + PLUGIN_FILE_NAME;
    return PLUGIN_TARGET_TAIL;
}

bool install(const std::string& setupFile, const std::string& target, const MessageBox& messageBox,
             const WriteFunction& write) {
    const auto fail = [&](const std::string& text) {
        messageBox(text.c_str(), FILE_ERROR_CAPTION, Buttons::Ok);
        return false;
    };
    // The text of a message box, and the file and the reason on a line of their own.
    const auto withReason = [](const char* text, const std::string& file, int error) {
        return std::string(text) + "\n" + file + ": " + std::strerror(error);
    };

    if (target.empty()) return fail(std::string(OPEN_OUTPUT_TEXT) + "\nno target file is named");
    // Only a regular file is replaced, and never the setup program itself.
    struct stat targetInfo, setupInfo;
    const bool targetExists = ::stat(target.c_str(), &targetInfo) == 0;
    if (targetExists && !S_ISREG(targetInfo.st_mode))
        return fail(target + " is " + kindOf(targetInfo.st_mode) + ", not a plug-in file" +
                    ABORTED);
    if (targetExists && ::stat(setupFile.c_str(), &setupInfo) == 0 &&
        targetInfo.st_dev == setupInfo.st_dev && targetInfo.st_ino == setupInfo.st_ino)
        return fail(target + " is this setup program itself" + ABORTED);

    const File setup(std::fopen(setupFile.c_str(), "rb"));
    if (!setup) {
        messageBox(OPEN_EXECUTABLE_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        return false;
    }
    if (!findPayload(setup.get())) {
        messageBox(READ_KEY_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        return false;
    }
    // The whole payload, checked before anything is written: a cut or damaged plug-in must not
    // replace a working one.
    std::vector<uint8_t> payload;
    std::vector<uint8_t> buffer(1 << 16);
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), setup.get())) > 0;)
        payload.insert(payload.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n));
    if (std::ferror(setup.get())) {
        messageBox(OPEN_EXECUTABLE_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        return false;
    }
    if (!payload.empty()) {
        if (const auto fault = sharedLibraryFault(payload.data(), payload.size()))
            return fail(std::string(DAMAGED_PAYLOAD_TEXT) + ABORTED + "\n" + setupFile + ": " +
                        *fault);
    }

    const std::string folder = folderOf(target);
    // The plug-in folder and any folder above it that is missing (a user's ~/.mozilla/plugins
    // on a machine where that browser never ran); a failure shows when the file is opened.
    if (folder.size() > 1) {
        std::error_code ignored;
        std::filesystem::create_directories(folder.substr(0, folder.size() - 1), ignored);
    }

    // The new plug-in is written beside the target and renamed over it once complete.
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail(withReason(OPEN_OUTPUT_TEXT, folder.empty() ? "." : folder, errno));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool done = ::fchmod(fd, 0666 & ~mask) == 0;
    for (size_t at = 0; done && at < payload.size(); at += buffer.size())
        done = writeAll(fd, payload.data() + at, std::min(buffer.size(), payload.size() - at),
                        messageBox, write);
    // A full device may only show when the data reaches it.
    while (done && ::fsync(fd) != 0 && errno != EINVAL)
        done = messageBox(WRITE_TEXT, FILE_ERROR_CAPTION, Buttons::RetryCancel) == Answer::Retry;
    if (::close(fd) != 0 && done) {
        messageBox(WRITE_TEXT, FILE_ERROR_CAPTION, Buttons::Ok);
        done = false;
    }
    if (done && ::rename(temporary.c_str(), target.c_str()) != 0) {
        fail(withReason(OPEN_OUTPUT_TEXT, target, errno));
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
