/*
 * Carries the bytes of an MPEG stream from the caller's thread to the wave output. start() sets up
 * ring, decoder and thread in that order, and when a step fails the destructor undoes the earlier
 * ones. The writer then calls append() while run(), on the task's thread, moves bytes through
 * peek() and take() into the decoder and hands decoded audio to queueFrame(). The threads share
 * the two ring indices, the state and the stop word.
 */
#include "plugin/sound/mpeg_task.h"

#include <mpg123.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace vyx::plugin {

namespace {

constexpr uint32_t WAIT_MS = 10;
constexpr uint32_t FEED_BYTES = 4096;  // bytes taken from the ring at a time

bool initialiseLibrary() {
    // The library is set up once, on the first call; a failure is remembered, so later tasks get
    // no decoder either.
    static const bool ok = mpg123_init() == MPG123_OK;
    return ok;
}

// A decoder for a plain stream of frames, fed by hand, that delivers 22,050 Hz mono signed
// 16-bit samples whatever the stream's own rate and channels.
mpg123_handle* newDecoder() {
    if (!initialiseLibrary()) return nullptr;
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (!handle) return nullptr;
    // format_none clears the accepted output formats so that the one set next is the sole choice.
    // The resync limit of -1 lets the search for the next frame header pass over any amount of
    // junk.
    const bool ok =
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_MONO_MIX | MPG123_QUIET, 0) == MPG123_OK &&
        mpg123_param(handle, MPG123_FORCE_RATE, MPEG_OUTPUT_RATE, 0) == MPG123_OK &&
        mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK &&
        mpg123_format_none(handle) == MPG123_OK &&
        mpg123_format(handle, MPEG_OUTPUT_RATE, MPG123_MONO, MPG123_ENC_SIGNED_16) == MPG123_OK &&
        mpg123_open_feed(handle) == MPG123_OK;
    if (!ok) {
        mpg123_delete(handle);
        return nullptr;
    }
    return handle;
}

}  // namespace

std::unique_ptr<MpegTask> MpegTask::start(const std::atomic<platform::WaveOutput*>& output,
                                          MessageBoxCallback messageBox,
                                          const std::atomic<int32_t>& stop) {
    std::unique_ptr<MpegTask> task = allocate(output, std::move(messageBox), stop, MPEG_RING_BYTES);
    if (!task) return nullptr;
    task->decoder_ = newDecoder();
    if (!task->decoder_) return nullptr;
    // The thread keeps a plain pointer, which stays valid when the unique_ptr is moved; the
    // destructor's wait keeps the object alive until run() has returned.
    MpegTask* self = task.get();
    task->thread_ = platform::processKernel().startThread([self] { self->run(); });
    if (!task->thread_) return nullptr;
    return task;
}

MpegTask::~MpegTask() {
    // The thread uses the decoder, so it must have ended before the decoder is deleted. thread_ is
    // null here when start() failed earlier.
    if (thread_) {
        while (!thread_->finished()) platform::processKernel().sleep(WAIT_MS);
        thread_.reset();
    }
    if (decoder_) mpg123_delete(decoder_);
}

bool MpegTask::append(const uint8_t* bytes, uint32_t length, const platform::StopTest& writerStop) {
    bool waited = false;
    while (length > 0) {
        if (stopped() || state() == State::Ended) return waited;
        // Asked only after a wait, so bytes that fit at once are stored even if the writer has
        // been told to stop.
        if (waited && writerStop && writerStop()) return waited;
        const uint32_t w = write_.load(std::memory_order_relaxed);
        const uint32_t r = read_.load(std::memory_order_acquire);
        // One position stays free so that equal indices can only mean empty. With r = 0 and w = 0
        // the room is 16,384; with w = 16,384 it is 0.
        const uint32_t room = (r + MPEG_RING_BYTES - w - 1) % MPEG_RING_BYTES;
        if (room == 0) {
            platform::processKernel().sleep(WAIT_MS);
            waited = true;
            continue;
        }
        // A copy stops at the ring's end and the next pass goes on at 0: with w = 16,000, ample
        // room and 1,000 bytes, 385 are copied, then 615.
        const uint32_t n = std::min({length, room, MPEG_RING_BYTES - w});
        std::memcpy(ring_.get() + w, bytes, n);
        // Published after the copy, so the reader never sees an index that covers bytes not yet
        // written.
        write_.store((w + n) % MPEG_RING_BYTES, std::memory_order_release);
        bytes += n;
        length -= n;
    }
    return waited;
}

uint32_t MpegTask::available() const {
    const uint32_t w = write_.load(std::memory_order_acquire);
    const uint32_t r = read_.load(std::memory_order_relaxed);
    // Adding the ring size keeps the unsigned difference from wrapping: w = 10 and r = 16,380 give
    // 15.
    return (w + MPEG_RING_BYTES - r) % MPEG_RING_BYTES;
}

uint32_t MpegTask::peek(uint8_t* out, uint32_t size) const {
    const uint32_t n = std::min(size, available());
    const uint32_t r = read_.load(std::memory_order_relaxed);
    const uint32_t first = std::min(n, MPEG_RING_BYTES - r);
    std::memcpy(out, ring_.get() + r, first);
    std::memcpy(out + first, ring_.get(), n - first);
    return n;
}

void MpegTask::take(uint32_t size) {
    // Hands the space back to the writer, so the bytes must have been copied out by peek() first.
    read_.store((read_.load(std::memory_order_relaxed) + size) % MPEG_RING_BYTES,
                std::memory_order_release);
}

void MpegTask::queueFrame(const uint8_t* samples, size_t bytes) {
    platform::WaveOutput* output = output_.load(std::memory_order_acquire);
    if (!output || bytes == 0) return;
    // Nothing is queued while the output is paused: the frame waits for the resume (or a stop).
    while (output->isPaused()) {
        if (stopped()) return;
        platform::processKernel().sleep(WAIT_MS);
    }
    const platform::OutputWork work;  // the write may wait for the queue to play out
    if constexpr (std::endian::native == std::endian::big) {
        std::vector<uint8_t> little(samples, samples + bytes);
        for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(little[i], little[i + 1]);
        output->writeWave(little.data(), uint32_t(bytes), &stop_);
    } else {
        output->writeWave(samples, uint32_t(bytes), &stop_);
    }
}

void MpegTask::run() {
    platform::Kernel& kernel = platform::processKernel();
    // Ended makes append() drop its bytes; otherwise it would wait for room in a ring that is no
    // longer read.
    const auto end = [this] { state_.store(State::Ended, std::memory_order_release); };

    // The first frame header: its sampling-frequency field (bits 10 and 11) must not hold the
    // reserved value 3.
    uint8_t header[4];
    while (available() < 4) {
        if (stopped()) return end();
        state_.store(State::Waiting, std::memory_order_release);
        kernel.sleep(WAIT_MS);
    }
    // Only peeked, because the decoder needs the header too.
    peek(header, 4);
    const uint32_t word = uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 |
                          uint32_t(header[2]) << 8 | header[3];
    // Bits 10 and 11 are bits 2 and 3 of the third byte: 0x90 there gives 0 and passes, 0x9C gives
    // 3 and is refused.
    if (((word >> 10) & 3) == 3) {
        if (messageBox_) messageBox_("Unknown sample frequency in header", "Stream not supported");
        return end();
    }

    uint8_t input[FEED_BYTES];
    for (;;) {
        if (stopped()) return end();
        if (available() == 0) {
            state_.store(State::Waiting, std::memory_order_release);
            kernel.sleep(WAIT_MS);
            continue;
        }
        // Set before take(), so that whoever sees the ring emptied by it does not still read the
        // earlier Waiting.
        state_.store(State::Working, std::memory_order_release);
        const uint32_t n = peek(input, FEED_BYTES);
        take(n);
        if (mpg123_feed(decoder_, input, n) != MPG123_OK) return end();
        // One feed may complete several frames or none, so decoding goes on until the decoder asks
        // for more.
        for (;;) {
            off_t frame = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(decoder_, &frame, &audio, &bytes);
            if (result == MPG123_NEED_MORE) break;
            // MPG123_NEW_FORMAT only announces the output format and may come without audio, hence
            // the null test below.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) return end();
            if (audio) queueFrame(audio, bytes);
            if (stopped()) return end();
        }
    }
}

}  // namespace vyx::plugin
