// Source frames from PNG files: 8-bit and 16-bit grey, grey with alpha, RGB, RGBA and palette
// images (interlaced too) become 24-bit RGB, 16-bit samples scaled to 8 bits and alpha ignored.
// Gamma and colour chunks are not applied: the samples are taken as they are, as BMP pixels are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "compressor/job.h"

namespace vyx {

// PNG pictures larger than this (as 24-bit RGB) are refused as too large. A PNG file can be far
// smaller than its picture, so the limit, not the file size, bounds the memory set aside.
constexpr uint64_t MAX_PNG_PICTURE_BYTES = uint64_t(1) << 27;

constexpr size_t PNG_SIGNATURE_SIZE = 8;
bool isPngSignature(const uint8_t* bytes);

// Decodes the PNG file `file` (read from where it stands, the signature first) into `buffer`
// (grown to the picture's size when smaller than `capacity`, never shrunk), then resamples it into
// `picture` (width x height, 3 bytes per pixel, rows from the top) as BMP frames are: Done or
// JobEnded (the failure shown). A damaged or cut-short file ends the job. Sides must be multiples
// of 4, as for BMP. `path` names the file in the failure's detail.
IoResult readPngFrame(std::FILE* file, uint8_t* picture, int width, int height,
                      std::unique_ptr<uint8_t[]>& buffer, size_t& capacity, JobObserver& observer,
                      const std::string& path = "PNG file");

}  // namespace vyx
