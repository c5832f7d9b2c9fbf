#include "compressor/box_resampling.h"
#include "compressor/png_source.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "compressor/file_kinds.h"
#include "compressor/messages.h"

namespace vyx {

namespace {

constexpr uint8_t SIGNATURE[PNG_SIGNATURE_SIZE] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// libpng's own words for the first error, kept for the failure's detail.
struct PngError {
    char text[160] = "";
};

// libpng reports errors by jumping back to decode(); nothing is printed.
void onPngError(png_structp png, png_const_charp message) {
    if (auto* error = static_cast<PngError*>(png_get_error_ptr(png)); error && message)
        std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}
void onPngWarning(png_structp, png_const_charp) {}

// What decode() works with, kept outside its frame so that a jump out of libpng loses nothing:
// everything here is released by the caller.
struct Decoding {
    std::unique_ptr<uint8_t[]>* buffer;
    size_t* capacity;
    png_bytep* rows = nullptr;  // malloc'ed
    uint32_t width = 0, height = 0;
    uint32_t fileWidth = 0, fileHeight = 0;  // as the file's header gives them
};

// Decodes into the buffer; null when the picture is whole, otherwise the failure. Only plain
// values live in this frame, as libpng's errors leave it by longjmp.
const Failure* decode(png_structp png, png_infop info, std::FILE* file, Decoding& d) {
    if (setjmp(png_jmpbuf(png))) return &messages::PNG_DAMAGED;
    png_init_io(png, file);
    // The size limit below decides, not libpng's own default limits.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // No chunk a frame reads is larger than the largest picture (the pixel data is read in small
    // pieces whatever its chunks' sizes). libpng checks every chunk's length against this limit;
    // since 1.6.39 a longer ancillary chunk is only warned about and still read, which is why
    // the chunks below are skipped too.
    png_set_chunk_malloc_max(png, MAX_PNG_PICTURE_BYTES);
    // Text, colour profiles, suggested palettes, Exif data and calibrations play no part in the
    // picture, and libpng would hold each whole, whatever length it declares: they are skipped
    // as they are read, in small pieces.
    static constexpr png_byte IGNORED_CHUNKS[] =
        "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, IGNORED_CHUNKS,
                                int(sizeof IGNORED_CHUNKS / 5));
    png_read_info(png, info);
    png_uint_32 width, height;
    int depth, colour, interlace;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    d.fileWidth = width;
    d.fileHeight = height;
    if (width % 4 != 0 || height % 4 != 0) return &messages::PNG_NOT_DIVISIBLE_BY_4;
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 3;
    if (bytes > MAX_PNG_PICTURE_BYTES) return &messages::PNG_TOO_LARGE;

    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_scale_16(png);
    if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 3) return &messages::PNG_DAMAGED;

    if (*d.capacity < bytes) {
        d.buffer->reset(new (std::nothrow) uint8_t[bytes]);
        *d.capacity = *d.buffer ? size_t(bytes) : 0;
    }
    d.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!*d.buffer || !d.rows) return &messages::LOW_MEMORY;
    // Rows from the bottom, as a BMP file holds them.
    for (png_uint_32 i = 0; i < height; ++i)
        d.rows[i] = d.buffer->get() + size_t(height - 1 - i) * width * 3;
    png_read_image(png, d.rows);
    png_read_end(png, nullptr);  // the rest of the file must be whole too
    d.width = width;
    d.height = height;
    return nullptr;
}

}  // namespace

bool isPngSignature(const uint8_t* bytes) {
    return std::memcmp(bytes, SIGNATURE, PNG_SIGNATURE_SIZE) == 0;
}

IoResult readPngFrame(std::FILE* file, uint8_t* picture, int width, int height,
                      std::unique_ptr<uint8_t[]>& buffer, size_t& capacity, JobObserver& observer,
                      const std::string& path) {
    PngError error;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    Decoding d{&buffer, &capacity};
    const Failure* failure = info ? decode(png, info, file, d) : &messages::LOW_MEMORY;
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::free(d.rows);
    if (failure) {
        std::string detail = path + ": ";
        if (failure == &messages::PNG_NOT_DIVISIBLE_BY_4) {
            detail = sidesNotBy4Detail(path, d.fileWidth, d.fileHeight);
        } else if (failure == &messages::PNG_TOO_LARGE) {
            detail += std::to_string(d.fileWidth) + " x " + std::to_string(d.fileHeight) +
                      " pixels; at most " + std::to_string(MAX_PNG_PICTURE_BYTES / 3) +
                      " pixels";
        } else if (failure == &messages::PNG_DAMAGED) {
            detail += "damaged or cut short";
            if (error.text[0]) detail += std::string(" (") + error.text + ")";
        } else {
            detail += "not enough memory to decode it";
        }
        endJob(observer, *failure, detail);
        return IoResult::JobEnded;
    }
    resampleFromBottomUp(buffer.get(), int(d.width), int(d.height), picture, width, height);
    return IoResult::Done;
}

}  // namespace vyx
