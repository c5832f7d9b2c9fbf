/*
 * Turns the vyxmux command line into a VyxmuxArguments and carries it out. The run holds the whole
 * movie in one buffer, which the sound step and then the music step each replace with a rewritten
 * one; the output file is opened only after both have succeeded, and the reports come last. One
 * MuxOptions, filled once, serves both steps and the reports, so that placement and printed times
 * agree. MuxedTracks carries notes and counts from the steps to the reports. Failures travel as a
 * filled `error` or a returned message, where an empty string means success.
 */
#include "tools/vyxmux_command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "movie/container.h"
#include "soundtrack/midi_file.h"
#include "soundtrack/midi_mux.h"
#include "soundtrack/mpeg_audio.h"
#include "soundtrack/mux.h"
#include "soundtrack/pcm_convert.h"
#include "soundtrack/sample_coder.h"
#include "soundtrack/speech_coder.h"
#include "soundtrack/wav_file.h"
#include "tools/command_line.h"
#include "tools/file_util.h"

namespace vyx {

// The limits stated here (8 to 160 kbit/s, a lead of at most 1000 ms) are repeated as numbers in
// the parsing below, so a change to one needs the other.
const char VYXMUX_USAGE[] =
    "Usage: vyxmux IN.vyx --sound FILE [options] -o OUT.vyx\n"
    "       vyxmux IN.vyx --midi FILE.mid [options] -o OUT.vyx\n"
    "       vyxmux IN.vyx --sound FILE --midi FILE.mid [options] -o OUT.vyx\n"
    "\n"
    "Gives a movie a sound track, music, or both: the sound is coded, cut into sound chunks and\n"
    "placed ahead of the frame chunks it accompanies; the music becomes the movie's MIDI track,\n"
    "cut into MIDI chunks placed the same way. The frame chunks are copied unchanged. Sound\n"
    "chunks already in IN.vyx are replaced by --sound, MIDI chunks by --midi. Sound past the\n"
    "movie's last picture is left out; music past it is placed after the last frame.\n"
    "Both are placed to be heard with their pictures at --fps: the sound from the first\n"
    "picture on at any pre-roll, the music at the player's default pre-roll (\"datarate\" -10);\n"
    "the report says what another pre-roll changes.\n"
    "\n"
    "Options:\n"
    "  --sound FILE          a WAV file (integer PCM of 8, 16, 24 or 32 bits, or float; any\n"
    "                        rate and channel count: mixed to mono and resampled), or with\n"
    "                        --sound-coding mpeg also an MPEG audio file (MP3, MP2), whose\n"
    "                        frames are taken as they are\n"
    "  --sound-coding C      delta8  8-bit delta codes (tag 0x02), 1 byte per sample\n"
    "                        delta4  4-bit delta codes (tag 0x03), 2 samples per byte (default)\n"
    "                        dm2     2-bit delta modulation (tag 0x04), 4 samples per byte\n"
    "                        dm1     1-bit delta modulation (tag 0x05), 8 samples per byte\n"
    "                        mpeg    MPEG audio (tag 0x08): an MPEG file as it is, or WAV\n"
    "                                coded as 22,050 Hz mono MP3\n"
    "  --midi FILE.mid       a Standard MIDI File (format 0 or 1, any division, tempo changes):\n"
    "                        its tracks merged, timed in 1/1500 s with the tempo map applied;\n"
    "                        channel events kept, system-exclusive and meta events left out\n"
    "  --sound-rate R        22050 (default), 11025 or 5512: the rate the sample codings code\n"
    "                        at; the player repeats each sample 1, 2 or 4 times\n"
    "  --mp3-bitrate K       kbit/s of the MP3 coding of WAV input (8 to 160, default 32)\n"
    "  --fps N               display slots per second the movie is played at (its \"fps\"\n"
    "                        parameter, default 10; each frame takes two slots)\n"
    "  --lead MS             how far the sound and the music are queued ahead of the pictures\n"
    "                        (default 500, at most 1000: the player queues 1.49 s of sound)\n"
    "  -o OUT.vyx            the movie to write\n"
    "  -h, --help            show this help\n"
    "\n"
    "The report gives the sound's and the music's bytes per second, chunk headers included.\n"
    "\n"
    "Exit status: 0 success, 1 a file cannot be read, coded or written, 2 usage error.\n";

namespace {

// Why a sound file is not taken by the sample codings, with the way to take an MPEG audio file.
std::string notWavDetail(const std::string& path, const std::vector<uint8_t>& sound) {
    // The size test comes first because std::equal reads as many bytes of `sound` as the pattern
    // has.
    const auto starts = [&](std::initializer_list<uint8_t> bytes) {
        return sound.size() >= bytes.size() &&
               std::equal(bytes.begin(), bytes.end(), sound.begin());
    };
    // An ID3 tag, or an MPEG audio frame's sync word (11 set bits) at the start.
    const bool mpeg = starts({'I', 'D', '3'}) ||
                      (sound.size() >= 2 && sound[0] == 0xFF && (sound[1] & 0xE0) == 0xE0);
    // The mask keeps the top three bits of the second byte: FF FB gives E0 and counts as MPEG
    // audio, FF D8 gives C0 and does not. The hint only words the message; the file is refused
    // either way.
    if (mpeg)
        return "not a WAV file (it looks like MPEG audio, an MP3); the sample codings take WAV "
               "input: add --sound-coding mpeg to carry it as MPEG audio, or convert it: ffmpeg "
               "-i '" +
               path + "' '" + std::filesystem::path(path).replace_extension(".wav").string() + "'";
    return "not a WAV file (the sample codings take WAV input; --sound-coding mpeg takes MPEG "
           "audio)";
}

}  // namespace

namespace {

// Which of the sound's options were given, for the checks at the end.
struct SoundOptionsGiven {
    // These record that an option was typed, not its value: `--sound-rate 22050` given by hand
    // leaves the same factor as saying nothing, yet must still be refused with mpeg.
    bool coding = false, rate = false, bitrate = false;
};

// --sound-coding, --sound-rate and --mp3-bitrate. Returns a usage error, or "".
std::string applySoundOption(const std::string& a, const std::string& v, VyxmuxArguments& parsed,
                             SoundOptionsGiven& given) {
    // The last branch takes whatever name is left as --mp3-bitrate, so callers must pass only the
    // three sound options.
    if (a == "--sound-coding") {
        given.coding = true;
        static const std::pair<const char*, SoundCoding> codings[] = {
            {"delta8", SoundCoding::Delta8}, {"delta4", SoundCoding::Delta4},
            {"dm2", SoundCoding::Dm2},       {"dm1", SoundCoding::Dm1},
            {"mpeg", SoundCoding::Mpeg},     {"celp", SoundCoding::Celp}};
        const SoundCoding* coding = cli::findChoice(codings, v);
        if (!coding)
            return "unknown sound coding '" + v + "' (delta8, delta4, dm2, dm1, mpeg or celp)";
        parsed.coding = *coding;
    } else if (a == "--sound-rate") {
        // The rate is kept as a divisor of 22,050 Hz. The choice named 5512 is really 22050 / 4 =
        // 5512.5 Hz, which is why sampleTrack computes the rate from the factor and not from this
        // name.
        static const std::pair<const char*, int> factors[] = {
            {"22050", 1}, {"11025", 2}, {"5512", 4}};
        const int* factor = cli::findChoice(factors, v);
        if (!factor) return "--sound-rate must be 22050, 11025 or 5512";
        parsed.factor = *factor;
        given.rate = true;
    } else {
        if (!cli::parseWholeIn(v, 8, 160, parsed.mp3Kbps))
            return "--mp3-bitrate must be a number from 8 to 160";
        given.bitrate = true;
    }
    return "";
}

// An option that takes a value. Returns a usage error, or "".
std::string applyValueOption(const std::string& a, const std::string& v, VyxmuxArguments& parsed,
                             SoundOptionsGiven& given) {
    // An empty name must be refused here because later code reads an empty string as "option not
    // given". A repeated option overwrites the earlier one: the last --sound wins.
    if (cli::isOneOf(a, {"--sound", "--midi", "-o"})) {
        if (v.empty()) return a + " needs a file name";
        (a == "-o" ? parsed.output : a == "--midi" ? parsed.midi : parsed.sound) = v;
    } else if (a == "--fps") {
        if (!cli::parseWholeIn(v, 1, 1000, parsed.fps))
            return "--fps must be a number from 1 to 1000";
    } else if (a == "--lead") {
        if (!cli::parseWholeIn(v, 0u, 1000u, parsed.leadMs))
            return "--lead must be a number of milliseconds from 0 to 1000";
    } else {
        return applySoundOption(a, v, parsed, given);
    }
    return "";
}

// What must be there, and the sound's options that do not go with its coding. Returns a usage
// error, or "".
std::string checkArguments(const VyxmuxArguments& parsed, const SoundOptionsGiven& given) {
    // Runs after the whole command line is read, since options may come in any order:
    // `--sound-rate 11025 --sound-coding mpeg` shows its conflict only at the second option. The
    // first failing check gives the message.
    if (parsed.input.empty()) return "missing the input movie IN.vyx";
    if (parsed.sound.empty() && parsed.midi.empty()) return "missing --sound FILE or --midi FILE";
    if (parsed.output.empty()) return "missing -o OUT.vyx";
    if (parsed.sound.empty() && (given.coding || given.rate || given.bitrate))
        return "--sound-coding, --sound-rate and --mp3-bitrate apply to --sound";
    if (given.rate && parsed.coding == SoundCoding::Mpeg)
        return "--sound-rate applies to the sample codings, not to mpeg";
    if (given.rate && parsed.coding == SoundCoding::Celp)
        return "--sound-rate applies to the sample codings, not to celp";
    // Without --sound-coding the coding is still its default, so a bitrate given alone does not
    // switch to mpeg; it is refused unless mpeg was chosen.
    if (given.bitrate && parsed.coding != SoundCoding::Mpeg)
        return "--mp3-bitrate applies to --sound-coding mpeg only";
    return "";
}

}  // namespace

VyxmuxArguments parseVyxmuxArguments(int argc, const char* const* argv) {
    cli::ArgumentReader args(argc, argv);
    VyxmuxArguments parsed;
    // Returns a copy of what was parsed so far with the command set to UsageError, so only `error`
    // is meant to be read from it. The message carries no program name; main puts that in front.
    const auto usageError = [&](const std::string& message) {
        parsed.command = VyxmuxArguments::Command::UsageError;
        parsed.error = message;
        return parsed;
    };
    // Asked before any option is checked, so a request for help is not answered with a complaint
    // about missing files.
    if (args.asksForHelp()) {
        parsed.command = VyxmuxArguments::Command::Help;
        return parsed;
    }
    SoundOptionsGiven given;
    while (!args.done()) {
        const std::string& a = args.take();
        std::string error;
        // Each name listed here must be handled by applyValueOption or applySoundOption. One added
        // here alone would end in the last branch of applySoundOption and be read as a bitrate.
        if (cli::isOneOf(a, {"--sound", "--midi", "--sound-coding", "--sound-rate", "--mp3-bitrate",
                             "--fps", "--lead", "-o"})) {
            const std::string* v = args.value();
            error = v ? applyValueOption(a, *v, parsed, given) : a + " needs a value";
        } else if (parsed.input.empty() && !a.empty() && a[0] != '-') {
            // Only the first bare word becomes the movie; a second one, an empty argument or an
            // unknown option is reported as unexpected. A file whose name starts with '-' has to
            // be written as ./-name.
            parsed.input = a;
        } else {
            error = "unexpected argument '" + a + "'";
        }
        if (!error.empty()) return usageError(error);
    }
    if (std::string error = checkArguments(parsed, given); !error.empty()) return usageError(error);
    parsed.command = VyxmuxArguments::Command::Mux;
    return parsed;
}

namespace {

// 1 GiB, passed as the limit for each input file separately: the movie, the sound and the MIDI
// file are all held in memory.
constexpr size_t MAX_INPUT_BYTES = size_t(1) << 30;

// Mpeg leaves the switch instead of returning inside it: with no default label a compiler can warn
// about a coding added later, and there is still a return on every path.
const char* codingName(SoundCoding coding) {
    switch (coding) {
        case SoundCoding::Delta8:
            return "delta8";
        case SoundCoding::Delta4:
            return "delta4";
        case SoundCoding::Dm2:
            return "dm2";
        case SoundCoding::Dm1:
            return "dm1";
        case SoundCoding::Celp:
            return "celp";
        case SoundCoding::Mpeg:
            break;
    }
    return "mpeg";
}

// Celp and Mpeg would also come out as Dm1 here. That does not arise because addSound sends those
// two to their own functions.
soundtrack::SampleCoding sampleCoding(SoundCoding coding) {
    switch (coding) {
        case SoundCoding::Delta8:
            return soundtrack::SampleCoding::Delta8;
        case SoundCoding::Delta4:
            return soundtrack::SampleCoding::Delta4;
        case SoundCoding::Dm2:
            return soundtrack::SampleCoding::Dm2;
        default:
            return soundtrack::SampleCoding::Dm1;
    }
}

// Only the first four bytes are looked at, to choose the route; whether the rest is a usable WAV
// file is left to readWav. The size test keeps memcmp inside short files.
bool isWav(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0;
}

// The WAV file as mono 16-bit samples at `rate`.
bool wavSamples(const std::vector<uint8_t>& bytes, double rate, std::vector<int16_t>& samples,
                std::string& error,
                soundtrack::ResampleQuality quality = soundtrack::ResampleQuality::Medium) {
    // The channels are mixed before resampling, so the converter runs once over a single channel.
    // Success does not promise any samples: a very short file may leave none, which celpTrack and
    // sampleTrack test for.
    soundtrack::Audio audio;
    if (!soundtrack::readWav(bytes.data(), bytes.size(), audio, error)) return false;
    return soundtrack::resampleTo16(soundtrack::mixToMono(audio), audio.rate, rate, samples, error,
                                    quality);
}

// Carries MPEG audio frames as they are, coding a WAV file to MP3 first, so both kinds of input
// share the frame loop at the end. `note` must come in empty: an empty note later means that the
// file was not coded here.
bool mpegTrack(const std::vector<uint8_t>& bytes, const VyxmuxArguments& args,
               const soundtrack::MuxOptions& options, soundtrack::SoundTrack& track,
               std::string& note, std::string& error) {
    bool startsBeforeFirstPicture = false;
    std::vector<uint8_t> mp3;
    // Points at the file itself or at the MP3 coded below. Comparing it with &bytes later tells
    // the two cases apart, and `mp3` is declared outside the branch so that it outlives it.
    const std::vector<uint8_t>* stream = &bytes;
    if (isWav(bytes)) {
        std::vector<int16_t> samples;
        if (!wavSamples(bytes, 22050, samples, error)) return false;
        // The decoder plays the coder's delay and its own before the first sample: with the
        // silence that makes up the rest of the two display slots before the first picture, the
        // track is read at the end of the pre-roll and its first sample sounds with the first
        // picture.
        uint32_t delay = 0;
        std::vector<uint8_t> probe;
        // Coding no samples at all is a way to learn the coder's delay before the real run, as the
        // silence has to be in front of the samples when they are coded. The probe's bytes are
        // dropped.
        if (!soundtrack::encodeMp3({}, args.mp3Kbps, probe, error, &delay)) return false;
        const uint32_t delays = delay + soundtrack::MPEG_DECODER_DELAY;
        // Milliseconds to samples at 22,050 Hz: 200 ms gives 4,410. The product is taken in 64
        // bits because it would pass 32 bits from 194,784 ms on.
        const uint32_t toFirstPicture =
            uint32_t(uint64_t(soundtrack::firstPictureMs(options)) * 22050 / 1000);
        // Guards the unsigned subtraction below, which would wrap to a huge count if the delays
        // were longer. With 4,410 samples to the first picture and delays of 1,600, 2,810 zeros go
        // in front; with equal values none do, and the start is still exact.
        startsBeforeFirstPicture = toFirstPicture >= delays;
        if (startsBeforeFirstPicture)
            samples.insert(samples.begin(), toFirstPicture - delays, int16_t(0));
        if (!soundtrack::encodeMp3(samples, args.mp3Kbps, mp3, error)) return false;
        stream = &mp3;
        note = "WAV coded as 22050 Hz mono MP3 at " + std::to_string(args.mp3Kbps) + " kbit/s";
        if (!startsBeforeFirstPicture)
            note += "; the coder's and the decoder's delay (" + std::to_string(delays) +
                    " samples) is longer than the time to the first picture and is heard";
    }
    std::vector<soundtrack::MpegFrame> frames;
    size_t skipped = 0;
    // MP3 coded above is split again as well, since the loop below needs each frame's offset,
    // length and rate. The code after this relies on success meaning at least one frame.
    if (!soundtrack::splitMpegFrames(stream->data(), stream->size(), frames, skipped, error)) {
        error = "neither a WAV file nor MPEG audio: " + error;
        return false;
    }
    if (note.empty()) {
        note = "MPEG audio frames at " + std::to_string(frames.front().rate) + " Hz";
        if (skipped) note += ", " + std::to_string(skipped) + " bytes between frames left out";
    }
    // A file given as is: with a delay tag the player's decoder leaves out the tag's frame, the
    // coder's delay and its own, so that the first sample it plays is the first one coded;
    // without one, both delays are heard before the sound.
    uint32_t delay = 0, padding = 0;
    // Looked for only in a file taken as it is. For MP3 coded here `tagged` stays false, so
    // nothing is subtracted from its times: the silence already allows for the delays.
    const bool tagged = stream == &bytes &&
                        soundtrack::mpegDelayTag(stream->data(), frames.front(), delay, padding);
    const uint32_t rate = frames.front().rate;
    if (stream == &bytes) {
        if (tagged) {
            note += "; its delay tag (" + std::to_string(delay) +
                    " samples) makes the player start at the first sample";
        } else {
            // Adding half the rate before dividing rounds to the nearest millisecond: 600 samples
            // at 44,100 Hz are 13.6 ms and would print as 14, where plain division gives 13.
            note +=
                "; no delay tag: the sound starts late by its coder's delay and the "
                "decoder's " +
                std::to_string(soundtrack::MPEG_DECODER_DELAY) + " samples (" +
                std::to_string((soundtrack::MPEG_DECODER_DELAY * 1000 + rate / 2) / rate) +
                " ms at " + std::to_string(rate) + " Hz; with lame 576 samples more)";
        }
    }
    track = {};
    track.tag = MPEG_AUDIO_CHUNK;
    track.maxChunkBytes = soundtrack::MAX_MPEG_CHUNK_BYTES;
    // Samples of the decoder's output that come before the first coded one.
    const double leftOut =
        tagged ? double(frames.front().samples) + delay + soundtrack::MPEG_DECODER_DELAY : 0.0;
    double samples = 0;
    for (const soundtrack::MpegFrame& f : frames) {
        track.bytes.insert(track.bytes.end(), stream->begin() + long(f.offset),
                           stream->begin() + long(f.offset + f.length));
        // Counted in samples of the first frame's rate, so that a change of rate inside the file
        // keeps the times right: 576 samples at 22,050 Hz count as 1,152 in a track that began at
        // 44,100 Hz.
        samples += double(f.samples) * rate / f.rate;
        // Ends are running totals, one per frame, so a frame's bytes lie between the previous end
        // and its own: frames of 417 and 418 bytes give 417 and 835.
        track.unitEnds.push_back(track.bytes.size());
        // Time heard up to the end of this frame. If 2,300 samples are left out, frames of 1,152
        // end at 0, 4 and 1,156 samples; without the limit at 0 the first would end before the
        // track starts. The tag's frame keeps its bytes and merely lasts no time.
        track.unitEndTimes.push_back(std::max(samples - leftOut, 0.0) / rate);
    }
    // The silence in front already covers the wait for the first picture, so the track is placed
    // from slot 0. This is skipped when the delays were too long for any silence to make up the
    // difference.
    if (startsBeforeFirstPicture) track.startSlot = 0;
    return true;
}

// The WAV file coded as FS-1016 speech frames.
bool celpTrack(const std::vector<uint8_t>& sound, const VyxmuxArguments& args,
               soundtrack::SoundTrack& track, std::string& note, std::string& error) {
    if (!isWav(sound)) {
        error = notWavDetail(args.sound, sound);
        return false;
    }
    std::vector<int16_t> samples;
    // The speech's whole band is below 3,675 Hz: the converter that keeps 97 % of it.
    if (!wavSamples(sound, soundtrack::SPEECH_INPUT_RATE, samples, error,
                    soundtrack::ResampleQuality::Best))
        return false;
    if (samples.empty()) {
        error = "no samples after resampling";
        return false;
    }
    soundtrack::CodedSpeech coded = soundtrack::codeSpeech(samples.data(), samples.size());
    track = soundtrack::speechTrack(std::move(coded.bytes));
    // Only the bytes were moved out of `coded`, so its frame count is still good to read. The 7350
    // in the text is a literal and does not follow SPEECH_INPUT_RATE.
    note = "celp (FS-1016 speech, " + std::to_string(coded.frames) + " frames) at 7350 Hz";
    return true;
}

// The WAV file in one of the sample codings, at 22,050 Hz / factor.
bool sampleTrack(const std::vector<uint8_t>& sound, const VyxmuxArguments& args,
                 soundtrack::SoundTrack& track, std::string& note, std::string& error) {
    if (!isWav(sound)) {
        error = notWavDetail(args.sound, sound);
        return false;
    }
    // Divided as a double, because a factor of 4 gives 5512.5 Hz; a whole number would make the
    // sound drift against the pictures.
    const double rate = 22050.0 / args.factor;
    std::vector<int16_t> samples;
    if (!wavSamples(sound, rate, samples, error)) return false;
    if (samples.empty()) {
        error = "no samples after resampling";
        return false;
    }
    // Silence up to a whole block of the player's wave output, which plays whole blocks only: so
    // the sound's end is heard too.
    const size_t block = soundtrack::WAVE_BLOCK_SAMPLES / size_t(args.factor);
    // Rounds up to whole blocks: with a block of 512, 1,000 samples become 1,024, while 1,024 stay
    // as they are.
    samples.resize((samples.size() + block - 1) / block * block, 0);
    const soundtrack::SampleCoding coding = sampleCoding(args.coding);
    soundtrack::CodedSamples coded =
        soundtrack::codeSamples(coding, samples.data(), samples.size());
    track = soundtrack::sampleTrack(soundtrack::sampleCodingTag(coding), std::move(coded.bytes),
                                    soundtrack::samplesPerByte(coding), args.factor);
    // Integer division would print 5512 for a factor of 4, so that rate is written out; factors 1
    // and 2 divide evenly into 22050 and 11025.
    note = std::string(codingName(args.coding)) + " at " +
           (args.factor == 4 ? std::string("5512.5") : std::to_string(22050 / args.factor)) + " Hz";
    return true;
}

// What was put into the movie, for the report.
struct MuxedTracks {
    // The sound members are filled by addSound, the others by addMusic. A step that did not run
    // leaves its members as they were created, so the reports must read only those whose option
    // was given.
    soundtrack::MuxReport sound;
    std::string soundNote;
    soundtrack::MidiSong song;
    soundtrack::MovieMidiTrack music;
    soundtrack::MidiMuxReport midi;
};

// Replaces the movie's sound track by --sound. Returns a failure message, or "".
std::string addSound(const VyxmuxArguments& args, const soundtrack::MuxOptions& options,
                     std::vector<uint8_t>& movie, MuxedTracks& muxed) {
    std::string error;
    std::vector<uint8_t> sound;
    // This error is returned as it stands, while later ones get a file name in front: the sound
    // file's when coding fails, the movie's when placing the track fails.
    if (!readWholeFile(args.sound, MAX_INPUT_BYTES, sound, error)) return error;
    soundtrack::SoundTrack track;
    const bool coded = args.coding == SoundCoding::Mpeg
                           ? mpegTrack(sound, args, options, track, muxed.soundNote, error)
                       : args.coding == SoundCoding::Celp
                           ? celpTrack(sound, args, track, muxed.soundNote, error)
                           : sampleTrack(sound, args, track, muxed.soundNote, error);
    if (!coded) return args.sound + ": " + error;
    std::vector<uint8_t> out;
    if (!soundtrack::muxSoundTrack(movie.data(), movie.size(), track, options, out, muxed.sound,
                                   error))
        return args.input + ": " + error;
    // The new movie is built in `out` and swapped in only on success, so a failure leaves `movie`
    // as it was.
    movie.swap(out);
    return "";
}

// Replaces the movie's music by --midi. Returns a failure message, or "".
std::string addMusic(const VyxmuxArguments& args, const soundtrack::MuxOptions& options,
                     std::vector<uint8_t>& movie, MuxedTracks& muxed) {
    std::string error;
    std::vector<uint8_t> file;
    if (!readWholeFile(args.midi, MAX_INPUT_BYTES, file, error)) return error;
    if (!soundtrack::readMidiFile(file.data(), file.size(), muxed.song, error))
        return args.midi + ": " + error;
    // On the player's MIDI clock: the music starts with the first picture.
    const int64_t startMs = soundtrack::musicStartMs(options);
    // Turns milliseconds into the track's units of 1/1500 s, one and a half to the millisecond:
    // 1,200 ms becomes 1,800. For an odd number the half unit is dropped, so 1,201 gives 1,801.
    muxed.music = soundtrack::movieMidiTrack(muxed.song, startMs + startMs / 2);
    std::vector<uint8_t> out;
    if (!soundtrack::muxMidiTrack(movie.data(), movie.size(), muxed.music, options, out, muxed.midi,
                                  error))
        return args.input + ": " + error;
    movie.swap(out);
    return "";
}

void printSoundReport(const VyxmuxArguments& args, const soundtrack::MuxOptions& options,
                      const MuxedTracks& muxed, std::FILE* out) {
    // Reads the sound half of `muxed`, so it must be called only when --sound was given.
    const soundtrack::MuxReport& report = muxed.sound;
    std::fprintf(out, "vyxmux: sound: %s, %.2f s of %.2f s placed in %zu chunks\n",
                 muxed.soundNote.c_str(), report.soundSeconds, report.trackSeconds,
                 report.soundChunks);
    if (report.replacedChunks)
        std::fprintf(out, "vyxmux: %zu sound chunks of %s replaced\n", report.replacedChunks,
                     args.input.c_str());
    std::fprintf(out, "vyxmux: %llu sound bytes, %.0f sound bytes per second\n",
                 static_cast<unsigned long long>(report.soundBytes), report.bytesPerSecond());
    std::fprintf(out,
                 "vyxmux: sound: starts as the first picture is shown, %u ms after the "
                 "pre-roll, whatever the pre-roll (\"datarate\", \"waitdata\"); in step "
                 "at \"fps\" %d\n",
                 soundtrack::firstPictureMs(options), args.fps);
}

void printMusicReport(const VyxmuxArguments& args, const soundtrack::MuxOptions& options,
                      const MuxedTracks& muxed, std::FILE* out) {
    const soundtrack::MidiSong& song = muxed.song;
    const soundtrack::MidiMuxReport& midiReport = muxed.midi;
    // The track's length counts from the player's start, so the wait before the music is taken
    // off: 61.2 s with a start at 1,200 ms is 60.0 s of music. The limit at 0 covers a track
    // shorter than that wait.
    const double seconds =
        std::max(muxed.music.seconds() - soundtrack::musicStartMs(options) / 1000.0, 0.0);
    std::fprintf(out,
                 "vyxmux: music: format %d, %d tracks, %zu tempo changes; %zu events, %.2f s, "
                 "placed in %zu chunks\n",
                 song.format, song.tracks, song.tempoChanges, muxed.music.channelEvents, seconds,
                 midiReport.midiChunks);
    if (song.sysexDropped || song.metaDropped)
        std::fprintf(out, "vyxmux: music: %zu system-exclusive and %zu meta events left out\n",
                     song.sysexDropped, song.metaDropped);
    if (midiReport.eventsAfterPictures)
        std::fprintf(out, "vyxmux: music: %zu events after the last picture\n",
                     midiReport.eventsAfterPictures);
    if (midiReport.replacedChunks)
        std::fprintf(out, "vyxmux: %zu MIDI chunks of %s replaced\n", midiReport.replacedChunks,
                     args.input.c_str());
    // The rate is printed as 0 when the music has no length, as with all its events at the very
    // start, instead of dividing by zero.
    std::fprintf(out,
                 "vyxmux: %llu MIDI bytes, %.0f MIDI bytes per second; at most %zu bytes wait "
                 "in the player's MIDI FIFO (%zu)\n",
                 static_cast<unsigned long long>(midiReport.midiBytes),
                 seconds > 0 ? double(midiReport.midiBytes) / seconds : 0.0,
                 midiReport.mostFifoBytes, soundtrack::MIDI_FIFO_BYTES);
    const uint32_t startMs = soundtrack::musicStartMs(options);
    std::fprintf(out,
                 "vyxmux: music: starts %u ms after the player starts, with the first "
                 "picture at \"fps\" %d after the default pre-roll of %u ms; a longer "
                 "pre-roll shows the pictures later than their music by the difference "
                 "(\"datarate\" -250, 300 ms: 200 ms), a shorter one earlier "
                 "(\"datarate\" 0 with the movie at hand: %u ms)\n",
                 startMs, args.fps, options.preRollMs, options.preRollMs);
    // A warning only: the movie has been written by now and the exit status stays 0.
    if (midiReport.mostFifoBytes > soundtrack::MIDI_FIFO_BYTES)
        std::fprintf(out,
                     "vyxmux: music: more than the FIFO holds: the player will wait for it "
                     "(a smaller --lead waits less)\n");
}

}  // namespace

// Expects arguments whose command is Mux, for which checkArguments has made sure of an input, an
// output and at least one of sound and music.
int runVyxmux(const VyxmuxArguments& args, std::FILE* out, std::FILE* err) {
    const auto failure = [&](const std::string& message) {
        std::fprintf(err, "vyxmux: %s\n", message.c_str());
        return 1;
    };
    std::string error;
    std::vector<uint8_t> movie;
    if (!readWholeFile(args.input, MAX_INPUT_BYTES, movie, error)) return failure(error);
    soundtrack::MuxOptions options;
    // Only these two come from the command line; the other options, the pre-roll among them, keep
    // their defaults.
    options.fps = args.fps;
    options.leadMs = args.leadMs;

    MuxedTracks muxed;
    if (!args.sound.empty()) error = addSound(args, options, movie, muxed);
    // The music is placed into the movie that addSound has already rewritten, and is skipped once
    // the sound has failed, so the first message is the one shown.
    if (error.empty() && !args.midi.empty()) error = addMusic(args, options, movie, muxed);
    if (!error.empty()) return failure(error);

    FileOutput file(args.output);
    // Opened only after all input is read and coded, so a failure before this leaves an existing
    // output file alone. The result of close() counts too, since buffered data may fail to reach
    // the disk only then.
    if (!file.isOpen() || !file.write(movie.data(), movie.size()) || !file.close())
        return failure("cannot write " + args.output + ": " + std::strerror(errno));

    // Each step reports the picture count and length itself, so they are taken from a step that
    // ran: the sound's if there is one, else the music's.
    const int pictures = args.sound.empty() ? muxed.midi.pictures : muxed.sound.pictures;
    const double movieSeconds =
        args.sound.empty() ? muxed.midi.movieSeconds : muxed.sound.movieSeconds;
    std::fprintf(out, "vyxmux: %s: %d pictures, %.2f s at %d display slots per second\n",
                 args.output.c_str(), pictures, movieSeconds, args.fps);
    if (!args.sound.empty()) printSoundReport(args, options, muxed, out);
    if (!args.midi.empty()) printMusicReport(args, options, muxed, out);
    return 0;
}

}  // namespace vyx
