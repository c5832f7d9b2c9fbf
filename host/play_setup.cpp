// What both ways of playing set up alike: the process's services for the plug-in, and the
// plug-in itself.
#include "host/play.h"
#include "platform/kernel.h"
#include "platform/midi/midi_output.h"
#include "platform/wave/wave_output.h"

namespace vyx::host {

ProcessServices::ProcessServices(platform::Kernel& kernel, platform::WaveOutput* sound,
                                 platform::MidiOutput* music) {
    platform::setProcessKernel(&kernel);
    platform::setProcessWaveOutput(sound);
    platform::setProcessMidiOutput(music);
}

ProcessServices::~ProcessServices() {
    platform::setProcessMidiOutput(nullptr);
    platform::setProcessWaveOutput(nullptr);
    platform::setProcessKernel(nullptr);
}

std::unique_ptr<PluginModule> loadMoviePlugin(const std::string& path, std::string& error) {
    auto module = PluginModule::load(path, error);
    if (module && !module->handles(MOVIE_MIME_TYPE)) {
        error = "the plug-in " + path + " does not play " + MOVIE_MIME_TYPE +
                " (it plays: " + module->mimeDescription() + ")";
        module.reset();
    }
    return module;
}

}  // namespace vyx::host
