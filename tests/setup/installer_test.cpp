// The setup program's installation: the payload search, the copy with its messages, the proposed
// target, and the shell layer's real back end on a desktop made up for the test.
#include "setup/installer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "tests/host/host_support.h"
#include "tests/setup/elf_fixture.h"
#include "tests/test_support.h"

namespace vyx::setup {
namespace {

namespace fs = std::filesystem;

// Checks the installer from its smallest steps up to the whole copy, then the shell layer that
// finds the browser. A made-up setup file carries the marker twice and then the payload; install()
// searches for that payload, checks that it is a whole shared library and copies it to the target.
// Instead of message boxes on a screen, the tests pass a function that records each box and takes
// its answer from a list, so a test compares both the boxes shown and the files left behind. The
// shell tests replace the desktop by environment variables and small scripts in a temporary
// folder.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the search on a real stdio stream holding just these bytes. The rewind is needed because
// writing leaves the position at the end; tmpfile removes the file when it is closed.
std::optional<uint64_t> payloadOf(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    const auto offset = findPayload(file);
    std::fclose(file);
    return offset;
}

// The offset is that of the first byte after the second match, and later markers belong to the
// payload. In "pDataStartqDataStart" the markers fill bytes 1 to 9 and 11 to 19, which gives 20.
// In the row that starts with "DD", the second D breaks the match begun by the first and is not
// tried as a new start, so the copy at 1 is missed; those at 10 and 19 count, which gives 28.
TEST(FindPayload, AfterTheSecondMarker) {
    const struct {
        std::string bytes;
        std::optional<uint64_t> offset;
    } cases[] = {
        {"", std::nullopt},
        {"program DataStart program", std::nullopt},  // the program's own constant only
        {"pDataStartqDataStart", 20},                 // an empty payload
        {"pDataStartqDataStartPAYLOAD DataStart", 20},
        // A byte that breaks a match is not tested against the first character again.
        {"DDataStartDataStartDataStart!", 28},
        // The "D" that breaks "DataStar" is lost: only the last copy matches.
        {"DataStarDataStartDataStart", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(payloadOf(c.bytes), c.offset) << c.bytes;
}

// One message box as the installer asked for it. The defaulted comparison lets a test compare a
// whole vector, so the number and the order of the boxes count as well as their words.
struct Shown {
    std::string text, caption;
    Buttons buttons;
    bool operator==(const Shown&) const = default;
};

class InstallTest : public test::TempDirTest {
protected:
    // Every message box, answered from `answers` (Cancel when they run out).
    MessageBox messageBox() {
        // Captures the fixture, not copies of its lists, so a test may refill the answers or clear
        // the record between two installs that use the same function.
        return [this](const char* text, const char* caption, Buttons buttons) {
            shown.push_back({text, caption, buttons});
            // Falling back to Cancel ends a retry loop that runs longer than the test planned for;
            // a Retry here could go round forever.
            if (answers.empty()) return Answer::Cancel;
            const Answer answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
    }
    // Writes to the same path at each call, so a later call replaces the setup file an earlier one
    // returned. A test that needs two at once has to write the second under another name.
    std::string setupFile(const std::string& payload) {
        const fs::path path = dir / "setup";
        writeText(path, "program DataStart program" + std::string("DataStart") + payload);
        return path.string();
    }
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so they are sorted to be
        // compared with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<Shown> shown;
    std::vector<Answer> answers;
};

TEST_F(InstallTest, CopiesThePayloadAndCreatesTheMissingFolders) {
    // The explicit length 16 keeps the NUL, which would otherwise end the string after "plug-in".
    // With the CR and LF it shows that the copy is binary, and the 100000 bytes after it make the
    // file more than a few blocks long.
    const std::string payload =
        test::tinyLibrary(std::string("plug-in\0\r\n bytes", 16) + std::string(100000, 'x'));
    // Neither the browser's folder nor its plugins folder exists yet (~/.mozilla/plugins on a
    // machine where the browser never ran).
    const fs::path target = dir / "browser" / "plugins" / "npvyxrun.so";
    ASSERT_TRUE(install(setupFile(payload), target.string(), messageBox()));
    EXPECT_EQ(readText(target), payload);
    EXPECT_TRUE(shown.empty());
    // Again, over the first: replaced, and nothing else left in the folder.
    ASSERT_TRUE(install(setupFile(test::tinyLibrary("second")), target.string(), messageBox()));
    EXPECT_EQ(readText(target), test::tinyLibrary("second"));
    // The exact list of names would also reveal a temporary file left beside the plug-in.
    EXPECT_EQ(filesIn(target.parent_path()), std::vector<std::string>{"npvyxrun.so"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(InstallTest, FailuresShowTheirMessages) {
    const std::string withPayload = setupFile(test::tinyLibrary());
    writeText(dir / "no-payload", "program DataStart program");
    // Each row fails at a different stage: opening the setup file, finding the second marker,
    // making the target's folder. One box with a plain Ok is expected each time, since trying
    // again would not help.
    const struct {
        std::string setup, target;
        std::vector<Shown> shown;
    } cases[] = {
        {(dir / "missing").string(),
         (dir / "t.so").string(),
         {{OPEN_EXECUTABLE_TEXT, FILE_ERROR_CAPTION, Buttons::Ok}}},
        {(dir / "no-payload").string(),
         (dir / "t.so").string(),
         {{READ_KEY_TEXT, FILE_ERROR_CAPTION, Buttons::Ok}}},
        // A folder that cannot be made: a file stands where it should be.
        {withPayload,
         (dir / "none" / "plugins" / "t.so").string(),
         {{std::string(OPEN_OUTPUT_TEXT) + "\n" + (dir / "none" / "plugins").string() +
               "/: Not a directory",
           FILE_ERROR_CAPTION, Buttons::Ok}}},
    };
    // The table holds only path strings, so the obstacle can be put in place after it, as long as
    // that is before the loop.
    writeText(dir / "none", "a file");
    for (const auto& c : cases) {
        shown.clear();
        EXPECT_FALSE(install(c.setup, c.target, messageBox())) << c.setup;
        EXPECT_EQ(shown, c.shown) << c.setup;
        // For a path below a regular file, exists() answers false rather than throwing, so this
        // line serves the last row too.
        EXPECT_FALSE(fs::exists(c.target));
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "none"));
}

// With nothing after the second marker, the payload's offset equals the size of the setup file.
// This counts as an empty payload and is installed, whereas a payload of a single byte is refused
// as damaged.
TEST_F(InstallTest, AnEmptyPayloadGivesAnEmptyFile) {
    const fs::path target = dir / "t.so";
    ASSERT_TRUE(install(setupFile(""), target.string(), messageBox()));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(InstallTest, AFullDeviceAsksRetryOrCancel) {
    const fs::path target = dir / "plugins" / "npvyxrun.so";
    const std::string library = test::tinyLibrary(std::string(200000, 'p'));
    const std::string setup = setupFile(library);
    const Shown full{WRITE_TEXT, FILE_ERROR_CAPTION, Buttons::RetryCancel};
    // The device is full for the first two writes.
    int failures = 0;
    // Stands in for write(2) and reports a full device as the real call does, with -1 and errno
    // set, and without taking any bytes. The counter is captured by reference, so assigning to it
    // arms the function again for the next install.
    const WriteFunction write = [&failures](int fd, const void* bytes, size_t count) -> ssize_t {
        if (failures > 0) {
            --failures;
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, count);
    };

    // Two failures use up both Retry answers, and the third call reaches the real write. The file
    // must then equal the library exactly: a retry may neither skip nor repeat bytes.
    failures = 2;
    answers = {Answer::Retry, Answer::Retry};
    ASSERT_TRUE(install(setup, target.string(), messageBox(), write));
    EXPECT_EQ(shown, (std::vector<Shown>{full, full}));
    EXPECT_EQ(readText(target), library);

    // Cancel: the earlier plug-in stays as it was, and no partial file is left.
    shown.clear();
    failures = 2;
    // The first failure is retried and the second cancelled, so the installer gives up before any
    // byte of the new file is written.
    answers = {Answer::Retry, Answer::Cancel};
    // Another payload than the installed one, so that the comparison below can tell an untouched
    // target from a replaced one.
    writeText(dir / "other", "program DataStart programDataStart" + test::tinyLibrary("new"));
    EXPECT_FALSE(install((dir / "other").string(), target.string(), messageBox(), write));
    EXPECT_EQ(shown, (std::vector<Shown>{full, full}));
    EXPECT_EQ(readText(target), library);
    EXPECT_EQ(filesIn(target.parent_path()), std::vector<std::string>{"npvyxrun.so"});
}

TEST_F(InstallTest, RefusesTargetsThatAreNotPluginFiles) {
    const std::string setup = setupFile(test::tinyLibrary());
    fs::create_directories(dir / "folder");
    // Opening a FIFO for writing can block until a reader comes, so the kind of target has to be
    // found out without opening it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link is judged by what it points to, which is why its row expects the same words as the
    // FIFO itself.
    fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "sock").string();
    // The path has to fit in the fixed array of the address together with its closing NUL, hence
    // less than and not equal. A very long temporary folder stops the test here, before the copy.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's file; no one needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A second name for the same file. Comparing path strings would not show that the target is
    // the running setup program, so this row needs a comparison of the files themselves.
    fs::create_hard_link(setup, dir / "setup-link");
    const struct {
        std::string target, why;
    } cases[] = {
        {(dir / "folder").string(), "a folder, not a plug-in file"},
        {(dir / "fifo").string(), "a FIFO, not a plug-in file"},
        {(dir / "link-to-fifo").string(), "a FIFO, not a plug-in file"},
        {socketPath, "a socket, not a plug-in file"},
        // Checked before anything is opened for writing, so even as root the device stays.
        {"/dev/null", "a device, not a plug-in file"},
        {setup, "this setup program itself"},
        {(dir / "setup-link").string(), "this setup program itself"},
    };
    for (const auto& c : cases) {
        shown.clear();
        EXPECT_FALSE(install(setup, c.target, messageBox())) << c.target;
        EXPECT_EQ(shown, (std::vector<Shown>{{c.target + " is " + c.why + ABORTED,
                                              FILE_ERROR_CAPTION, Buttons::Ok}}));
    }
    ::close(sock);
    // Both rows that aim at the setup file must leave it byte for byte as it was.
    EXPECT_EQ(readText(setup), "program DataStart programDataStart" + test::tinyLibrary());
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"fifo", "folder", "link-to-fifo", "setup",
                                                      "setup-link", "sock"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    // Putting a new file in place of the target would have turned the device into a regular file
    // when the test runs as root.
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);

    // A folder given as the target means the plug-in's file in it.
    EXPECT_EQ(installPath((dir / "folder").string()), (dir / "folder" / "npvyxrun.so").string());
    // A closing slash must not be doubled in the result. install() itself refuses a folder, so a
    // caller that accepts one has to go through installPath first; a path that is no folder comes
    // back unchanged.
    EXPECT_EQ(installPath((dir / "folder").string() + "/"),
              (dir / "folder" / "npvyxrun.so").string());
    EXPECT_EQ(installPath((dir / "x.so").string()), (dir / "x.so").string());
}

// A copy of `bytes` with the value `value` written at `offset`.
template <typename T>
std::string patched(std::string bytes, size_t offset, T value) {
    // Copied bytewise because the field may not be aligned within the string. The caller picks T
    // to match the field's width, and the offset plus that width must stay inside the bytes.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

TEST(SharedLibraryFault, WholeLibrariesOnly) {
    using Header = test::TestElfHeader;
    using Program = test::TestProgramHeader;
    using Section = test::TestSectionHeader;
    // The layout the offsets below rely on, for 64-bit ELF: a header of 64 bytes, two program
    // headers of 56, the body of 200 from byte 176, and three section headers of 64 from byte 376,
    // 568 bytes in all.
    const std::string good = test::tinyLibrary();
    const size_t sections = good.size() - 3 * sizeof(Section);
    // The second program header, number 1 in the messages, which is the dynamic segment.
    const size_t dynamic = sizeof(Header) + sizeof(Program);
    const std::string past = " past its ";
    // Each row breaks one thing in the good library. A file cut short is reported by its section
    // headers, since they lie at the end, even when the cut also goes through the program headers.
    // Some values are chosen so that a plain sum or product wraps in 64 bits: a segment at 176
    // with size -8 would seem to end at 168, section headers at -64 would seem to end at 128, and
    // a count of 2^58 + 1 times 64 gives 64.
    const struct {
        std::string name, bytes, fault;  // fault: a part of the reason, empty when whole
    } cases[] = {
        {"whole", good, ""},
        {"cut in the ELF header", good.substr(0, 40), "ELF header ends past its 40 bytes"},
        {"cut to the ident", good.substr(0, EI_NIDENT), "ELF header ends"},
        {"cut in the program headers", good.substr(0, dynamic + 8), "section headers end"},
        {"cut in the body", good.substr(0, sections - 20), "section headers end"},
        {"cut in the section headers", good.substr(0, good.size() - 1), "section headers end"},
        {"not ELF", "MZ" + good.substr(2), "does not begin with an ELF header"},
        {"text", std::string(200, 'p'), "does not begin with an ELF header"},
        {"other word size",
         patched<uint8_t>(good, EI_CLASS,
                          test::TEST_ELF_CLASS == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64),
         "another word size"},
        {"a program, not a library", patched<uint16_t>(good, offsetof(Header, e_type), ET_EXEC),
         "not a shared library (ELF type 2)"},
        {"another processor",
         patched<uint16_t>(good, offsetof(Header, e_machine), uint16_t(test::testElfMachine() + 1)),
         "another processor"},
        {"no program headers", patched<uint16_t>(good, offsetof(Header, e_phnum), 0),
         "no program headers"},
        {"program headers past the end", patched<uint16_t>(good, offsetof(Header, e_phnum), 0xfffe),
         "program headers end"},
        {"program header size", patched<uint16_t>(good, offsetof(Header, e_phentsize), 8),
         "program header size"},
        {"a segment past the end",
         patched<decltype(Program::p_filesz)>(good, dynamic + offsetof(Program, p_filesz),
                                              decltype(Program::p_filesz)(-8)),
         "segment 1 ends" + past},
        {"no dynamic segment",
         patched<uint32_t>(good, dynamic + offsetof(Program, p_type), PT_NOTE),
         "no loadable or no dynamic segment"},
        {"a section past the end",
         patched<decltype(Section::sh_offset)>(
             good, sections + sizeof(Section) + offsetof(Section, sh_offset),
             decltype(Section::sh_offset)(good.size())),
         "section 1 ends" + past},
        {"section headers past the end",
         patched<decltype(Header::e_shoff)>(good, offsetof(Header, e_shoff),
                                            decltype(Header::e_shoff)(-64)),
         "section headers end"},
        {"extended section count past the end",
         patched<decltype(Section::sh_size)>(patched<uint16_t>(good, offsetof(Header, e_shnum), 0),
                                             sections + offsetof(Section, sh_size),
                                             decltype(Section::sh_size)(1) << 40),
         "section headers end"},
        // A count whose product with the header size wraps round to a small number.
        {"extended section count that wraps",
         patched<decltype(Section::sh_size)>(
             patched<uint16_t>(good, offsetof(Header, e_shnum), 0),
             sections + offsetof(Section, sh_size),
             decltype(Section::sh_size)(1) << (sizeof(Section::sh_size) * 8 - 6) | 1),
         "section headers end"},
        {"section names outside", patched<uint16_t>(good, offsetof(Header, e_shstrndx), 3),
         "section name table"},
    };
    for (const auto& c : cases) {
        const auto fault =
            sharedLibraryFault(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        if (c.fault.empty()) {
            EXPECT_EQ(fault, std::nullopt) << c.name;
        } else {
            // Has to be an ASSERT, as the next line dereferences the reason.
            ASSERT_TRUE(fault) << c.name;
            // Only a part is looked for, because the full reason may hold numbers that depend on
            // the word size.
            EXPECT_NE(fault->find(c.fault), std::string::npos) << c.name << ": " << *fault;
        }
    }
    // The plug-in of this build is whole.
    const auto plugin = test::readBytes(test::binDir() + "/npvyxrun.so");
    // Stops when nothing was read, as the check below would then say nothing about the plug-in
    // that was built.
    ASSERT_FALSE(plugin.empty());
    EXPECT_EQ(sharedLibraryFault(plugin.data(), plugin.size()), std::nullopt);
}

TEST_F(InstallTest, ACutPayloadIsRefusedAndTheOldPluginKept) {
    const fs::path target = dir / "plugins" / "npvyxrun.so";
    const std::string old = test::tinyLibrary("old");
    ASSERT_TRUE(install(setupFile(old), target.string(), messageBox()));
    const std::string library = test::tinyLibrary(std::string(5000, 'n'));
    // On a 64-bit build the library has 5368 bytes, so the cuts fall after one byte, right after
    // the ELF header, inside the body and one byte before the end. The last is the hardest to
    // notice: only the final section header is incomplete.
    for (const size_t cut : {size_t(1), size_t(64), size_t(1000), library.size() - 1}) {
        shown.clear();
        const std::string setup = setupFile(library.substr(0, cut));
        EXPECT_FALSE(install(setup, target.string(), messageBox())) << cut;
        ASSERT_EQ(shown.size(), 1u) << cut;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. What follows is the reason, which differs from cut to cut.
        EXPECT_EQ(shown[0].text.rfind(
                      std::string(DAMAGED_PAYLOAD_TEXT) + ABORTED + "\n" + setup + ": ", 0),
                  0u)
            << shown[0].text;
        // The old plug-in must survive each refusal, which holds only if the payload is checked
        // before the target is touched.
        EXPECT_EQ(readText(target), old) << cut;
        EXPECT_EQ(filesIn(target.parent_path()), std::vector<std::string>{"npvyxrun.so"});
    }
    // Refused before the folder is made.
    EXPECT_FALSE(
        install(setupFile(library.substr(0, 1000)), (dir / "new" / "x.so").string(), messageBox()));
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(InstallTest, ProposedTargetIsAFolderBrowsersReadPluginsFrom) {
    fs::create_directories(dir / "browser" / "plugins");
    fs::create_directories(dir / "bare");
    fs::create_directories(dir / "system" / "mozilla");
    fs::create_directories(dir / "locked");
    // Without write permission no plugins folder can be made in here, so the candidate is passed
    // over unless the test runs as root.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0;  // root may write a read-only folder
    const std::string home = (dir / "home").string();
    const std::string locked = (dir / "locked" / "plugins").string();
    const std::string system = (dir / "system" / "mozilla" / "plugins").string();
    const std::string browser = (dir / "browser" / "browser").string();
    const std::string bare = (dir / "bare" / "browser").string();
    // The rows go down the order of preference: the first entry of the colon-separated list, the
    // plugins folder beside the browser, the first system folder that exists or can be made, then
    // .mozilla/plugins in the home folder. A system folder whose parent is missing is skipped for
    // the next one. A home with a closing slash gives no double slash, and an empty home leaves a
    // relative path.
    const struct {
        std::optional<std::string> browser;
        PluginFolders folders;
        std::string target;
    } cases[] = {
        {browser, {"/opt/plugins:/other", {system}, home}, "/opt/plugins/npvyxrun.so"},
        {browser, {"", {system}, home}, (dir / "browser" / "plugins" / "npvyxrun.so").string()},
        {bare, {"", {system}, home}, system + "/npvyxrun.so"},
        {bare,
         {"", {(dir / "none" / "mozilla" / "plugins").string(), system}, home},
         system + "/npvyxrun.so"},
        {bare,
         {"", {locked}, home},
         root ? locked + "/npvyxrun.so" : home + "/.mozilla/plugins/npvyxrun.so"},
        {bare, {"", {}, home + "/"}, home + "/.mozilla/plugins/npvyxrun.so"},
        {std::nullopt, {"", {}, home}, home + "/.mozilla/plugins/npvyxrun.so"},
        {std::nullopt, {"", {}, ""}, "plugins/npvyxrun.so"},
    };
    for (const auto& c : cases) {
        shown.clear();
        platform::FixedShell shell(c.browser);
        EXPECT_EQ(proposeTarget(shell, messageBox(), c.folders), c.target);
        // The warning depends only on whether the shell named a browser. A browser without a
        // plugins folder of its own is passed over silently.
        const std::vector<Shown> warned{{NO_BROWSER_TEXT, NO_BROWSER_CAPTION, Buttons::Ok}};
        EXPECT_EQ(shown, c.browser ? std::vector<Shown>{} : warned);
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

TEST(ShellExec, TheProgramOfTheDesktopEntry) {
    // Only the Exec key of the [Desktop Entry] group counts, so the one in the action group and
    // the localised Exec[de] are ignored, and spaces around the equals sign are allowed. The
    // result is the first word without its arguments; quotes keep spaces inside it, and a
    // backslash keeps a quote, so the third row ends in a"b. An unclosed quote or an empty value
    // gives no program.
    const struct {
        std::string text;
        std::optional<std::string> program;
    } cases[] = {
        {"[Desktop Entry]\nName=B\nExec=browser %u\n", "browser"},
        {"[Desktop Entry]\nExec=\"/opt/my browser/run\" --new %U\n", "/opt/my browser/run"},
        {"[Desktop Entry]\nExec=\"/opt/a\\\"b\"\n", "/opt/a\"b"},
        {"[Desktop Action new]\nExec=other\n[Desktop Entry]\nExec[de]=x\nExec = browser\n",
         "browser"},
        {"[Desktop Entry]\nName=No exec\n", std::nullopt},
        {"[Desktop Entry]\nExec=\"unclosed\n", std::nullopt},
        {"[Desktop Entry]\nExec=\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::shell_detail::execProgram(c.text), c.program) << c.text;
}

// Sets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied at once, because setenv may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed again, as an empty value is not the same
        // as none.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as a bare pointer, so the name must outlive the object; the string literals used below
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

class SystemShellTest : public test::TempDirTest {
protected:
    void executable(const fs::path& path, const std::string& text) {
        writeText(path, text);
        // A newly written file has no execute permission, and without it the scripts could not be
        // started by name.
        fs::permissions(path, fs::perms::owner_all);
    }
};

TEST_F(SystemShellTest, AsksXdgMimeAndFollowsTheDesktopFile) {
    // A desktop of the test's own: xdg-mime names browser.desktop, whose program is a symbolic
    // link on the PATH to the real browser.
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "opt" / "browser");
    fs::create_directories(dir / "data" / "applications");
    executable(dir / "bin" / "xdg-mime", "#!/bin/sh\necho browser.desktop\n");
    executable(dir / "opt" / "browser" / "browser-bin", "#!/bin/sh\n");
    fs::create_symlink(dir / "opt" / "browser" / "browser-bin", dir / "bin" / "browser");
    writeText(dir / "data" / "applications" / "browser.desktop",
              "[Desktop Entry]\nType=Application\nExec=browser %u\n");
    // The test's folder comes first, so its xdg-mime is found before one installed on the machine.
    const ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    // A folder that does not exist, which keeps the machine's own desktop files out of the search.
    const ScopedEnv dirs("XDG_DATA_DIRS", (dir / "nowhere").string());

    // One object answers all the questions below while the scripts change under it, so each call
    // has to look again and not reuse an earlier answer.
    platform::SystemShell shell;
    // The expected path is the link's final target and not bin/browser: the plugins folder is
    // looked for beside the real program.
    EXPECT_EQ(shell.programForHtml(),
              fs::canonical(dir / "opt" / "browser" / "browser-bin").string());

    // No desktop file by that name, or a program that is not there: no answer.
    executable(dir / "bin" / "xdg-mime", "#!/bin/sh\necho missing.desktop\n");
    EXPECT_EQ(shell.programForHtml(), std::nullopt);
    // The good reply is put back first, so that the missing program is the only reason left for
    // having no answer.
    executable(dir / "bin" / "xdg-mime", "#!/bin/sh\necho browser.desktop\n");
    // Removes the link on the PATH only; the program it pointed to stays where it is.
    fs::remove(dir / "bin" / "browser");
    EXPECT_EQ(shell.programForHtml(), std::nullopt);
    executable(dir / "bin" / "xdg-mime", "#!/bin/sh\necho ../../etc/passwd\n");
    EXPECT_EQ(shell.programForHtml(), std::nullopt);
}

}  // namespace
}  // namespace vyx::setup
