#include "plugin/outputs.h"

#include <atomic>

namespace vyx::plugin {

namespace {

// Outputs that open without doing anything and ignore every side chunk.
class SilentOutputs final : public PluginOutputs {
public:
    bool openWaveOutput(int, int, int) override { return true; }
    void closeWaveOutput() override {}
    bool openMidiOutput() override { return true; }
    void closeMidiOutput() override {}
    void pauseWave() override {}
    void resumeWave() override {}
    void sideChunk(const SideChunkCall&) override {}
};

std::atomic<PluginOutputs*> installedOutputs{nullptr};

}  // namespace

PluginOutputs& pluginOutputs() {
    static SilentOutputs silent;
    PluginOutputs* outputs = installedOutputs.load(std::memory_order_acquire);
    return outputs ? *outputs : silent;
}

void setPluginOutputs(PluginOutputs* outputs) {
    installedOutputs.store(outputs, std::memory_order_release);
}

}  // namespace vyx::plugin
