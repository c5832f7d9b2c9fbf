// The directory listing of a file requester: a folder's files matching a pattern and its
// subfolders, and the pattern matching it uses.
#pragma once

#include <string>
#include <vector>

namespace vyx::ui {

struct DirectoryListing {
    std::string directory;                    // the current directory after the listing
    std::vector<std::string> files;           // regular files matching the pattern, sorted
    std::vector<std::string> subdirectories;  // "../" (except at the root) and "name/", sorted
};

// Lists with a specification: a directory path (possibly empty), then a file pattern ("*.bmp").
// A specification whose directory part is not empty makes that directory current; one that names
// a directory as a whole makes it current and lists every file. Patterns match without regard to
// letter case, and "*.*" matches every name. False (and nothing changed) when the directory
// cannot be entered or read.
bool listDirectory(const std::string& specification, DirectoryListing& listing);
// The current directory.
std::string currentDirectory();
// Case-insensitive wildcard match with '*' and '?'; "*.*" matches every name. Several patterns
// separated by ';' match a name that any one of them matches.
bool matchesPattern(const std::string& name, const std::string& pattern);

}  // namespace vyx::ui
