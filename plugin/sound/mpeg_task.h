// The MPEG audio task: a thread of its own that takes the bytes of one MPEG-1 or MPEG-2 audio
// stream from an input ring, decodes them with libmpg123 to 22,050 Hz mono signed 16-bit samples
// (libmpg123 resamples and mixes the channels down, so that every stream plays at its own speed)
// and queues each decoded frame as one block on the wave output; while the output is paused, the
// next frame waits for the resume, so that nothing is queued during a pause.
//
// The ring holds 16,385 bytes, of which 16,384 can be used (one position stays free): one writer
// (the thread that handles the sound chunks) and one reader (the task) move their own index and
// publish it with release, reading the other's with acquire. A stop word, owned by whoever starts
// the task, ends it: 0 runs, nonzero stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/kernel.h"
#include "platform/wave/wave_output.h"

struct mpg123_handle_struct;

namespace vyx::plugin {

inline constexpr uint32_t MPEG_RING_BYTES = 16385;
inline constexpr uint32_t MPEG_OUTPUT_RATE = 22050;

using MessageBoxCallback = std::function<void(const char* text, const char* caption)>;

class MpegTask {
public:
    enum class State {
        Starting,  // has not looked at the stream yet
        Waiting,   // everything given to it so far is decoded; waits for more
        Working,   // decoding
        Ended,     // stopped, or the stream cannot be played
    };

    // Starts a task that writes to `*output` (read at every write; null drops the samples), shows
    // its message box through `messageBox` and ends when `stop` becomes nonzero. Null when the
    // task cannot be set up (memory, decoder, thread).
    static std::unique_ptr<MpegTask> start(const std::atomic<platform::WaveOutput*>& output,
                                           MessageBoxCallback messageBox,
                                           const std::atomic<int32_t>& stop);
    // Stops the task: waits, testing every 10 ms, until its thread has ended. The stop word must
    // be nonzero by then (the owner sets it).
    ~MpegTask();

    // Appends bytes to the input ring. While the ring is full the call sleeps 10 ms at a time and
    // notes that it waited; once the task has ended or the stop word is set the bytes (and the
    // rest of them) are dropped instead, as they are once `writerStop` (the writer's own stop
    // test; empty: none) says true. Returns true when the call waited.
    bool append(const uint8_t* bytes, uint32_t length, const platform::StopTest& writerStop = {});

    State state() const { return state_.load(std::memory_order_acquire); }
    bool ringEmpty() const {
        return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
    }

private:
    MpegTask(const std::atomic<platform::WaveOutput*>& output, MessageBoxCallback messageBox,
             const std::atomic<int32_t>& stop);
    // A task with an input ring of `ringBytes` and nothing started yet; null when memory is short.
    static std::unique_ptr<MpegTask> allocate(const std::atomic<platform::WaveOutput*>& output,
                                              MessageBoxCallback messageBox,
                                              const std::atomic<int32_t>& stop, uint32_t ringBytes);
    void run();
    bool stopped() const { return stop_.load(std::memory_order_acquire) != 0; }
    uint32_t available() const;
    // Copies up to `size` bytes from the ring without taking them.
    uint32_t peek(uint8_t* out, uint32_t size) const;
    void take(uint32_t size);
    void queueFrame(const uint8_t* samples, size_t bytes);

    const std::atomic<platform::WaveOutput*>& output_;
    const MessageBoxCallback messageBox_;
    const std::atomic<int32_t>& stop_;
    std::unique_ptr<uint8_t[]> ring_;
    std::atomic<uint32_t> write_{0};
    std::atomic<uint32_t> read_{0};
    std::atomic<State> state_{State::Starting};
    mpg123_handle_struct* decoder_ = nullptr;
    std::unique_ptr<platform::KernelThread> thread_;
};

}  // namespace vyx::plugin
