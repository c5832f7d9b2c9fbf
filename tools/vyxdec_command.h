// vyxdec's command line and its commands, info, frames, sound and midi, as a library: the program,
// its tests and the fuzzers run them without starting a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/wave/wav_writer.h"

namespace vyx {

extern const char VYXDEC_USAGE[];

// The container has no end of its own (chunks follow one another until the data ends), so
// vyxdec sets the limit: a file larger than 1 GiB is refused as not a movie.
constexpr size_t MAX_MOVIE_FILE_BYTES = size_t(1) << 30;

struct VyxdecArguments {
    enum class Command { Help, Info, Frames, Sound, Midi, UsageError };
    Command command = Command::UsageError;
    std::string file;
    std::string pngDir;   // frames --png DIR
    std::string rawPath;  // frames --raw OUT ('-' for standard output)
    std::string wavPath;  // sound's OUT.wav
    std::string error;    // with UsageError: what is wrong
    // midi's OUT.mid
    std::string midiPath;
};

// Parses the arguments (argv[0] is the program's and is skipped). Prints nothing.
VyxdecArguments parseVyxdecArguments(int argc, const char* const* argv);

// info: the header, one line per chunk and the totals on `out`; a file that is not a readable
// movie is reported on `err`. Returns the exit status (0 or 1).
int runInfo(const std::string& path, std::FILE* out, std::FILE* err);

// Where frames puts the pictures. Each step returns false with a message (without the program's
// name) when it fails.
class PictureWriter {
public:
    virtual ~PictureWriter() = default;
    // Before the first picture, once the file is known to be a movie.
    virtual bool open(std::string& error) = 0;
    // Picture `index` (from 0): width x height pixels, red-green-blue, rows from the top.
    virtual bool write(int index, const uint8_t* rgb, int width, int height,
                       std::string& error) = 0;
    // After the last picture, also after a failure.
    virtual bool close(std::string& error) = 0;
};

// frames: decodes every picture the player makes ready, in display order, into `writer`; after
// the first failed write no more pictures are written. The summary line, or the failure, goes to
// `err`. Returns the exit status (0 or 1).
int runFrames(const std::string& path, PictureWriter& writer, std::FILE* err);

// sound: hands every chunk that is not a frame chunk, in file order, to the player's sound
// decoder with a recording wave output opened at 22,050 Hz mono 16-bit, and writes every block
// that output receives, in queue order, into a WAV file at `wavPath`. The recording plays on a
// virtual clock that moves on whenever a write waits, so nothing waits in real time; an MPEG
// stream is decoded to its end before the file is written. The summary line, or the failure,
// goes to `err`. Returns the exit status (0 or 1).
// The file is written as the sound decodes (memory stays flat), its sizes filled in at the end;
// sound longer than a WAV file holds (`maxDataBytes`, lower only in tests) is refused, status 1,
// with the file holding what fits.
int runSound(const std::string& path, const std::string& wavPath, std::FILE* err,
             uint64_t maxDataBytes = platform::WAV_MAX_DATA_BYTES);

// midi: the payloads of the movie's MIDI chunks, in file order, read as the player's MIDI thread
// reads them, written as a Standard MIDI File at `midiPath` with its channel events at the times
// the player plays them (one tick 1/1500 s). A movie without MIDI chunks is refused. The summary
// line, or the failure, goes to `err`. Returns the exit status (0 or 1).
int runMidi(const std::string& path, const std::string& midiPath, std::FILE* err);

}  // namespace vyx
