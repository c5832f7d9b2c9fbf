#include "movie/resample.h"

#include <cstring>

#include "movie/byte_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyx {

void indexFrameToRgb(const IndexFrame& frame, PaletteView palette, uint8_t* rgb) {
    const size_t stride = size_t(frame.width) * 3;
    const int n = frame.blocksPerRow();
    for (int k = 0; k < frame.blockCount(); ++k) {
        const uint8_t* block = frame.block(k);
        uint8_t* out = rgb + size_t(k / n) * BLOCK_SIDE * stride + size_t(k % n) * BLOCK_SIDE * 3;
        for (int r = 0; r < BLOCK_SIDE; ++r, out += stride)
            for (int c = 0; c < BLOCK_SIDE; ++c)
                std::memcpy(out + 3 * c, palette.colour(block[8 * r + c]), 3);
    }
}

void plainCopySwappingRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
        const uint8_t first = in[0];
        out[0] = in[2];
        out[1] = in[1];
        out[2] = first;
    }
}

void copySwappingRedBlue(const uint8_t* in, uint8_t* out, size_t pixels) {
    size_t done = 0;
#if defined(__SSE2__)
    // Five pixels (15 bytes) at a time through 16-byte loads and stores: the 16th byte stored is
    // written again by the next step or by the plain tail, so at least six pixels must be left.
    const __m128i first = _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0);
    const __m128i second = _mm_slli_si128(first, 1);
    const __m128i third = _mm_slli_si128(first, 2);
    for (; done + 6 <= pixels; done += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * done));
        const __m128i swapped = _mm_or_si128(
            _mm_and_si128(v, second), _mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2), first),
                                                   _mm_and_si128(_mm_slli_si128(v, 2), third)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * done), swapped);
    }
#endif
    plainCopySwappingRedBlue(in + 3 * done, out + 3 * done, pixels - done);
}

void plainDoubleWidth(uint8_t* picture, int w, int h) {
    const size_t inStride = size_t(w) * 3;
    // Rows from the last to the first, each from its right end: every input pixel is read
    // before the output that lands on its bytes is written (row 0 overlaps itself).
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* in = picture + size_t(y) * inStride;
        uint8_t* out = picture + size_t(y) * 2 * inStride;
        uint8_t right[3] = {in[inStride - 3], in[inStride - 2], in[inStride - 1]};
        out[6 * w - 3] = right[0];
        out[6 * w - 2] = right[1];
        out[6 * w - 1] = right[2];
        for (int k = w - 1; k >= 0; --k) {
            const uint8_t left[3] = {in[3 * k], in[3 * k + 1], in[3 * k + 2]};
            if (k < w - 1)
                for (int ch = 0; ch < 3; ++ch)
                    out[6 * k + 3 + ch] = uint8_t((left[ch] + right[ch]) >> 1);
            for (int ch = 0; ch < 3; ++ch) out[6 * k + ch] = left[ch];
            std::memcpy(right, left, 3);
        }
    }
}

namespace {

// One row doubled from `in` (w pixels, followed by at least one readable byte) into `out` (which
// must not overlap it), a pixel and the average after it at a time as 32-bit words: the
// truncated average of four byte pairs at once is (a & b) + (((a ^ b) & 0xFE..) >> 1), and each
// word's fourth byte is written again by the next store.
void doubleRow(const uint8_t* in, uint8_t* out, int w) {
    uint32_t left;
    std::memcpy(&left, in, 4);
    for (int k = 0; k < w - 1; ++k) {
        uint32_t right;
        std::memcpy(&right, in + 3 * k + 3, 4);
        const uint32_t average = (left & right) + (((left ^ right) & 0xFEFEFEFEu) >> 1);
        std::memcpy(out + 6 * k, &left, 4);
        std::memcpy(out + 6 * k + 3, &average, 4);
        left = right;
    }
    // The last pixel twice, byte by byte (nothing is written past the row).
    uint8_t* end = out + 6 * (w - 1);
    const uint8_t* last = in + 3 * (w - 1);
    for (int ch = 0; ch < 3; ++ch) end[ch] = end[3 + ch] = last[ch];
}

}  // namespace

void doubleWidth(uint8_t* picture, int w, int h) {
    const size_t inStride = size_t(w) * 3;
    // Rows from the last to the first: output row y starts at or after the end of input row y
    // for y >= 1, so every input row is read before anything lands on it. Row 0 overlaps itself
    // and is doubled from a copy.
    for (int y = h - 1; y >= 1; --y)
        doubleRow(picture + size_t(y) * inStride, picture + size_t(y) * 2 * inStride, w);
    uint8_t first[3 * MAX_DOUBLED_WIDTH + 4];
    if (w <= MAX_DOUBLED_WIDTH) {
        std::memcpy(first, picture, inStride);
        first[inStride] = 0;
        doubleRow(first, picture, w);
    } else {
        plainDoubleWidth(picture, w, 1);
    }
}

void doubleHeight(uint8_t* picture, int w, int h) {
    const size_t stride = size_t(w) * 3;
    auto row = [&](int i) { return picture + size_t(i) * stride; };
    std::memmove(row(2 * h - 1), row(h - 1), stride);
    for (int k = h - 1; k >= 0; --k) {
        if (k < h - 1) averagePictures(row(k), row(k + 1), row(2 * k + 1), stride);
        if (k > 0) std::memmove(row(2 * k), row(k), stride);
    }
}

void averagePictures(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t byteCount) {
    averageBytes(a, b, out, byteCount);
}

// Widening twice takes base pixels p, q (neighbours in a row) to p, avg(p, m), m, avg(m, q) with
// m = avg(p, q), and the last pixel of a row to four copies; heightening twice does the same
// with whole rows. Pixels are handled as words, stored four bytes wide (the fourth byte is
// written again by the next pixel) but the last of each row.
void enlargeIndexFrame(const IndexFrame& base, PaletteView palette, RgbPicture picture) {
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = pixelWord(palette.colour(i));
    const int w = base.width, h = base.height;
    const size_t stride = picture.stride();
    for (int y = 0; y < h; ++y) {
        // Base row y from its blocks' rows.
        const uint8_t* blockRow =
            base.block((y / BLOCK_SIDE) * base.blocksPerRow()) + BLOCK_SIDE * (y % BLOCK_SIDE);
        const auto index = [&](int x) {
            return blockRow[(x / BLOCK_SIDE) * BLOCK_PIXELS + x % BLOCK_SIDE];
        };
        uint8_t* out = picture.row(4 * y);
        uint32_t p = colours[index(0)];
        for (int x = 0; x + 1 < w; ++x, out += 12) {
            const uint32_t q = colours[index(x + 1)];
            const uint32_t m = averageWords(p, q);
            const uint32_t pixels[4] = {p, averageWords(p, m), m, averageWords(m, q)};
            std::memcpy(out, &pixels[0], 4);
            std::memcpy(out + 3, &pixels[1], 4);
            std::memcpy(out + 6, &pixels[2], 4);
            std::memcpy(out + 9, &pixels[3], 4);
            p = q;
        }
        std::memcpy(out, &p, 4);
        std::memcpy(out + 3, &p, 4);
        std::memcpy(out + 6, &p, 4);
        std::memcpy(out + 9, &p, 3);
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = picture.row(4 * y);
        if (y + 1 == h) {
            for (int i = 1; i < 4; ++i) std::memcpy(row + i * stride, row, stride);
            break;
        }
        const uint8_t* next = row + 4 * stride;
        averagePictures(row, next, row + 2 * stride, stride);
        averagePictures(row, row + 2 * stride, row + stride, stride);
        averagePictures(row + 2 * stride, next, row + 3 * stride, stride);
    }
}

void enlargeBasePicture(RgbPicture picture) {
    const int W = picture.width, H = picture.height;
    doubleWidth(picture.pixels, W / 4, H / 4);
    doubleWidth(picture.pixels, W / 2, H / 4);
    doubleHeight(picture.pixels, W, H / 4);
    doubleHeight(picture.pixels, W, H / 2);
}

}  // namespace vyx
