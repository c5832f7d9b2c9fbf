#include "plugin/outputs.h"

#include <atomic>
#include <mutex>
#include <set>

#include "platform/kernel.h"
#include "platform/midi/fluidsynth.h"
#include "platform/midi/midi_output.h"
#include "platform/wave/sdl_wave.h"
#include "platform/wave/wave_output.h"
#include "plugin/player_core.h"
#include "plugin/sound/midi_player.h"
#include "plugin/sound/sound_decoder.h"

namespace vyx::plugin {

namespace {

std::atomic<PluginOutputs*> installedOutputs{nullptr};

}  // namespace

// Guarded by `mutex`, which is never held while the decoder may wait for the device: a wait
// must not hold up the browser's thread.
struct SoundOutputs::State {
    std::mutex mutex;
    SoundDecoder& decoder = processSoundDecoder();
    std::unique_ptr<platform::SdlWaveOutput> sdl;  // made at the first open without a host's
    platform::WaveOutput* output = nullptr;        // the open device; null while closed
    std::set<const void*> waveUsers;               // the instances that opened it
    const void* owner = nullptr;
    bool ownerPaused = false;
    // The MIDI player and its FIFO outlive its closes, so that bytes left in the FIFO play at the
    // next open; it is made again only when the output to play on changes while it is closed.
    // Side chunks take a reference of their own, as they queue bytes without the mutex.
    std::unique_ptr<platform::FluidSynthMidiOutput>
        synth;  // made at the first open without a host's
    std::shared_ptr<MidiPlayer> midi;
    std::set<const void*> midiUsers;  // the instances that opened it
};

SoundOutputs::SoundOutputs() : state_(std::make_unique<State>()) {}

SoundOutputs::~SoundOutputs() {
    // The decoder was made before this object and goes after it: stopping it here is safe.
    shutdown();
}

bool SoundOutputs::openWaveOutput(const void* instance, int samplesPerSecond, int channels,
                                  int bitsPerSample) {
    std::lock_guard lock(state_->mutex);
    platform::WaveOutput* output = state_->output;
    if (!output) output = platform::processWaveOutput();
    if (!output) {
        if (!state_->sdl) state_->sdl = std::make_unique<platform::SdlWaveOutput>();
        output = state_->sdl.get();
    }
    if (!output->open(uint32_t(samplesPerSecond), channels, bitsPerSample)) return false;
    state_->output = output;
    state_->waveUsers.insert(instance);
    state_->decoder.setOutput(output);
    return true;
}

void SoundOutputs::closeWaveOutput(const void* instance) {
    std::lock_guard lock(state_->mutex);
    if (!state_->waveUsers.erase(instance) || !state_->waveUsers.empty()) return;
    state_->decoder.setOutput(nullptr);
    state_->output->close();
    state_->output = nullptr;
    state_->ownerPaused = false;
}

bool SoundOutputs::openMidiOutput(const void* instance) {
    std::lock_guard lock(state_->mutex);
    if (state_->midiUsers.empty()) {
        platform::MidiOutput* output = platform::processMidiOutput();
        if (!output) {
            if (!state_->synth) state_->synth = std::make_unique<platform::FluidSynthMidiOutput>();
            output = state_->synth.get();
        }
        if (!state_->midi || &state_->midi->output() != output)
            state_->midi = std::make_shared<MidiPlayer>(*output);
    }
    if (!state_->midi->open()) return false;
    state_->midiUsers.insert(instance);
    return true;
}

void SoundOutputs::closeMidiOutput(const void* instance) {
    std::lock_guard lock(state_->mutex);
    if (!state_->midiUsers.erase(instance) || !state_->midiUsers.empty()) return;
    state_->midi->close();
}

void SoundOutputs::pauseWave(const void* instance) {
    std::lock_guard lock(state_->mutex);
    if (!state_->output || state_->owner != instance) return;
    state_->output->pause();
    state_->ownerPaused = true;
}

void SoundOutputs::resumeWave(const void* instance) {
    std::lock_guard lock(state_->mutex);
    if (!state_->output || state_->owner != instance || !state_->ownerPaused) return;
    state_->output->resume();
    state_->ownerPaused = false;
}

void SoundOutputs::sideChunk(const SideChunkCall& chunk) {
    PlayerCore* const player = chunk.player;
    if (chunk.tag == MIDI_CHUNK) {
        if (chunk.noMidi) return;
        std::shared_ptr<MidiPlayer> midi;
        {
            std::lock_guard lock(state_->mutex);
            midi = state_->midi;
        }
        // A player told to end lets go of a full FIFO at once.
        if (midi &&
            midi->queueBytes(chunk.payload, chunk.length,
                             [player] { return player && !player->running(); }) &&
            player)
            player->reanchorClock(platform::processKernel().tickCount());
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        if (chunk.tag == SOUND_RESET) {
            if (state_->owner && state_->owner != chunk.instance) return;
            // A device left paused by the owner would never play again.
            if (state_->ownerPaused && state_->output) state_->output->resume();
            state_->ownerPaused = false;
            state_->owner = nullptr;
        } else if (isSoundChunk(chunk.tag)) {
            if (chunk.noSound) return;
            if (!state_->owner) state_->owner = chunk.instance;
            if (state_->owner != chunk.instance) return;
        }
    }
    // A player told to end gives up the rest of a chunk at once, however long its sound.
    const platform::StopTest stop = [player] { return player && !player->running(); };
    const bool waited = state_->decoder.handleChunk(chunk.tag, chunk.payload, chunk.length,
                                                    {chunk.noSound, chunk.noMidi}, stop);
    if (waited && player) player->reanchorClock(platform::processKernel().tickCount());
}

void SoundOutputs::shutdown() {
    std::lock_guard lock(state_->mutex);
    state_->decoder.reset();
    state_->decoder.setOutput(nullptr);
    if (state_->output) state_->output->close();
    state_->output = nullptr;
    state_->waveUsers.clear();
    state_->owner = nullptr;
    state_->ownerPaused = false;
    state_->sdl.reset();
    if (state_->midi) state_->midi->close();
    state_->midi.reset();
    state_->midiUsers.clear();
    state_->synth.reset();
}

const void* SoundOutputs::soundOwner() const {
    std::lock_guard lock(state_->mutex);
    return state_->owner;
}

PluginOutputs& pluginOutputs() {
    static SoundOutputs sound;
    PluginOutputs* outputs = installedOutputs.load(std::memory_order_acquire);
    return outputs ? *outputs : sound;
}

void setPluginOutputs(PluginOutputs* outputs) {
    installedOutputs.store(outputs, std::memory_order_release);
}

}  // namespace vyx::plugin
