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

public:
    // FluidSynth's master gain: a General MIDI piece at velocity 100 peaks near -6 dBFS (the
    // synthesiser's default of 0.2 leaves it near -27 dBFS).
    static constexpr double GAIN = 1.0;
    // What the limiter keeps every sample below: -1 dBFS.
    static constexpr float LIMIT = 0.89f;

private:
    void play(const uint8_t* message, uint32_t length);
    // The audio driver's callback: the synthesiser's sound, effects mixed in, through limit().
    static int process(void* self, int frames, int nfx, float* fx[], int nout, float* out[]);
    // A peak limiter over stereo frames (`step` floats apart): where the louder channel would
    // pass LIMIT the gain drops at once to what keeps it there, then recovers towards 1 over
    // tens of milliseconds; so dense music does not clip and quiet music is left as it is.
    void limit(float* left, float* right, int frames, int step);

    const FluidSynthOptions options_;
    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    _fluid_audio_driver_t* driver_ = nullptr;
    float limiterGain_ = 1;  // the limiter's gain now; the audio thread's (or render()'s)
    float recovery_ = 0;     // per frame, towards 1
};

}  // namespace vyx::platform
