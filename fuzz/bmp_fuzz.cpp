// The compressor's source reader on the input as a BMP file, read through its real path (it must
// be a regular file) with an observer that answers Abort to every question.
//
// The first two bytes choose the movie size: width 32 x (1 + byte 0 % 20), height 32 x
// (1 + byte 1 % 20), so 32 to 640; the rest is the file. The file is read at that size and then,
// with the same reader (its resampling buffer kept), at the size turned on its side. The picture
// has exactly the movie's size, so that any write past it is caught.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compressor/bmp_source.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/source_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vyx::fuzz::InputFile file;
    vyx::fuzz::MovieSize movie;
    if (!vyx::fuzz::takeMovieSize(data, size, movie)) return 0;
    const std::string& path = file.write(data, size);
    vyx::SourceFrameReader reader;
    vyx::fuzz::AbortingObserver observer;
    for (const vyx::fuzz::MovieSize& m : movie.andTurned()) {
        std::vector<uint8_t> picture(m.pictureBytes());
        // An answer of Abort never leaves an ignored error behind.
        if (reader.readSourceFrame(path, picture.data(), m.width, m.height, observer) ==
            vyx::IoResult::Ignored)
            __builtin_trap();
    }
    return 0;
}
