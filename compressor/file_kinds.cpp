#include "compressor/file_kinds.h"

#include <cstring>
#include <filesystem>
#include <string_view>

namespace vyx {

namespace {

bool startsWith(const uint8_t* bytes, size_t size, size_t at, std::string_view text) {
    return size >= at + text.size() && std::memcmp(bytes + at, text.data(), text.size()) == 0;
}

bool holds(const uint8_t* bytes, size_t size, std::string_view text) {
    const std::string_view all(reinterpret_cast<const char*>(bytes), size);
    return all.find(text) != std::string_view::npos;
}

}  // namespace

FileKind fileKind(const uint8_t* bytes, size_t size) {
    using G = FileKindGroup;
    if (startsWith(bytes, size, 4, "ftyp"))
        return {G::Video, startsWith(bytes, size, 8, "qt  ") ? "a QuickTime (MOV) video"
                                                              : "an MP4 video"};
    // QuickTime files without a file-type box start with one of these boxes.
    for (const char* box : {"moov", "mdat", "wide"})
        if (startsWith(bytes, size, 4, box)) return {G::Video, "a QuickTime (MOV) video"};
    if (startsWith(bytes, size, 0, "\x1A\x45\xDF\xA3"))
        return {G::Video, holds(bytes, size, "webm") ? "a WebM video" : "a Matroska (MKV) video"};
    if (startsWith(bytes, size, 0, "RIFF") && startsWith(bytes, size, 8, "AVI "))
        return {G::Video, "an AVI video"};
    if (startsWith(bytes, size, 0, "RIFF") && startsWith(bytes, size, 8, "WEBP"))
        return {G::Picture, "a WebP picture"};
    if (startsWith(bytes, size, 0, "GIF87a") || startsWith(bytes, size, 0, "GIF89a"))
        return {G::Video, "a GIF animation or picture"};
    if (startsWith(bytes, size, 0, "\xFF\xD8\xFF")) return {G::Picture, "a JPEG picture"};
    if (startsWith(bytes, size, 0, std::string_view("II*\0", 4)) ||
        startsWith(bytes, size, 0, std::string_view("MM\0*", 4)))
        return {G::Picture, "a TIFF picture"};
    if (startsWith(bytes, size, 0, "YUV4MPEG2")) return {G::Stream, "a YUV4MPEG2 stream"};
    return {};
}

std::string shellWord(const std::string& path) {
    const bool plain = !path.empty() && path.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789._/+-,:@%=") == std::string::npos;
    if (plain) return path;
    std::string word = "'";
    for (const char c : path) {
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

std::string sidesNotBy4Detail(const std::string& path, int64_t width, int64_t height) {
    return path + ": " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; both sides must be multiples of 4";
}

}  // namespace vyx
