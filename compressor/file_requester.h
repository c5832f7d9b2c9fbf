// The file requester: the compressor's own dialog for choosing source images. It lists the files
// of the current directory that match a pattern and the subdirectories to move to; the chosen
// files' full paths go into a list of the main window. Moving between directories changes the
// process's current directory, which is the requester's only memory between openings.
#pragma once

#include "platform/ui/ui.h"

namespace vyx {

inline constexpr const char* FILE_REQUESTER_CAPTION = "Select files to process:";
// Patterns longer than this are cut, except a named set of patterns.
inline constexpr size_t MAX_PATTERN_LENGTH = 9;
// The named set of the picture files tavpack reads, the pattern the requester opens with.
inline constexpr const char* PICTURES_PATTERN = "Pictures (*.bmp *.dib *.png)";

// The patterns of a combo box text: "Name (p1 p2 ...)" gives "p1;p2;..." (see ui::matchesPattern),
// any other text itself, cut to MAX_PATTERN_LENGTH characters.
std::string patternOf(const std::string& text);

// The requester's dialog procedure; chosen paths are added to list `listId` of `target`.
class FileReqDlgProc {
public:
    FileReqDlgProc(ui::Dialog& target, int listId) : target_(target), listId_(listId) {}
    void operator()(ui::Dialog& dialog, const ui::DialogEvent& event);

private:
    void list(ui::Dialog& dialog, const std::string& specification);
    std::string pattern(const ui::Dialog& dialog) const;
    void ok(ui::Dialog& dialog);

    ui::Dialog& target_;
    int listId_;
};

// Runs the requester modally over `target`.
void runFileRequester(ui::Dialog& target, int listId);

}  // namespace vyx
