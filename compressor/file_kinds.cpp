/*
 * Recognizes files by their first bytes and words the messages for sources that can't be used as
 * they are. notAPictureDetail asks fileKind what the file is and builds a command line from the
 * answer, quoting names with shellWord. Separately, pictureFileSize reads a picture's size from
 * its header, and shapeWarning compares such a size with the movie's and looks for better movie
 * sizes. The functions keep no state between calls.
 */
#include "compressor/file_kinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "movie/bytes.h"

namespace vyx {

namespace {

// The length is checked first, so a short file simply doesn't match and memcmp stays inside the
// buffer.
bool startsWith(const uint8_t* bytes, size_t size, size_t at, std::string_view text) {
    return size >= at + text.size() && std::memcmp(bytes + at, text.data(), text.size()) == 0;
}

// Searches binary data: the view has an explicit length, so zero bytes before the text don't end
// the search.
bool holds(const uint8_t* bytes, size_t size, std::string_view text) {
    const std::string_view all(reinterpret_cast<const char*>(bytes), size);
    return all.find(text) != std::string_view::npos;
}

}  // namespace

// The first match wins. The group matters beyond the name, since it selects the hint in
// notAPictureDetail; GIF counts as Video because it may hold many frames.
FileKind fileKind(const uint8_t* bytes, size_t size) {
    using G = FileKindGroup;
    // An MP4 or QuickTime box starts with a four-byte size, so its type is at offset 4 and the
    // brand of a file-type box at offset 8.
    if (startsWith(bytes, size, 4, "ftyp"))
        return {G::Video, startsWith(bytes, size, 8, "qt  ") ? "a QuickTime (MOV) video"
                                                              : "an MP4 video"};
    // QuickTime files without a file-type box start with one of these boxes.
    for (const char* box : {"moov", "mdat", "wide"})
        if (startsWith(bytes, size, 4, box)) return {G::Video, "a QuickTime (MOV) video"};
    // WebM is a kind of Matroska with the same signature; only the document type text tells them
    // apart, and it must lie within the bytes given.
    if (startsWith(bytes, size, 0, "\x1A\x45\xDF\xA3"))
        return {G::Video, holds(bytes, size, "webm") ? "a WebM video" : "a Matroska (MKV) video"};
    // RIFF is a shared container: a size follows the tag, and the form at offset 8 says what the
    // file holds.
    if (startsWith(bytes, size, 0, "RIFF") && startsWith(bytes, size, 8, "AVI "))
        return {G::Video, "an AVI video"};
    if (startsWith(bytes, size, 0, "RIFF") && startsWith(bytes, size, 8, "WEBP"))
        return {G::Picture, "a WebP picture"};
    if (startsWith(bytes, size, 0, "GIF87a") || startsWith(bytes, size, 0, "GIF89a"))
        return {G::Video, "a GIF animation or picture"};
    if (startsWith(bytes, size, 0, "\xFF\xD8\xFF")) return {G::Picture, "a JPEG picture"};
    // These signatures contain a zero byte, so the length of 4 is given explicitly; a view made
    // from the bare literal would end at the zero.
    if (startsWith(bytes, size, 0, std::string_view("II*\0", 4)) ||
        startsWith(bytes, size, 0, std::string_view("MM\0*", 4)))
        return {G::Picture, "a TIFF picture"};
    if (startsWith(bytes, size, 0, "YUV4MPEG2")) return {G::Stream, "a YUV4MPEG2 stream"};
    return {};
}

// An empty path is not plain and becomes a pair of quotes, so it still counts as one word.
std::string shellWord(const std::string& path) {
    const bool plain = !path.empty() && path.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789._/+-,:@%=") == std::string::npos;
    if (plain) return path;
    std::string word = "'";
    for (const char c : path) {
        // A single quote can't stand inside single quotes, so the word is closed, an escaped quote
        // added and the word opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}

std::string notAPictureDetail(const std::string& path, const uint8_t* bytes, size_t size) {
    const FileKind kind = fileKind(bytes, size);
    std::string detail = path + ": not a BMP or PNG file";
    if (kind.group == FileKindGroup::Unknown) return detail;
    detail += " (it looks like ";
    detail += kind.name;
    detail += ")";
    const std::string in = shellWord(path);
    // Only the file name is kept, so the suggested output goes to the current directory:
    // clips/a.mp4 leads to a.vyx. The input keeps its full path.
    std::filesystem::path movie = std::filesystem::path(path).filename();
    switch (kind.group) {
        case FileKindGroup::Video:
            movie.replace_extension(".vyx");
            detail += "; pipe it in: ffmpeg -i " + in + " -f yuv4mpegpipe - | tavpack -o " +
                      shellWord(movie.string()) + " -";
            break;
        case FileKindGroup::Picture:
            movie.replace_extension(".png");
            detail += "; convert it to PNG: ffmpeg -i " + in + " " + shellWord(movie.string());
            break;
        case FileKindGroup::Stream:
            movie.replace_extension(".vyx");
            detail += "; give it on standard input: tavpack -o " + shellWord(movie.string()) +
                      " - < " + in;
            break;
        case FileKindGroup::Unknown:
            break;
    }
    return detail;
}

// The 26 bytes reach just to the end of a BMP's height field at offset 22; a PNG's height ends at
// 24. On false, width and height are left untouched.
bool pictureFileSize(const std::string& path, int64_t& width, int64_t& height) {
    uint8_t head[26] = {};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    if (head[0] == 'B' && head[1] == 'M') {
        width = readLe32Signed(head + 18);
        // Widening before taking the absolute value keeps the lowest 32-bit number from
        // overflowing.
        height = std::llabs(int64_t(readLe32Signed(head + 22)));  // negative: rows from the top
        return true;
    }
    // PNG: the signature, then the IHDR chunk with the width and height, big-endian.
    if (startsWith(head, sizeof head, 0, "\x89PNG\r\n\x1A\n") &&
        startsWith(head, sizeof head, 12, "IHDR")) {
        // The bytes are joined as unsigned and then widened, so a set top bit doesn't make the
        // size negative.
        const auto be32 = [&](int at) {
            return int64_t(uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 |
                           uint32_t(head[at + 2]) << 8 | head[at + 3]);
        };
        width = be32(16);
        height = be32(20);
        return true;
    }
    return false;
}

// A 640 x 480 source (1.33) for a 192 x 128 movie (1.50) is 12.5 % off, so it warns and names 128
// x 96 and 256 x 192. A size that isn't positive gives no warning.
std::string shapeWarning(int64_t sourceWidth, int64_t sourceHeight, int width, int height) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return "";
    const double shape = double(sourceWidth) / double(sourceHeight);
    const double movieShape = double(width) / double(height);
    // Dividing the larger by the smaller makes the measure the same in both directions, and 0 for
    // equal shapes.
    const auto off = [](double a, double b) { return std::max(a / b, b / a) - 1; };
    if (off(shape, movieShape) <= 0.05) return "";
    // Every size of the grid, the height nearest the source's shape for each width; those within
    // 2 % of the shape, nearest the movie's size in pixels, or the two of best shape when none is.
    struct Size {
        int w, h;
        double shapeOff, areaOff;
    };
    std::vector<Size> sizes;
    for (int w = 32; w <= 640; w += 32) {
        // Rounds to the nearest multiple of 32. For very wide or tall sources this can leave the
        // range at every width (shape 100 gives 0 even at 640), and the warning then names no
        // sizes.
        const int h = int(std::lround(w / shape / 32)) * 32;
        if (h < 32 || h > 640) continue;
        // The logarithm makes half and double the movie's area equally far away, as with the two
        // sizes in the example above.
        sizes.push_back({w, h, off(double(w) / h, shape),
                         std::fabs(std::log(double(w) * h / (double(width) * height)))});
    }
    std::vector<Size> close;
    for (const Size& s : sizes)
        if (s.shapeOff <= 0.02) close.push_back(s);
    if (close.empty()) {
        close = sizes;
        std::sort(close.begin(), close.end(),
                  [](const Size& a, const Size& b) { return a.shapeOff < b.shapeOff; });
        if (close.size() > 2) close.resize(2);
    }
    // Stable, so that sizes equally far in area stay in their earlier order and the choice of two
    // is repeatable.
    std::stable_sort(close.begin(), close.end(),
                     [](const Size& a, const Size& b) { return a.areaOff < b.areaOff; });
    if (close.size() > 2) close.resize(2);
    std::sort(close.begin(), close.end(), [](const Size& a, const Size& b) { return a.w < b.w; });
    char text[400];
    int n = std::snprintf(text, sizeof text,
                          "the source pictures are %lld x %lld (shape %.2f), the movie %d x %d "
                          "(shape %.2f): the pictures will be stretched",
                          (long long)sourceWidth, (long long)sourceHeight, shape, width, height,
                          movieShape);
    // snprintf returns the length the full text would have had, so n can pass the buffer's size;
    // the test stops the loop before the remaining size would wrap around.
    for (size_t i = 0; i < close.size() && n > 0 && size_t(n) < sizeof text; ++i)
        n += std::snprintf(text + n, sizeof text - size_t(n), "%s--width %d --height %d",
                           i == 0 ? "; sizes that keep the shape: " : " or ", close[i].w,
                           close[i].h);
    return text;
}

std::string sidesNotBy4Detail(const std::string& path, int64_t width, int64_t height) {
    return path + ": " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; both sides must be multiples of 4";
}

}  // namespace vyx
