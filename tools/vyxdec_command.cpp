/*
 * Parses the arguments into a VyxdecArguments and carries out info, frames, sound and midi on a
 * movie file. Parsing touches no file; the run functions load the movie, check its header and then
 * go through its chunks, which start at header.size and follow one another at a distance of
 * CHUNK_HEADER_SIZE plus the payload length. Info, sound and midi walk the chunks here, while
 * frames leaves that to decodeMovie and passes the pictures on to a PictureWriter. Sound also
 * swaps the process kernel for a virtual one while it decodes. Failures end as a message on `err`
 * and status 1.
 */
#include "tools/vyxdec_command.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <vector>

#include "movie/container.h"
#include "movie/movie_decoder.h"
#include "platform/kernel.h"
#include "platform/wave/recording.h"
#include "plugin/sound/sound_decoder.h"
#include "soundtrack/midi_file.h"
#include "soundtrack/wav_file.h"
#include "tools/command_line.h"
#include "tools/file_util.h"

namespace vyx {

// The text repeats facts that the code holds elsewhere, such as the 1 GiB limit
// (MAX_MOVIE_FILE_BYTES), the output rate and the exit statuses, so a change to one of those needs
// a change here too.
const char VYXDEC_USAGE[] =
    "Usage: vyxdec info FILE\n"
    "       vyxdec frames FILE (--png DIR | --raw OUT)\n"
    "       vyxdec sound FILE OUT.wav\n"
    "       vyxdec midi FILE OUT.mid\n"
    "       vyxdec video MOVIE OUT [name[=value]...] [options]  (vyxdec video --help)\n"
    "\n"
    "Commands:\n"
    "  info FILE     print the movie header and one line per chunk (offset, tag, name,\n"
    "                payload length), then totals per tag\n"
    "  frames FILE   decode every picture the player makes ready, in display order, until\n"
    "                the data ends or the movie's last frame:\n"
    "    --png DIR   as DIR/frame_00000.png, frame_00001.png, ... (DIR is created)\n"
    "    --raw OUT   as one raw stream of width x height x 3 bytes per picture, rows from\n"
    "                the top, red-green-blue; OUT '-' is standard output, e.g.\n"
    "                vyxdec frames m.vyx --raw - | ffmpeg -f rawvideo -pix_fmt rgb24 -s WxH -i - "
    "m.mp4\n"
    "  sound FILE OUT.wav\n"
    "                decode the movie's sound as the player's wave output receives it\n"
    "                (sample codings, speech and MPEG audio; every 2,048-byte block or MPEG\n"
    "                frame, in order) into OUT.wav, 22,050 Hz mono 16-bit, without playing it\n"
    "  midi FILE OUT.mid\n"
    "                the movie's MIDI track, read as the player reads it, as a Standard MIDI\n"
    "                File of format 0 whose tick is 1/1500 s (1,500 ticks a quarter note at a\n"
    "                quarter note a second): its channel events at the times they play\n"
    "  video MOVIE OUT\n"
    "                play the movie as the player does and write the pictures, sound and\n"
    "                music into OUT (.mp4, .webm, .mkv or .gif); vyxdec video --list names\n"
    "                the codecs at hand\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 success, 1 the file is not a readable movie (files over 1 GiB are refused),\n"
    "has no MIDI chunks (midi) or an output cannot be written, 2 usage error.\n";

namespace {

// The arguments after the command word. Each returns a usage error, or "".
std::string parseInfo(const std::vector<std::string>& args, VyxdecArguments& parsed) {
    // The command word is args[0], so one operand makes a size of 2.
    if (args.size() != 2) return "info takes exactly one FILE";
    if (args[1].empty()) return "info needs a FILE";  // as frames does
    parsed.command = VyxdecArguments::Command::Info;
    parsed.file = args[1];
    return "";
}

// Takes the file and the options in either order. A repeated --png or --raw replaces the earlier
// value, while a second file is an error.
std::string parseFrames(const std::vector<std::string>& args, VyxdecArguments& parsed) {
    for (size_t i = 1; i < args.size(); ++i) {
        // An option that comes last has no value to take. It falls through to the final branch,
        // because it starts with '-', and is reported as an unexpected argument. The value itself
        // is not examined, which is what lets `--raw -` name standard output.
        if ((args[i] == "--png" || args[i] == "--raw") && i + 1 < args.size()) {
            (args[i] == "--png" ? parsed.pngDir : parsed.rawPath) = args[i + 1];
            ++i;
        } else if (parsed.file.empty() && (args[i].empty() || args[i][0] != '-')) {
            // An empty argument gets here too and leaves the file unset, so either a later
            // argument fills it or the check after the loop refuses the command.
            parsed.file = args[i];
        } else {
            return "unexpected argument '" + args[i] + "'";
        }
    }
    if (parsed.file.empty()) return "frames needs a FILE";
    // The two tests are equal when both outputs are given or neither is, so this one comparison
    // refuses both cases. An empty DIR or OUT counts as not given.
    if (parsed.pngDir.empty() == parsed.rawPath.empty())
        return "frames needs one of --png DIR or --raw OUT";
    // Set last: a return with an error above leaves the command at its default, UsageError.
    parsed.command = VyxdecArguments::Command::Frames;
    return "";
}

// sound and midi: a movie in, one file out: the sound as a WAV file, the music as a MIDI file.
std::string parseFileAndOutput(const std::vector<std::string>& args, VyxdecArguments& parsed) {
    // The caller has already matched args[0] with "sound" or "midi", so whatever is not "sound"
    // here is "midi".
    const std::string& command = args[0];
    const bool sound = command == "sound";
    const std::string operands = sound ? "FILE and OUT.wav" : "FILE and OUT.mid";
    // Three arguments are the command word and its two operands.
    if (args.size() != 3) return command + " takes exactly " + operands;
    if (args[1].empty() || args[2].empty()) return command + " needs " + operands;
    parsed.command = sound ? VyxdecArguments::Command::Sound : VyxdecArguments::Command::Midi;
    parsed.file = args[1];
    (sound ? parsed.wavPath : parsed.midiPath) = args[2];
    return "";
}

}  // namespace

VyxdecArguments parseVyxdecArguments(int argc, const char* const* argv) {
    const cli::ArgumentReader reader(argc, argv);
    const std::vector<std::string>& args = reader.all();
    VyxdecArguments parsed;
    // Help is looked for before the command word is examined, so a request for it wins over a
    // usage error elsewhere in the line.
    if (reader.asksForHelp()) {
        parsed.command = VyxdecArguments::Command::Help;
        return parsed;
    }
    std::string error;
    if (args.empty())
        error = "missing command";
    else if (args[0] == "info")
        error = parseInfo(args, parsed);
    else if (args[0] == "frames")
        error = parseFrames(args, parsed);
    else if (args[0] == "sound" || args[0] == "midi")
        error = parseFileAndOutput(args, parsed);
    else
        error = "unknown command '" + args[0] + "'";
    // The parsers may have filled in some fields before they met the error, so with UsageError
    // only `error` is meaningful.
    if (!error.empty()) {
        parsed.command = VyxdecArguments::Command::UsageError;
        parsed.error = error;
    }
    return parsed;
}

namespace {

// Reads a movie's header; prints the error and returns false when it is not a movie.
bool readHeader(const std::string& path, const uint8_t* bytes, size_t size, MovieHeader& header,
                std::FILE* err) {
    // The header is filled in even when the status is not Ok: the messages below take the layout,
    // and for a bad size the width and height, from it.
    switch (readMovieHeader(bytes, size, header)) {
        case HeaderStatus::Ok:
            return true;
        case HeaderStatus::NeedMoreData:
            std::fprintf(err, "vyxdec: %s: not a movie: %zu bytes, shorter than its %s header\n",
                         path.c_str(), size,
                         header.layout == HeaderLayout::Current ? "782-byte" : "legacy");
            return false;
        case HeaderStatus::BadSize:
            std::fprintf(err,
                         "vyxdec: %s: not a movie this decoder can play: picture size %" PRId32
                         " x %" PRId32 " (%s)\n",
                         path.c_str(), header.width, header.height,
                         header.layout == HeaderLayout::Current
                             ? "width and height must be multiples of 32 from 32 to 640"
                             : "width and height must be multiples of 8 from 8 to 640");
            return false;
    }
    // Reached only with a status outside the three cases. It keeps a return value on that path and
    // treats such a status as a failure.
    return false;
}

// Loads a file and reads its header; prints the error and returns false when it is not a movie.
bool loadMovie(const std::string& path, std::vector<uint8_t>& bytes, MovieHeader& header,
               std::FILE* err) {
    std::string error;
    // The limit is handed to the reader, whose message already says what went wrong, so only the
    // program's name is put in front.
    if (!readWholeFile(path, MAX_MOVIE_FILE_BYTES, bytes, error)) {
        std::fprintf(err, "vyxdec: %s\n", error.c_str());
        return false;
    }
    return readHeader(path, bytes.data(), bytes.size(), header, err);
}

// A movie's bytes for a single pass over them: the file mapped where it can be, else read.
struct MovieBytes {
    // `data` and `size` describe whichever of `mapped` and `read` holds the file. The object must
    // therefore outlive each use of `data`, and changing `read` after loading would leave the
    // pointer stale.
    MappedFile mapped;
    std::vector<uint8_t> read;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

bool loadMovie(const std::string& path, MovieBytes& bytes, MovieHeader& header, std::FILE* err) {
    // A failed mapping is not reported, because the file is then read in the ordinary way and that
    // attempt produces the message. Once the mapping has succeeded its header decides, with no
    // second try by reading.
    if (bytes.mapped.map(path, MAX_MOVIE_FILE_BYTES)) {
        bytes.data = bytes.mapped.data();
        bytes.size = bytes.mapped.size();
        return readHeader(path, bytes.data, bytes.size, header, err);
    }
    // `bytes.read` is a vector, so this calls the overload above and not this function again.
    if (!loadMovie(path, bytes.read, header, err)) return false;
    // Taken after the load, since filling the vector can move its storage.
    bytes.data = bytes.read.data();
    bytes.size = bytes.read.size();
    return true;
}

}  // namespace

// Walks the chunks twice: first to count the pictures, because that line is printed above the
// list, then to print the list and add up the totals. A truncated last chunk is reported in the
// output but still gives status 0.
int runInfo(const std::string& path, std::FILE* out, std::FILE* err) {
    std::vector<uint8_t> bytes;
    MovieHeader header;
    if (!loadMovie(path, bytes, header, err)) return 1;

    const bool current = header.layout == HeaderLayout::Current;
    std::fprintf(out, "file:        %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fprintf(out, "layout:      %s (header word 0x%04X, %zu header bytes)\n",
                 current ? "current" : "legacy", header.headerWord, header.size);
    std::fprintf(out, "size:        %" PRId32 " x %" PRId32 "\n", header.width, header.height);
    // The header counts the source images a movie was made from; the pictures it shows are its
    // K frames (a detail chunk each, or one legacy frame) and the three I frames of a group.
    int64_t kFrames = 0, iFrames = 0;
    {
        size_t at = header.size;
        // This walk has its own view and offset, so the listing below starts again from the first
        // chunk. It ends at the first status other than Chunk, which leaves a truncated chunk out
        // of the picture counts.
        ChunkView c;
        while (readChunkAt(bytes.data(), bytes.size(), at, c) == ChunkStatus::Chunk) {
            if (c.tag == DETAIL_CHUNK || c.tag == LEGACY_FRAME_CHUNK) ++kFrames;
            if (c.tag == IFRAME_CHUNK) {
                ++kFrames;  // the group's held K frame is shown after its I frames
                iFrames += 3;
            }
            at += CHUNK_HEADER_SIZE + c.length;
        }
    }
    std::fprintf(out, "frame count: %" PRId32 " (the header's count of source images)\n",
                 header.frameCount);
    std::fprintf(out,
                 "pictures:    %" PRId64 " shown (%" PRId64 " K frames, %" PRId64 " I frames)\n",
                 kFrames + iFrames, kFrames, iFrames);
    std::fprintf(out, "palette:     %d distinct entries\n", distinctPaletteEntries(header.palette));
    std::fprintf(out, "\n%10s  %-4s  %-24s  %8s\n", "offset", "tag", "name", "length");

    struct Total {
        size_t chunks = 0;
        uint64_t bytes = 0;
    };
    // Ordered by tag, so the totals come out in ascending tag order whatever the order in the
    // file. A tag met for the first time starts from zero.
    std::map<uint8_t, Total> totals;
    size_t chunks = 0;
    uint64_t payloadBytes = 0;
    size_t offset = header.size;
    ChunkView chunk;
    ChunkStatus status;
    // The status is kept after the loop, since it tells a truncated last chunk from a plain end of
    // the data.
    while ((status = readChunkAt(bytes.data(), bytes.size(), offset, chunk)) ==
           ChunkStatus::Chunk) {
        std::fprintf(out, "%10zu  0x%02X  %-24s  %8" PRIu32 "\n", chunk.offset, chunk.tag,
                     chunkTagName(chunk.tag), chunk.length);
        Total& t = totals[chunk.tag];
        ++t.chunks;
        t.bytes += chunk.length;
        ++chunks;
        payloadBytes += chunk.length;
        // Moves past the chunk's header and payload to the next header. A step that differed from
        // the one in the first walk would make the two disagree.
        offset += CHUNK_HEADER_SIZE + chunk.length;
    }
    if (status == ChunkStatus::Truncated) {
        // The tag and length can be printed only if the whole chunk header is there. Otherwise the
        // line gives just the number of bytes left, from the chunk's offset to the end of the
        // file.
        if (chunk.headerComplete)
            std::fprintf(out,
                         "%10zu  0x%02X  %-24s  %8" PRIu32 "  truncated: %zu of %" PRIu32
                         " payload bytes present\n",
                         chunk.offset, chunk.tag, chunkTagName(chunk.tag), chunk.length,
                         chunk.available, chunk.length);
        else
            std::fprintf(out, "%10zu  truncated: %zu bytes of a chunk header\n", chunk.offset,
                         bytes.size() - chunk.offset);
    }

    std::fprintf(out, "\ntotals:\n");
    for (const auto& [tag, t] : totals)
        std::fprintf(out, "  0x%02X  %-24s  %6zu chunk%s  %10" PRIu64 " payload bytes\n", tag,
                     chunkTagName(tag), t.chunks, t.chunks == 1 ? " " : "s", t.bytes);
    std::fprintf(out,
                 "  %zu complete chunk%s, %" PRIu64 " payload bytes, %zu bytes in the file%s\n",
                 chunks, chunks == 1 ? "" : "s", payloadBytes, bytes.size(),
                 status == ChunkStatus::Truncated ? "; the last chunk is truncated" : "");
    return 0;
}

// Loads the movie before it opens the writer, so a file that is not a movie creates no output.
// Once the writer is open it is closed on each path, after a failure too.
int runFrames(const std::string& path, PictureWriter& writer, std::FILE* err) {
    MovieBytes bytes;
    MovieHeader header;
    if (!loadMovie(path, bytes, header, err)) return 1;

    std::string failure;
    // A writer that could not be opened is not closed.
    if (!writer.open(failure)) {
        std::fprintf(err, "vyxdec: %s\n", failure.c_str());
        return 1;
    }
    // Legacy frames only: K and I frames are written from the decoder's own picture.
    std::vector<uint8_t> rgb;
    int index = 0;
    StreamParser parser;
    MovieDecodeSummary summary;
    const bool decoded = decodeMovie(
        bytes.data, bytes.size, parser,
        [&](const StreamParser& p) {
            // The callback returns nothing and so cannot stop the decoder. After a failed write
            // the remaining pictures are still decoded but are dropped here.
            if (!failure.empty()) return;
            // K and I frames are written from the decoder's own picture, legacy frames through
            // the palette into `rgb`.
            const uint8_t* picture = p.decoder().readyRgbPicture();
            // A null pointer means that the decoder holds no finished RGB picture, which has to be
            // made from the palette first.
            if (!picture) {
                // The size is the same for the whole movie, so the buffer is allocated once and
                // then overwritten by the next legacy picture. A writer has to copy what it wants
                // to keep.
                rgb.resize(size_t(header.width) * size_t(header.height) * 3);
                p.decoder().readyPictureRgb(p.palette(), rgb.data());
                picture = rgb.data();
            }
            // The result is not looked at: a failure is recognised by the message in `failure`, so
            // a writer that fails must set one.
            writer.write(index, picture, header.width, header.height, failure);
            ++index;
        },
        summary);
    std::string closeFailure;
    // The message of a failed write is kept in preference to one from closing, since the earlier
    // failure is the more useful to report.
    if (!writer.close(closeFailure) && failure.empty()) failure = closeFailure;
    // Running out of memory replaces whatever message is already there.
    if (!decoded) failure = "not enough memory to decode " + path;
    if (!failure.empty()) {
        std::fprintf(err, "vyxdec: %s\n", failure.c_str());
        return 1;
    }

    std::string notes;
    if (summary.lastFrameReported) notes += ", ended at its last frame";
    if (summary.skippedChunks)
        notes += ", " + std::to_string(summary.skippedChunks) + " undecodable chunks skipped";
    if (summary.malformed) notes += ", damaged data decoded as well as possible";
    if (summary.legacyFrames)
        std::fprintf(err, "vyxdec: %d pictures, %d x %d, %d legacy frames%s\n", summary.pictures,
                     header.width, header.height, summary.legacyFrames, notes.c_str());
    else
        std::fprintf(err, "vyxdec: %d pictures, %d x %d, %d K frames, %d I frames%s\n",
                     summary.pictures, header.width, header.height, summary.kFrames,
                     summary.iFrames, notes.c_str());
    return 0;
}

namespace {

// The tags that carry pictures. decodeSound skips these and hands the other chunks to the sound
// decoder, so a new kind of picture chunk has to be added here.
bool isFrameChunk(uint8_t tag) {
    return tag == LEGACY_FRAME_CHUNK || tag == BASE_CHUNK || tag == HELD_DETAIL_CHUNK ||
           tag == IFRAME_CHUNK || tag == DETAIL_CHUNK;
}

// What the summary line needs once the decoder is gone. `sampleBytes` counts bytes, two to a
// sample.
struct DecodedSound {
    uint64_t sampleBytes = 0;
    uint64_t blocks = 0;
    int32_t soundMode = 0;
};

// Runs the sound decoder over the movie's side chunks on the virtual kernel the caller installed,
// into `output`. The calling thread drives the kernel: every wait of a write (for a slot of the
// wave output or for room in the MPEG input ring) sleeps on it and so moves the virtual time on,
// which lets the recording output finish its blocks and the MPEG task run. The decoding gives up
// once the output has refused a block (the WAV file is full or cannot be written).
DecodedSound decodeSound(const std::vector<uint8_t>& bytes, size_t firstChunk,
                         platform::Kernel& kernel, platform::RecordingWaveOutput& output,
                         const platform::StopTest& stop, const bool& full) {
    // The output is opened before the decoder gets it, and with the format that the summary in
    // runSound assumes: one channel of 16 bits.
    output.open(plugin::MPEG_OUTPUT_RATE, 1, 16);
    plugin::SoundDecoder decoder;
    decoder.setOutput(&output);
    size_t offset = firstChunk;
    ChunkView chunk;
    // `full` refers to the caller's flag, which the stop test can set while a chunk is being
    // handled. It is therefore looked at again before the next chunk is read.
    while (!full && readChunkAt(bytes.data(), bytes.size(), offset, chunk) == ChunkStatus::Chunk) {
        if (!isFrameChunk(chunk.tag))
            decoder.handleChunk(chunk.tag, chunk.payload, chunk.length, {}, stop);
        offset += CHUNK_HEADER_SIZE + chunk.length;
    }
    DecodedSound sound;
    // Read before the reset below, while the decoder still has the state that the movie left it
    // in.
    sound.soundMode = decoder.soundMode();
    // The MPEG task has decoded everything once, with every thread of the kernel idle, it waits
    // for more input (or has ended): a task that still works is asleep in a write.
    if (sound.soundMode == -1) {
        // Sleeps before the first look at the state, which gives the MPEG task a chance to run on
        // what it was last given. The test on `full` ends the wait when the output takes no more.
        do kernel.sleep(platform::WAVE_WAIT_MS);
        while (!full && decoder.mpegState() != plugin::MpegTask::State::Waiting &&
               decoder.mpegState() != plugin::MpegTask::State::Ended);
    }
    decoder.reset();
    decoder.setOutput(nullptr);
    // The counts are read after the reset, when the decoder has let go of the output.
    sound.sampleBytes = output.sampleBytes();
    sound.blocks = output.blockCount();
    return sound;
}

// Words for the summary. The -1 is the same value that makes decodeSound wait for the MPEG task.
std::string soundKind(int32_t soundMode) {
    if (soundMode == 0) return "no sound";
    if (soundMode == -1) return "MPEG audio";
    return "sound mode " + std::to_string(soundMode);
}

}  // namespace

int runSound(const std::string& path, const std::string& wavPath, std::FILE* err,
             uint64_t maxDataBytes) {
    std::vector<uint8_t> bytes;
    MovieHeader header;
    if (!loadMovie(path, bytes, header, err)) return 1;

    // The WAV file is written as the sound decodes: its header first, its sizes at the end.
    platform::RecordingWaveOutput output;
    std::string error;
    // The recording is set up before decodeSound opens the output, so a path that cannot be
    // written is reported before the decoding starts.
    if (!output.recordTo(wavPath, "", error, maxDataBytes)) {
        std::fprintf(err, "vyxdec: %s\n", error.c_str());
        return 1;
    }
    // Asked before every block the decoder writes: the decoding stops at the first block that
    // would take the file past its limit.
    const uint64_t limit = std::min(maxDataBytes, platform::WAV_MAX_DATA_BYTES);
    bool full = false;
    const platform::StopTest stop = [&] {
        // Asks for room for a whole SOUND_BLOCK_BYTES. With blocks of 2,048 bytes and a limit of
        // 4,096, the test passes at 0 and at 2,048 bytes and stops at 4,096. Once set, the flag
        // stays set, so later questions get the same answer.
        if (!full) full = output.sampleBytes() + plugin::SOUND_BLOCK_BYTES > limit;
        return full;
    };
    platform::Kernel& previous = platform::processKernel();
    DecodedSound sound;
    {
        platform::VirtualKernel kernel;
        // Has to come before decodeSound, which builds the decoder and sleeps on this kernel. The
        // previous kernel is put back before the block ends, because the virtual one is destroyed
        // there and the process would keep a pointer to it.
        platform::setProcessKernel(&kernel);
        sound = decodeSound(bytes, header.size, kernel, output, stop, full);
        platform::setProcessKernel(&previous);
    }
    // Called for a full file as well, so that it too is finished with what it holds. Its result is
    // tested after the length, so sound that is too long is reported as such even if ending
    // failed.
    const bool ended = output.endRecording(error);
    if (full || output.fileTooLong()) {
        std::fprintf(err,
                     "vyxdec: the sound of %s is longer than a WAV file can hold (4 GiB of "
                     "samples, about 27 hours at 22050 Hz); %s holds its first %.3f s\n",
                     path.c_str(), wavPath.c_str(),
                     double(output.fileSampleBytes() / 2) / plugin::MPEG_OUTPUT_RATE);
        return 1;
    }
    if (!ended) {
        std::fprintf(err, "vyxdec: %s\n", error.c_str());
        return 1;
    }
    // 16-bit mono has two bytes a sample: 44,100 bytes are 22,050 samples, printed as 1.000 s.
    const uint64_t samples = sound.sampleBytes / 2;
    std::fprintf(err,
                 "vyxdec: %" PRIu64 " samples (%.3f s) at 22050 Hz in %" PRIu64 " blocks, %s\n",
                 samples, double(samples) / plugin::MPEG_OUTPUT_RATE, sound.blocks,
                 soundKind(sound.soundMode).c_str());
    return 0;
}

// Joins the MIDI payloads into one track before reading it, then writes the events as one file.
// The output is opened once the whole file is ready in memory, so a movie without music leaves an
// existing file untouched.
int runMidi(const std::string& path, const std::string& midiPath, std::FILE* err) {
    std::vector<uint8_t> bytes;
    MovieHeader header;
    if (!loadMovie(path, bytes, header, err)) return 1;
    std::vector<uint8_t> track;
    size_t chunks = 0;
    size_t offset = header.size;
    ChunkView chunk;
    while (readChunkAt(bytes.data(), bytes.size(), offset, chunk) == ChunkStatus::Chunk) {
        if (chunk.tag == MIDI_CHUNK) {
            // Payloads are joined without their chunk headers, so an event that is split between
            // two chunks becomes whole again.
            track.insert(track.end(), chunk.payload, chunk.payload + chunk.length);
            ++chunks;
        }
        offset += CHUNK_HEADER_SIZE + chunk.length;
    }
    // Counts chunks, not bytes: a movie whose MIDI chunks are empty passes this test and gets a
    // file without events from them.
    if (chunks == 0) {
        std::fprintf(err, "vyxdec: %s has no MIDI chunks: no music to write\n", path.c_str());
        return 1;
    }
    const std::vector<soundtrack::PlayedMidiEvent> events =
        soundtrack::readPlayedMidi(track.data(), track.size());
    const std::vector<uint8_t> file = soundtrack::unitMidiFile(events);
    std::FILE* out = std::fopen(midiPath.c_str(), "wb");
    const bool written = out && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // Buffered data may reach the disk only when the file is closed, so a failed close counts as a
    // failed write. Setting `out` to null records that for the test below. The file is closed
    // after a short write as well.
    if (out && std::fclose(out) != 0) out = nullptr;
    if (!written || !out) {
        std::fprintf(err, "vyxdec: cannot write %s: %s\n", midiPath.c_str(), std::strerror(errno));
        return 1;
    }
    // The events read can include some that are not channel messages, so the two numbers in the
    // summary may differ.
    const size_t channelEvents = size_t(
        std::count_if(events.begin(), events.end(), [](const soundtrack::PlayedMidiEvent& e) {
            return soundtrack::isChannelMessage(e.bytes);
        }));
    // Times are in units of 1/1500 s: a last event at unit 3000 prints 2.000 s. Without events
    // there is no last one to ask, hence the 0.0.
    std::fprintf(
        err, "vyxdec: %zu MIDI events (%.3f s) from %zu MIDI chunks, %zu channel events written\n",
        events.size(), events.empty() ? 0.0 : double(events.back().unit) / 1500, chunks,
        channelEvents);
    return 0;
}

}  // namespace vyx
