/*
 * Lets the user pick files and appends their paths to a list in another dialog. The controls
 * themselves hold the state: each change of directory or pattern goes through list(), which
 * refills both lists and the path together, and ok() later joins that path with the selected
 * names.
 */
#include "compressor/file_requester.h"

#include "compressor/dialog_templates.h"

namespace vyx {

namespace {

// An empty path becomes "/", and a path that already ends in a slash is left alone, so a name or
// pattern can be appended directly.
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

// The cut falls after nine characters, so "image*.bmp" is used as "image*.bm".
std::string FileReqDlgProc::pattern(const ui::Dialog& dialog) const {
    return dialog.text(ids::REQ_PATTERN).substr(0, MAX_PATTERN_LENGTH);
}

void FileReqDlgProc::list(ui::Dialog& dialog, const std::string& specification) {
    ui::DirectoryListing listing;
    // On failure the lists and the path keep the previous listing, so they still match each other
    // when ok() combines them.
    if (!ui::listDirectory(specification, listing)) return;
    dialog.clearItems(ids::REQ_FILES);
    for (const auto& name : listing.files) dialog.addItem(ids::REQ_FILES, name);
    dialog.clearItems(ids::REQ_DIRECTORIES);
    for (const auto& name : listing.subdirectories) dialog.addItem(ids::REQ_DIRECTORIES, name);
    dialog.setText(ids::REQ_PATH, listing.directory);
}

void FileReqDlgProc::ok(ui::Dialog& dialog) {
    // With no files listed the dialog stays open; with files listed but none selected it closes
    // and adds nothing.
    if (dialog.itemCount(ids::REQ_FILES) == 0) return;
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
            for (const char* p : {"*.bmp", "*.dib", "*.*"}) dialog.addItem(ids::REQ_PATTERN, p);
            dialog.setText(ids::REQ_PATTERN, "*.bmp");
            list(dialog, "*.bmp");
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

// The procedure keeps a reference to target, which must outlive the dialog.
void runFileRequester(ui::Dialog& target, int listId) {
    ui::runDialog(target.backend(), fileRequesterTemplate(), FileReqDlgProc(target, listId),
                  &target);
}

}  // namespace vyx
