// The web build's MPEG task: no thread and no decoder of its own. It checks the stream's first
// frame header as the plug-in's task does (a reserved sampling frequency ends the task; the
// stream is not played) and hands every byte of a playable stream on to the wave output, a
// SampleQueue (web/web_sound.h), where the page takes them and decodes them with its MPEG
// module into the same samples the plug-in's task queues.
#include <algorithm>
#include <cstring>

#include "plugin/sound/mpeg_task.h"
#include "web/web_sound.h"

namespace vyx::plugin {

namespace {

constexpr uint32_t HEADER_BYTES = 4;

}  // namespace

std::unique_ptr<MpegTask> MpegTask::start(const std::atomic<platform::WaveOutput*>& output,
                                          MessageBoxCallback messageBox,
                                          const std::atomic<int32_t>& stop) {
    // The ring holds the first frame header until it is whole; write_ counts its bytes.
    return allocate(output, std::move(messageBox), stop, HEADER_BYTES);
}

MpegTask::~MpegTask() = default;

// The page's queue takes every byte at once, so nothing here waits for the stop test.
bool MpegTask::append(const uint8_t* bytes, uint32_t length, const platform::StopTest&) {
    if (stopped() || state() == State::Ended) return false;
    auto* queue = static_cast<web::SampleQueue*>(output_.load(std::memory_order_acquire));
    if (state() == State::Starting) {
        const uint32_t fill = write_.load(std::memory_order_relaxed);
        const uint32_t n = std::min(length, HEADER_BYTES - fill);
        std::memcpy(ring_.get() + fill, bytes, n);
        write_.store(fill + n, std::memory_order_relaxed);
        bytes += n;
        length -= n;
        if (fill + n < HEADER_BYTES) return false;
        // The sampling-frequency field (bits 10 and 11) must not hold the reserved value 3.
        if (((ring_[2] >> 2) & 3) == 3) {
            if (messageBox_)
                messageBox_("Unknown sample frequency in header", "Stream not supported");
            state_.store(State::Ended, std::memory_order_release);
            return false;
        }
        if (queue) queue->appendMpeg(ring_.get(), HEADER_BYTES, true);
    }
    state_.store(State::Waiting, std::memory_order_release);
    if (queue && length > 0) queue->appendMpeg(bytes, length, false);
    return false;
}

}  // namespace vyx::plugin
