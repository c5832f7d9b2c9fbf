// vyxmux's command line and its one job, giving a movie a sound track or music, as a library: the
// program, its tests and the fuzzers run it without starting a process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vyx {

extern const char VYXMUX_USAGE[];

enum class SoundCoding { Delta8, Delta4, Dm2, Dm1, Mpeg, Celp };

struct VyxmuxArguments {
    enum class Command { Help, Mux, UsageError };
    Command command = Command::UsageError;
    std::string input;
    std::string sound;  // empty: no sound track
    std::string midi;   // a Standard MIDI File; empty: no music
    std::string output;
    SoundCoding coding = SoundCoding::Delta4;
    int factor = 1;  // --sound-rate: 22050 / factor
    int fps = 10;
    uint32_t leadMs = 500;
    int mp3Kbps = 32;
    std::string error;  // with UsageError: what is wrong
};

// Parses the arguments (argv[0] is the program's and is skipped). Prints nothing.
VyxmuxArguments parseVyxmuxArguments(int argc, const char* const* argv);

// Reads the movie, the sound and the music, codes them and writes the movie with them. The report
// goes to `out`, failures to `err`. Returns the exit status (0, or 1 for a file that cannot be
// read, coded or written).
int runVyxmux(const VyxmuxArguments& args, std::FILE* out, std::FILE* err);

}  // namespace vyx
