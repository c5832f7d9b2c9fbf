// vyxdec: inspects and decodes ".vyx" movies.
#include <png.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "movie/container.h"
#include "movie/movie_decoder.h"
#include "tools/file_util.h"

namespace {

const char USAGE[] =
    "Usage: vyxdec info FILE\n"
    "       vyxdec frames FILE (--png DIR | --raw OUT)\n"
    "\n"
    "Commands:\n"
    "  info FILE     print the movie header and one line per chunk (offset, tag, name,\n"
    "                payload length), then totals per tag\n"
    "  frames FILE   decode every picture the player makes ready, in display order, until\n"
    "                the data ends or the movie's last frame:\n"
    "    --png DIR   as DIR/frame_00000.png, frame_00001.png, ... (DIR is created)\n"
    "    --raw OUT   as one raw stream of width x height x 3 bytes per picture, rows from\n"
    "                the top, red-green-blue; OUT '-' is standard output, e.g.\n"
    "                vyxdec frames m.vyx --raw - | ffmpeg -f rawvideo -pix_fmt rgb24 -s WxH -i - "
    "m.mp4\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 success, 1 the file is not a readable movie, 2 usage error.\n";

int usageError(const char* message) {
    std::fprintf(stderr, "vyxdec: %s\nTry 'vyxdec --help'.\n", message);
    return 2;
}

// Loads a file and reads its header; prints the error and returns false when it is not a movie.
bool loadMovie(const std::string& path, std::vector<uint8_t>& bytes, vyx::MovieHeader& header) {
    std::string error;
    if (!vyx::readWholeFile(path, bytes, error)) {
        std::fprintf(stderr, "vyxdec: %s\n", error.c_str());
        return false;
    }
    switch (vyx::readMovieHeader(bytes.data(), bytes.size(), header)) {
        case vyx::HeaderStatus::Ok:
            return true;
        case vyx::HeaderStatus::NeedMoreData:
            std::fprintf(stderr, "vyxdec: %s: not a movie: %zu bytes, shorter than its %s header\n",
                         path.c_str(), bytes.size(),
                         header.layout == vyx::HeaderLayout::Current ? "782-byte" : "legacy");
            return false;
        case vyx::HeaderStatus::BadSize:
            std::fprintf(stderr,
                         "vyxdec: %s: not a movie this decoder can play: picture size %" PRId32
                         " x %" PRId32 " (%s)\n",
                         path.c_str(), header.width, header.height,
                         header.layout == vyx::HeaderLayout::Current
                             ? "width and height must be multiples of 32 from 32 to 640"
                             : "width and height must be multiples of 8 from 8 to 640");
            return false;
    }
    return false;
}

int runInfo(const std::string& path) {
    std::vector<uint8_t> bytes;
    vyx::MovieHeader header;
    if (!loadMovie(path, bytes, header)) return 1;

    const bool current = header.layout == vyx::HeaderLayout::Current;
    std::printf("file:        %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::printf("layout:      %s (header word 0x%04X, %zu header bytes)\n",
                current ? "current" : "legacy", header.headerWord, header.size);
    std::printf("size:        %" PRId32 " x %" PRId32 "\n", header.width, header.height);
    std::printf("frame count: %" PRId32 "\n", header.frameCount);
    std::printf("palette:     %d distinct entries\n", vyx::distinctPaletteEntries(header.palette));
    std::printf("\n%10s  %-4s  %-24s  %8s\n", "offset", "tag", "name", "length");

    struct Total {
        size_t chunks = 0;
        uint64_t bytes = 0;
    };
    std::map<uint8_t, Total> totals;
    size_t chunks = 0;
    uint64_t payloadBytes = 0;
    size_t offset = header.size;
    vyx::ChunkView chunk;
    vyx::ChunkStatus status;
    while ((status = vyx::readChunkAt(bytes.data(), bytes.size(), offset, chunk)) ==
           vyx::ChunkStatus::Chunk) {
        std::printf("%10zu  0x%02X  %-24s  %8" PRIu32 "\n", chunk.offset, chunk.tag,
                    vyx::chunkTagName(chunk.tag), chunk.length);
        Total& t = totals[chunk.tag];
        ++t.chunks;
        t.bytes += chunk.length;
        ++chunks;
        payloadBytes += chunk.length;
        offset += vyx::CHUNK_HEADER_SIZE + chunk.length;
    }
    if (status == vyx::ChunkStatus::Truncated) {
        if (chunk.headerComplete)
            std::printf("%10zu  0x%02X  %-24s  %8" PRIu32 "  truncated: %zu of %" PRIu32
                        " payload bytes present\n",
                        chunk.offset, chunk.tag, vyx::chunkTagName(chunk.tag), chunk.length,
                        chunk.available, chunk.length);
        else
            std::printf("%10zu  truncated: %zu bytes of a chunk header\n", chunk.offset,
                        bytes.size() - chunk.offset);
    }

    std::printf("\ntotals:\n");
    for (const auto& [tag, t] : totals)
        std::printf("  0x%02X  %-24s  %6zu chunk%s  %10" PRIu64 " payload bytes\n", tag,
                    vyx::chunkTagName(tag), t.chunks, t.chunks == 1 ? " " : "s", t.bytes);
    std::printf("  %zu complete chunk%s, %" PRIu64 " payload bytes, %zu bytes in the file%s\n",
                chunks, chunks == 1 ? "" : "s", payloadBytes, bytes.size(),
                status == vyx::ChunkStatus::Truncated ? "; the last chunk is truncated" : "");
    return 0;
}

bool writePng(const std::string& path, const uint8_t* rgb, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb, width * 3, nullptr);
    png_image_free(&image);
    return ok != 0;
}

int runFrames(const std::string& path, const std::string& pngDir, const std::string& rawPath) {
    std::vector<uint8_t> bytes;
    vyx::MovieHeader header;
    if (!loadMovie(path, bytes, header)) return 1;

    std::FILE* raw = nullptr;
    if (!rawPath.empty()) {
        raw = rawPath == "-" ? stdout : std::fopen(rawPath.c_str(), "wb");
        if (!raw) {
            std::fprintf(stderr, "vyxdec: cannot create %s: %s\n", rawPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    } else {
        std::error_code ec;
        std::filesystem::create_directories(pngDir, ec);
        if (ec) {
            std::fprintf(stderr, "vyxdec: cannot create folder %s: %s\n", pngDir.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }

    const size_t pictureBytes = size_t(header.width) * size_t(header.height) * 3;
    std::vector<uint8_t> rgb(pictureBytes);
    std::string failure;
    int index = 0;
    vyx::StreamParser parser;
    vyx::MovieDecodeSummary summary;
    const bool decoded = vyx::decodeMovie(
        bytes.data(), bytes.size(), parser,
        [&](const vyx::StreamParser& p) {
            if (!failure.empty()) return;
            p.decoder().readyPictureRgb(p.palette(), rgb.data());
            if (raw) {
                if (std::fwrite(rgb.data(), 1, rgb.size(), raw) != rgb.size())
                    failure = "cannot write " + rawPath + ": " + std::strerror(errno);
            } else {
                char name[32];
                std::snprintf(name, sizeof name, "frame_%05d.png", index);
                const std::string file = (std::filesystem::path(pngDir) / name).string();
                if (!writePng(file, rgb.data(), header.width, header.height))
                    failure = "cannot write " + file;
            }
            ++index;
        },
        summary);
    if (raw && raw != stdout && std::fclose(raw) != 0 && failure.empty())
        failure = "cannot write " + rawPath + ": " + std::strerror(errno);
    if (raw == stdout && std::fflush(stdout) != 0 && failure.empty())
        failure = "cannot write to standard output";
    if (!decoded) failure = "not enough memory to decode " + path;
    if (!failure.empty()) {
        std::fprintf(stderr, "vyxdec: %s\n", failure.c_str());
        return 1;
    }

    std::string notes;
    if (summary.lastFrameReported) notes += ", ended at its last frame";
    if (summary.skippedChunks)
        notes += ", " + std::to_string(summary.skippedChunks) + " undecodable chunks skipped";
    if (summary.malformed) notes += ", damaged data decoded as well as possible";
    if (summary.legacyFrames)
        std::fprintf(stderr, "vyxdec: %d pictures, %d x %d, %d legacy frames%s\n", summary.pictures,
                     header.width, header.height, summary.legacyFrames, notes.c_str());
    else
        std::fprintf(stderr, "vyxdec: %d pictures, %d x %d, %d K frames, %d I frames%s\n",
                     summary.pictures, header.width, header.height, summary.kFrames,
                     summary.iFrames, notes.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
    if (args.empty()) return usageError("missing command");
    const std::string& command = args[0];
    if (command == "info") {
        if (args.size() != 2) return usageError("info takes exactly one FILE");
        return runInfo(args[1]);
    }
    if (command == "frames") {
        std::string file, pngDir, rawPath;
        for (size_t i = 1; i < args.size(); ++i) {
            if ((args[i] == "--png" || args[i] == "--raw") && i + 1 < args.size()) {
                (args[i] == "--png" ? pngDir : rawPath) = args[i + 1];
                ++i;
            } else if (file.empty() && (args[i].empty() || args[i][0] != '-')) {
                file = args[i];
            } else {
                return usageError(("unexpected argument '" + args[i] + "'").c_str());
            }
        }
        if (file.empty()) return usageError("frames needs a FILE");
        if (pngDir.empty() == rawPath.empty())
            return usageError("frames needs one of --png DIR or --raw OUT");
        return runFrames(file, pngDir, rawPath);
    }
    return usageError(("unknown command '" + command + "'").c_str());
}
