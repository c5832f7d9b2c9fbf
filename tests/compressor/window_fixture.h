// The main window on the headless back end, with a program directory of its own in a fresh
// folder, and source frames written as BMP files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compressor/dialog_templates.h"
#include "compressor/main_window.h"
#include "platform/ui/headless.h"
#include "samples/bmp_writer.h"
#include "samples/synthetic_frames.h"
#include "tests/test_support.h"

namespace vyx::test {

class WindowTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        programDir = dir / "program";
        std::filesystem::create_directories(programDir);
        savedDirectory = std::filesystem::current_path();
    }
    void TearDown() override {
        if (dialog) dialog->end(0);
        dialog.reset();
        window.reset();
        std::filesystem::current_path(savedDirectory);
        TempDirTest::TearDown();
    }

    // Opens the main window (start-up included).
    ui::Dialog& open() {
        window = std::make_unique<MainWindow>(ui, programDir.string());
        dialog = ui::openDialog(ui, tavpackTemplate(), window->proc());
        return *dialog;
    }

    // Writes n frames of w x h pixels into `folder` as frame_00.bmp, frame_01.bmp, ...
    std::vector<std::string> writeFrames(const std::filesystem::path& folder, int n, int w = 64,
                                         int h = 64) {
        std::filesystem::create_directories(folder);
        std::vector<std::string> paths;
        for (int t = 0; t < n; ++t) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%02d.bmp", t);
            paths.push_back((folder / name).string());
            const auto rgb = samples::syntheticFrame(w, h, t);
            EXPECT_TRUE(writeBmp(paths.back(), w, h, rgb.data()));
        }
        return paths;
    }

    // Presses "&Compress", answers the save dialog with `output` and waits for the job's end
    // (a large movie takes long in a sanitizer build).
    void compress(const std::string& output) {
        ui.fileAnswers.push_back(output);
        dialog->userClick(ids::COMPRESS);
        ASSERT_TRUE(ui.pumpUntil([&] { return !window->jobRunning(); }, 600000));
    }

    static std::vector<uint8_t> readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    ui::HeadlessBackend ui;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ui::Dialog> dialog;
    std::filesystem::path programDir;
    std::filesystem::path savedDirectory;
};

}  // namespace vyx::test
