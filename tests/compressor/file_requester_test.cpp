// The file requester on the headless back end, driven as a modal dialog over the main window.
#include "compressor/file_requester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/compressor/window_fixture.h"

namespace vyx {
namespace {

namespace fs = std::filesystem;

// Drives the requester as a user would: each test passes a driver lambda to request(), which opens
// the dialog from the main window and runs the lambda while the dialog is up. The driver checks
// the requester's lists from inside. Once request() has returned, the test checks what reached the
// main window's SOURCES list. The tests share a small tree of one-byte files, and the process's
// current directory decides where the requester opens.
class FileRequesterTest : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        images = dir / "images";
        fs::create_directories(images / "sub");
        fs::create_directories(dir / "empty");
        // Names mix upper and lower case and are created out of order, so the expected lists also
        // show case-blind matching and sorting. The content is no real picture, as only names
        // matter here.
        for (const fs::path& p : {images / "b.bmp", images / "A.BMP", images / "c.dib",
                                  images / "sub" / "d.dib", images / "sub" / "e.bmp"})
            std::ofstream(p) << "x";
        open();
    }
    // Runs the requester from "&Add Files" with `driver` playing the user.
    void request(const fs::path& start, std::function<void(ui::Dialog&)> driver) {
        fs::current_path(start);
        // Queued before the click, because the modal dialog runs inside userClick. That is also
        // why drivers can capture a test's locals by reference.
        ui.modalDrivers.push_back(std::move(driver));
        dialog->userClick(ids::ADD_FILES);
    }

    fs::path images;
};

TEST_F(FileRequesterTest, OpensInTheCurrentDirectoryWithEveryPicturePattern) {
    request(images, [&](ui::Dialog& r) {
        EXPECT_EQ(r.caption(), "Select files to process:");
        EXPECT_EQ(r.text(ids::REQ_PATH), fs::canonical(images).string());
        EXPECT_EQ(r.items(ids::REQ_FILES), (std::vector<std::string>{"A.BMP", "b.bmp", "c.dib"}));
        // The parent comes first, so in the images directory index 0 goes up and index 1 enters
        // sub/. Later tests navigate by these positions.
        EXPECT_EQ(r.items(ids::REQ_DIRECTORIES), (std::vector<std::string>{"../", "sub/"}));
        EXPECT_EQ(r.items(ids::REQ_PATTERN),
                  (std::vector<std::string>{"*.*", "*.bmp", "*.dib", "*.png",
                                            "Pictures (*.bmp *.dib *.png)"}));
        EXPECT_EQ(r.text(ids::REQ_PATTERN), "Pictures (*.bmp *.dib *.png)");
        r.userSelectItems(ids::REQ_FILES, {0, 1});
        r.userClick(ui::ID_OK);
        EXPECT_TRUE(r.ended());
    });
    // Canonical, since the requester reports the resolved path even if the test directory is
    // reached through a symbolic link.
    const std::string base = fs::canonical(images).string() + "/";
    EXPECT_EQ(dialog->items(ids::SOURCES),
              (std::vector<std::string>{base + "A.BMP", base + "b.bmp"}));
}

TEST_F(FileRequesterTest, OkWithNoneSelectedClosesAndAddsNothing) {
    bool ended = false;
    request(images, [&](ui::Dialog& r) {
        // Files are listed but none is selected, unlike the case of an empty list, where OK leaves
        // the dialog open.
        ASSERT_EQ(r.itemCount(ids::REQ_FILES), 3);
        r.userClick(ui::ID_OK);
        ended = r.ended();
    });
    EXPECT_TRUE(ended);
    EXPECT_EQ(dialog->itemCount(ids::SOURCES), 0);
}

TEST_F(FileRequesterTest, OkWithoutMatchingFilesKeepsTheDialogOpen) {
    // Starts as true so that the check after request() also fails if the driver never ran.
    bool endedAfterOk = true;
    request(dir / "empty", [&](ui::Dialog& r) {
        r.userClick(ui::ID_OK);
        endedAfterOk = r.ended();
        r.userClick(ui::ID_CANCEL);
    });
    EXPECT_FALSE(endedAfterOk);
    EXPECT_EQ(dialog->itemCount(ids::SOURCES), 0);
}

TEST_F(FileRequesterTest, TheSameFileTwiceIsAddedTwice) {
    // Each opening uses up one queued driver, so each round queues its own. Index 1 is b.bmp, and
    // the double click adds it without OK.
    for (int i = 0; i < 2; ++i)
        request(images, [&](ui::Dialog& r) { r.userDoubleClick(ids::REQ_FILES, 1); });
    const std::string b = fs::canonical(images).string() + "/b.bmp";
    EXPECT_EQ(dialog->items(ids::SOURCES), (std::vector<std::string>{b, b}));
}

TEST_F(FileRequesterTest, ATypedPatternTakesEffectAtTheNextChange) {
    request(images, [&](ui::Dialog& r) {
        r.userType(ids::REQ_PATTERN, "*.dib");
        EXPECT_EQ(r.items(ids::REQ_FILES), (std::vector<std::string>{"A.BMP", "b.bmp", "c.dib"}));
        r.userDoubleClick(ids::REQ_DIRECTORIES, 1);  // sub/
        EXPECT_EQ(r.text(ids::REQ_PATH), fs::canonical(images / "sub").string());
        // The directory also holds e.bmp, which the typed pattern now filters out.
        EXPECT_EQ(r.items(ids::REQ_FILES), std::vector<std::string>{"d.dib"});
        r.userDoubleClick(ids::REQ_DIRECTORIES, 0);  // ../
        EXPECT_EQ(r.items(ids::REQ_FILES), std::vector<std::string>{"c.dib"});
        // A pattern chosen from the list is looked at once the selection has settled.
        r.userSelect(ids::REQ_PATTERN, 0);  // "*.*"
        EXPECT_EQ(r.items(ids::REQ_FILES), std::vector<std::string>{"c.dib"});
        // Runs the pending call that reads the new selection; until then the list still follows
        // "*.dib".
        ui.pump();
        EXPECT_EQ(r.items(ids::REQ_FILES), (std::vector<std::string>{"A.BMP", "b.bmp", "c.dib"}));
        r.userClick(ui::ID_CANCEL);
    });
    EXPECT_EQ(dialog->itemCount(ids::SOURCES), 0);
    // Navigating changed the current directory: the next opening starts there.
    EXPECT_EQ(fs::current_path(), fs::canonical(images));
}

TEST_F(FileRequesterTest, PngFramesAreListedByTheirPatternAndThePicturesSet) {
    // notes.txt matches no picture pattern, so it must stay out of every list below.
    for (const char* name : {"f.png", "G.PNG", "notes.txt"}) std::ofstream(images / name) << "x";
    request(images, [&](ui::Dialog& r) {
        EXPECT_EQ(r.items(ids::REQ_FILES),
                  (std::vector<std::string>{"A.BMP", "b.bmp", "c.dib", "f.png", "G.PNG"}));
        // Picks a pattern by its text rather than its position, then pumps so that the returned
        // list already reflects it.
        const auto choose = [&](const std::string& pattern) {
            const auto items = r.items(ids::REQ_PATTERN);
            const auto at = std::find(items.begin(), items.end(), pattern);
            EXPECT_NE(at, items.end()) << pattern;
            r.userSelect(ids::REQ_PATTERN, int(at - items.begin()));
            ui.pump();
            return r.items(ids::REQ_FILES);
        };
        EXPECT_EQ(choose("*.png"), (std::vector<std::string>{"f.png", "G.PNG"}));
        EXPECT_EQ(choose("*.bmp"), (std::vector<std::string>{"A.BMP", "b.bmp"}));
        EXPECT_EQ(choose("Pictures (*.bmp *.dib *.png)"),
                  (std::vector<std::string>{"A.BMP", "b.bmp", "c.dib", "f.png", "G.PNG"}));
        r.userClick(ui::ID_CANCEL);
    });
    // A named set is taken whole, not cut; the patterns of a set of one's own work too.
    EXPECT_EQ(patternOf("Pictures (*.bmp *.dib *.png)"), "*.bmp;*.dib;*.png");
    // Two spaces between the patterns still give a single separator, with no empty pattern
    // between.
    EXPECT_EQ(patternOf("Mine (*.a  *.b)"), "*.a;*.b");
    EXPECT_EQ(patternOf("*.png"), "*.png");
    EXPECT_TRUE(ui::matchesPattern("x.PNG", "*.bmp;*.png"));
    // The pattern must match to the end of the name, so ".png" in the middle is not enough.
    EXPECT_FALSE(ui::matchesPattern("x.png.txt", "*.bmp;*.png"));
}

TEST_F(FileRequesterTest, PatternsAreCutToNineCharacters) {
    std::ofstream(images / "long.bmpxxxx") << "x";
    request(images, [&](ui::Dialog& r) {
        // Ten characters: "*.bmpxxxx" is used, which the file matches and the whole would not.
        r.userType(ids::REQ_PATTERN, "*.bmpxxxxz");
        // Entering sub/ and coming back is the change that makes the typed pattern take effect.
        r.userDoubleClick(ids::REQ_DIRECTORIES, 1);
        r.userDoubleClick(ids::REQ_DIRECTORIES, 0);
        EXPECT_EQ(r.items(ids::REQ_FILES), std::vector<std::string>{"long.bmpxxxx"});
    });
}

}  // namespace
}  // namespace vyx
