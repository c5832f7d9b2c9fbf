// Telling what a file is from its first bytes, for messages that say what was found where a
// BMP or PNG picture was needed, with a hint at how to bring it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyx {

// How many first bytes fileKind looks at.
constexpr size_t FILE_KIND_PROBE_SIZE = 64;

enum class FileKindGroup { Unknown, Video, Picture, Stream };

struct FileKind {
    FileKindGroup group = FileKindGroup::Unknown;
    const char* name = "";  // "an MP4 video", "a JPEG picture"; "" when unknown
};

// The common formats by their signatures: MP4 and MOV, WebM and Matroska, AVI, GIF, JPEG, WebP,
// TIFF, and YUV4MPEG2 streams. `bytes` holds the first `size` bytes of the file.
FileKind fileKind(const uint8_t* bytes, size_t size);

// A path as one shell word: as it is when it holds only plain characters, else in single quotes.
std::string shellWord(const std::string& path);

// "PATH: not a BMP or PNG file (it looks like KIND); HINT" for a source frame that is neither,
// the hint saying how to bring such a file in (piping a video through ffmpeg, converting a
// picture to PNG).
std::string notAPictureDetail(const std::string& path, const uint8_t* bytes, size_t size);

// The picture size a BMP or PNG file's header gives; false for any other file or one too short.
bool pictureFileSize(const std::string& path, int64_t& width, int64_t& height);

// When a source of sourceWidth x sourceHeight pixels differs in shape (width / height) from the
// movie's width x height by more than 5 %, the warning that says so and names the nearest movie
// sizes (sides multiples of 32, from 32 to 640) that keep the source's shape, as tavpack options;
// otherwise "".
std::string shapeWarning(int64_t sourceWidth, int64_t sourceHeight, int width, int height);

// "PATH: W x H pixels; both sides must be multiples of 4".
std::string sidesNotBy4Detail(const std::string& path, int64_t width, int64_t height);

}  // namespace vyx
