// vyxdec's whole-file path on the input as a file: `info` (its report thrown away) and `frames`
// into memory, with no file written. Every picture must be whole: width x height x 3 bytes that
// can all be read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tools/vyxdec_command.h"

namespace {

class MemoryWriter : public vyx::PictureWriter {
public:
    bool open(std::string&) override { return true; }
    bool write(int index, const uint8_t* rgb, int width, int height, std::string& error) override {
        if (index != pictures_ || width < 8 || height < 8 || width > 640 || height > 640)
            __builtin_trap();
        unsigned sum = 0;
        for (size_t i = 0; i < size_t(width) * size_t(height) * 3; ++i) sum += rgb[i];
        sum_ += sum;
        // Now and then a write fails, as a full disk would.
        if (++pictures_ % 64 == 0) {
            error = "full";
            return false;
        }
        return true;
    }
    bool close(std::string&) override { return true; }

private:
    int pictures_ = 0;
    unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vyx::fuzz::InputFile file;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    const std::string& path = file.write(data, size);
    const int info = vyx::runInfo(path, sink, sink);
    MemoryWriter writer;
    const int frames = vyx::runFrames(path, writer, sink);
    if ((info != 0 && info != 1) || (frames != 0 && frames != 1)) __builtin_trap();
    // Both commands read the file the same way: a file that is not a movie is refused by both.
    if (info == 1 && frames == 0) __builtin_trap();
    return 0;
}
