// A YUV4MPEG2 stream read to its end by FrameStream (its frames into a temporary file in /tmp),
// then its first, middle and last frames read at a movie size, with an observer that answers
// Abort to every question.
//
// The first two bytes choose the movie size as in bmp_fuzz.cpp; the rest is the stream, read from
// a memory file as from a pipe. The pictures have exactly the movie's size, so that any write past
// them is caught.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compressor/yuv4mpeg.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/source_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vyx::fuzz::InputFile file;
    vyx::fuzz::MovieSize movie;
    if (!vyx::fuzz::takeMovieSize(data, size, movie)) return 0;
    const int fd = ::open(file.write(data, size).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) __builtin_trap();
    vyx::FrameStream stream;
    vyx::fuzz::AbortingObserver observer;
    const bool ok = stream.readToEnd(fd, "/tmp", observer);
    ::close(fd);
    if (!ok) return 0;
    const int32_t frames = stream.frameCount();
    const vyx::StreamFormat& format = stream.format();
    if (frames < 1 ||
        uint64_t(format.width) * uint64_t(format.height) * 3 > vyx::MAX_STREAM_PICTURE_BYTES)
        __builtin_trap();
    std::vector<uint8_t> picture(movie.pictureBytes());
    for (const int32_t index : {0, frames / 2, frames - 1})
        if (stream.readFrame(index, picture.data(), movie.width, movie.height, observer) !=
            vyx::IoResult::Done)
            __builtin_trap();
    return 0;
}
