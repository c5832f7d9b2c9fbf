// What both builds of the MPEG audio task share: the task's record and its input ring. The
// plug-in's task (mpeg_task.cpp) adds its decoder and thread; the web build's
// (web/web_mpeg_task.cpp) uses the ring only to hold the stream's first frame header.
#include <new>

#include "plugin/sound/mpeg_task.h"

namespace vyx::plugin {

MpegTask::MpegTask(const std::atomic<platform::WaveOutput*>& output, MessageBoxCallback messageBox,
                   const std::atomic<int32_t>& stop)
    : output_(output), messageBox_(std::move(messageBox)), stop_(stop) {}

std::unique_ptr<MpegTask> MpegTask::allocate(const std::atomic<platform::WaveOutput*>& output,
                                             MessageBoxCallback messageBox,
                                             const std::atomic<int32_t>& stop, uint32_t ringBytes) {
    std::unique_ptr<MpegTask> task(new (std::nothrow)
                                       MpegTask(output, std::move(messageBox), stop));
    if (!task) return nullptr;
    task->ring_.reset(new (std::nothrow) uint8_t[ringBytes]);
    if (!task->ring_) return nullptr;
    return task;
}

}  // namespace vyx::plugin
