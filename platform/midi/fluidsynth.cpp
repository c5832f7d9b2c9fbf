/*
 * Drives a FluidSynth synthesiser for the MIDI output. Opening builds settings, synthesiser, sound
 * font and audio driver in that order, and closing undoes them in reverse. Messages are split,
 * then play() turns each into one synthesiser call. Sound leaves by one of two routes, process()
 * on the audio driver's thread or render() when there is no driver, and both go through limit(),
 * whose gain carries over from one block to the next.
 */
#include "platform/midi/fluidsynth.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>
#include <utility>

namespace vyx::platform {

namespace {

const char* const SOUND_FONTS[] = {"/usr/share/sounds/sf2/TimGM6mb.sf2",
                                   "/usr/share/sounds/sf2/default-GM.sf2",
                                   "/usr/share/sounds/sf2/FluidR3_GM.sf2"};
const char* const AUDIO_DRIVERS[] = {"pulseaudio", "pipewire", "alsa", "sdl2", "jack", "oss"};

// FluidSynth reports on stderr every driver it fails to open while the default one is looked
// for; the open's result says what matters, so only its panics are printed.
void quietLogs() {
    // The log functions belong to the whole library, not to one synthesiser, so setting them once
    // per process is enough.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

// ALSA's library prints its own reasons on stderr when the alsa driver cannot open a device; while
// the default driver is looked for, that is no error.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// Tests only that the file exists, while openDevice() goes on to the next path when a font does
// not load. The error code keeps the check from throwing.
std::string defaultSoundFont() {
    std::error_code error;
    for (const char* path : SOUND_FONTS)
        if (std::filesystem::is_regular_file(path, error)) return path;
    return {};
}

FluidSynthMidiOutput::FluidSynthMidiOutput(FluidSynthOptions options)
    : options_(std::move(options)) {}

// Must happen here: once the base destructor runs, virtual calls no longer reach this class's
// resetDevice() and closeDevice().
FluidSynthMidiOutput::~FluidSynthMidiOutput() { close(); }

bool FluidSynthMidiOutput::openDevice() {
    quietLogs();
    settings_ = new_fluid_settings();
    if (settings_) fluid_settings_setnum(settings_, "synth.gain", GAIN);
    if (settings_) synth_ = new_fluid_synth(settings_);
    // Stays at 44100 if the setting cannot be read. At that rate 10 ms is 441 frames, so recovery_
    // is 1 - 0.8^(1/441), about 0.0005 per frame.
    double rate = 44100;
    if (settings_) fluid_settings_getnum(settings_, "synth.sample-rate", &rate);
    // The limiter's gain closes a fifth of its distance to 1 every 10 ms.
    recovery_ = float(1 - std::pow(0.8, 1 / (0.01 * rate)));
    limiterGain_ = 1;
    bool loaded = false;
    if (synth_) {
        if (!options_.soundFont.empty()) {
            // A font named in the options has no fallback: if it does not load, the open fails.
            loaded = fluid_synth_sfload(synth_, options_.soundFont.c_str(), 1) != FLUID_FAILED;
        } else {
            std::error_code error;
            for (const char* path : SOUND_FONTS)
                if (!loaded && std::filesystem::is_regular_file(path, error))
                    loaded = fluid_synth_sfload(synth_, path, 1) != FLUID_FAILED;
        }
    }
    if (loaded && options_.audioDriver != "none") {
        auto tryDriver = [&](const char* name) {
            if (fluid_settings_setstr(settings_, "audio.driver", name) != FLUID_OK) return false;
            if (std::string(name) == "file" && !options_.audioFile.empty())
                fluid_settings_setstr(settings_, "audio.file.name", options_.audioFile.c_str());
            // Through the limiter where the driver takes a callback (the file driver does not).
            driver_ = new_fluid_audio_driver2(settings_, &FluidSynthMidiOutput::process, this);
            // With this driver FluidSynth renders synth_ by itself, so process() and limit() do
            // not run.
            if (!driver_) driver_ = new_fluid_audio_driver(settings_, synth_);
            return driver_ != nullptr;
        };
        if (!options_.audioDriver.empty()) {
            // The result shows in driver_, which is checked below.
            tryDriver(options_.audioDriver.c_str());
        } else {
            snd_lib_error_set_handler(silentAlsaError);
            for (const char* name : AUDIO_DRIVERS)
                if (tryDriver(name)) break;
            // Null brings back ALSA's default error handler, which is shared by the whole process.
            snd_lib_error_set_handler(nullptr);
        }
    }
    if (!loaded || (options_.audioDriver != "none" && !driver_)) {
        // Copes with a partly built device, since each pointer is tested before it is freed.
        closeDevice();
        return false;
    }
    return true;
}

// For example 0x643C90 unpacks to 90 3C 64, which play() takes as a note-on for channel 0, key 60,
// velocity 100.
void FluidSynthMidiOutput::shortMessage(uint32_t message) {
    uint8_t bytes[3];
    const int length = unpackMidiShort(message, bytes);
    splitMidiMessages(bytes, uint32_t(length),
                      [this](const uint8_t* m, uint32_t n) { play(m, n); });
}

void FluidSynthMidiOutput::longMessage(const uint8_t* bytes, uint32_t length) {
    splitMidiMessages(bytes, length, [this](const uint8_t* m, uint32_t n) { play(m, n); });
}

// Reads m[1] and m[2] without checking the length, relying on splitMidiMessages to hand on only
// channel messages with all their data bytes.
void FluidSynthMidiOutput::play(const uint8_t* m, uint32_t length) {
    const int channel = m[0] & 0x0F;
    switch (m[0] & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth_, channel, m[1]);
            break;
        case 0x90:
            // A velocity of 0 acts as a note-off.
            fluid_synth_noteon(synth_, channel, m[1], m[2]);
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth_, channel, m[1], m[2]);
            break;
        case 0xB0:
            fluid_synth_cc(synth_, channel, m[1], m[2]);
            break;
        case 0xC0:
            fluid_synth_program_change(synth_, channel, m[1]);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth_, channel, m[1]);
            break;
        case 0xE0:
            // Two 7-bit halves, low one first: 00 40 gives 64 << 7 = 8192, the centre position.
            fluid_synth_pitch_bend(synth_, channel, m[1] | m[2] << 7);
            break;
        // F0 7E 7F 09 01 F7 has length 6, so the 4 bytes after F0 are passed. An empty F0 F7 is
        // skipped.
        default:
            // The synthesiser takes a system-exclusive message's data without 0xF0 and 0xF7.
            if (m[0] == 0xF0 && length > 2)
                fluid_synth_sysex(synth_, reinterpret_cast<const char*>(m + 1), int(length - 2),
                                  nullptr, nullptr, nullptr, 0);
            break;
    }
}

// Channel -1 stands for all channels.
void FluidSynthMidiOutput::resetDevice() { fluid_synth_all_sounds_off(synth_, -1); }

void FluidSynthMidiOutput::closeDevice() {
    // The driver goes first because its thread calls process(), which uses synth_; the settings go
    // last because the other two were made from them.
    if (driver_) delete_fluid_audio_driver(driver_);
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
    // Nulls let a later open start afresh; render() also reads driver_ to tell whether a driver is
    // running.
    driver_ = nullptr;
    synth_ = nullptr;
    settings_ = nullptr;
}

int FluidSynthMidiOutput::activeVoices() const {
    return isOpen() ? fluid_synth_get_active_voice_count(synth_) : 0;
}

bool FluidSynthMidiOutput::render(int16_t* samples, int frames) {
    // A running driver already draws on the synthesiser and the limiter's gain from its own
    // thread.
    if (!isOpen() || driver_) return false;
    std::vector<float> sound(size_t(std::max(frames, 0)) * 2);
    // Both channels share one buffer, at offsets 0 and 1 with a stride of 2, giving L0 R0 L1 R1.
    if (fluid_synth_write_float(synth_, frames, sound.data(), 0, 2, sound.data(), 1, 2) != FLUID_OK)
        return false;
    limit(sound.data(), sound.data() + 1, frames, 2);
    // Scaling by 32767 keeps both signs in range: 0.89 becomes 29163.
    for (size_t i = 0; i < sound.size(); ++i)
        samples[i] = int16_t(std::lround(std::clamp(sound[i], -1.0f, 1.0f) * 32767));
    return true;
}

// Static because FluidSynth takes a plain function pointer; `self` is the object passed in
// openDevice().
int FluidSynthMidiOutput::process(void* self, int frames, int nfx, float* fx[], int nout,
                                  float* out[]) {
    auto& output = *static_cast<FluidSynthMidiOutput*>(self);
    if (nout < 2) return FLUID_FAILED;
    // fluid_synth_process adds to what the buffers hold, so they must start silent.
    for (int i = 0; i < nout; ++i) std::fill(out[i], out[i] + frames, 0.0f);
    (void)nfx;
    (void)fx;
    // The effects (reverb, chorus) are mixed into the two channels.
    if (fluid_synth_process(output.synth_, frames, nout, out, nout, out) != FLUID_OK)
        return FLUID_FAILED;
    output.limit(out[0], out[1], frames, 1);
    return FLUID_OK;
}

void FluidSynthMidiOutput::limit(float* left, float* right, int frames, int step) {
    for (int i = 0; i < frames; ++i, left += step, right += step) {
        // Recovery comes before the peak test, so the raised gain is still checked against LIMIT
        // for this frame.
        limiterGain_ += (1 - limiterGain_) * recovery_;
        const float peak = std::max(std::fabs(*left), std::fabs(*right)) * limiterGain_;
        if (peak > LIMIT) limiterGain_ *= LIMIT / peak;
        *left *= limiterGain_;
        *right *= limiterGain_;
    }
}

}  // namespace vyx::platform
