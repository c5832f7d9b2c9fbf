// The user-interface layer on the headless back end: controls by id, sorted and extended lists,
// user actions, timers, posted commands, message boxes and file dialogs, calls from worker
// threads, the directory listing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ui/headless.h"
#include "tests/test_support.h"

namespace vyx::ui {
namespace {

namespace fs = std::filesystem;

// Built on the first call and then shared by the tests, which address its controls and menu items
// by these ids. The menu ids 40 and 41 differ from every control id, so a logged command shows
// which of the two it came from.
const DialogTemplate& testTemplate() {
    static const DialogTemplate t{
        "Test",
        100,
        50,
        {
            {10, ControlKind::Edit, "start", 0, 0, 10, 10},
            {11, ControlKind::CheckBox, "Check", 0, 0, 10, 10},
            {12, ControlKind::ListBox, "", 0, 0, 10, 10, SORTED | NOTIFY},
            {13, ControlKind::ListBox, "", 0, 0, 10, 10, EXTENDED_SELECTION | NOTIFY},
            {14, ControlKind::DropDownList, "", 0, 0, 10, 10},
            {15, ControlKind::ComboBox, "*.x", 0, 0, 10, 10, SORTED},
            {16, ControlKind::Button, "Go", 0, 0, 10, 10, DISABLED},
            {NO_ID, ControlKind::Static, "label", 0, 0, 10, 10},
        },
        {{"&File", {{"&Open", 40}, {"", 0}, {"E&xit", 41}}}},
        std::nullopt,
    };
    return t;
}

// Turns dialog events into short strings, so that a test can check both their content and their
// order by comparing one vector.
struct Log {
    std::vector<std::string> events;
    // The returned procedure keeps a pointer to this Log. The Log must therefore stay in place and
    // outlive the dialog, which is why the tests declare it before the dialog.
    DialogProc proc() {
        return [this](Dialog& d, const DialogEvent& e) {
            switch (e.type) {
                case DialogEvent::Type::Init:
                    events.push_back("init");
                    break;
                case DialogEvent::Type::Command:
                    events.push_back("command " + std::to_string(e.id) + " " +
                                     std::to_string(int(e.code)));
                    break;
                case DialogEvent::Type::Timer:
                    events.push_back("timer " + std::to_string(e.id));
                    break;
                case DialogEvent::Type::Close:
                    events.push_back("close");
                    // Closing does not end the dialog by itself here; this call does. A result of
                    // 7 thus tells a test that the dialog ended through its Close event.
                    d.end(7);
                    break;
                case DialogEvent::Type::Destroy:
                    events.push_back("destroy");
                    break;
            }
        };
    }
};

TEST(UiDialog, ControlsListsAndUserActions) {
    HeadlessBackend ui;
    Log log;
    auto d = openDialog(ui, testTemplate(), log.proc());
    EXPECT_EQ(d->text(10), "start");
    // The label's text is "label", but controls without an id cannot be looked up, so the answer
    // is empty.
    EXPECT_EQ(d->text(NO_ID), "");
    EXPECT_FALSE(d->enabled(16));
    // Sorting ignores case: C goes after b, a before both, and B lands behind the b that equals
    // it, giving a, b, B, C.
    for (const char* s : {"b", "C", "a", "B"}) d->addItem(12, s);
    EXPECT_EQ(d->items(12), (std::vector<std::string>{"a", "b", "B", "C"}));  // equal: after
    for (const char* s : {"z", "y"}) d->addItem(14, s);
    EXPECT_EQ(d->items(14), (std::vector<std::string>{"z", "y"}));  // not sorted: appended
    // Adding entries selects none of them, so the text stays empty until the user chooses one.
    EXPECT_EQ(d->text(14), "");
    d->userSelect(14, 1);
    EXPECT_EQ(d->text(14), "y");
    d->addItem(15, "*.a");
    d->userSelect(15, 0);
    EXPECT_EQ(d->text(15), "*.a");  // a combo box takes the chosen entry as its text

    for (const char* s : {"p", "q", "r"}) d->addItem(13, s);
    // Selecting two entries in one action sends a single notification, and selection() then gives
    // the first of them.
    d->userSelectItems(13, {0, 2});
    EXPECT_EQ(d->selectedItems(13), (std::vector<int>{0, 2}));
    EXPECT_EQ(d->selection(13), 0);
    d->userSelect(12, 2);
    EXPECT_EQ(d->selectedItems(12), std::vector<int>{2});

    d->userClick(11);
    EXPECT_TRUE(d->checked(11));
    d->userClick(16);  // disabled: nothing
    d->userMenu(40);
    d->userMenu(99);   // no such item: nothing
    d->userClick(40);  // not a control: nothing
    d->userType(10, "typed");
    d->userDoubleClick(12, 1);
    d->userDelete(12);
    const int C = int(Notification::Clicked), CH = int(Notification::Changed),
              S = int(Notification::SelectionChanged), DC = int(Notification::DoubleClicked),
              DK = int(Notification::DeleteKey);
    // Builds the same string as Log's Command case; the two formats must change together.
    const auto n = [](int id, int code) {
        return "command " + std::to_string(id) + " " + std::to_string(code);
    };
    // The whole log is compared, so it also proves what stays silent: adding items, the disabled
    // button, the unknown menu item and the click on id 40. Lists 14 and 15 report selections
    // although their template entries lack NOTIFY, and a menu choice arrives with the Clicked
    // code.
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"init", n(14, S), n(15, S), n(13, S), n(12, S), n(11, C),
                                        n(40, C), n(10, CH), n(12, DC), n(12, DK)}));
    d->userClose();
    EXPECT_TRUE(d->ended());
    EXPECT_EQ(d->result(), 7);
    EXPECT_EQ(log.events.back(), "destroy");
}

TEST(UiDialog, TimersAndPostedCommands) {
    HeadlessBackend ui;
    Log log;
    auto d = openDialog(ui, testTemplate(), log.proc());
    d->startTimer(1, 300);
    d->startTimer(2, 500);
    // Timers fire in order of their due times: timer 1 at 300, 600 and 900, timer 2 at 500 and
    // 1000. A timer due exactly at the end of the step still fires.
    ui.advance(1000);
    d->stopTimer(1);
    // Moves on to 1500, where only timer 2 fires; timer 1 would have been due at 1200 and 1500 had
    // it not been stopped.
    ui.advance(500);
    d->postCommand(77);
    // A posted command only waits in the queue, so the last event is still the timer until pump()
    // delivers it.
    EXPECT_EQ(log.events.back(), "timer 2");
    ui.pump();
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"init", "timer 1", "timer 2", "timer 1", "timer 1",
                                        "timer 2", "timer 2", "command 77 0"}));
    d->postCommand(78);
    d->end(0);
    ui.pump();  // the dialog has ended: the posted command is not delivered
    EXPECT_EQ(log.events.back(), "destroy");
}

TEST(UiDialog, MessageBoxesFileDialogsAndModalDialogs) {
    HeadlessBackend ui;
    ui.answers = {Choice::Retry};
    EXPECT_EQ(messageBox(ui, nullptr, "t", "c", Buttons::AbortRetryIgnore), Choice::Retry);
    EXPECT_EQ(messageBox(ui, nullptr, "t2", "c2", Buttons::RetryCancel), Choice::Retry);
    // Each entry is the caption, then the text, the reverse of the argument order in messageBox.
    EXPECT_EQ(ui.messageTexts(), (std::vector<std::string>{"c: t", "c2: t2"}));
    EXPECT_EQ(buttonsOf(Buttons::OkCancel), (std::vector<Choice>{Choice::Ok, Choice::Cancel}));

    FileDialogOptions o;
    o.defaultExtension = "vyx";
    // The answers are used up in order. The first has no extension and gets the default one, the
    // second keeps its own, and the empty one stands for a cancelled dialog and comes back
    // unchanged.
    ui.fileAnswers = {"/a/movie", "/a.b/movie.old", std::nullopt};
    EXPECT_EQ(saveFileDialog(ui, nullptr, o), "/a/movie.vyx");
    EXPECT_EQ(openFileDialog(ui, nullptr, o), "/a.b/movie.old");
    EXPECT_EQ(saveFileDialog(ui, nullptr, o), std::nullopt);

    Log log;
    // One driver serves one run: it ends the first dialog with 3, and the second run finds none
    // left.
    ui.modalDrivers.push_back([](Dialog& d) { d.end(3); });
    EXPECT_EQ(runDialog(ui, testTemplate(), log.proc()), 3);
    EXPECT_EQ(runDialog(ui, testTemplate(), log.proc()), 7);  // no driver: closed
    EXPECT_EQ(ui.modalCaptions, (std::vector<std::string>{"Test", "Test"}));
}

TEST(UiInvoker, CallsRunOnTheWindowThreadAndClosingDropsThem) {
    HeadlessBackend ui;
    Invoker invoker(ui);
    const auto windowThread = std::this_thread::get_id();
    std::atomic<int> ran{0};
    bool onWindowThread = false;
    std::atomic<bool> invoked{false};
    std::thread worker([&] {
        invoked = invoker.invoke([&] {
            onWindowThread = std::this_thread::get_id() == windowThread;
            ++ran;
        });
        invoker.post([&] { ++ran; });
    });
    // The worker is blocked in invoke() until this thread pumps, so pumping has to come before
    // join(); the other way round both would wait forever.
    ASSERT_TRUE(ui.pumpUntil([&] { return ran == 2; }));
    worker.join();
    EXPECT_TRUE(invoked);
    EXPECT_TRUE(onWindowThread);

    // A worker waiting when the invoker closes gets false, and its call never runs.
    std::atomic<bool> result{true};
    // This thread does not pump from here on, and the loop below waits until the call is queued,
    // so close() meets a call that is still pending. The result starts as true, so a false can
    // only come from invoke().
    std::thread waiting([&] { result = invoker.invoke([&] { ++ran; }); });
    while (!callsPending()) std::this_thread::yield();
    invoker.close();
    waiting.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(invoker.invoke([&] { ++ran; }));
    EXPECT_FALSE(invoker.post([&] { ++ran; }));
    // Nothing dropped may run late: the count stays at the 2 calls made before closing.
    ui.pump();
    EXPECT_EQ(ran, 2);
}

// Listing a directory changes the current directory of the whole process, so the fixture remembers
// it and puts it back for later tests.
class UiDirectoryTest : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        saved = fs::current_path();
    }
    void TearDown() override {
        // Leaves the temporary directory before the base class tears down.
        fs::current_path(saved);
        TempDirTest::TearDown();
    }
    fs::path saved;
};

TEST_F(UiDirectoryTest, ListsMatchingFilesAndSubdirectoriesAndEntersTheDirectory) {
    fs::create_directories(dir / "Sub");
    fs::create_directories(dir / "x.bmp");  // a directory is never a file
    for (const char* name : {"b.BMP", "a.bmp", "c.txt", "noext"}) std::ofstream(dir / name) << "x";
    DirectoryListing l;
    ASSERT_TRUE(listDirectory(dir.string() + "/*.bmp", l));
    EXPECT_EQ(l.directory, fs::canonical(dir).string());
    EXPECT_EQ(fs::current_path(), fs::canonical(dir));
    EXPECT_EQ(l.files, (std::vector<std::string>{"a.bmp", "b.BMP"}));
    // The pattern filters files only: Sub/ is listed although it does not match *.bmp, and x.bmp
    // appears here instead of among the files.
    EXPECT_EQ(l.subdirectories, (std::vector<std::string>{"../", "Sub/", "x.bmp/"}));
    // This relative pattern works because the call before entered the directory. *.* also takes
    // names without a dot, such as noext.
    ASSERT_TRUE(listDirectory("*.*", l));
    EXPECT_EQ(l.files, (std::vector<std::string>{"a.bmp", "b.BMP", "c.txt", "noext"}));
    ASSERT_TRUE(listDirectory("Sub/", l));  // a directory as a whole: every file
    EXPECT_EQ(l.directory, fs::canonical(dir / "Sub").string());
    EXPECT_FALSE(listDirectory((dir / "missing").string() + "/*.bmp", l));
    // A failed listing leaves the current directory where the last successful one put it.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir / "Sub"));
    ASSERT_TRUE(listDirectory("/*.nothing", l));
    // The root may have no subdirectories at all, so empty() is tested before front() is used.
    EXPECT_TRUE(l.subdirectories.empty() || l.subdirectories.front() != "../");  // no way up
    EXPECT_TRUE(matchesPattern("Frame_01.BMP", "frame_??.bmp"));
    EXPECT_FALSE(matchesPattern("frame_1.bmp", "frame_??.bmp"));
}

TEST(UiPathTail, KeepsTheFileNameAndTheFoldersThatFit) {
    const auto chars = [](const std::string& text) {
        int n = 0;  // characters, the ellipsis as one
        for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
        return n;
    };
    const std::string path = "/home/someone/frames/shot_0001.bmp";  // 34 characters
    struct Case {
        int room;
        std::string shown;
    } cases[] = {
        {34, path},
        {100, path},
        {33, "\u2026/someone/frames/shot_0001.bmp"},  // 30 characters
        {30, "\u2026/someone/frames/shot_0001.bmp"},
        {29, "\u2026/frames/shot_0001.bmp"},  // 22
        {22, "\u2026/frames/shot_0001.bmp"},
        {21, "\u2026/shot_0001.bmp"},
        {3, "\u2026/shot_0001.bmp"},  // the name alone, however narrow
    };
    for (const auto& c : cases) EXPECT_EQ(pathTail(path, c.room, chars), c.shown) << c.room;
    EXPECT_EQ(pathTail("shot_0001.bmp", 3, chars), "shot_0001.bmp");
}

// A box with closeWhen closes by itself once it turns true; its queued answer is kept.
TEST(UiDialog, AMessageBoxClosesWhenItsConditionTurnsTrue) {
    HeadlessBackend ui;
    bool done = false;
    ui.answers.push_back(Choice::Ok);
    ui.onMessageBox = [&](const HeadlessBackend::MessageBoxRecord&) { done = true; };
    EXPECT_EQ(messageBox(ui, nullptr, "Q", "C", Buttons::OkCancel, [&] { return done; }),
              Choice::Cancel);
    ASSERT_EQ(ui.messageBoxes.size(), 1u);
    EXPECT_TRUE(ui.messageBoxes[0].closedByProgram);
    ui.onMessageBox = nullptr;
    EXPECT_EQ(messageBox(ui, nullptr, "Q", "C", Buttons::OkCancel, [] { return false; }),
              Choice::Ok);
    EXPECT_FALSE(ui.messageBoxes[1].closedByProgram);
}

TEST(UiDialogUnits, ConvertWithTheFontsBaseUnits) {
    // Rounds to the nearest pixel with halves going up; plain integer division would give 565.
    EXPECT_EQ(dialogUnitsToPixelsX(377, 6), 566);   // 377 * 6 / 4 = 565.5
    EXPECT_EQ(dialogUnitsToPixelsY(162, 13), 263);  // 162 * 13 / 8 = 263.25
    // Four horizontal or eight vertical units make one base unit, so the base comes back
    // unchanged: 4 * 7 / 4 = 7 and 8 * 15 / 8 = 15.
    EXPECT_EQ(dialogUnitsToPixelsX(4, 7), 7);
    EXPECT_EQ(dialogUnitsToPixelsY(8, 15), 15);
}

}  // namespace
}  // namespace vyx::ui
