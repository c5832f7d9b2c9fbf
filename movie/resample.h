// Picture resampling shared by the player and the compressor, bit for bit: index pictures to RGB,
// doubling the width or height by interpolation, and averaging two pictures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "movie/picture.h"

namespace vyx {

// Writes the RGB picture (raster order, rows from the top) of a block-ordered index picture;
// each pixel gets its palette entry's three bytes in the palette's order.
void indexFrameToRgb(const IndexFrame& frame, PaletteView palette, uint8_t* rgb);

// out = the `pixels` pixels of `in` with the first and third byte of each exchanged (RGB to BGR
// and back); in and out must not overlap. copySwappingRedBlue runs on SSE2 where there is one;
// plainCopySwappingRedBlue is the same in plain code.
void copySwappingRedBlue(const uint8_t* in, uint8_t* out, size_t pixels);
void plainCopySwappingRedBlue(const uint8_t* in, uint8_t* out, size_t pixels);

// In place: the buffer holds a w x h RGB picture and has room for 2w x h; on return it holds the
// picture doubled in width (even outputs copy, odd outputs average their neighbours, the last
// pixel of each row repeated). w and h are at least 1.
// doubleWidth works a row at a time on 32-bit words; plainDoubleWidth is the same pixel by pixel.
void doubleWidth(uint8_t* picture, int w, int h);
void plainDoubleWidth(uint8_t* picture, int w, int h);
// Widths up to this are doubled without allocating.
constexpr int MAX_DOUBLED_WIDTH = 640;

// In place: w x h on entry, w x 2h on return, the last row repeated.
void doubleHeight(uint8_t* picture, int w, int h);

// out[i] = (a[i] + b[i]) >> 1; out may be a or b.
void averagePictures(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t byteCount);

// Enlarges the (W/4) x (H/4) base picture held at the start of the W x H picture's storage to
// the whole W x H picture in place: width twice, then height twice (the order is part of the
// result).
void enlargeBasePicture(RgbPicture picture);

// indexFrameToRgb of a (W/4) x (H/4) base index picture followed by enlargeBasePicture, in one
// pass that writes every pixel of the W x H picture once: each base row is looked up and widened
// fourfold straight into its final row, the three rows after it are averaged from it and the next
// one. W and H are multiples of 32 (the index picture whole 8 x 8 blocks); the picture must not
// overlap the index picture or the palette.
void enlargeIndexFrame(const IndexFrame& base, PaletteView palette, RgbPicture picture);

}  // namespace vyx
