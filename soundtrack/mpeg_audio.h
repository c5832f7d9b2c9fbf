// MPEG audio streams for MPEG audio chunks (tag 0x08): splitting a file into its frames, and
// coding 22,050 Hz mono samples as MPEG-2 layer III with libmp3lame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::soundtrack {

struct MpegFrame {
    size_t offset = 0;
    uint32_t length = 0;
    uint32_t samples = 0;  // per channel: 384, 576 or 1,152
    uint32_t rate = 0;     // samples per second
};

// The frame that a 4-byte header announces: false for bytes that are not a frame header this
// reader takes (no sync, reserved version, layer, rate or bit-rate index, free format).
bool parseMpegHeader(const uint8_t header[4], MpegFrame& frame);

// The frames of an MPEG audio file: an ID3v2 tag at the start, an ID3v1 tag at the end and bytes
// between frames that do not belong to one are left out (`skipped` counts them). Where the reader
// has lost step (at the start, after such bytes) a header counts only when the next frame (or the
// end of the data) follows right after its frame. False with a message when there is no frame.
bool splitMpegFrames(const uint8_t* data, size_t size, std::vector<MpegFrame>& frames,
                     size_t& skipped, std::string& error);

// The samples a decoder puts before the first coded sample of a layer III stream: libmpg123's
// decoding delay, which it takes out itself together with the coder's delay when the stream
// starts with a delay tag.
inline constexpr uint32_t MPEG_DECODER_DELAY = 529;

// The coder's delay and padding (in samples) from a LAME delay tag in `frame` (an "Info" or
// "Xing" frame with LAME's extension, the stream's first frame): false when it holds none.
bool mpegDelayTag(const uint8_t* data, const MpegFrame& frame, uint32_t& delay, uint32_t& padding);

// Codes mono samples at 22,050 Hz as constant-bit-rate MPEG-2 layer III of `kbps` kbit/s
// (without a VBR info frame: at the low rates of movies the tag does not fit into a frame).
// `delay` (optional) gets the coder's delay in samples: a decoder plays it, and its own
// MPEG_DECODER_DELAY, before the first coded sample. False with a message when libmp3lame fails.
bool encodeMp3(const std::vector<int16_t>& samples, int kbps, std::vector<uint8_t>& mp3,
               std::string& error, uint32_t* delay = nullptr);

}  // namespace vyx::soundtrack
