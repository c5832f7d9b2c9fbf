/*
 * Lets the user pick picture files and adds their paths to a list in another dialog.
 * FileReqDlgProc answers the events: opening, choosing a pattern or double-clicking a directory
 * fills the boxes through list, and OK or a double click on a file passes the selection on through
 * ok. The current directory is kept in the path control's text, which list writes and the later
 * steps read back.
 */
#include "compressor/file_requester.h"

#include "compressor/dialog_templates.h"

namespace vyx {

namespace {

// An empty path becomes the root directory.
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

// Turns a described entry into a pattern list: "Pictures (*.bmp *.png)" gives "*.bmp;*.png". Text
// of another form, or with only spaces in the brackets, is used as it stands, cut to
// MAX_PATTERN_LENGTH.
std::string patternOf(const std::string& text) {
    const size_t open = text.find(" (");
    if (open != std::string::npos && text.size() > open + 3 && text.back() == ')') {
        std::string patterns;
        const std::string inside = text.substr(open + 2, text.size() - open - 3);
        for (size_t start = 0; start < inside.size();) {
            // After the last pattern find returns npos; the minimum turns that into the end of the
            // text, and the step past it ends the loop.
            const size_t end = std::min(inside.find(' ', start), inside.size());
            if (end > start) {
                if (!patterns.empty()) patterns += ';';
                patterns += inside.substr(start, end - start);
            }
            start = end + 1;
        }
        if (!patterns.empty()) return patterns;
    }
    return text.substr(0, MAX_PATTERN_LENGTH);
}

std::string FileReqDlgProc::pattern(const ui::Dialog& dialog) const {
    return patternOf(dialog.text(ids::REQ_PATTERN));
}

void FileReqDlgProc::list(ui::Dialog& dialog, const std::string& specification) {
    ui::DirectoryListing listing;
    // The boxes are cleared only after a successful listing, so a directory that can't be read
    // leaves the old files and path in place, still matching each other.
    if (!ui::listDirectory(specification, listing)) return;
    dialog.clearItems(ids::REQ_FILES);
    for (const auto& name : listing.files) dialog.addItem(ids::REQ_FILES, name);
    dialog.clearItems(ids::REQ_DIRECTORIES);
    for (const auto& name : listing.subdirectories) dialog.addItem(ids::REQ_DIRECTORIES, name);
    dialog.setText(ids::REQ_PATH, listing.directory);
}

// With no files listed the dialog stays open. With files listed but none selected it closes and
// adds nothing.
void FileReqDlgProc::ok(ui::Dialog& dialog) {
    if (dialog.itemCount(ids::REQ_FILES) == 0) return;
    // The list holds bare names, so the directory goes in front; it must be the one that list
    // stored with these names.
    const std::string directory = withSlash(dialog.text(ids::REQ_PATH));
    for (const int i : dialog.selectedItems(ids::REQ_FILES))
        target_.addItem(listId_, directory + dialog.item(ids::REQ_FILES, i));
    dialog.end(ui::ID_OK);
}

void FileReqDlgProc::operator()(ui::Dialog& dialog, const ui::DialogEvent& event) {
    using Type = ui::DialogEvent::Type;
    using ui::Notification;
    switch (event.type) {
        case Type::Init:
            dialog.setCaption(FILE_REQUESTER_CAPTION);
            dialog.clearItems(ids::REQ_PATTERN);
            for (const char* p : {"*.bmp", "*.dib", "*.png", "*.*", PICTURES_PATTERN})
                dialog.addItem(ids::REQ_PATTERN, p);
            // Every kind of picture tavpack reads is listed at first.
            dialog.setText(ids::REQ_PATTERN, PICTURES_PATTERN);
            list(dialog, patternOf(PICTURES_PATTERN));
            return;
        case Type::Close:
            dialog.end(ui::ID_CANCEL);
            return;
        case Type::Command:
            break;
        default:
            return;
    }
    switch (event.id) {
        // Only a selection from the list triggers a new listing; typing a pattern does not by
        // itself.
        case ids::REQ_PATTERN:
            // The combo box's text settles after the selection: look at it a moment later.
            if (event.code == Notification::SelectionChanged)
                dialog.postCommand(ids::REQ_PATTERN_SETTLED);
            return;
        case ids::REQ_PATTERN_SETTLED:
            list(dialog, withSlash(dialog.text(ids::REQ_PATH)) + pattern(dialog));
            return;
        case ids::REQ_DIRECTORIES:
            if (event.code == Notification::DoubleClicked) {
                const int s = dialog.selection(ids::REQ_DIRECTORIES);
                // A negative index means that no directory is selected.
                if (s >= 0)
                    list(dialog, withSlash(dialog.item(ids::REQ_DIRECTORIES, s)) + pattern(dialog));
            }
            return;
        case ids::REQ_FILES:
            if (event.code == Notification::DoubleClicked) ok(dialog);
            return;
        case ui::ID_OK:
            ok(dialog);
            return;
        case ui::ID_CANCEL:
            dialog.end(ui::ID_CANCEL);
            return;
        default:
            return;
    }
}

// The result of runDialog isn't needed: ok has already added the files to the target's list, and
// cancelling adds none. The procedure works on the target directly, so the target must outlive the
// dialog.
void runFileRequester(ui::Dialog& target, int listId) {
    ui::runDialog(target.backend(), fileRequesterTemplate(), FileReqDlgProc(target, listId),
                  &target);
}

}  // namespace vyx
