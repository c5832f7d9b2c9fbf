// The plug-in's sound and MIDI outputs as the instances and the player thread see them: the wave
// output, the MIDI output and the side-chunk handler that takes the movie's sound, speech and
// music chunks. Every call names the instance it comes for (its PluginInstance).
//
// The process has one PluginOutputs (pluginOutputs()): the sound outputs (SoundOutputs, below),
// unless a test that makes the outputs fail or records what the plug-in asks of them has
// installed its own with setPluginOutputs.
#pragma once

#include <cstdint>
#include <memory>

namespace vyx::plugin {

class PlayerCore;

// One side chunk as the player hands it on, with what the handler needs to know of the instance.
struct SideChunkCall {
    // The chunk's tag (1 to 255); 0 resets the shared sound decoding state (at the start of
    // every player thread and in NPP_Destroy), with no payload.
    int tag = 0;
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    // The player that hands the chunk on, on its own thread: a handler that had to wait for room
    // in an output queue calls player->reanchorClock(processKernel().tickCount()), so that the
    // time it waited does not make later pictures late. Null when no player is running (the
    // reset in NPP_Destroy).
    PlayerCore* player = nullptr;
    // The instance's "nosound" and "nomidi": sound chunks, MIDI chunks are to be ignored.
    bool noSound = false;
    bool noMidi = false;
    // The instance the chunk comes from.
    const void* instance = nullptr;
};

class PluginOutputs {
public:
    virtual ~PluginOutputs() = default;

    // Browser's thread (NPP_New, NPP_Destroy). An open reports whether the output can be used.
    virtual bool openWaveOutput(const void* instance, int samplesPerSecond, int channels,
                                int bitsPerSample) = 0;
    virtual void closeWaveOutput(const void* instance) = 0;
    virtual bool openMidiOutput(const void* instance) = 0;
    virtual void closeMidiOutput(const void* instance) = 0;

    // Player thread: playback pauses and resumes.
    virtual void pauseWave(const void* instance) = 0;
    virtual void resumeWave(const void* instance) = 0;

    // Player thread, and the browser's thread for the reset in NPP_Destroy (after the player
    // thread has ended).
    virtual void sideChunk(const SideChunkCall& chunk) = 0;

    // NP_Shutdown: the plug-in is about to be unloaded; whatever still runs stops.
    virtual void shutdown() {}
};

// The plug-in's own outputs: the process's sound decoder (processSoundDecoder()) on the wave
// output the host installed (platform::processWaveOutput()), or else on the system's audio
// device (SDL2).
//
// The device and the decoding state are shared by every instance of the process. So that two
// movies playing at once do not mix their streams in the one decoder, the first instance that
// hands on a sound chunk owns the sound: the chunks, resets, pauses and resumes of other
// instances are ignored until its own reset (the start of its next player thread, or its
// NPP_Destroy) frees it. The device stays open as long as an instance that opened it lives.
//
// MIDI chunks go to the process's MIDI player (plugin/sound/midi_player.h), on the MIDI output the
// host installed (platform::processMidiOutput()), or else on a FluidSynth synthesiser with its
// default sound font and audio driver. Every instance that wants music writes into its one FIFO,
// as the track's bytes arrive; the output and its thread stay open as long as an instance that
// opened them lives. A write that had to wait for room re-anchors the player's clock, and a
// player told to end lets go of a full FIFO at once.
class SoundOutputs final : public PluginOutputs {
public:
    SoundOutputs();
    ~SoundOutputs() override;

    bool openWaveOutput(const void* instance, int samplesPerSecond, int channels,
                        int bitsPerSample) override;
    void closeWaveOutput(const void* instance) override;
    bool openMidiOutput(const void* instance) override;
    void closeMidiOutput(const void* instance) override;
    void pauseWave(const void* instance) override;
    void resumeWave(const void* instance) override;
    void sideChunk(const SideChunkCall& chunk) override;
    void shutdown() override;

    // The instance that owns the sound now; null when none.
    const void* soundOwner() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process's outputs: the installed ones, or the default ones.
PluginOutputs& pluginOutputs();
// Installs `outputs` for the whole process (null: the default ones again). The caller keeps them
// alive while any instance may use them.
void setPluginOutputs(PluginOutputs* outputs);

// Sample rate, channels and sample size the wave output is opened with.
constexpr int WAVE_SAMPLES_PER_SECOND = 22050;
constexpr int WAVE_CHANNELS = 1;
constexpr int WAVE_BITS_PER_SAMPLE = 16;

}  // namespace vyx::plugin
