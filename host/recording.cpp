/*
 * Writes a run's record as three files: a table of paints, the raw pictures one after another, and
 * the status texts. Each table row holds an offset into the picture file, so addPaint must write
 * both in the same order. Write errors are not checked on the way; close collects them.
 */
#include "host/recording.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>

namespace vyx::host {

std::string escapeStatusText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            // The backslash is escaped too, so that a real tab and a backslash followed by "t"
            // stay distinct when read back.
            case '\\':
                escaped += "\\\\";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

Recording::~Recording() {
    std::string ignored;
    close(ignored);
}

bool Recording::open(const std::string& dir, std::string& error) {
    dir_ = dir;
    std::error_code failure;
    std::filesystem::create_directories(dir, failure);
    if (failure) {
        error = "cannot create " + dir + ": " + failure.message();
        return false;
    }
    const std::filesystem::path folder(dir);
    // When one file fails, those opened before it stay open until close or the destructor.
    for (auto [file, name] :
         {std::pair{&paints_, "paints.tsv"}, std::pair{&pictures_, "paints.raw"},
          std::pair{&status_, "status.txt"}}) {
        *file = std::fopen((folder / name).c_str(), "wb");
        if (!*file) {
            error = "cannot create " + (folder / name).string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void Recording::addPaint(const platform::PaintRecord& paint) {
    if (!paints_) return;
    const bool picture = !paint.background;
    // The offset is the byte count before this picture. From a count of 0, a 100-byte picture, a
    // background paint and another picture get offsets 0, 100 and 100; the background row has
    // picture size 0 by 0.
    std::fprintf(paints_, "%" PRIu32 "\t%d\t%d\t%d\t%d\t%" PRIu64 "\n", paint.time,
                 picture ? paint.pictureWidth : 0, picture ? paint.pictureHeight : 0,
                 paint.windowSize.width, paint.windowSize.height, pictureBytes_);
    if (picture) {
        std::fwrite(paint.picture.data(), 1, paint.picture.size(), pictures_);
        pictureBytes_ += paint.picture.size();
    }
}

void Recording::addStatus(uint32_t time, const std::string& text) {
    if (status_) std::fprintf(status_, "%" PRIu32 "\t%s\n", time, escapeStatusText(text).c_str());
}

bool Recording::close(std::string& error) {
    bool ok = true;
    for (auto [file, name] :
         {std::pair{&paints_, "paints.tsv"}, std::pair{&pictures_, "paints.raw"},
          std::pair{&status_, "status.txt"}}) {
        if (!*file) continue;
        // Read before fclose, which ends the stream. fclose can fail as well, when it writes out
        // the last buffered bytes.
        const bool failed = std::ferror(*file) != 0;
        // fclose stands first in the condition so that it runs for each open file, even after an
        // earlier failure; the error names the first file that failed.
        if ((std::fclose(*file) != 0 || failed) && ok) {
            error = "cannot write " + (std::filesystem::path(dir_) / name).string();
            ok = false;
        }
        *file = nullptr;
    }
    return ok;
}

}  // namespace vyx::host
