// The setup dialog on the headless back end: the proposed target, Finish, Manual, Cancel and a
// failure that keeps the dialog open.
#include "setup/install_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/headless.h"
#include "setup/installer.h"
#include "tests/setup/elf_fixture.h"
#include "tests/test_support.h"

namespace vyx::setup {
namespace {

namespace fs = std::filesystem;

// Drives the setup program's dialog through a headless back end, over a small tree of folders
// built afresh for each test. A test queues a function that clicks and types in the open dialog,
// plus an answer for the file dialog where one is wanted, and only then starts the dialog, because
// the call returns after the dialog has ended. What happened is read afterwards from three places:
// the exit value (0 installed, 1 cancelled), the files on disk and the message boxes the back end
// kept in order.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InstallDialogTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setup = (dir / "setup").string();
        // The payload starts right after the second DataStart; the first stands for the marker
        // constant inside the program itself. The stream is a temporary, so the file is flushed
        // and closed before a test uses it.
        std::ofstream(setup, std::ios::binary) << "program DataStart programDataStart" << PLUGIN;
        fs::create_directories(dir / "browser" / "plugins");
        // The system folder and the home folder are named but not created, so the plugins folder
        // beside the browser is the only one that exists at the start.
        folders = {"", {(dir / "system" / "plugins").string()}, (dir / "home").string()};
        browser = (dir / "browser" / "web").string();
    }
    // No argument means the fixture's browser, not "no browser". A test of the latter has to pass
    // its own FixedShell to runInstallDialog.
    int run(std::optional<std::string> answer = std::nullopt) {
        platform::FixedShell shell(answer ? answer : std::optional<std::string>(browser));
        return runInstallDialog(backend, shell, setup, folders);
    }
    // Drives the dialog: `act` gets it once it is open.
    void drive(std::function<void(ui::Dialog&)> act) { backend.modalDrivers.push_back(act); }

    ui::HeadlessBackend backend;
    std::string setup, browser;
    PluginFolders folders;
    // Has to be a whole ELF library, as a damaged payload is refused. It is initialised with the
    // fixture, so it is ready when SetUp writes it out.
    const std::string PLUGIN = test::tinyLibrary("PLUG-IN");
};

const std::string SUCCESS = std::string(SUCCESS_CAPTION) + ": " + SUCCESS_TEXT;
const std::string CANCELLED = std::string(CANCELLED_CAPTION) + ": " + CANCELLED_TEXT;

TEST_F(InstallDialogTest, FinishInstallsInTheBrowsersPluginsFolder) {
    std::string shown;
    drive([&](ui::Dialog& dialog) {
        shown = dialog.text(ID_TARGET);
        dialog.userClick(ui::ID_OK);
    });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(shown, (dir / "browser" / "plugins" / "npvyxrun.so").string());
    EXPECT_EQ(readText(shown), PLUGIN);
    EXPECT_EQ(backend.modalCaptions, std::vector<std::string>{"Tavrio Installation Program"});
    EXPECT_EQ(backend.messageTexts(), std::vector<std::string>{SUCCESS});
}

TEST_F(InstallDialogTest, WithoutABrowserTheUsersPluginFolder) {
    std::string shown;
    drive([&](ui::Dialog& dialog) {
        shown = dialog.text(ID_TARGET);
        dialog.userClick(ui::ID_CANCEL);
    });
    platform::FixedShell none(std::nullopt);
    // Cancelling gives 1. The missing browser is no failure: its message comes first and a target
    // is still proposed.
    EXPECT_EQ(runInstallDialog(backend, none, setup, folders), 1);
    EXPECT_EQ(shown, (dir / "home" / ".mozilla" / "plugins" / "npvyxrun.so").string());
    EXPECT_EQ(backend.messageTexts(),
              (std::vector<std::string>{std::string(NO_BROWSER_CAPTION) + ": " + NO_BROWSER_TEXT,
                                        CANCELLED}));
}

TEST_F(InstallDialogTest, ThePathFieldCanBeEdited) {
    // Nothing, a file under a file (no folder can be made there), then a folder: the plug-in's
    // file in it.
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "no") << "a file";
    std::string shownAfter;
    drive([&](ui::Dialog& dialog) {
        dialog.userType(ID_TARGET, "");
        dialog.userClick(ui::ID_OK);
        // A failed Finish leaves the dialog open, which is what lets this one driver go on to the
        // next path.
        EXPECT_FALSE(dialog.ended());
        dialog.userType(ID_TARGET, (dir / "no" / "such" / "x.so").string());
        dialog.userClick(ui::ID_OK);
        EXPECT_FALSE(dialog.ended());
        dialog.userType(ID_TARGET, (dir / "folder").string());
        dialog.userClick(ui::ID_OK);
        // The field now holds the full file name that the folder was turned into, not the folder
        // that was typed.
        shownAfter = dialog.text(ID_TARGET);
    });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(shownAfter, (dir / "folder" / "npvyxrun.so").string());
    EXPECT_EQ(readText(dir / "folder" / "npvyxrun.so"), PLUGIN);
    EXPECT_EQ(
        backend.messageTexts(),
        (std::vector<std::string>{
            std::string(FILE_ERROR_CAPTION) + ": " + OPEN_OUTPUT_TEXT + "\nno target file is named",
            std::string(FILE_ERROR_CAPTION) + ": " + OPEN_OUTPUT_TEXT + "\n" +
                (dir / "no" / "such").string() + "/: Not a directory",
            SUCCESS}));
    EXPECT_FALSE(fs::exists(dir / "browser" / "plugins" / "npvyxrun.so"));
}

TEST_F(InstallDialogTest, ManualInstallsAtOnceWhereTheUserChose) {
    const std::string chosen = (dir / "elsewhere.so").string();
    // Queued before the run, since the file dialog opens and takes its answer inside the click on
    // Manual.
    backend.fileAnswers.push_back(chosen);
    drive([](ui::Dialog& dialog) { dialog.userClick(ID_MANUAL); });
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(readText(chosen), PLUGIN);
    ASSERT_EQ(backend.fileDialogs.size(), 1u);
    const auto& options = backend.fileDialogs[0].options;
    EXPECT_TRUE(backend.fileDialogs[0].save);
    EXPECT_EQ(options.title, "Select your web browser's plugins directory:");
    EXPECT_EQ(options.pattern, "npvyxrun.so");
    EXPECT_EQ(options.initialName, (dir / "browser" / "plugins" / "npvyxrun.so").string());
    EXPECT_TRUE(options.confirmOverwrite);
    EXPECT_FALSE(fs::exists(dir / "browser" / "plugins" / "npvyxrun.so"));
    EXPECT_EQ(backend.messageTexts(), std::vector<std::string>{SUCCESS});
}

TEST_F(InstallDialogTest, CancelAndAFailureWriteNothing) {
    // Manual cancelled, then Finish into the user's plug-in folder, which cannot be made (a file
    // stands where the home folder should be): the dialog stays open with the message; then
    // Cancel.
    std::ofstream(dir / "home") << "a file";
    // An empty answer is the user closing the file dialog. It shows no message and leaves the
    // setup dialog open.
    backend.fileAnswers.push_back(std::nullopt);
    drive([](ui::Dialog& dialog) {
        dialog.userClick(ID_MANUAL);
        EXPECT_FALSE(dialog.ended());
        dialog.userClick(ui::ID_OK);
        EXPECT_FALSE(dialog.ended());
        dialog.userClick(ui::ID_CANCEL);
    });
    // There is no plugins folder beside this browser path and the system folder cannot serve
    // either, so the proposal falls through to the home folder, which is a file here.
    EXPECT_EQ(run((dir / "no" / "such" / "web").string()), 1);
    EXPECT_EQ(backend.messageTexts(),
              (std::vector<std::string>{
                  std::string(FILE_ERROR_CAPTION) + ": " + OPEN_OUTPUT_TEXT + "\n" +
                      (dir / "home" / ".mozilla" / "plugins").string() + "/: Not a directory",
                  CANCELLED}));
    EXPECT_TRUE(fs::is_regular_file(dir / "home"));
}

}  // namespace
}  // namespace vyx::setup
