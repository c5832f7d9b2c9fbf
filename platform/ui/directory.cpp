// The directory listing of a file requester: the files of the current directory that match a
// pattern, its subdirectories and the way up. Linux has no drives.
#include "platform/ui/directory.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace vyx::ui {

namespace {

// A run of '*' is tried against each tail of the name in turn: for "abc.bmp" and "*.bmp" the
// recursion fails at "abc.bmp", "bc.bmp" and "c.bmp", then succeeds at ".bmp".
bool matchFrom(const char* name, const char* pattern) {
    for (;; ++name, ++pattern) {
        if (*pattern == '*') {
            while (*pattern == '*') ++pattern;
            // A trailing '*' also takes an empty rest, which the loop below would never try.
            if (!*pattern) return true;
            for (; *name; ++name)
                if (matchFrom(name, pattern)) return true;
            return false;
        }
        if (!*name) return !*pattern;
        if (!*pattern) return false;
        if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                                   std::tolower(static_cast<unsigned char>(*name)))
            return false;
    }
}

bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

bool matchesPattern(const std::string& name, const std::string& pattern) {
    // Several patterns, separated by ';': any one of them.
    for (size_t start = 0;;) {
        // For "*.bmp;*.png" (11 characters) the pieces end at 5 and 11; the min turns find's npos
        // into the size, which marks the last piece.
        const size_t end = std::min(pattern.find(';', start), pattern.size());
        const std::string one = pattern.substr(start, end - start);
        // "*.*" is tested apart because as a plain wildcard it needs a dot, which a name such as
        // "README" lacks.
        if (one == "*.*" || matchFrom(name.c_str(), one.c_str())) return true;
        if (end == pattern.size()) return false;
        start = end + 1;
    }
}

std::string currentDirectory() {
    std::error_code ec;
    const auto path = std::filesystem::current_path(ec);
    return ec ? std::string() : path.string();
}

bool listDirectory(const std::string& specification, DirectoryListing& listing) {
    namespace fs = std::filesystem;
    std::string directory, pattern;
    std::error_code ec;
    // The whole text is tried as a directory first, so "images" without a slash can be entered;
    // the pattern then stays empty and becomes '*' below.
    if (!specification.empty() && fs::is_directory(specification, ec)) {
        directory = specification;
    } else {
        const size_t slash = specification.rfind('/');
        if (slash != std::string::npos) {
            // The slash stays with the directory, so "/x" gives "/" and not an empty directory.
            directory = specification.substr(0, slash + 1);
            pattern = specification.substr(slash + 1);
        } else {
            pattern = specification;
        }
    }
    if (pattern.empty()) pattern.push_back('*');

    const std::string before = currentDirectory();
    // This moves the whole process, and the iteration over "." below depends on it.
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) return false;

    // Collected apart and moved over at the end, so a failure leaves the caller's listing as it
    // was.
    DirectoryListing out;
    out.directory = currentDirectory();
    // The constructor resets ec, which may still hold the error of is_directory for a text such as
    // "*.bmp".
    fs::directory_iterator it(".", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (it->is_directory(typeError)) {
            out.subdirectories.push_back(name);
            out.subdirectories.back().push_back('/');
        }
        if (!it->is_directory(typeError) && it->is_regular_file(typeError) &&
            matchesPattern(name, pattern))
            out.files.push_back(name);
    }
    if (ec) {
        if (!directory.empty() && ::chdir(before.c_str()) != 0) return false;
        return false;
    }
    std::sort(out.files.begin(), out.files.end(), lessIgnoringCase);
    std::sort(out.subdirectories.begin(), out.subdirectories.end(), lessIgnoringCase);
    // Added after the sort so that it stays first.
    if (out.directory != "/") out.subdirectories.insert(out.subdirectories.begin(), "../");
    listing = std::move(out);
    return true;
}

}  // namespace vyx::ui
