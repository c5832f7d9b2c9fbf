// The default real back end of the MIDI output: a FluidSynth software synthesiser with a General
// MIDI sound font, playing through an audio driver of its own, so that music is heard on a
// machine without MIDI hardware. Long and short messages reach the synthesiser as the MIDI
// messages in them (splitMidiMessages): channel messages and system-exclusive data; a long message
// that starts with 0xFF (a MIDI file's meta event) and the other system messages are dropped. A
// reset silences every channel at once. Without a sound font or an audio driver the open fails.
#pragma once

#include <cstdint>
#include <string>

#include "platform/midi/midi_output.h"

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_audio_driver_t;

namespace vyx::platform {

struct FluidSynthOptions {
    // The sound font file; empty: the first of /usr/share/sounds/sf2/TimGM6mb.sf2,
    // default-GM.sf2 and FluidR3_GM.sf2 there that loads.
    std::string soundFont;
    // FluidSynth's audio driver by its name ("pulseaudio", "alsa", "sdl2", "jack", ...; "file"
    // writes `audioFile`). Empty: the first of pulseaudio, pipewire, alsa, sdl2, jack and oss
    // that opens. "none": no driver at all; nothing is heard and the synthesiser's sound is taken
    // with render() (tests).
    std::string audioDriver;
    std::string audioFile;
};

// The sound font the default options find; empty when there is none.
std::string defaultSoundFont();

class FluidSynthMidiOutput final : public MidiOutput {
public:
    explicit FluidSynthMidiOutput(FluidSynthOptions options = {});
    ~FluidSynthMidiOutput() override;

    // The voices sounding now; 0 while closed.
    int activeVoices() const;
    // With the driver "none": the synthesiser's next `frames` stereo frames, interleaved 16-bit,
    // into `samples`. False while closed or with a driver.
    bool render(int16_t* samples, int frames);

protected:
    bool openDevice() override;
    void shortMessage(uint32_t message) override;
    void longMessage(const uint8_t* bytes, uint32_t length) override;
    void resetDevice() override;
    void closeDevice() override;

private:
    void play(const uint8_t* message, uint32_t length);

    const FluidSynthOptions options_;
    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    _fluid_audio_driver_t* driver_ = nullptr;
};

}  // namespace vyx::platform
