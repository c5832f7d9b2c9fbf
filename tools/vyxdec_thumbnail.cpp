/*
 * Makes a PNG thumbnail from one picture of a movie. The header's frame count gives the index of
 * the wanted picture, runFrames decodes the movie into a PictureKeeper, and the picture it chooses
 * is scaled and written with libpng. The index is settled before decoding and may prove too high,
 * so the keeper holds the latest picture as well. The steps up to the decoding report through a
 * memory stream, which is shown only on failure.
 */
#include "tools/vyxdec_thumbnail.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "movie/container.h"
#include "tools/command_line.h"
#include "tools/vyxdec_command.h"

namespace vyx {

// The figures 256, 4096 and 6 and the factor of two are written out here and must follow the
// constants below and thumbnailSize.
const char THUMBNAIL_USAGE[] =
    "Usage: vyxdec thumbnail [--size N] MOVIE OUT.png\n"
    "Writes one representative picture of MOVIE (the one a third of the way in, or the last one\n"
    "of a movie of fewer than 6 pictures) to OUT.png, scaled to fit N x N pixels keeping its\n"
    "proportions (enlarged at most twice), as file managers' thumbnailers call it.\n"
    "\n"
    "Options:\n"
    "  -s, --size N  the largest width and height, 1 to 4096 (default: 256)\n"
    "  -h, --help    show this help\n"
    "\n"
    "Exit status: 0 written, 1 MOVIE is not a readable movie, has no picture or OUT.png cannot\n"
    "be written, 2 usage error.\n";

namespace {

constexpr int DEFAULT_SIZE = 256;
constexpr int MAX_SIZE = 4096;
constexpr int SHORT_MOVIE_PICTURES = 6;

// Keeps the picture at `wanted` and the latest one; decodes the whole movie, since the number of
// pictures it really holds is known only at its end.
class PictureKeeper : public PictureWriter {
public:
    explicit PictureKeeper(int wanted) : wanted_(wanted) {}
    bool open(std::string&) override { return true; }
    bool write(int index, const uint8_t* rgb, int width, int height, std::string&) override {
        const size_t bytes = size_t(width) * size_t(height) * 3;
        width_ = width;
        height_ = height;
        // Indexes rise by one from 0, so the latest index plus one is the number of pictures so
        // far.
        pictures_ = index + 1;
        // Copied, because the pixels belong to the caller, which may reuse its buffer for the next
        // picture.
        last_.assign(rgb, rgb + bytes);
        if (index == wanted_) wantedPicture_ = last_;
        return true;
    }
    bool close(std::string&) override { return true; }

    int pictures() const { return pictures_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The chosen picture: the last of a short movie or of one that ended before the wanted
    // picture, else the wanted one.
    const std::vector<uint8_t>& chosen() const {
        // If the header promises 30 pictures, number 10 is wanted. If 8 are decoded, that one was
        // not reached and the last is used; if 4 are decoded, the movie is short and the last is
        // used as well.
        return pictures_ < SHORT_MOVIE_PICTURES || wantedPicture_.empty() ? last_ : wantedPicture_;
    }

private:
    int wanted_;
    int pictures_ = 0, width_ = 0, height_ = 0;
    std::vector<uint8_t> last_, wantedPicture_;
};

// The header's frame count, which says where a third of the way is before the pictures are
// decoded; 0 when the header cannot be read (the decoder then reports why).
int headerFrameCount(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    // Only the start of the file is read, as the header is all that is wanted. The movie itself is
    // loaded later by runFrames.
    uint8_t bytes[4096];
    const size_t size = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    MovieHeader header;
    if (readMovieHeader(bytes, size, header) != HeaderStatus::Ok) return 0;
    // A negative count is treated as none.
    return std::max(0, int(header.frameCount));
}

}  // namespace

bool writePng(const std::string& path, const uint8_t* rgb, int width, int height,
              std::string& error) {
    // The structure must be zeroed and given its version before libpng accepts it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    // The rows are packed, so the stride is width * 3. The 0 asks for no conversion to 8 bits, and
    // RGB needs no colour map, hence the null.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb, width * 3, nullptr);
    if (!ok)
        error =
            "cannot write " + path + (image.message[0] ? std::string(": ") + image.message : "");
    png_image_free(&image);
    return ok != 0;
}

// 5 pictures give index 4, the last; 6 give 2; 30 give 10. Zero or fewer give 0, so the result can
// serve as an index without a test.
int thumbnailPictureIndex(int pictures) {
    if (pictures <= 0) return 0;
    return pictures < SHORT_MOVIE_PICTURES ? pictures - 1 : pictures / 3;
}

// 640 x 480 into 256 scales by 0.4 to 256 x 192, while 64 x 64 stops at the factor 2 and gives 128
// x 128. The clamp keeps a thin picture visible: 640 x 8 into 16 would round its height to 0 and
// gets 1. Width, height and size must be positive.
void thumbnailSize(int width, int height, int size, int& outWidth, int& outHeight) {
    const double scale = std::min({double(size) / width, double(size) / height, 2.0});
    outWidth = std::clamp(int(std::lround(width * scale)), 1, size);
    outHeight = std::clamp(int(std::lround(height * scale)), 1, size);
}

// Averages by area, first across and then down. The result between the two passes stays in
// doubles, so rounding happens once, at the end.
std::vector<uint8_t> scalePicture(const uint8_t* rgb, int width, int height, int outWidth,
                                  int outHeight) {
    // One axis at a time: the weights of the source pixels that each output pixel covers.
    struct Tap {
        int source;
        double weight;
    };
    // Going from 3 pixels to 2, the step is 1.5: output 0 covers source 0 whole and half of source
    // 1, with weights 2/3 and 1/3. The weights of an output pixel add up to 1, which preserves
    // brightness. Enlarging 2 to 4 gives each output a single source of weight 1.
    const auto taps = [](int in, int out) {
        std::vector<std::vector<Tap>> all;
        all.resize(size_t(out));
        const double step = double(in) / out;
        for (int o = 0; o < out; ++o) {
            const double begin = o * step, end = (o + 1) * step;
            // The test against `in` keeps a rounded-up `end` from reaching past the last source
            // pixel.
            for (int s = int(begin); s < in && s < end; ++s) {
                const double covered = std::min(end, s + 1.0) - std::max(begin, double(s));
                if (covered > 0) all[size_t(o)].push_back({s, covered / step});
            }
        }
        return all;
    };
    const auto across = taps(width, outWidth), down = taps(height, outHeight);
    // Already as wide as the output but still as high as the source.
    std::vector<double> rows(size_t(outWidth) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < outWidth; ++x)
            for (const Tap& t : across[size_t(x)])
                for (int c = 0; c < 3; ++c)
                    rows[(size_t(y) * outWidth + x) * 3 + c] +=
                        t.weight * rgb[(size_t(y) * width + t.source) * 3 + c];
    std::vector<uint8_t> out(size_t(outWidth) * outHeight * 3);
    for (int y = 0; y < outHeight; ++y)
        for (int x = 0; x < outWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (const Tap& t : down[size_t(y)])
                    sum += t.weight * rows[(size_t(t.source) * outWidth + x) * 3 + c];
                out[(size_t(y) * outWidth + x) * 3 + c] =
                    uint8_t(std::clamp(std::lround(sum), 0L, 255L));
            }
    return out;
}

namespace {

// What the command line asks for: the help, or a thumbnail of `size` pixels at most.
struct ThumbnailArguments {
    bool help = false;
    int size = DEFAULT_SIZE;
    std::vector<std::string> files;
};

// --size's value, read as strtol reads it. Returns a usage error, or "".
std::string readSize(const std::string& value, int& size) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an older value would look like an
    // error.
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    // A non-zero `*end` catches text after the number, as in "256px", and text with no number at
    // all.
    if (value.empty() || *end || errno || n < 1 || n > MAX_SIZE)
        return "--size takes a number from 1 to " + std::to_string(MAX_SIZE) + ", not '" + value +
               "'";
    size = int(n);
    return "";
}

// Returns a usage error, or "".
std::string parseThumbnailArguments(int argc, const char* const* argv, ThumbnailArguments& parsed) {
    for (cli::ArgumentReader args(argc, argv); !args.done();) {
        const std::string& a = args.take();
        std::string error;
        if (a == "-h" || a == "--help") {
            // Returns at once, so help needs no files. An error in an earlier argument has already
            // been returned by then.
            parsed.help = true;
            return "";
        }
        if (a.rfind("--size=", 0) == 0) {
            error = readSize(a.substr(7), parsed.size);
        } else if (a == "-s" || a == "--size") {
            const std::string* value = args.value();
            // A null value means that nothing follows the option. A repeated --size replaces the
            // earlier one.
            error = value ? readSize(*value, parsed.size) : a + " needs a number";
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
        } else {
            // A lone "-" is also taken as a file name, since the option test above needs more than
            // one character.
            parsed.files.push_back(a);
        }
        if (!error.empty()) return error;
    }
    if (parsed.files.size() != 2) return "thumbnail takes a MOVIE and an OUT.png";
    return "";
}

}  // namespace

int runThumbnailCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    ThumbnailArguments args;
    if (const std::string error = parseThumbnailArguments(argc, argv, args); !error.empty()) {
        std::fprintf(err, "vyxdec thumbnail: %s\nTry 'vyxdec thumbnail --help'.\n", error.c_str());
        return 2;
    }
    if (args.help) {
        std::fputs(THUMBNAIL_USAGE, out);
        return 0;
    }
    const std::string& movie = args.files[0];
    const std::string& png = args.files[1];

    PictureKeeper keeper(thumbnailPictureIndex(headerFrameCount(movie)));
    // The decoder's summary line is not wanted here; its messages are kept for a failure.
    char* messages = nullptr;
    size_t messagesSize = 0;
    // If the stream cannot be made, runFrames writes straight to `err`, its summary included.
    std::FILE* quiet = open_memstream(&messages, &messagesSize);
    const int status = runFrames(movie, keeper, quiet ? quiet : err);
    // The buffer pointer and size are valid only after a flush or close, so the stream is closed
    // before `messages` is read. The buffer then belongs to this function, which frees it.
    if (quiet) std::fclose(quiet);
    if (status != 0 && messages) std::fputs(messages, err);
    std::free(messages);
    if (status != 0) return status;
    // A movie can decode without error and still hold no picture. This has to come before the
    // scaling, which would divide by a width and height of 0.
    if (keeper.pictures() == 0) {
        std::fprintf(err, "vyxdec: %s: the movie has no picture\n", movie.c_str());
        return 1;
    }
    int w = 0, h = 0;
    thumbnailSize(keeper.width(), keeper.height(), args.size, w, h);
    const std::vector<uint8_t> picture =
        scalePicture(keeper.chosen().data(), keeper.width(), keeper.height(), w, h);
    std::string error;
    if (!writePng(png, picture.data(), w, h, error)) {
        std::fprintf(err, "vyxdec: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace vyx
