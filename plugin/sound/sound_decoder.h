// The side-chunk handler: decodes the sound chunks of a movie onto a wave output and passes its
// MIDI chunks on.
//
// Chunk kinds by tag:
//   0           reset: forgets the sound stream (soundMode 0), frees the speech decoder and stops
//               the MPEG task.
//   0x02-0x05   sound samples. The first sound chunk after a reset starts with 4 bytes of which
//               bytes 2 and 3 are a signed 16-bit little-endian repetition factor F (soundMode);
//               the rest, and every later chunk, is coded samples, each the low 16 bits of a
//               32-bit accumulator that starts at 0, as the step of the delta modulations starts
//               at 1:
//                 0x02  one byte c per sample: accumulator += SOUND_DELTAS[c]; c = 0 sets it to 0
//                 0x03  two 4-bit codes n per byte, low nibble first: +=
//                 SOUND_DELTAS[SOUND_NIBBLE_CODES[n]];
//                       n = 0 sets it to 0
//                 0x04  four bit pairs per byte from bits 0-1 up: the pair's low bit doubles (1)
//                       or halves (0) the step, a step of 0 becomes 128, and the high bit adds
//                       (1) or subtracts (0) the step
//                 0x05  eight samples per byte: bit 0 doubles or halves the step once; bits 1 to
//                       7 each give a sample (step 0 becomes 128; + or - the step), and the
//                       eighth sample repeats the seventh
//               With F > 1 every sample is written F times, so that coded rates of 22,050 / F
//               play at the device's 22,050 Hz. A factor of 0 leaves soundMode 0, so the next
//               sound chunk starts with a prefix again.
//   0x06        FS-1016 speech frames of 18 bytes, split across chunks anywhere (soundMode 3). A
//               frame is decoded once the byte after it arrives (so the stream's last frame is
//               not played), and each of its 240 samples is written 3 times.
//   0x07        MIDI: passed to the MIDI sink.
//   0x08        an MPEG audio stream, split across chunks anywhere (soundMode -1), decoded by an
//               MpegTask.
//   others      ignored.
// One movie carries one kind of sound: the first sound chunk after a reset fixes soundMode, and
// chunks of another kind find no decoder (speech, MPEG) or decode with that factor (samples).
//
// Decoded samples gather in a staging buffer of 163,840 bytes and go to the wave output in blocks
// of 2,048 bytes (46 ms); a sample chunk that decodes to more than the buffer holds is written in
// pieces, as if it had come in several chunks.
//
// A chunk may hold minutes of sound, which the wave output takes in real time: the caller's stop
// test (its player told to end) is asked before every block and during every wait for the
// output or the MPEG input ring; once it says true the rest of the chunk is dropped, with the
// samples still staged, so that the caller is free within one block's wait.
//
// The handler's calls are serialised by a mutex, so that several players (and a reset from
// another thread) may share the process's one decoder; their sound then interleaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "movie/container.h"
#include "movie/format_tables.h"
#include "movie/speech/speech_decoder.h"
#include "platform/wave/wave_output.h"
#include "plugin/sound/mpeg_task.h"

namespace vyx::plugin {

inline constexpr uint32_t SOUND_BLOCK_BYTES = 2048;
inline constexpr uint32_t SOUND_STAGING_BYTES = 163840;
inline constexpr int SPEECH_REPEAT = 3;

// What a player asks of the handler (its embed parameters "nosound" and "nomidi").
struct SoundSwitches {
    bool noSound = false;  // sound chunks (0x02-0x06, 0x08) are ignored
    bool noMidi = false;   // MIDI chunks are ignored
};

using MidiSink = std::function<void(const uint8_t* bytes, uint32_t length)>;

class SoundDecoder {
public:
    SoundDecoder();
    // Resets (stops the MPEG task).
    ~SoundDecoder();
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    // Where decoded sound goes; null (the start) drops it. The output must outlive its use here.
    void setOutput(platform::WaveOutput* output);
    // Receives the bytes of every MIDI chunk; empty (the start) ignores them.
    void setMidiSink(MidiSink sink);
    // Shows the MPEG task's message box (text, caption); called on the task's thread. Empty (the
    // start) shows nothing. Taken by each MPEG task when it starts.
    void setMessageBox(MessageBoxCallback messageBox);

    // Handles one non-frame chunk; tag 0 resets. Returns true when a write to the wave output or
    // to the MPEG input had to wait, so that the player re-anchors its clock. `stop` (empty:
    // never) ends the chunk early, as above.
    bool handleChunk(int tag, const uint8_t* payload, uint32_t length, SoundSwitches switches = {},
                     const platform::StopTest& stop = {});
    void reset();

    // The decoding state, for tests and diagnostics.
    int32_t soundMode() const;
    int32_t accumulator() const;
    int32_t step() const;
    uint32_t stagingFill() const;
    uint32_t speechStagingFill() const;
    uint32_t frameFill() const;
    bool hasSpeechDecoder() const;
    // The state of the MPEG task; Ended also when there is none.
    MpegTask::State mpegState() const;
    bool mpegRingEmpty() const;

private:
    bool samples(int tag, const uint8_t* payload, uint32_t length);
    bool speech(const uint8_t* payload, uint32_t length);
    bool mpeg(const uint8_t* payload, uint32_t length);
    // Puts `count` copies of a sample after the staging buffer's sample-path bytes, writing whole
    // blocks out whenever the buffer is full.
    bool stage(int32_t sample, int64_t count);
    // Writes the whole blocks at the start of the staging buffer and moves the rest to the start.
    bool writeBlocks(uint32_t& fill);
    // Queues one block unless the chunk was given up; gives it up when the stop test says so.
    bool write(const uint8_t* bytes, uint32_t n);
    // The chunk is given up: the staged samples are dropped.
    void abandon();
    void stopMpeg();

    mutable std::mutex mutex_;
    std::atomic<platform::WaveOutput*> output_{nullptr};
    MidiSink midi_;
    MessageBoxCallback messageBox_;

    int32_t soundMode_ = 0;
    int32_t accumulator_ = 0;
    int32_t step_ = 1;
    std::vector<uint8_t> staging_;
    uint32_t stagingFill_ = 0;
    uint8_t frame_[speech::SPEECH_FRAME_BYTES] = {};
    uint32_t frameFill_ = 0;
    uint32_t speechStagingFill_ = 0;
    speech::SpeechDecoder* speechDecoder_ = nullptr;
    std::unique_ptr<MpegTask> mpegTask_;
    std::atomic<int32_t> mpegStop_{0};
    // For the chunk being handled: the caller's stop test, and whether it has said true.
    const platform::StopTest* stop_ = nullptr;
    bool abandoned_ = false;
};

// The process's decoder, shared by every plug-in instance.
SoundDecoder& processSoundDecoder();

}  // namespace vyx::plugin
