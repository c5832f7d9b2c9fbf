// vyxmux's MPEG audio frame reader (splitMpegFrames) on the input as an MP3 file. Of what it
// accepts, the frames must lie within the data in order without overlapping, each at a header
// that announces it as it was found, and the frames and the skipped bytes together can be no more
// than the data; a refusal must have a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "soundtrack/mpeg_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vyx::soundtrack::MpegFrame;
    std::vector<MpegFrame> frames;
    size_t skipped = 0;
    std::string error;
    // A copy of exactly the input's size, so that any read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    if (!vyx::soundtrack::splitMpegFrames(bytes.data(), bytes.size(), frames, skipped, error)) {
        if (error.empty() || !frames.empty()) __builtin_trap();
        return 0;
    }
    if (frames.empty()) __builtin_trap();
    size_t next = 0, inFrames = 0;
    for (const MpegFrame& frame : frames) {
        if (frame.offset < next || frame.length < 4 || frame.offset > size ||
            frame.length > size - frame.offset)
            __builtin_trap();
        MpegFrame again;
        if (!vyx::soundtrack::parseMpegHeader(bytes.data() + frame.offset, again) ||
            again.length != frame.length || again.samples != frame.samples ||
            again.rate != frame.rate)
            __builtin_trap();
        if (frame.samples != 384 && frame.samples != 576 && frame.samples != 1152)
            __builtin_trap();
        next = frame.offset + frame.length;
        inFrames += frame.length;
    }
    if (inFrames + skipped > size) __builtin_trap();
    return 0;
}
