// The music of a headless run with --midi-file: every message the plug-in sends goes to the
// run's recording (midi.tsv) and to a FluidSynth synthesiser without an audio driver, whose
// sound the host's loop takes, on the virtual clock, up to each moment before it moves the time
// on. So the file holds the music as it sounds, to the run's end, the same every time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/midi/fluidsynth.h"
#include "platform/midi/recording.h"

namespace vyx::host {

class RenderedMusic final : public platform::MidiOutput {
public:
    static constexpr uint32_t RATE = 44100;  // the synthesiser's, stereo

    explicit RenderedMusic(platform::RecordingMidiOutput& record);
    ~RenderedMusic() override;

    // Opens the synthesiser; false with the reason when it cannot be opened.
    bool start(std::string& error);
    // The synthesiser's sound up to virtual time `ms` (from 0), as it sounds with the messages
    // sent so far. Only while no message can come (the plug-in's threads are idle).
    void renderTo(uint32_t ms);
    // Writes what was rendered as a 16-bit stereo WAV file; false with the reason.
    bool write(const std::string& path, std::string& error) const;

protected:
    bool openDevice() override;
    void shortMessage(uint32_t message) override;
    void longMessage(const uint8_t* bytes, uint32_t length) override;
    void resetDevice() override;
    void closeDevice() override;

private:
    platform::RecordingMidiOutput& record_;
    platform::FluidSynthMidiOutput synth_;
    std::vector<int16_t> samples_;  // interleaved left, right
    uint64_t frames_ = 0;
};

}  // namespace vyx::host
