// The web build carries no MPEG audio decoder: a movie's MPEG audio finds no task (as when the
// plug-in cannot set one up), and its pictures play without that sound.
#include "plugin/sound/mpeg_task.h"

namespace vyx::plugin {

std::unique_ptr<MpegTask> MpegTask::start(const std::atomic<platform::WaveOutput*>&,
                                          MessageBoxCallback, const std::atomic<int32_t>&) {
    return nullptr;
}

MpegTask::~MpegTask() = default;

bool MpegTask::append(const uint8_t*, uint32_t) { return false; }

}  // namespace vyx::plugin
