// vyxmux's Standard MIDI File reader on arbitrary bytes, and what is made of what it accepts: the
// movie track, read back by the player's rules, must give the file's events at their units. The
// same bytes taken as a movie track and written by vyxdec midi must read back as a file with the
// track's channel events at their units.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "soundtrack/midi_file.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vyx::soundtrack;
    MidiSong song;
    std::string error;
    if (readMidiFile(data, size, song, error)) {
        check(song.format == 0 || song.format == 1);
        for (size_t i = 0; i < song.events.size(); ++i) {
            const MidiEvent& e = song.events[i];
            check(e.bytes[0] >= 0x80 && e.bytes[0] < 0xF0);
            check(e.size == (e.bytes[0] >= 0xC0 && e.bytes[0] <= 0xDF ? 2 : 3));
            check(i == 0 || song.events[i - 1].timeNumerator <= e.timeNumerator);
            check(song.microseconds(e) <= MAX_MIDI_MICROSECONDS + 1);
        }
        const MovieMidiTrack track = movieMidiTrack(song);
        const std::vector<PlayedMidiEvent> played =
            readPlayedMidi(track.bytes.data(), track.bytes.size());
        check(played.size() == song.events.size() + 1);
        for (size_t i = 0; i < song.events.size(); ++i) {
            const MidiEvent& e = song.events[i];
            check(played[i].unit == uint64_t(song.units(e)));
            check(played[i].bytes == std::vector<uint8_t>(e.bytes, e.bytes + e.size));
        }
    } else {
        check(!error.empty());
    }

    const std::vector<PlayedMidiEvent> played = readPlayedMidi(data, size);
    const std::vector<uint8_t> file = unitMidiFile(played);
    std::vector<PlayedMidiEvent> channel;
    for (const PlayedMidiEvent& e : played)
        if (isChannelMessage(e.bytes)) channel.push_back(e);
    MidiSong back;
    if (!channel.empty() && channel.back().unit > uint64_t(MAX_MIDI_MICROSECONDS) * 3 / 2000)
        return 0;  // longer than the reader takes
    check(readMidiFile(file.data(), file.size(), back, error));
    check(back.events.size() == channel.size());
    for (size_t i = 0; i < channel.size(); ++i) {
        check(uint64_t(back.units(back.events[i])) == channel[i].unit);
        check(std::vector<uint8_t>(back.events[i].bytes,
                                   back.events[i].bytes + back.events[i].size) == channel[i].bytes);
    }
    return 0;
}
