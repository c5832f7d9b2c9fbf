// vyxdec thumbnail: one representative picture of a movie as a small PNG file, the command a
// file manager's thumbnailer runs (vyxdec thumbnail -s SIZE INPUT OUTPUT).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vyx {

extern const char THUMBNAIL_USAGE[];

// Which picture, from 0, stands for a movie of `pictures` pictures: the one a third of the way
// in, or the last of a movie too short for that to differ much from its start.
int thumbnailPictureIndex(int pictures);

// The size that fits a width x height picture into size x size keeping its proportions,
// enlarging at most twice (the size the player shows it at); at least 1 x 1.
void thumbnailSize(int width, int height, int size, int& outWidth, int& outHeight);

// Scales an RGB picture (rows from the top) to outWidth x outHeight by area averaging: every
// output pixel is the mean of the source area it covers, weighted by how much of each source
// pixel lies inside it.
std::vector<uint8_t> scalePicture(const uint8_t* rgb, int width, int height, int outWidth,
                                  int outHeight);

// Writes an RGB picture (rows from the top) as the PNG file `path`; false with `error` set (the
// path and libpng's reason) when it cannot.
bool writePng(const std::string& path, const uint8_t* rgb, int width, int height,
              std::string& error);

// Runs `vyxdec thumbnail [--size N] MOVIE OUT.png`; argv[0] is "thumbnail". Messages go to
// `err`, the help to `out`. Returns the exit status: 0 written, 1 the movie cannot be read or
// has no picture or OUT.png cannot be written, 2 usage error.
int runThumbnailCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace vyx
