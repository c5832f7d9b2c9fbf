/*
 * Turns MIDI messages into stereo samples in step with a virtual clock and saves them as a WAV
 * file. Short messages, long messages and resets go first to the recording, then to the
 * synthesiser. start opens the synthesiser and so comes first; renderTo then appends the sound
 * since its last call to samples_, and write saves what has gathered there.
 */
#include "host/rendered_music.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vyx::host {

namespace {

platform::FluidSynthOptions silentSynth() {
    platform::FluidSynthOptions options;
    options.audioDriver = "none";
    return options;
}

// Lowest byte first, whatever the host's byte order: 44100 (0xAC44) in 4 bytes becomes 44 AC 00
// 00.
void putLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

}  // namespace

RenderedMusic::RenderedMusic(platform::RecordingMidiOutput& record)
    : record_(record), synth_(silentSynth()) {}

RenderedMusic::~RenderedMusic() {
    close();
    // closeDevice closes only the recording, so the synthesiser needs its own close.
    synth_.close();
}

bool RenderedMusic::start(std::string& error) {
    if (synth_.open()) return true;
    error = "cannot open the synthesiser for --midi-file (no General MIDI sound font in "
            "/usr/share/sounds/sf2/?)";
    return false;
}

void RenderedMusic::renderTo(uint32_t ms) {
    // Counted from time 0 and not from the last call, so that rounding does not add up: 1 ms gives
    // 44 frames, 10 ms give 441 and not 440.
    const uint64_t target = uint64_t(ms) * RATE / 1000;
    if (target <= frames_) return;
    const size_t at = samples_.size();
    samples_.resize(at + size_t(target - frames_) * 2);
    if (!synth_.render(samples_.data() + at, int(target - frames_))) samples_.resize(at);
    frames_ = target;
}

bool RenderedMusic::write(const std::string& path, std::string& error) const {
    const uint32_t bytes = uint32_t(samples_.size() * 2);
    std::string header = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes of WAVE, 24 of the fmt chunk and 8
    // of the data chunk's header make the 36.
    putLe(header, 36 + bytes, 4);
    header += "WAVEfmt ";
    putLe(header, 16, 4);
    putLe(header, 1, 2);  // PCM
    putLe(header, 2, 2);
    putLe(header, RATE, 4);
    putLe(header, RATE * 4, 4);
    putLe(header, 4, 2);
    putLe(header, 16, 2);
    header += "data";
    putLe(header, bytes, 4);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(header.data(), 1, header.size(), file) == header.size();
    for (size_t i = 0; ok && i < samples_.size(); ++i) {
        const uint16_t s = uint16_t(samples_[i]);
        ok = std::fputc(s & 0xFF, file) != EOF && std::fputc(s >> 8, file) != EOF;
    }
    // Buffered bytes may reach the disk only here, so a failing close counts as a failed write.
    if (file && std::fclose(file) != 0) ok = false;
    if (!ok) error = "cannot write the music into " + path + ": " + std::strerror(errno);
    return ok;
}

// Opens the recording alone; the synthesiser's state depends on start, not on the plug-in opening
// or closing its output.
bool RenderedMusic::openDevice() { return record_.open(); }
void RenderedMusic::shortMessage(uint32_t message) {
    record_.sendShort(message);
    synth_.sendShort(message);
}
void RenderedMusic::longMessage(const uint8_t* bytes, uint32_t length) {
    record_.sendLong(bytes, length);
    synth_.sendLong(bytes, length);
}
void RenderedMusic::resetDevice() {
    record_.reset();
    synth_.reset();
}
void RenderedMusic::closeDevice() { record_.close(); }

}  // namespace vyx::host
