// The main window on the headless back end: start-up, rates, sizes, jobs started, cancelled and
// failed, the spinner, the report, and the movie made through the window against tavpack's
// command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "compressor/messages.h"
#include "compressor/settings_file.h"
#include "movie/container.h"
#include "tests/compressor/window_fixture.h"

namespace vyx {
namespace {

using test::WindowTest;
namespace fs = std::filesystem;

const std::string BIN = VYX_BIN_DIR;

using MainWindowTest = WindowTest;

// Pins the defaults that later tests count on: they switch options by clicking, which toggles, so
// a changed default would turn their meaning round.
TEST_F(MainWindowTest, StartUpState) {
    open();
    for (const int id : {ids::REPORT, ids::USE_IFRAMES, ids::OPTIMIZED_PALETTE})
        EXPECT_TRUE(dialog->checked(id)) << id;
    EXPECT_FALSE(dialog->checked(ids::MOTION_BLUR));
    EXPECT_FALSE(dialog->enabled(ids::MOTION_BLUR));
    EXPECT_FALSE(dialog->enabled(ids::CANCEL));
    EXPECT_TRUE(dialog->enabled(ids::COMPRESS));
    // Entries 0 and 19 are 64 and 1280, twice the movie's own size: entry 19 gives 640 pixels and
    // entry 0 gives 32.
    EXPECT_EQ(dialog->itemCount(ids::WIDTH), 20);
    EXPECT_EQ(dialog->item(ids::WIDTH, 0), "64");
    EXPECT_EQ(dialog->item(ids::HEIGHT, 19), "1280");
    EXPECT_EQ(dialog->text(ids::WIDTH), "192");
    EXPECT_EQ(dialog->text(ids::HEIGHT), "128");
    EXPECT_EQ(dialog->text(ids::STATUS), "Ready");
    EXPECT_EQ(dialog->itemCount(ids::SETTINGS_LIST), 0);
    EXPECT_EQ(dialog->text(ids::SETTINGS_LIST), "");
}

TEST_F(MainWindowTest, RatesFollowTheControls) {
    open();
    // The default entries 192 and 128 stand for a 96 x 64 movie. Its rate of 1230 becomes 2760
    // with I-frames off, and both rate fields must follow the click.
    EXPECT_EQ(dialog->text(ids::DATA_RATE), "1230");
    EXPECT_EQ(dialog->text(ids::MIN_RATE), "1230");
    dialog->userClick(ids::USE_IFRAMES);
    EXPECT_EQ(dialog->text(ids::DATA_RATE), "2760");
    EXPECT_EQ(dialog->text(ids::MIN_RATE), "2760");
    // Switched on again first, so that the frame rate is the one thing that differs from the
    // start: 20 doubles 1230 to 2460.
    dialog->userClick(ids::USE_IFRAMES);
    dialog->userType(ids::DEST_FPS, "20");
    EXPECT_EQ(dialog->text(ids::DATA_RATE), "2460");
    dialog->userType(ids::DEST_FPS, "x");  // no digits: 0, shown with three places
    EXPECT_EQ(dialog->text(ids::DATA_RATE), "  0");
    EXPECT_EQ(dialog->text(ids::MIN_RATE), "  0");
    // The rate formula for other sizes: 640 x 640, b8 = 6400, b32 = 400, D = 10.
    EXPECT_EQ(computeRates("552", "432", "10", 19, 19, true).minRate, "82000");
    // The rates grow with the picture area: 640 x 640 is 409600 pixels against 6144 for 96 x 64,
    // so 1230 becomes 82000 and, without I-frames, 2760 becomes 184000.
    EXPECT_EQ(computeRates("552", "432", "10", 19, 19, false).minRate, "184000");
}

TEST_F(MainWindowTest, LargestEntriesMakeA640By640Movie) {
    const auto frames = writeFrames(dir / "frames", 1);
    open();
    dialog->userSelect(ids::WIDTH, 19);
    dialog->userSelect(ids::HEIGHT, 19);
    // Puts the path straight into the list, so this test does not depend on the file requester.
    dialog->addItem(ids::SOURCES, frames[0]);
    compress((dir / "big.vyx").string());
    const auto bytes = readFile(dir / "big.vyx");
    MovieHeader header;
    // An ASSERT, because the fields checked below mean nothing unless the header was read.
    ASSERT_EQ(readMovieHeader(bytes.data(), bytes.size(), header), HeaderStatus::Ok);
    EXPECT_EQ(header.width, 640);
    EXPECT_EQ(header.height, 640);
    EXPECT_EQ(header.frameCount, 1);
}

TEST_F(MainWindowTest, EmptySourceListEndsInCompressionFailed) {
    open();
    compress((dir / "none.vyx").string());
    // The empty list does not stop the click: the job starts, gives its reason in the first box,
    // and the general failure box follows. The order is part of the check.
    EXPECT_EQ(ui.messageTexts(),
              (std::vector<std::string>{"Unable to Compress: No source images selected.",
                                        "Warning!: Compression Failed"}));
    // The general failure must not overwrite the reason in the status line.
    EXPECT_EQ(dialog->text(ids::STATUS), "No source images selected - Aborted");
    EXPECT_FALSE(dialog->enabled(ids::CANCEL));
    for (const int id : {ids::COMPRESS, ids::SOURCES, ids::SETTINGS_LIST, ids::EXIT, ids::REPORT})
        EXPECT_TRUE(dialog->enabled(id)) << id;
    // Motion blur was disabled before the job, so giving the controls back must not simply enable
    // them all.
    EXPECT_FALSE(dialog->enabled(ids::MOTION_BLUR));
    EXPECT_FALSE(dialog->timerRunning(SPINNER_TIMER));
}

TEST_F(MainWindowTest, NoOutputChosenStartsNothing) {
    open();
    dialog->userClick(ids::COMPRESS);  // the save dialog is cancelled
    EXPECT_FALSE(window->jobRunning());
    EXPECT_EQ(dialog->text(ids::STATUS), "Ready");
    EXPECT_TRUE(ui.messageBoxes.empty());
    // The headless back end records the save dialog even when it is cancelled, so its options can
    // be checked without starting a job.
    ASSERT_EQ(ui.fileDialogs.size(), 1u);
    EXPECT_TRUE(ui.fileDialogs[0].save);
    EXPECT_TRUE(ui.fileDialogs[0].options.confirmOverwrite);
    EXPECT_EQ(ui.fileDialogs[0].options.filterName, "Tavrio File (*.vyx)");
    EXPECT_EQ(ui.fileDialogs[0].options.defaultExtension, "vyx");
}

TEST_F(MainWindowTest, SpinnerRunsWhileTheJobWaitsAndControlsAreDisabled) {
    open();
    // With no sources the job's first act is a message box, which holds it in a known state while
    // the test moves the clock.
    ui.fileAnswers.push_back((dir / "spin.vyx").string());
    dialog->userClick(ids::COMPRESS);
    // The job waits for its first message box until the window thread takes calls.
    ASSERT_TRUE(window->jobRunning());
    EXPECT_EQ(dialog->text(ids::STATUS), "Compressing...  ");
    EXPECT_TRUE(dialog->enabled(ids::CANCEL));
    // Walks the id range and skips numbers without a control. Cancel, which stays enabled during a
    // job, has to lie outside this range.
    for (int id = 100; id <= 150; ++id) {
        if (dialog->hasControl(id)) {
            EXPECT_FALSE(dialog->enabled(id)) << id;
        }
    }
    std::string ends;
    for (int tick = 0; tick < 5; ++tick) {
        const std::string before = dialog->text(ids::STATUS);
        // Stopping 1 ms short and then adding that millisecond shows that the text changes at 500
        // ms and not earlier.
        ui.advance(499);
        EXPECT_EQ(dialog->text(ids::STATUS), before);
        ui.advance(1);
        const std::string now = dialog->text(ids::STATUS);
        // The fixed part is 15 characters long and the spinner is the 16th; before the first tick
        // a blank holds its place.
        EXPECT_EQ(now.substr(0, 15), "Compressing... ");
        ASSERT_EQ(now.size(), 16u);
        ends += now.back();
    }
    // One character per 500 ms tick: the cycle of four takes 2 seconds.
    EXPECT_EQ(ends, "\\|/-\\");
    // Pumping lets the job's message boxes through so that it can finish; its end must also stop
    // the timer.
    ASSERT_TRUE(ui.pumpUntil([&] { return !window->jobRunning(); }));
    EXPECT_FALSE(dialog->timerRunning(SPINNER_TIMER));
}

TEST_F(MainWindowTest, ConfirmedCancelLeavesThePartialMovieTheStatusAndTheFailureBox) {
    const auto frames = writeFrames(dir / "frames", 12);
    open();
    for (const auto& f : frames) dialog->addItem(ids::SOURCES, f);
    dialog->userType(ids::SOURCE_FPS, "5");     // every image is a frame
    dialog->userClick(ids::USE_IFRAMES);        // off
    dialog->userClick(ids::OPTIMIZED_PALETTE);  // off: no palette pass
    const fs::path movie = dir / "cancelled.vyx";
    ui.fileAnswers.push_back(movie.string());
    dialog->userClick(ids::COMPRESS);
    // Frames 0 and 1 are written once the job selects entry 2; it then waits at entry 3.
    ASSERT_TRUE(ui.pumpUntil([&] { return dialog->selection(ids::SOURCES) == 2; }));
    ui.answers.push_back(ui::Choice::Ok);
    dialog->userClick(ids::CANCEL);
    EXPECT_EQ(dialog->text(ids::STATUS), "Compression cancelled by user");
    ASSERT_TRUE(ui.pumpUntil([&] { return !window->jobRunning(); }));
    EXPECT_EQ(ui.messageTexts(),
              (std::vector<std::string>{std::string("Confirm Cancel: ") +
                                            messages::CONFIRM_CANCEL_TEXT,
                                        "Warning!: Compression Failed"}));
    // The question tells what a cancel does: the movie written so far stays.
    EXPECT_NE(ui.messageBoxes[0].text.find("keeps the movie compressed so far"), std::string::npos);
    EXPECT_EQ(ui.messageBoxes[0].buttons, ui::Buttons::OkCancel);
    EXPECT_EQ(dialog->text(ids::STATUS), "Compression cancelled by user");
    const auto bytes = readFile(movie);
    MovieHeader header;
    ASSERT_EQ(readMovieHeader(bytes.data(), bytes.size(), header), HeaderStatus::Ok);
    EXPECT_EQ(header.frameCount, 12);
    EXPECT_GT(bytes.size(), header.size);
    // Fewer frames than a whole run: 4 chunks (two frames) at most before the cancel was seen.
    size_t chunks = 0;
    for (size_t at = header.size; at + CHUNK_HEADER_SIZE <= bytes.size(); ++chunks)
        at += CHUNK_HEADER_SIZE + splitChunkHeader(bytes.data() + at).length;
    EXPECT_GE(chunks, 4u);
    EXPECT_LE(chunks, 6u);
}

TEST_F(MainWindowTest, CancelNotConfirmedLetsTheJobGoOn) {
    const auto frames = writeFrames(dir / "frames", 3);
    open();
    for (const auto& f : frames) dialog->addItem(ids::SOURCES, f);
    dialog->userClick(ids::REPORT);  // off: the short success box
    ui.fileAnswers.push_back((dir / "m.vyx").string());
    dialog->userClick(ids::COMPRESS);
    // Choice::Cancel answers the confirmation box, so it declines the cancelling and the job runs
    // to its end.
    ui.answers.push_back(ui::Choice::Cancel);
    dialog->userClick(ids::CANCEL);
    ASSERT_TRUE(ui.pumpUntil([&] { return !window->jobRunning(); }));
    // The confirmation box comes earlier in the list, so the last message is the one that tells
    // the outcome.
    EXPECT_EQ(ui.messageTexts().back(), "Compression Completed: Compression successful");
    EXPECT_EQ(dialog->text(ids::STATUS), "Compression completed normally");
}

// Cancel pressed and confirmed at every point of a short job, with the spinner's timer firing
// before and after: the status line ends at what really ended the job, the end-of-job box is the
// last box and matches it, and the window is idle again.
TEST_F(MainWindowTest, CancelAtAnyPointLeavesTheJobsRealEndInTheStatusLine) {
    const auto frames = writeFrames(dir / "frames", 6);
    int cancelled = 0, completed = 0;
    for (int point = 0; point < 16; ++point) {
        SCOPED_TRACE("cancel after " + std::to_string(point) + " calls of the job");
        if (dialog) dialog->end(0);
        dialog.reset();
        window.reset();
        ui.messageBoxes.clear();
        ui.answers.clear();
        open();
        for (const auto& f : frames) dialog->addItem(ids::SOURCES, f);
        dialog->userType(ids::SOURCE_FPS, "5");     // every image is a frame
        dialog->userClick(ids::USE_IFRAMES);        // off
        dialog->userClick(ids::OPTIMIZED_PALETTE);  // off
        std::string name(1, 'm');
        name += std::to_string(point) + ".vyx";
        ui.fileAnswers.push_back((dir / name).string());
        dialog->userClick(ids::COMPRESS);
        // The job waits for the window thread at every call: run `point` of them.
        for (int done = 0; done < point && window->jobRunning();) {
            ui::waitForCalls(1000);
            done += ui.pump();
        }
        ui.advance(500);
        ui.answers.push_back(ui::Choice::Ok);
        dialog->userClick(ids::CANCEL);
        ui.advance(500);  // a tick between the cancel and the job's end
        ASSERT_TRUE(ui.pumpUntil([&] {
            ui.advance(500);
            return !window->jobRunning();
        }));
        const std::string status = dialog->text(ids::STATUS);
        const std::string last = ui.messageTexts().back();
        if (status == messages::CANCELLED_STATUS) {
            ++cancelled;
            EXPECT_EQ(last, "Warning!: Compression Failed");
        } else {
            ++completed;
            EXPECT_EQ(status, messages::COMPLETED_STATUS);
            EXPECT_EQ(last.rfind("Compression Completed: File Name: ", 0), 0u) << last;
        }
        EXPECT_FALSE(dialog->timerRunning(SPINNER_TIMER));
        EXPECT_FALSE(dialog->enabled(ids::CANCEL));
        EXPECT_TRUE(dialog->enabled(ids::COMPRESS));
    }
    // Both ends were met: cancels that stopped the job, and jobs that ended first.
    EXPECT_GT(cancelled, 0);
    EXPECT_GT(completed, 0);
}

// The job ends while the cancel question is open: the question closes by itself, and only then
// does the report come, alone on the screen.
TEST_F(MainWindowTest, TheCancelQuestionClosesWhenTheJobEndsFirst) {
    const auto frames = writeFrames(dir / "frames", 3);
    open();
    for (const auto& f : frames) dialog->addItem(ids::SOURCES, f);
    ui.fileAnswers.push_back((dir / "m.vyx").string());
    dialog->userClick(ids::COMPRESS);
    std::vector<size_t> boxesOpenWhenShown;
    ui.onMessageBox = [&](const ui::HeadlessBackend::MessageBoxRecord& box) {
        boxesOpenWhenShown.push_back(ui.messageBoxes.size());
        if (box.caption == messages::CONFIRM_CANCEL_CAPTION) {
            // The user looks away; the job runs to its end meanwhile.
            ASSERT_TRUE(ui.pumpUntil([&] { return window->endWaitsForTheQuestion(); }));
            EXPECT_EQ(dialog->text(ids::STATUS), messages::COMPLETED_STATUS);
        }
    };
    ui.answers.push_back(ui::Choice::Ok);
    dialog->userClick(ids::CANCEL);
    ASSERT_EQ(ui.messageBoxes.size(), 2u);
    EXPECT_EQ(ui.messageBoxes[0].caption, messages::CONFIRM_CANCEL_CAPTION);
    EXPECT_TRUE(ui.messageBoxes[0].closedByProgram);
    EXPECT_EQ(ui.messageBoxes[0].answer, ui::Choice::Cancel);
    EXPECT_EQ(ui.messageBoxes[1].caption, messages::COMPLETED_CAPTION);
    EXPECT_FALSE(ui.messageBoxes[1].closedByProgram);
    EXPECT_FALSE(window->jobRunning());
    EXPECT_EQ(dialog->text(ids::STATUS), messages::COMPLETED_STATUS);
    EXPECT_FALSE(dialog->enabled(ids::CANCEL));
}

// The report counts the job from its first frame: not the time the user spent in the save box.
TEST_F(MainWindowTest, TheReportTimesTheJobFromItsFirstFrame) {
    const auto frames = writeFrames(dir / "frames", 6);
    open();
    for (const auto& f : frames) dialog->addItem(ids::SOURCES, f);
    dialog->userType(ids::SOURCE_FPS, "5");
    ui.onFileDialog = [&](const ui::HeadlessBackend::FileDialogRecord&) { ui.advance(7000); };
    ui.fileAnswers.push_back((dir / "m.vyx").string());
    dialog->userClick(ids::COMPRESS);
    ASSERT_TRUE(ui.pumpUntil([&] { return dialog->selection(ids::SOURCES) == 2; }));
    ui.advance(3000);  // the job takes 3 s on the window's clock
    ASSERT_TRUE(ui.pumpUntil([&] { return !window->jobRunning(); }));
    const std::string report = ui.messageTexts().back();
    EXPECT_NE(report.find("\nCompression time: 3 seconds\n"), std::string::npos) << report;
}

TEST_F(MainWindowTest, DataRateIsMarkedBelowTheMinRate) {
    open();
    EXPECT_FALSE(dialog->marked(ids::DATA_RATE));  // 1230 and 1230
    EXPECT_EQ(dialog->tooltip(ids::DATA_RATE), "");
    struct Case {
        int control;
        const char* text;
        bool below;
    } cases[] = {
        {ids::KFRAME_QUALITY, "551", true},   // 1228 against 1230
        {ids::KFRAME_QUALITY, "552", false},  // equal is not below
        {ids::IFRAME_QUALITY, "900", false},
        {ids::IFRAME_QUALITY, "100", true},
        {ids::IFRAME_QUALITY, "432", false},
    };
    for (const auto& c : cases) {
        dialog->userType(c.control, c.text);
        EXPECT_EQ(dialog->marked(ids::DATA_RATE), c.below) << c.text;
        EXPECT_EQ(dialog->tooltip(ids::DATA_RATE), c.below ? messages::BELOW_MIN_RATE_TIP : "")
            << c.text;
        EXPECT_FALSE(dialog->marked(ids::MIN_RATE));
    }
    // A larger movie needs more: the same qualities fall below its Min Rate.
    dialog->userSelect(ids::WIDTH, 5);
    EXPECT_TRUE(dialog->marked(ids::DATA_RATE));
}

// After a compression Data Rate shows the rate the movie reached (the report's), in both modes,
// until a setting changes.
TEST_F(MainWindowTest, DataRateShowsTheRateTheLastCompressionReached) {
    const auto frames = writeFrames(dir / "frames", 10);
    open();
    for (const auto& f : frames) dialog->addItem(ids::SOURCES, f);
    dialog->userSelect(ids::WIDTH, 0);  // 64 x 64
    dialog->userSelect(ids::HEIGHT, 0);
    dialog->userType(ids::SOURCE_FPS, "5");
    const std::string granted = dialog->text(ids::DATA_RATE);
    for (const bool tuned : {false, true}) {
        SCOPED_TRACE(tuned ? "tuned" : "default");
        if (dialog->checked(ids::TUNE_QUALITY) != tuned) dialog->userClick(ids::TUNE_QUALITY);
        EXPECT_EQ(dialog->text(ids::DATA_RATE), granted);
        const fs::path movie = dir / (tuned ? "t.vyx" : "d.vyx");
        compress(movie.string());
        ASSERT_EQ(dialog->text(ids::STATUS), "Compression completed normally");
        // 10 frames at 5 per second: 2 s.
        const std::string reached = std::to_string(fs::file_size(movie) / 2);
        EXPECT_NE(reached, granted);
        EXPECT_EQ(dialog->text(ids::DATA_RATE), reached);
        EXPECT_NE(ui.messageTexts().back().find("\nData Rate: " + reached), std::string::npos);
        EXPECT_EQ(dialog->tooltip(ids::DATA_RATE), messages::REACHED_RATE_TIP);
        EXPECT_FALSE(dialog->marked(ids::DATA_RATE));
    }
    dialog->userType(ids::KFRAME_QUALITY, "552");
    EXPECT_EQ(dialog->text(ids::DATA_RATE), granted);
    EXPECT_EQ(dialog->tooltip(ids::DATA_RATE), "");
}

TEST_F(MainWindowTest, SourcePathsShowTheirEnd) {
    open();
    const ui::ControlTemplate* list = dialog->controlTemplate(ids::SOURCES);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->style & ui::PATH_ITEMS);
    // The list keeps whole paths (the job reads them); only what is shown is shortened.
    const std::string path = "/home/someone/work/frames/shot_0001.bmp";
    dialog->addItem(ids::SOURCES, path);
    EXPECT_EQ(dialog->item(ids::SOURCES, 0), path);
}

TEST_F(MainWindowTest, DeleteKeyTakesTheSelectedSourceOff) {
    open();
    for (const char* p : {"/b.bmp", "/A.bmp", "/c.bmp"}) dialog->addItem(ids::SOURCES, p);
    // Added as b, A, c and listed as A, b, c: the list sorts its entries, so an index must be
    // taken from the sorted order.
    EXPECT_EQ(dialog->items(ids::SOURCES),
              (std::vector<std::string>{"/A.bmp", "/b.bmp", "/c.bmp"}));
    dialog->userSelect(ids::SOURCES, 1);
    // Removing entry 1, b.bmp, also clears the selection, which is why the second delete finds
    // nothing to remove.
    dialog->userDelete(ids::SOURCES);
    EXPECT_EQ(dialog->items(ids::SOURCES), (std::vector<std::string>{"/A.bmp", "/c.bmp"}));
    dialog->userDelete(ids::SOURCES);  // nothing selected: nothing removed
    EXPECT_EQ(dialog->itemCount(ids::SOURCES), 2);
}

TEST_F(MainWindowTest, AboutExitAndClose) {
    open();
    dialog->userMenu(ids::ABOUT);
    ASSERT_EQ(ui.messageBoxes.size(), 1u);
    EXPECT_EQ(ui.messageBoxes[0].caption, "About");
    // Looks for the name alone, so the rest of the text can change without breaking the test.
    EXPECT_NE(ui.messageBoxes[0].text.find("Tavrio Compressor"), std::string::npos);
    dialog->userMenu(ids::HELP_TOPICS);  // nothing of its own
    EXPECT_FALSE(dialog->ended());
    dialog->userClose();  // the close button
    EXPECT_TRUE(dialog->ended());
}

TEST_F(MainWindowTest, MenuExitWhileAJobWaitsStopsItAndKeepsThePartialMovie) {
    const auto frames = writeFrames(dir / "frames", 8);
    open();
    for (const auto& f : frames) dialog->addItem(ids::SOURCES, f);
    dialog->userType(ids::SOURCE_FPS, "5");
    // Turns the palette pass off, so that the selection reaching entry 2 means that frames are
    // being compressed.
    dialog->userClick(ids::OPTIMIZED_PALETTE);
    ui.fileAnswers.push_back((dir / "closed.vyx").string());
    dialog->userClick(ids::COMPRESS);
    ASSERT_TRUE(ui.pumpUntil([&] { return dialog->selection(ids::SOURCES) == 2; }));
    dialog->userClick(ids::EXIT);  // the button is disabled while the job runs
    EXPECT_FALSE(dialog->ended());
    dialog->userMenu(ids::EXIT);  // the menu is not
    EXPECT_TRUE(dialog->ended());
    // No pumping in between: the menu command itself has to stop the job before it returns.
    EXPECT_FALSE(window->jobRunning());
    EXPECT_GT(fs::file_size(dir / "closed.vyx"), 782u);
    // Unlike the Cancel button, leaving by the menu asks for no confirmation and shows no failure
    // box.
    EXPECT_TRUE(ui.messageBoxes.empty());
}

// Adds every file of `folder` through the file requester.
void addAllThroughTheRequester(ui::HeadlessBackend& ui, ui::Dialog& dialog,
                               const fs::path& folder) {
    fs::current_path(folder);
    ui.modalDrivers.push_back([](ui::Dialog& requester) {
        // Fills in row numbers 0 to n - 1, so 14 listed files give 0 to 13. The rows are those of
        // the opening "*.bmp" pattern; files with other extensions are not taken.
        std::vector<int> all(size_t(requester.itemCount(ids::REQ_FILES)));
        for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
        requester.userSelectItems(ids::REQ_FILES, all);
        requester.userClick(ui::ID_OK);
    });
    dialog.userClick(ids::ADD_FILES);
}

TEST_F(MainWindowTest, MovieThroughTheWindowEqualsTheCommandLines) {
    writeFrames(dir / "frames", 14, 128, 96);
    open();
    addAllThroughTheRequester(ui, *dialog, dir / "frames");
    // An ASSERT, since a short list would make the comparison with the command line, which reads
    // the whole folder, pointless.
    ASSERT_EQ(dialog->itemCount(ids::SOURCES), 14);
    dialog->userSelect(ids::WIDTH, 0);  // 64: a 32-pixel movie
    dialog->userSelect(ids::HEIGHT, 0);
    dialog->userType(ids::SOURCE_FPS, "12");
    dialog->userType(ids::KFRAME_QUALITY, "700");
    // Both encoders: "Tune for Quality" reaches the job and the settings file that the command
    // line reads.
    std::vector<uint8_t> movies[2];
    // The bool also serves as the index: the default movie goes to movies[0] and the tuned one to
    // movies[1].
    for (const bool tuned : {false, true}) {
        SCOPED_TRACE(tuned ? "tuned" : "default");
        // A click toggles the box, so it is made only when the state differs from the one wanted.
        if (dialog->checked(ids::TUNE_QUALITY) != tuned) dialog->userClick(ids::TUNE_QUALITY);
        const std::string name = tuned ? "tuned" : "default";
        const fs::path windowMovie = dir / (name + ".vyx");
        compress(windowMovie.string());
        ASSERT_EQ(dialog->text(ids::STATUS), "Compression completed normally");
        const std::string report = ui.messageTexts().back();
        // rfind() with position 0 tests for a prefix. The text stops before the compression time,
        // which differs from run to run.
        EXPECT_EQ(report.rfind("Compression Completed: File Name: " + windowMovie.string() +
                                   "\nCompression time: ",
                               0),
                  0u)
            << report;
        EXPECT_NE(report.find("\n14 source frames compressed.\nFile Size: " +
                              std::to_string(fs::file_size(windowMovie)) + "\nData Rate: "),
                  std::string::npos)
            << report;

        const fs::path settings = dir / (name + ".vsf");
        // Saved from the same controls the window movie was just made with, so both programs work
        // from equal settings.
        ui.fileAnswers.push_back(settings.string());
        dialog->userMenu(ids::SAVE_SETTINGS);
        const fs::path lineMovie = dir / (name + "-line.vyx");
        // The single quotes keep paths with spaces in one piece for the shell.
        const auto r = test::run(BIN + "/tavpack -q --settings '" + settings.string() + "' -o '" +
                                 lineMovie.string() + "' '" + (dir / "frames").string() + "'");
        ASSERT_EQ(r.status, 0) << r.output;
        movies[tuned] = readFile(windowMovie);
        const auto b = readFile(lineMovie);
        ASSERT_GT(movies[tuned].size(), 782u);
        // EXPECT_TRUE on the comparison prints the two sizes on failure instead of the whole
        // contents of both movies.
        EXPECT_TRUE(movies[tuned] == b) << movies[tuned].size() << " vs " << b.size();
    }
    // If the tuning option were ignored by both programs, each pair would still match; this check
    // catches that.
    EXPECT_NE(movies[0], movies[1]);
}

}  // namespace
}  // namespace vyx
