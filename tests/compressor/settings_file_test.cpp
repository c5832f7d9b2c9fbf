// Settings files: the 425 bytes (426 when tuned), byte for byte, and their way in and out of the
// main window.
#include "compressor/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "tests/compressor/window_fixture.h"

namespace vyx {
namespace {

using test::WindowTest;
namespace fs = std::filesystem;

// Checks settings files in three forms: bytes on disk, choices in the main window, and job
// settings. The layout is five head bytes, then text slots of 20 bytes, then an optional tuning
// byte. The expected default file is built here by hand, without the encoder, so a mistake shared
// by encoder and decoder still shows. The window tests queue an answer for the file dialog and
// then run the menu command; those that load prepared files write them first, mostly as the
// default bytes with a few changed. The last test goes through the record alone, without a window.
std::vector<uint8_t> defaultsFile() {
    std::vector<uint8_t> bytes(SETTINGS_FILE_SIZE, 0);
    // Byte 0 is the I-frame box, byte 2 the optimized palette, byte 3 the height entry and byte 4
    // the width entry. Height comes before width: the entries 1 and 2 mean a job 64 high and 96
    // wide, by index * 32 + 32.
    const uint8_t head[] = {1, 1, 1, 1, 2};
    std::memcpy(bytes.data(), head, 5);
    const struct {
        int id;
        const char* text;
    } slots[] = {{120, "4000"},      {121, "&Add Files"}, {123, "432"}, {124, "2000"},
                 {125, "2000"},      {126, "20000"},      {127, "552"}, {133, "E&xit"},
                 {134, "&Compress"}, {135, "30"},         {136, "10"},  {137, "1230"},
                 {138, "1230"}};
    // A slot's place follows from its id: 126 starts at 5 + 6 * 20 = 125. Ids left out of the
    // table, such as 128, keep a slot of zeros. Only the characters are copied, as the zero that
    // ends a text is already there.
    for (const auto& s : slots)
        std::memcpy(bytes.data() + 5 + (s.id - 120) * 20, s.text, std::strlen(s.text));
    return bytes;
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and a
    // load that follows finds the whole file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class SettingsFileTest : public WindowTest {
protected:
    // "&Save Settings" answered with `name`.
    void save(const std::string& name) {
        // The answer has to be queued before the menu command, which asks for the file name while
        // it runs.
        ui.fileAnswers.push_back(name);
        dialog->userMenu(ids::SAVE_SETTINGS);
    }
    void load(const std::string& path) {
        ui.fileAnswers.push_back(path);
        dialog->userMenu(ids::LOAD_SETTINGS);
    }
};

TEST_F(SettingsFileTest, DefaultsAre425BytesByteForByte) {
    open();
    save("defaults");  // the default extension is added
    EXPECT_EQ(readFile(programDir / "defaults.vsf"), defaultsFile());
    EXPECT_EQ(ui.fileDialogs.back().save, true);
    EXPECT_EQ(ui.fileDialogs.back().options.pattern, "*.vsf");
    EXPECT_EQ(ui.fileDialogs.back().options.initialDirectory, programDir.string());
    // The settings list is filled again after the save.
    EXPECT_EQ(dialog->items(ids::SETTINGS_LIST), std::vector<std::string>{"defaults.vsf"});
}

TEST_F(SettingsFileTest, TuneForQualityIsA426thByte) {
    open();
    EXPECT_FALSE(dialog->checked(ids::TUNE_QUALITY));
    dialog->userClick(ids::TUNE_QUALITY);
    save((dir / "tuned.vsf").string());
    auto tuned = defaultsFile();
    tuned.push_back(1);
    EXPECT_EQ(readFile(dir / "tuned.vsf"), tuned);

    // Loading checks and unchecks the box; only a 426th byte of 1 means tuned, and the job
    // follows the box.
    writeBytes(dir / "plain.vsf", defaultsFile());
    // Here -1 stands for a file without a 426th byte, and 7 shows that being nonzero is not
    // enough.
    for (const auto& [last, checked] : {std::pair{-1, false}, {0, false}, {1, true}, {7, false}}) {
        SCOPED_TRACE(last);
        auto bytes = defaultsFile();
        if (last >= 0) bytes.push_back(uint8_t(last));
        bytes.push_back(1);  // a 427th byte is not read
        // For -1 the 1 pushed above would itself be the 426th byte and mean tuned, so the plain
        // 425 bytes are written instead.
        writeBytes(dir / "t.vsf", last >= 0 ? bytes : defaultsFile());
        // A file with the opposite state is loaded first, so the box has to change for the check
        // to pass. Before the byte 7 case, for example, tuned.vsf has checked it.
        load((dir / (checked ? "plain.vsf" : "tuned.vsf")).string());
        load((dir / "t.vsf").string());
        EXPECT_EQ(dialog->checked(ids::TUNE_QUALITY), checked);
        EXPECT_EQ(jobSettingsOf(settingsOfWindow(*dialog)).tuneQuality, checked);
    }
    EXPECT_TRUE(ui.messageBoxes.empty());
}

TEST_F(SettingsFileTest, SizeEntries19SelectTheLargestSize) {
    auto bytes = defaultsFile();
    bytes[3] = 19;
    bytes[4] = 19;
    writeBytes(dir / "big.vsf", bytes);
    open();
    load((dir / "big.vsf").string());
    // The window shows twice the job's size: entry 19 reads 1280 here, while the job gets 19 * 32
    // + 32 = 640.
    EXPECT_EQ(dialog->text(ids::WIDTH), "1280");
    EXPECT_EQ(dialog->text(ids::HEIGHT), "1280");
    const JobSettings s = jobSettingsOf(settingsOfWindow(*dialog));
    EXPECT_EQ(s.widthIndex * 32 + 32, 640);
    EXPECT_EQ(s.heightIndex * 32 + 32, 640);
}

TEST_F(SettingsFileTest, TextsAreKeptAsTypedUpTo19Characters) {
    open();
    dialog->userType(ids::KFRAME_QUALITY, "lots");
    dialog->userType(ids::ACD_LEVEL, "1234567890123456789");          // 19 characters
    dialog->userType(ids::IMPROVE_LEVEL, "12345678901234567890123");  // cut to 19
    save((dir / "typed.vsf").string());
    const auto bytes = readFile(dir / "typed.vsf");
    // Must stop the test on a wrong size, because the next lines read through a raw pointer into
    // the slot of id 126.
    ASSERT_EQ(bytes.size(), SETTINGS_FILE_SIZE);
    const uint8_t* acd = bytes.data() + 5 + 6 * 20;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(acd), 19), "1234567890123456789");
    EXPECT_EQ(acd[19], 0);  // the slot's last byte is the zero byte

    // Replaces the three texts, so that the checks below depend on what the load brings back.
    dialog->userType(ids::KFRAME_QUALITY, "1");
    dialog->userType(ids::ACD_LEVEL, "2");
    dialog->userType(ids::IMPROVE_LEVEL, "3");
    load((dir / "typed.vsf").string());
    EXPECT_EQ(dialog->text(ids::KFRAME_QUALITY), "lots");
    EXPECT_EQ(dialog->text(ids::ACD_LEVEL), "1234567890123456789");
    EXPECT_EQ(dialog->text(ids::IMPROVE_LEVEL), "1234567890123456789");
    // The job reads text without digits as 0.
    EXPECT_EQ(jobSettingsOf(settingsOfWindow(*dialog)).kFrameQuality, 0);
}

TEST_F(SettingsFileTest, LoadingFromElsewhereKeepsTheProgramDirectorysList) {
    // This file has the I-frame box on and a.vsf has it off, so the box tells which of the two was
    // loaded. It is also written first, so the sorted list differs from the order of creation.
    writeBytes(programDir / "b.vsf", defaultsFile());
    auto other = defaultsFile();
    other[0] = 0;  // "Use I Frames" off
    writeBytes(programDir / "a.vsf", other);
    writeBytes(dir / "elsewhere.vsf", defaultsFile());
    open();
    // At start-up the first entry of the sorted list is loaded.
    EXPECT_EQ(dialog->items(ids::SETTINGS_LIST), (std::vector<std::string>{"a.vsf", "b.vsf"}));
    EXPECT_EQ(dialog->text(ids::SETTINGS_LIST), "a.vsf");
    EXPECT_FALSE(dialog->checked(ids::USE_IFRAMES));

    load((dir / "elsewhere.vsf").string());
    EXPECT_TRUE(dialog->checked(ids::USE_IFRAMES));
    EXPECT_EQ(dialog->items(ids::SETTINGS_LIST), (std::vector<std::string>{"a.vsf", "b.vsf"}));

    // Choosing an entry of the list loads it at once.
    dialog->userSelect(ids::SETTINGS_LIST, 0);
    EXPECT_FALSE(dialog->checked(ids::USE_IFRAMES));
    EXPECT_TRUE(ui.messageBoxes.empty());
}

// The three bad files also clear byte 0. The window starts with that box checked, so a loader that
// applied the head before validating the rest would be noticed.
TEST_F(SettingsFileTest, RefusedFilesChangeNothing) {
    auto shortFile = defaultsFile();
    shortFile.resize(424);
    shortFile[0] = 0;
    auto badSize = defaultsFile();
    badSize[0] = 0;
    badSize[4] = 20;
    auto negative = defaultsFile();
    negative[0] = 0;
    // Out of range whichever way the byte is read, as -1 or as 255.
    negative[3] = 0xFF;
    writeBytes(dir / "short.vsf", shortFile);
    writeBytes(dir / "size.vsf", badSize);
    writeBytes(dir / "negative.vsf", negative);
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"short.vsf", "System Error: Not a settings file: it is shorter than 425 bytes."},
        {"size.vsf",
         "System Error: Not a settings file: its width or height entry is outside 0 "
         "to 19."},
        {"negative.vsf",
         "System Error: Not a settings file: its width or height entry is "
         "outside 0 to 19."},
        {"missing.vsf", "System Error: Unable to open file."},
    };
    open();
    for (const auto& c : cases) {
        // Messages pile up across loads, so those of the previous case are dropped before
        // comparing the whole list.
        ui.messageBoxes.clear();
        load((dir / c.name).string());
        EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_TRUE(dialog->checked(ids::USE_IFRAMES)) << c.name;
        // Entries 2 and 1 are the default width and height, still selected after the refusal.
        EXPECT_EQ(dialog->selection(ids::WIDTH), 2) << c.name;
        EXPECT_EQ(dialog->selection(ids::HEIGHT), 1) << c.name;
    }
    ui.messageBoxes.clear();
    save((dir / "no/such/folder/x.vsf").string());
    EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{"System Error: Unable to create file."});
}

TEST(SettingsRecord, CommandLineValuesFromAFile) {
    auto bytes = defaultsFile();
    bytes[0] = 0;
    bytes[2] = 0;
    // Height and width get different values, so a swap would show: 4 is 160 high and 9 is 320
    // wide.
    bytes[3] = 4;
    bytes[4] = 9;
    // The slot of id 135, at 5 + 15 * 20 = 305, holds the source frame rate. Both characters of
    // "30" are replaced and the zero ends the new text.
    std::memcpy(bytes.data() + 5 + 15 * 20, "12\0", 3);
    SettingsRecord record;
    std::string error;
    ASSERT_TRUE(decodeSettings(bytes.data(), bytes.size(), record, error)) << error;
    const JobSettings s = jobSettingsOf(record);
    EXPECT_FALSE(s.useIFrames);
    EXPECT_FALSE(s.optimizedPalette);
    EXPECT_EQ(s.heightIndex, 4);
    EXPECT_EQ(s.widthIndex, 9);
    EXPECT_EQ(s.sourceFps, 12);
    EXPECT_EQ(s.destFps, 10);
    EXPECT_EQ(s.firstFrameQuality, 4000);
    EXPECT_EQ(s.kFrameQuality, 552);
    EXPECT_EQ(s.iFrameQuality, 432);
    EXPECT_EQ(s.acdLevel, 20000);
    EXPECT_EQ(s.ioffsetLevel, 2000);
    EXPECT_EQ(s.improveLevel, 2000);
    const auto encoded = encodeSettings(record);
    // The form of std::equal with four iterators also compares lengths, so an extra tuning byte
    // would fail here.
    EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end()));
}

}  // namespace
}  // namespace vyx
