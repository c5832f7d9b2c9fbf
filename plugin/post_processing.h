// The player's picture post-processing: every decoded frame is turned upside down for drawing,
// optionally enlarged to twice its width and height, and given a small dither noise; the
// in-between picture of two frames is their average (vyx::averagePictures).
//
// Display frames are top-down, 3 bytes per pixel blue, green, red; the player's pictures are the
// same pixels bottom-up, each buffer with room for 2W x 2H pixels (12 x W x H bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyx::plugin {

constexpr int DITHER_TABLE_SIZE = 2048;
constexpr int32_t MAX_DITHER_AMPLITUDE = 250;

// The amplitude the dither uses for an "snr" value: min(snr, 250), and 0 (no dither) for 0 and
// for negative values.
int ditherAmplitude(int32_t snr);

// Row r of `out` = row h - 1 - r of `in`, 3 x w bytes a row.
void flipCopy(const uint8_t* in, uint8_t* out, int w, int h);

// Enlarges a w x h picture in place to 2w x 2h: doubleWidth, then doubleHeight. The buffer has
// room for 12 x w x h bytes.
void enlargePicture(uint8_t* picture, int w, int h);

// The dither noise of one player. Each player owns one, so that players on several threads with
// different amplitudes never share a table that another rebuilds.
class DitherNoise {
public:
    DitherNoise();

    // Adds the noise of amplitude ditherAmplitude(snr) to every byte: b[j] += N[(b[j] + r - 1)
    // AND 2047] with r = byteCount - j, clamped to 0..255. Nothing happens for amplitude 0. The
    // table is built on first use and rebuilt whenever the amplitude changes.
    // apply runs sixteen bytes at a time on SSE2 where there is one; plainApply is the same
    // byte by byte.
    void apply(uint8_t* picture, size_t byteCount, int32_t snr);
    void plainApply(uint8_t* picture, size_t byteCount, int32_t snr);

    // The amplitude the table was last built for (0 before the first build).
    int amplitude() const { return amplitude_; }
    // N[i] of that table.
    int noise(int i) const { return int(biasedNoise_[1 + i]) - CLAMP_OFFSET; }

private:
    void build(int amplitude);
    // The table for amplitude(snr), built if needed; false when there is nothing to add.
    bool prepare(size_t byteCount, int32_t snr);

    static constexpr int CLAMP_OFFSET = 128;  // more than the largest |N|, 125
    int amplitude_ = 0;
    // biasedNoise_[1 + x] = N[x AND 2047] + CLAMP_OFFSET for x up to 2047 + 255: in a run of
    // bytes whose table offset does not wrap, the noise is looked up without masking, and the
    // sum with the byte is never negative. (Entry 0 only keeps the walking pointer in the array.)
    uint16_t biasedNoise_[1 + DITHER_TABLE_SIZE + 256] = {};
    // The same entries as bytes (N + 128 lies in 3..253), for the vector path.
    uint8_t biasedNoiseBytes_[1 + DITHER_TABLE_SIZE + 256] = {};
    // clamp_[v] = v - CLAMP_OFFSET clamped to 0..255, for every byte plus biased noise.
    uint8_t clamp_[512];
};

// Size of a prepared picture.
struct PictureSize {
    int width = 0, height = 0;
    size_t bytes() const { return size_t(width) * size_t(height) * 3; }
};

// The preparation of one frame, in order: flipCopy of the w x h display frame into `work`, the
// enlargement when `enlarge` is set, and the dither of amplitude `snr` over the whole result.
// `work` has room for 12 x w x h bytes. Returns the size of the picture now in `work`.
PictureSize preparePicture(const uint8_t* displayFrame, int w, int h, uint8_t* work, bool enlarge,
                           int32_t snr, DitherNoise& dither);

}  // namespace vyx::plugin
