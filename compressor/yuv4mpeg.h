// Source frames from a YUV4MPEG2 stream (what `ffmpeg -f yuv4mpegpipe` writes): the stream header,
// the conversion of its Y'CbCr frames to RGB, and FrameStream, which keeps the frames of a stream
// read once from a pipe in a temporary file so that the job can read them as often as it needs.
//
// The stream header is the line "YUV4MPEG2" followed by space-separated parameters: W (width),
// H (height) and F (frame rate, numerator:denominator) are required; C gives the colour format
// (420jpeg, 420mpeg2, 420paldv and 420 are 4:2:0, then 422, 444 and mono; 4:2:0 when absent);
// X parameters carry extensions, of which XCOLORRANGE=FULL|LIMITED and XCOLORMATRIX=BT601|BT709
// are read. Others (I, A, unknown letters and X tags) are accepted and ignored. Every frame is the
// line "FRAME" (parameters ignored) followed by the planes Y', Cb and Cr, 8 bits per sample, the
// chroma planes of width and height (W + 1) / 2 and (H + 1) / 2 for 4:2:0, (W + 1) / 2 and H for
// 4:2:2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "compressor/job.h"
#include "compressor/messages.h"

namespace vyx {

// Frames whose RGB picture would exceed this are refused as too large (8K video fits).
constexpr uint64_t MAX_STREAM_PICTURE_BYTES = uint64_t(1) << 27;
// The header line and every FRAME line may be at most this long, with their line feed.
constexpr size_t MAX_STREAM_LINE = 4096;
// The fastest frame rate a stream may give (and one frame in as many seconds the slowest).
constexpr int64_t MAX_STREAM_FPS = 1000;

enum class ChromaLayout { Mono, Subsampled420, Subsampled422, Full444 };
// Y'CbCr matrices: BT.601 unless the stream says BT.709 (ffmpeg writes no matrix tag; BT.601 is
// the format's convention and what ffmpeg converts RGB to by default).
enum class ColourMatrix { Bt601, Bt709 };

struct StreamFormat {
    int32_t width = 0, height = 0;
    int32_t rateNumerator = 0, rateDenominator = 0;
    ChromaLayout chroma = ChromaLayout::Subsampled420;
    ColourMatrix matrix = ColourMatrix::Bt601;
    bool fullRange = false;  // limited range (Y' 16..235, Cb and Cr 16..240) unless tagged FULL

    int32_t chromaWidth() const;
    int32_t chromaHeight() const;
    uint64_t frameBytes() const;  // the planes of one frame
    // The frame rate rounded to whole frames per second, at least 1.
    int32_t framesPerSecond() const;
};

// Parses the header line (without its line feed). Null when it is usable, otherwise the failure
// that refuses it; for a frame rate out of range (STREAM_BAD_RATE), `detail` receives the rate
// as the header gives it ("F4294967295:1"). Rates from 1/1000 to 1000 frames per second are
// taken.
const Failure* parseStreamHeader(std::string_view line, StreamFormat& format,
                                 std::string* detail = nullptr);

// One frame's planes as stored in the stream to RGB (3 bytes per pixel, rows from the top), with
// fixed-point arithmetic that gives the same bytes everywhere. Chroma samples are taken for the
// pixels they cover (nearest sample, whatever the siting).
void convertStreamFrame(const StreamFormat& format, const uint8_t* planes, uint8_t* rgb);

// The frames of one stream, read to its end into an unnamed temporary file (it has no name from
// the start, so that it goes away with the process however the job ends).
class FrameStream {
public:
    FrameStream() = default;
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;
    ~FrameStream();

    // Reads the stream from `input` to its end, keeping its frames in a temporary file in
    // `temporaryFolder`. A stream that ends inside a frame ends at the last whole frame, with a
    // warning (showMessage with messages::WARNING_CAPTION). False when the job ended: a stream
    // that cannot be used (its failure shown), no whole frame, a read or write error, or a cancel
    // (nothing shown).
    [[nodiscard]] bool readToEnd(int input, const std::string& temporaryFolder,
                                 JobObserver& observer);

    const StreamFormat& format() const { return format_; }
    int32_t frameCount() const { return frames_; }

    // Fills `picture` (width x height, the movie's layout) from frame `index`, resampled as BMP
    // frames are: Done, Ignored (the user ignored a read error; the picture is incomplete) or
    // JobEnded.
    IoResult readFrame(int32_t index, uint8_t* picture, int width, int height,
                       JobObserver& observer);

private:
    int fd_ = -1;
    StreamFormat format_;
    int32_t frames_ = 0;
    std::unique_ptr<uint8_t[]> planes_, rgb_;
};

}  // namespace vyx
