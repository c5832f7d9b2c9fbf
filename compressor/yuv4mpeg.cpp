/*
 * Turns a YUV4MPEG2 byte stream into frames that can be read at random. FrameStream::readToEnd
 * pulls bytes through one buffered Input, checks the header line with parseStreamHeader, then
 * copies the raw planes of each frame, without their FRAME lines, back to back into a temporary
 * file. So frame i starts at i x frameBytes(), which is how readFrame finds it before it converts,
 * flips and resamples it. readToEnd must have returned true before readFrame is called, since it
 * sets the format, the descriptor and the frame count that readFrame relies on.
 */
#include "compressor/yuv4mpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "compressor/box_resampling.h"

namespace vyx {

namespace {

// A decimal number of at most 9 digits (a larger one is held at 10^9, beyond every limit here);
// false when `text` is empty or holds anything but digits.
bool readNumber(std::string_view text, int64_t& value) {
    // The value is held at 10^9 after every digit, so the next step reaches at most 10^10 + 9 and
    // int64_t cannot overflow. On false, `value` may hold the digits read so far.
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = std::min<int64_t>(value * 10 + (c - '0'), 1000000000);
    }
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first: this form of std::equal reads as many characters of `b` as
    // `a` has. Only ASCII letters are folded, whatever the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Fixed-point coefficients (16 fractional bits) of the conversion to R'G'B' for one matrix and
// range: R = y (Y' - y0) + rv (Cr - 128), G = y (Y' - y0) - gu (Cb - 128) - gv (Cr - 128),
// B = y (Y' - y0) + bu (Cb - 128).
struct Coefficients {
    // y0 is a plain sample value, subtracted before the multiplication; the others carry the 16
    // fractional bits.
    int32_t y0, y, rv, gu, gv, bu;
};

// Adding 0.5 before the cut rounds to nearest only for values that are not negative, which is why
// gu and gv are stored positive and subtracted later.
constexpr int32_t fixed(double value) { return int32_t(value * 65536.0 + 0.5); }

// Limited range stretches 219 luma steps and 224 chroma steps to 255. For kr = 0.299 and kb =
// 0.114 in limited range, y = 255/219 x 65536 = 76309 and rv = 255/224 x 1.402 x 65536 = 104597,
// both rounded.
constexpr Coefficients coefficients(double kr, double kb, bool fullRange) {
    const double kg = 1.0 - kr - kb;
    const double ys = fullRange ? 1.0 : 255.0 / 219.0;
    const double cs = fullRange ? 1.0 : 255.0 / 224.0;
    return {fullRange ? 0 : 16,
            fixed(ys),
            fixed(cs * 2 * (1 - kr)),
            fixed(cs * 2 * (1 - kb) * kb / kg),
            fixed(cs * 2 * (1 - kr) * kr / kg),
            fixed(cs * 2 * (1 - kb))};
}

// Index: matrix x 2 + full range. The values are computed by the compiler, once.
constexpr Coefficients COEFFICIENTS[4] = {
    coefficients(0.299, 0.114, false), coefficients(0.299, 0.114, true),
    coefficients(0.2126, 0.0722, false), coefficients(0.2126, 0.0722, true)};

// Adding half of 65536 rounds to nearest. Limited-range white, Y' = 235, gives 76309 x 219 =
// 16711671, which becomes 255 here; sums below 0 or above 255, which extreme chroma produces, are
// held at the ends.
uint8_t clampToByte(int32_t fixedValue) {
    return uint8_t(std::clamp((fixedValue + 32768) >> 16, 0, 255));
}

// Reads from the stream's input, a block at a time.
class Input {
public:
    enum class Status { Ok, End, Failed };

    Input(int fd, JobObserver& observer) : fd_(fd), observer_(observer) {}

    // The next byte, or End at the end of the stream, or Failed (a read error, shown, or a
    // cancel).
    Status next(uint8_t& byte) {
        // fill() runs only when the buffer is used up, so no unread byte is ever overwritten.
        if (position_ == size_ && fill() != Status::Ok) return status_;
        byte = buffer_[position_++];
        return Status::Ok;
    }
    // Copies `length` bytes to `output`; `copied` tells how many were copied.
    Status copy(size_t length, int output, size_t& copied) {
        // On End, `copied` is less than `length` and the bytes counted are already in `output`;
        // the caller has to discard them.
        copied = 0;
        while (copied < length) {
            if (position_ == size_ && fill() != Status::Ok) return status_;
            const size_t n = std::min(length - copied, size_ - position_);
            if (!writeAll(output, buffer_ + position_, n)) return Status::Failed;
            position_ += n;
            copied += n;
        }
        return Status::Ok;
    }

private:
    Status fill() {
        for (;;) {
            // Checked before every read, also after an interrupted one, so a signal that
            // accompanies a cancel ends the wait for a slow pipe.
            if (observer_.cancelRequested()) return status_ = Status::Failed;
            const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n > 0) {
                position_ = 0;
                size_ = size_t(n);
                return Status::Ok;
            }
            // position_ and size_ stay equal here, so the buffer still counts as empty and a later
            // call asks the descriptor again.
            if (n == 0) return status_ = Status::End;
            if (errno == EINTR) continue;
            endJob(observer_, messages::CANNOT_READ_STREAM);
            return status_ = Status::Failed;
        }
    }
    // write() may take only part of the data, so the loop goes on from where it stopped. A result
    // of 0 counts as a failure, or the loop might never end.
    bool writeAll(int output, const uint8_t* data, size_t length) {
        while (length > 0) {
            const ssize_t n = ::write(output, data, length);
            if (n < 0 && errno == EINTR) {
                if (observer_.cancelRequested()) return false;
                continue;
            }
            if (n <= 0) return endJob(observer_, messages::CANNOT_WRITE_TEMPORARY);
            data += n;
            length -= size_t(n);
        }
        return true;
    }

    int fd_;
    JobObserver& observer_;
    uint8_t buffer_[1 << 16];
    // The unread bytes are those from position_ up to size_; equal values mean an empty buffer.
    size_t position_ = 0, size_ = 0;
    // Why the last unsuccessful fill() stopped. A successful one does not reset it, so it is
    // meaningful only right after a failure.
    Status status_ = Status::Ok;
};

// An end before the first byte of a line is told apart from one inside it: between frames the
// former is the normal end of a stream, the latter a cut.
enum class Line { Whole, EndBeforeIt, EndInside, TooLong, Failed };

// Reads a line up to its line feed (not kept), at most MAX_STREAM_LINE bytes with it.
Line readLine(Input& input, std::string& line) {
    line.clear();
    for (;;) {
        uint8_t byte;
        switch (input.next(byte)) {
            case Input::Status::Ok:
                break;
            case Input::Status::End:
                return line.empty() ? Line::EndBeforeIt : Line::EndInside;
            case Input::Status::Failed:
                return Line::Failed;
        }
        if (byte == '\n') return Line::Whole;
        // The line feed counts towards the limit: 4095 characters and a line feed pass, a 4096th
        // character does not. `line` keeps the first 4095, enough for the caller to look for the
        // magic.
        if (line.size() + 1 >= MAX_STREAM_LINE) return Line::TooLong;
        line.push_back(char(byte));
    }
}

// Whether `line` is a FRAME line or, when the stream ended inside it (not `whole`), could have
// been one.
bool startsAFrameLine(std::string_view line, bool whole) {
    constexpr std::string_view FRAME = "FRAME";
    // A complete "FRA" is refused, but "FRA" at the end of the stream passes as a cut FRAME line.
    // "FRAMES" fails either way, for want of a space after the word.
    if (line.size() < FRAME.size() && whole) return false;
    if (line.size() <= FRAME.size()) return FRAME.substr(0, line.size()) == line;
    return line.substr(0, FRAME.size()) == FRAME && line[FRAME.size()] == ' ';
}

// Whether `line` begins as a stream header does (the magic, then a space or nothing).
bool looksLikeStreamHeader(std::string_view line) {
    constexpr std::string_view MAGIC = "YUV4MPEG2";
    return line.substr(0, MAGIC.size()) == MAGIC &&
           (line.size() == MAGIC.size() || line[MAGIC.size()] == ' ');
}

}  // namespace

int32_t StreamFormat::chromaWidth() const {
    switch (chroma) {
        case ChromaLayout::Mono:
            return 0;
        case ChromaLayout::Subsampled420:
        case ChromaLayout::Subsampled422:
            // Rounded up, so that an odd last column has a chroma sample of its own: a width of 5
            // has 3.
            return (width + 1) / 2;
        case ChromaLayout::Full444:
            break;
    }
    return width;
}

int32_t StreamFormat::chromaHeight() const {
    switch (chroma) {
        case ChromaLayout::Mono:
            return 0;
        case ChromaLayout::Subsampled420:
            return (height + 1) / 2;
        case ChromaLayout::Subsampled422:
        case ChromaLayout::Full444:
            break;
    }
    return height;
}

uint64_t StreamFormat::frameBytes() const {
    // A 5 x 3 frame in 4:2:0 takes 15 + 2 x 3 x 2 = 27 bytes; mono adds nothing to the luma.
    return uint64_t(width) * uint64_t(height) +
           2 * uint64_t(chromaWidth()) * uint64_t(chromaHeight());
}

int32_t StreamFormat::framesPerSecond() const {
    // A format that was never parsed has a denominator of 0, which must not reach the division.
    if (rateDenominator <= 0) return 1;
    // Adds half before dividing: 30000:1001 gives 61001 / 2002 = 30. A rate of 1:1000 gives 0,
    // which the clamp raises to 1. The parser's limit of 10^9 keeps 2 x rateDenominator within 32
    // bits.
    const int64_t rounded = (int64_t(rateNumerator) * 2 + rateDenominator) / (2 * rateDenominator);
    return int32_t(std::clamp<int64_t>(rounded, 1, INT32_MAX));
}

const Failure* parseStreamHeader(std::string_view line, StreamFormat& format,
                                 std::string* detail) {
    constexpr std::string_view MAGIC = "YUV4MPEG2";
    if (line.substr(0, MAGIC.size()) != MAGIC ||
        (line.size() > MAGIC.size() && line[MAGIC.size()] != ' '))
        return &messages::STREAM_NOT_YUV4MPEG2;
    // Tags of an earlier stream must not carry over. The sizes and the rate are stored only once
    // every check has passed, so a refused header leaves them at 0.
    format = StreamFormat{};
    int64_t width = 0, height = 0, numerator = 0, denominator = 0;
    std::string_view rate;
    size_t start = MAGIC.size();
    while (start < line.size()) {
        // `start` stands on the space before the token, so the search begins one further. In
        // "YUV4MPEG2 W640 H480" the first round has start 9 and end 14 and takes " W640". Repeated
        // spaces give empty tokens, which are skipped.
        size_t end = line.find(' ', start + 1);
        if (end == std::string_view::npos) end = line.size();
        std::string_view token = line.substr(start, end - start);
        start = end;
        while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
        if (token.empty()) continue;
        const char key = token.front();
        const std::string_view value = token.substr(1);
        if (key == 'W') {
            if (!readNumber(value, width)) return &messages::STREAM_BAD_HEADER;
        } else if (key == 'H') {
            if (!readNumber(value, height)) return &messages::STREAM_BAD_HEADER;
        } else if (key == 'F') {
            // Kept as written, because the parsed number may have been held at 10^9 and would
            // misreport the rate.
            rate = token;
            const size_t colon = value.find(':');
            if (colon == std::string_view::npos || !readNumber(value.substr(0, colon), numerator) ||
                !readNumber(value.substr(colon + 1), denominator))
                return &messages::STREAM_BAD_HEADER;
        } else if (key == 'C') {
            // The match is exact: a longer tag, such as one naming a higher bit depth, is refused
            // rather than read as 8-bit samples.
            if (value == "420jpeg" || value == "420mpeg2" || value == "420paldv" || value == "420")
                format.chroma = ChromaLayout::Subsampled420;
            else if (value == "422")
                format.chroma = ChromaLayout::Subsampled422;
            else if (value == "444")
                format.chroma = ChromaLayout::Full444;
            else if (value == "mono")
                format.chroma = ChromaLayout::Mono;
            else
                return &messages::STREAM_UNSUPPORTED_COLOURS;
        } else if (key == 'X') {
            const size_t equals = value.find('=');
            if (equals == std::string_view::npos) continue;
            const std::string_view name = value.substr(0, equals),
                                   setting = value.substr(equals + 1);
            // `value` no longer has the X, hence the names without it. Any setting but FULL means
            // limited range, and any matrix but BT709 means BT.601.
            if (name == "COLORRANGE")
                format.fullRange = equalsIgnoringCase(setting, "FULL");
            else if (name == "COLORMATRIX" && equalsIgnoringCase(setting, "BT709"))
                format.matrix = ColourMatrix::Bt709;
            else if (name == "COLORMATRIX")
                format.matrix = ColourMatrix::Bt601;
        }
    }
    // Also catches W, H or F missing altogether, since the numbers start at 0. When a parameter is
    // repeated, the last one counts.
    if (width <= 0 || height <= 0 || numerator <= 0 || denominator <= 0)
        return &messages::STREAM_BAD_HEADER;
    // At most 3 x 10^18, which fits in 64 bits. Passing this also bounds the narrowing to int32_t
    // below and the planes of a frame, which never take more than the RGB picture.
    if (uint64_t(width) * uint64_t(height) * 3 > MAX_STREAM_PICTURE_BYTES)
        return &messages::STREAM_TOO_LARGE;
    // The numbers are at most 10^9 each (readNumber), so these products cannot overflow.
    if (numerator > MAX_STREAM_FPS * denominator || numerator * MAX_STREAM_FPS < denominator) {
        if (detail) *detail = std::string(rate);
        return &messages::STREAM_BAD_RATE;
    }
    format.width = int32_t(width);
    format.height = int32_t(height);
    format.rateNumerator = int32_t(numerator);
    format.rateDenominator = int32_t(denominator);
    return nullptr;
}

void convertStreamFrame(const StreamFormat& format, const uint8_t* planes, uint8_t* rgb) {
    const Coefficients& k =
        COEFFICIENTS[(format.matrix == ColourMatrix::Bt709 ? 2 : 0) + (format.fullRange ? 1 : 0)];
    const size_t width = size_t(format.width), height = size_t(format.height);
    const size_t chromaWidth = size_t(format.chromaWidth());
    const size_t chromaPlane = chromaWidth * size_t(format.chromaHeight());
    const uint8_t* lumaPlane = planes;
    const uint8_t* cbPlane = planes + width * height;
    const uint8_t* crPlane = cbPlane + chromaPlane;
    // Which chroma sample covers a pixel: halve the coordinate where the plane is subsampled.
    const int columnShift = chromaWidth < width ? 1 : 0;
    const int rowShift = format.chroma == ChromaLayout::Subsampled420 ? 1 : 0;
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* cbRow = cbPlane + (row >> rowShift) * chromaWidth;
        const uint8_t* crRow = crPlane + (row >> rowShift) * chromaWidth;
        for (size_t column = 0; column < width; ++column) {
            const int32_t y = k.y * (int32_t(lumaPlane[row * width + column]) - k.y0);
            int32_t cb = 0, cr = 0;
            // Mono has no chroma planes to read; zero differences make R, G and B equal.
            if (chromaPlane > 0) {
                cb = int32_t(cbRow[column >> columnShift]) - 128;
                cr = int32_t(crRow[column >> columnShift]) - 128;
            }
            uint8_t* out = rgb + (row * width + column) * 3;
            out[0] = clampToByte(y + k.rv * cr);
            out[1] = clampToByte(y - k.gu * cb - k.gv * cr);
            out[2] = clampToByte(y + k.bu * cb);
        }
    }
}

FrameStream::~FrameStream() {
    // The file has no name any more, so closing its last descriptor frees its space.
    if (fd_ >= 0) ::close(fd_);
}

bool FrameStream::readToEnd(int input, const std::string& temporaryFolder, JobObserver& observer) {
    // Makes the object reusable. The buffers must go too: readFrame allocates them only when
    // planes_ is null, and their size depends on the format of the stream.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    frames_ = 0;
    planes_.reset();
    rgb_.reset();

    // The same Input must serve the header and the frames, as its buffer usually holds frame data
    // already when the header line ends.
    Input in(input, observer);
    std::string line;
    switch (readLine(in, line)) {
        case Line::Whole:
            break;
        case Line::Failed:
            return false;
        case Line::EndBeforeIt:
            return endJob(observer, messages::STREAM_NOT_YUV4MPEG2);
        case Line::EndInside:
        case Line::TooLong:
            // A stream header that never ends is a header too long, anything else no stream.
            return endJob(observer, looksLikeStreamHeader(line)
                                        ? messages::STREAM_HEADER_UNENDED
                                        : messages::STREAM_NOT_YUV4MPEG2);
    }
    std::string detail;
    if (const Failure* failure = parseStreamHeader(line, format_, &detail)) {
        // Only a rate out of range fills `detail`; every other failure is shown as it stands.
        if (detail.empty()) return endJob(observer, *failure);
        return endJob(observer, {(std::string(failure->message) + " " + detail).c_str(),
                                 failure->caption, failure->status});
    }

    // The file is unlinked as soon as it exists: only this descriptor reaches it.
    std::string name =
        (temporaryFolder.empty() ? std::string(".") : temporaryFolder) + "/tavpack-stream-XXXXXX";
    // mkstemp writes the final name over the X's, so `name` must be writable and is what unlink
    // needs. Close-on-exec keeps the descriptor from programs started later.
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) return endJob(observer, messages::CANNOT_WRITE_TEMPORARY);
    ::unlink(name.c_str());
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);

    const uint64_t frameBytes = format_.frameBytes();
    bool cut = false;
    for (;;) {
        const Line frameLine = readLine(in, line);
        // The failure has been shown by Input already, or it was a cancel, so nothing is added
        // here.
        if (frameLine == Line::Failed) return false;
        if (frameLine == Line::EndBeforeIt) break;
        const bool whole = frameLine == Line::Whole;
        if (frameLine == Line::TooLong || !startsAFrameLine(line, whole))
            return endJob(observer, messages::STREAM_BAD_FRAME_HEADER);
        if (!whole) {
            cut = true;
            break;
        }
        // Tested before the planes are copied, so the count cannot overflow.
        if (frames_ == INT32_MAX) return endJob(observer, messages::STREAM_TOO_LONG);
        size_t copied;
        const Input::Status status = in.copy(size_t(frameBytes), fd_, copied);
        if (status == Input::Status::Failed) return false;
        if (status == Input::Status::End) {
            cut = true;
            break;
        }
        // Counted only once all its planes are written, so frames_ x frameBytes is the length of
        // the whole frames.
        ++frames_;
    }
    // Drops the part of the last frame already written: with 27-byte frames, 2 whole ones and 10
    // bytes more, the file goes from 64 bytes to 54. After a cut inside a FRAME line the length is
    // right already.
    if (cut && ::ftruncate(fd_, off_t(uint64_t(frames_) * frameBytes)) != 0)
        return endJob(observer, messages::CANNOT_WRITE_TEMPORARY);
    // Comes before the warning, so a stream cut inside its first frame is refused instead of
    // accepted with 0 frames.
    if (frames_ == 0) return endJob(observer, messages::STREAM_NO_FRAMES);
    if (cut)
        observer.showMessage(std::string(messages::STREAM_ENDS_INSIDE_A_FRAME) + " (" +
                                 std::to_string(frames_) + " frames).",
                             messages::WARNING_CAPTION);
    return true;
}

// `index` must be from 0 to frameCount() - 1; it is not checked here. `picture` is written only at
// the end, so when the result is Ignored or JobEnded it keeps what it held.
IoResult FrameStream::readFrame(int32_t index, uint8_t* picture, int width, int height,
                                JobObserver& observer) {
    const size_t frameBytes = size_t(format_.frameBytes());
    const size_t pictureBytes = size_t(format_.width) * size_t(format_.height) * 3;
    if (!planes_) {
        planes_.reset(new (std::nothrow) uint8_t[frameBytes]);
        rgb_.reset(new (std::nothrow) uint8_t[pictureBytes]);
        if (!planes_ || !rgb_) {
            // planes_ alone decides whether to allocate, so clearing it makes a later call try
            // both buffers again.
            planes_.reset();
            endJob(observer, messages::LOW_MEMORY);
            return IoResult::JobEnded;
        }
    }
    const off_t offset = off_t(uint64_t(index) * frameBytes);
    for (size_t done = 0; done < frameBytes;) {
        // pread takes its own offset and leaves the file position alone, so frames can be read in
        // any order and repeatedly.
        const ssize_t n =
            ::pread(fd_, planes_.get() + done, frameBytes - done, offset + off_t(done));
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (observer.cancelRequested()) return IoResult::JobEnded;
            continue;
        }
        // Reached by a read error and also by an unexpected end of file (n = 0). Retry falls
        // through to the loop, which goes on from `done` and keeps the bytes already read.
        const Question& q = messages::READ_ERROR;
        const Answer answer = observer.askAbortRetryIgnore(q.text, q.caption);
        // A cancel made while the question was open takes precedence over its answer.
        if (observer.cancelRequested()) return IoResult::JobEnded;
        if (answer == Answer::Abort) {
            observer.setStatus(q.abortStatus);
            return IoResult::JobEnded;
        }
        if (answer == Answer::Ignore) return IoResult::Ignored;
    }
    convertStreamFrame(format_, planes_.get(), rgb_.get());
    // Rows from the bottom, as a BMP file holds them, for the resampling BMP frames get.
    const size_t stride = size_t(format_.width) * 3;
    uint8_t* rgb = rgb_.get();
    // Swaps rows in place from both ends: with 5 rows, 0 with 4 and 1 with 3, while row 2 stays.
    // This is harmless to later calls, as each conversion fills rgb_ anew.
    for (size_t i = 0; i < size_t(format_.height) / 2; ++i)
        std::swap_ranges(rgb + i * stride, rgb + (i + 1) * stride,
                         rgb + (size_t(format_.height) - 1 - i) * stride);
    resampleFromBottomUp(rgb, format_.width, format_.height, picture, width, height);
    return IoResult::Done;
}

}  // namespace vyx
