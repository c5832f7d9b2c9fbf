// The setup program's installation: the payload search, the copy with its messages, the proposed
// target, and the shell layer's real back end on a desktop made up for the test.
#include "setup/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "tests/test_support.h"

namespace vyx::setup {
namespace {

namespace fs = std::filesystem;

// Tests the installation from the inside out: finding the payload in a setup file, copying it to
// the target, proposing a target, and asking the desktop for its browser. The install tests build
// small setup files, pass a message callback that records each box and plays back prepared
// answers, and then compare the boxes and the files left on disk. The shell test instead replaces
// the desktop through environment variables and scripts, so the real lookup runs on files the test
// controls.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rewind is needed because the write leaves the position at the end, where the search would
// find nothing. The temporary file goes away when it is closed.
std::optional<uint64_t> payloadOf(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    const auto offset = findPayload(file);
    std::fclose(file);
    return offset;
}

TEST(FindPayload, AfterTheSecondMarker) {
    // Offsets count from the start of the file to the byte after the second marker. In
    // "pDataStartqDataStart" each marker has 9 letters: 1 + 9 + 1 + 9 = 20, which is also the
    // file's size, so an empty payload still has an offset. With "DDataStart..." the first copy is
    // lost, the next two count, and 1 + 3 * 9 = 28.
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

struct Shown {
    std::string text, caption;
    Buttons buttons;
    bool operator==(const Shown&) const = default;
};

class InstallTest : public test::TempDirTest {
protected:
    // Every message box, answered from `answers` (Cancel when they run out).
    MessageBox messageBox() {
        // The callback keeps a pointer to the fixture and uses up `answers` from the front. Cancel
        // as the fallback ends a retry loop that asks more often than the test planned.
        return [this](const char* text, const char* caption, Buttons buttons) {
            shown.push_back({text, caption, buttons});
            if (answers.empty()) return Answer::Cancel;
            const Answer answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
    }
    // Every call writes the same file, so a later payload replaces the earlier one. The payload
    // starts at byte 34: 25 for the program text with its own marker, then 9 for the second.
    std::string setupFile(const std::string& payload) {
        const fs::path path = dir / "setup";
        writeText(path, "program DataStart program" + std::string("DataStart") + payload);
        return path.string();
    }
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<Shown> shown;
    std::vector<Answer> answers;
};

TEST_F(InstallTest, CopiesThePayloadAndCreatesThePluginsFolder) {
    const std::string payload =
        "\x7f"
        "ELF plug-in\0\r\n bytes" +
        std::string(100000, 'x');
    const fs::path target = dir / "browser" / "plugins" / "npvyxrun.so";
    fs::create_directories(dir / "browser");
    ASSERT_TRUE(install(setupFile(payload), target.string(), messageBox()));
    EXPECT_EQ(readText(target), payload);
    EXPECT_TRUE(shown.empty());
    // Again, over the first: replaced, and nothing else left in the folder.
    ASSERT_TRUE(install(setupFile("second"), target.string(), messageBox()));
    EXPECT_EQ(readText(target), "second");
    EXPECT_EQ(filesIn(target.parent_path()), std::vector<std::string>{"npvyxrun.so"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(InstallTest, FailuresShowTheirMessages) {
    const std::string withPayload = setupFile("payload");
    writeText(dir / "no-payload", "program DataStart program");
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
        // One level of folders is created, not more.
        {withPayload,
         (dir / "none" / "plugins" / "t.so").string(),
         {{OPEN_OUTPUT_TEXT, FILE_ERROR_CAPTION, Buttons::Ok}}},
    };
    for (const auto& c : cases) {
        shown.clear();
        EXPECT_FALSE(install(c.setup, c.target, messageBox())) << c.setup;
        EXPECT_EQ(shown, c.shown) << c.setup;
        EXPECT_FALSE(fs::exists(c.target));
    }
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST_F(InstallTest, AnEmptyPayloadGivesAnEmptyFile) {
    const fs::path target = dir / "t.so";
    // The marker ends the file, so the payload's offset equals the file size. That counts as
    // found, unlike a missing second marker.
    ASSERT_TRUE(install(setupFile(""), target.string(), messageBox()));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(InstallTest, AFullDeviceAsksRetryOrCancel) {
    const fs::path target = dir / "plugins" / "npvyxrun.so";
    const std::string setup = setupFile(std::string(200000, 'p'));
    const Shown full{WRITE_TEXT, FILE_ERROR_CAPTION, Buttons::RetryCancel};
    // The device is full for the first two writes.
    int failures = 0;
    // Takes the place of the system's write. It holds `failures` by reference, so each part sets
    // the count just before its install; once the count is zero the bytes really go to the file.
    const WriteFunction write = [&failures](int fd, const void* bytes, size_t count) -> ssize_t {
        if (failures > 0) {
            --failures;
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, bytes, count);
    };

    failures = 2;
    // Two failed writes use up two Retry answers and the third attempt gets through. The content
    // check then shows that the retries neither lost nor repeated bytes.
    answers = {Answer::Retry, Answer::Retry};
    ASSERT_TRUE(install(setup, target.string(), messageBox(), write));
    EXPECT_EQ(shown, (std::vector<Shown>{full, full}));
    EXPECT_EQ(readText(target), std::string(200000, 'p'));

    // Cancel: the earlier plug-in stays as it was, and no partial file is left.
    shown.clear();
    failures = 2;
    // The second failure meets Cancel, so install gives up. The setup file carries another
    // payload, "new", so that a target changed too early would show.
    answers = {Answer::Retry, Answer::Cancel};
    writeText(dir / "other", "program DataStart programDataStartnew");
    EXPECT_FALSE(install((dir / "other").string(), target.string(), messageBox(), write));
    EXPECT_EQ(shown, (std::vector<Shown>{full, full}));
    EXPECT_EQ(readText(target), std::string(200000, 'p'));
    EXPECT_EQ(filesIn(target.parent_path()), std::vector<std::string>{"npvyxrun.so"});
}

TEST_F(InstallTest, ProposedTargetIsInTheBrowsersFolder) {
    platform::FixedShell browser(std::string("/opt/web browser/bin/browser"));
    EXPECT_EQ(proposeTarget(browser, messageBox()), "/opt/web browser/bin/plugins/npvyxrun.so");
    EXPECT_TRUE(shown.empty());
    platform::FixedShell none(std::nullopt);
    EXPECT_EQ(proposeTarget(none, messageBox()), "plugins/npvyxrun.so");
    EXPECT_EQ(shown, (std::vector<Shown>{{NO_BROWSER_TEXT, NO_BROWSER_CAPTION, Buttons::Ok}}));
}

TEST(ShellExec, TheProgramOfTheDesktopEntry) {
    // The program is the first word of Exec, without field codes such as %u. Quotes keep spaces
    // inside it and \" stands for a quote. Only the plain Exec key of the [Desktop Entry] group
    // counts, so the action's Exec and the translated Exec[de] are passed over; a missing, empty
    // or unclosed value gives nothing.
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
        // Copied, since the pointer from getenv may not survive the setenv below. An unset
        // variable leaves old_ without a value, which differs from one set to empty text.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class SystemShellTest : public test::TempDirTest {
protected:
    void executable(const fs::path& path, const std::string& text) {
        writeText(path, text);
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
    // The test's bin comes first so that its xdg-mime is found before the system's. The guards
    // need names: an unnamed one would put the old value back at the end of its own statement.
    const ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const ScopedEnv dirs("XDG_DATA_DIRS", (dir / "nowhere").string());

    // One shell serves all the calls below, so each must ask the desktop afresh; a remembered
    // answer would fail them.
    platform::SystemShell shell;
    // The link is resolved, so a plugins folder would be proposed beside the real program and not
    // in bin.
    EXPECT_EQ(shell.programForHtml(),
              fs::canonical(dir / "opt" / "browser" / "browser-bin").string());

    // No desktop file by that name, or a program that is not there: no answer.
    executable(dir / "bin" / "xdg-mime", "#!/bin/sh\necho missing.desktop\n");
    EXPECT_EQ(shell.programForHtml(), std::nullopt);
    executable(dir / "bin" / "xdg-mime", "#!/bin/sh\necho browser.desktop\n");
    fs::remove(dir / "bin" / "browser");
    EXPECT_EQ(shell.programForHtml(), std::nullopt);
    executable(dir / "bin" / "xdg-mime", "#!/bin/sh\necho ../../etc/passwd\n");
    EXPECT_EQ(shell.programForHtml(), std::nullopt);
}

}  // namespace
}  // namespace vyx::setup
