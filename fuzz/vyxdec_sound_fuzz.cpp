// `vyxdec sound` as a whole on the input as a movie file: every sound chunk through the player's
// decoder on a virtual clock into a WAV file (a memory file), its sizes filled in at the end.
// The WAV file's limit is lowered to 4 MB, so that chunks of hours of sound (large repetition
// factors, long speech) are decoded up to the limit rather than cut from the input: such a movie
// must be refused at the limit with the file holding what fits. Either way the file must be a
// whole WAV file whose sizes match its length.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/wave/wav_writer.h"
#include "tools/vyxdec_command.h"

namespace {

constexpr uint64_t LIMIT = 4u << 20;

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vyx::fuzz::InputFile movie;
    static const int wavFd = ::memfd_create("fuzz-wav", MFD_CLOEXEC);
    static const std::string wavPath = "/proc/self/fd/" + std::to_string(wavFd);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (wavFd < 0 || !sink) __builtin_trap();
    if (::ftruncate(wavFd, 0) != 0) __builtin_trap();

    const int status = vyx::runSound(movie.write(data, size), wavPath, sink, LIMIT);
    if (status != 0 && status != 1) __builtin_trap();
    const off_t length = ::lseek(wavFd, 0, SEEK_END);
    if (length == 0) return 0;  // not a movie: nothing written
    uint8_t header[vyx::platform::WAV_HEADER_BYTES];
    if (length < off_t(sizeof header) ||
        ::pread(wavFd, header, sizeof header, 0) != off_t(sizeof header))
        __builtin_trap();
    const uint64_t dataBytes = uint64_t(length) - sizeof header;
    if (dataBytes > LIMIT || dataBytes % 2 != 0) __builtin_trap();
    if (le32(header + 4) != dataBytes + 36 || le32(header + 40) != dataBytes) __builtin_trap();
    return 0;
}
