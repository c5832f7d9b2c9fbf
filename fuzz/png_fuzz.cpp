// The compressor's source reader on the input as a PNG file, read through its real path with an
// observer that answers Abort to every question.
//
// The first two bytes choose the movie size as in bmp_fuzz.cpp; the rest is the file, with the PNG
// signature put in front when it does not start with it, so that every input reaches the PNG
// reader. The file is read at that size and then, with the same reader (its buffer kept), at the
// size turned on its side. The picture has exactly the movie's size, so that any write past it is
// caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compressor/bmp_source.h"
#include "compressor/png_source.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/source_input.h"

namespace {

constexpr uint8_t SIGNATURE[vyx::PNG_SIGNATURE_SIZE] = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vyx::fuzz::InputFile file;
    vyx::fuzz::MovieSize movie;
    if (!vyx::fuzz::takeMovieSize(data, size, movie)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < sizeof SIGNATURE || !vyx::isPngSignature(bytes.data()))
        bytes.insert(bytes.begin(), SIGNATURE, SIGNATURE + sizeof SIGNATURE);
    const std::string& path = file.write(bytes.data(), bytes.size());
    vyx::SourceFrameReader reader;
    vyx::fuzz::AbortingObserver observer;
    for (const vyx::fuzz::MovieSize& m : movie.andTurned()) {
        std::vector<uint8_t> picture(m.pictureBytes());
        // The PNG reader never leaves an ignored error behind, and never keeps more than its limit.
        if (reader.readSourceFrame(path, picture.data(), m.width, m.height, observer) ==
                vyx::IoResult::Ignored ||
            reader.resamplingBufferSize() > vyx::MAX_PNG_PICTURE_BYTES)
            __builtin_trap();
    }
    return 0;
}
