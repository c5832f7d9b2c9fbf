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

namespace {

class AbortingObserver : public vyx::JobObserver {
public:
    void sourceSelected(int32_t) override {}
    void showMessage(const std::string&, const std::string&) override {}
    vyx::Answer askAbortRetryIgnore(const std::string&, const std::string&) override {
        return vyx::Answer::Abort;
    }
    void setStatus(const std::string&) override {}
    void finished(bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vyx::fuzz::InputFile file;
    if (size < 2) return 0;
    const int width = 32 * (1 + data[0] % 20), height = 32 * (1 + data[1] % 20);
    const std::string& path = file.write(data + 2, size - 2);
    vyx::SourceFrameReader reader;
    AbortingObserver observer;
    for (const auto& [w, h] : {std::pair{width, height}, std::pair{height, width}}) {
        std::vector<uint8_t> picture(size_t(w) * size_t(h) * 3);
        // An answer of Abort never leaves an ignored error behind.
        if (reader.readSourceFrame(path, picture.data(), w, h, observer) == vyx::IoResult::Ignored)
            __builtin_trap();
    }
    return 0;
}
