// The plug-in's sound and MIDI outputs as the instances and the player thread see them: the wave
// output, the MIDI output and the side-chunk handler that takes the movie's sound, speech and
// music chunks. The outputs are process-wide: the first instance that opens one opens it for all,
// and any instance's NPP_Destroy closes both for all.
//
// The process has one PluginOutputs (pluginOutputs()). The default one opens nothing and takes
// every side chunk without doing anything with it; a sound back end, or a test that makes the
// outputs fail or records what the plug-in asks of them, installs its own with
// setPluginOutputs.
#pragma once

#include <cstdint>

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
};

class PluginOutputs {
public:
    virtual ~PluginOutputs() = default;

    // Browser's thread (NPP_New, NPP_Destroy). An open reports whether the output can be used.
    virtual bool openWaveOutput(int samplesPerSecond, int channels, int bitsPerSample) = 0;
    virtual void closeWaveOutput() = 0;
    virtual bool openMidiOutput() = 0;
    virtual void closeMidiOutput() = 0;

    // Player thread: playback pauses and resumes.
    virtual void pauseWave() = 0;
    virtual void resumeWave() = 0;

    // Player thread, and the browser's thread for the reset in NPP_Destroy (after the player
    // thread has ended).
    virtual void sideChunk(const SideChunkCall& chunk) = 0;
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
