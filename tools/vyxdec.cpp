// vyxdec: inspects and decodes ".vyx" movies.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "tools/vyxdec_command.h"
#include "tools/vyxdec_thumbnail.h"
#include "vyx_version.h"

namespace {

// Returns 2 so that a caller can tell a bad command line from the failures in this file, which
// exit with 1.
int usageError(const std::string& message) {
    std::fprintf(stderr, "vyxdec: %s\nTry 'vyxdec --help'.\n", message.c_str());
    return 2;
}

// One raw stream of pictures, into a file or onto standard output ('-').
class RawWriter : public vyx::PictureWriter {
public:
    explicit RawWriter(const std::string& path) : path_(path) {}
    // Covers a writer dropped while its file is still open, for instance after a failed write.
    // Standard output belongs to the process, so it is left open.
    ~RawWriter() override {
        if (file_ && file_ != stdout) std::fclose(file_);
    }

    bool open(std::string& error) override {
        file_ = path_ == "-" ? stdout : std::fopen(path_.c_str(), "wb");
        if (!file_) error = "cannot create " + path_ + ": " + std::strerror(errno);
        return file_ != nullptr;
    }
    bool write(int, const uint8_t* rgb, int width, int height, std::string& error) override {
        // Three bytes per pixel with no padding between rows, so 640x480 gives 921600 bytes.
        // Widening before multiplying matters: 40000x20000 needs 2400000000 bytes, more than a
        // 32-bit int holds.
        const size_t size = size_t(width) * size_t(height) * 3;
        if (std::fwrite(rgb, 1, size, file_) == size) return true;
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    bool close(std::string& error) override {
        std::FILE* file = file_;
        // Cleared before closing because fclose releases the stream even when it fails; the
        // destructor would otherwise close it a second time.
        file_ = nullptr;
        if (file == stdout) {
            // Output is buffered, so a full disk or closed pipe may show up only at this flush,
            // after every write has reported success. The same holds for fclose below.
            if (std::fflush(stdout) == 0) return true;
            error = "cannot write to standard output";
            return false;
        }
        if (std::fclose(file) == 0) return true;
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// One PNG file per picture: DIR/frame_00000.png, frame_00001.png, ...
class PngWriter : public vyx::PictureWriter {
public:
    explicit PngWriter(const std::string& dir) : dir_(dir) {}

    bool open(std::string& error) override {
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        // The error code decides, not the call's return value, which is false when the folder
        // already exists.
        if (ec) error = "cannot create folder " + dir_ + ": " + ec.message();
        return !ec;
    }
    bool write(int index, const uint8_t* rgb, int width, int height, std::string& error) override {
        char name[32];
        // Five digits is a minimum width: index 7 gives frame_00007.png, while 100000 gives
        // frame_100000.png. Even the longest int fits in the 32 bytes.
        std::snprintf(name, sizeof name, "frame_%05d.png", index);
        const std::string file = (std::filesystem::path(dir_) / name).string();
        return vyx::writePng(file, rgb, width, height, error);
    }
    bool close(std::string&) override { return true; }

private:
    std::string dir_;
};

// `vyxdec video` is the program vyxdec-video beside this one, started in its place.
int startVideo(char** argv) {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path short without reporting it and adds no terminator, so a completely
    // filled buffer counts as failure.
    if (length <= 0 || size_t(length) >= path.size()) {
        std::fputs("vyxdec: cannot find the program's folder for vyxdec-video\n", stderr);
        return 1;
    }
    path.resize(size_t(length));
    // Keeps everything up to and including the last slash: for /opt/bin/vyxdec the slash is at 8,
    // so 9 characters remain and the result is /opt/bin/vyxdec-video.
    path = path.substr(0, path.rfind('/') + 1) + "vyxdec-video";
    argv[0] = path.data();
    // Returns only on failure. The new program receives the same argument list, with "video" still
    // at index 1.
    execv(path.c_str(), argv);
    std::fprintf(stderr, "vyxdec: cannot start %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
}

int run(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "video") == 0) return startVideo(argv);
    // Shifted by one, so the command sees "thumbnail" as its argv[0].
    if (argc > 1 && std::strcmp(argv[1], "thumbnail") == 0)
        return vyx::runThumbnailCommand(argc - 1, argv + 1, stdout, stderr);
    const vyx::VyxdecArguments args = vyx::parseVyxdecArguments(argc, argv);
    switch (args.command) {
        case vyx::VyxdecArguments::Command::Help:
            std::fputs(vyx::VYXDEC_USAGE, stdout);
            std::printf("\n%s", vyx::THUMBNAIL_USAGE);
            return 0;
        case vyx::VyxdecArguments::Command::UsageError:
            return usageError(args.error);
        case vyx::VyxdecArguments::Command::Info:
            return vyx::runInfo(args.file, stdout, stderr);
        case vyx::VyxdecArguments::Command::Sound:
            return vyx::runSound(args.file, args.wavPath, stderr);
        case vyx::VyxdecArguments::Command::Midi:
            return vyx::runMidi(args.file, args.midiPath, stderr);
        case vyx::VyxdecArguments::Command::Frames:
            break;
    }
    // A raw path takes precedence; the PNG folder is used only when it is empty.
    if (!args.rawPath.empty()) {
        RawWriter writer(args.rawPath);
        return vyx::runFrames(args.file, writer, stderr);
    }
    PngWriter writer(args.pngDir);
    return vyx::runFrames(args.file, writer, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (vyx::printVersionIfAsked(argc, argv, "vyxdec")) return 0;
    // The commands turn failed allocations of the movie's size into messages of their own; this
    // catches whatever else runs out of memory.
    try {
        // Writers are locals below this call, so their destructors close open files before the
        // handler runs.
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vyxdec: not enough memory\n", stderr);
        return 1;
    }
}
