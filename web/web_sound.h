// The web player's sound: the side chunks a player hands on go to the plug-in's sound decoder,
// whose wave output here is a queue of samples that the page takes and plays through Web Audio.
// Each player has a decoder of its own.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/wave/wave_clock.h"
#include "platform/wave/wave_output.h"
#include "plugin/sound/sound_decoder.h"
#include "web/web_midi.h"

namespace vyx::web {

// The rate of the samples the page plays: 16-bit mono.
constexpr uint32_t SOUND_RATE = 22050;

// The wave output of a web player: every block is appended to a queue of 16-bit samples that the
// page plays. The output keeps the wave device's pace on the player's clock (the kernel's tick
// count): a block starts when it is queued or when the block before it ends, lasts its samples at
// the output's rate, and paused time does not count; a block is done once it has ended, so that a
// write finding its slot's block still playing waits, as on a real device.
//
// MPEG audio is decoded by the page (with the MPEG module it loads for such a movie): the web
// build's MPEG task hands the stream's bytes to the wave output it was given, which is always a
// SampleQueue here, and they wait in segments for the page to take them.
class SampleQueue final : public platform::WaveOutput {
public:
    ~SampleQueue() override { close(); }
    std::vector<int16_t> samples;

    struct MpegSegment {
        bool streamStart = false;  // the first bytes of a stream: the page starts a new decoder
        std::vector<uint8_t> bytes;
    };
    std::deque<MpegSegment> mpeg;
    // Appends MPEG audio bytes: to a new segment for a new stream or once the page has taken the
    // last one, else to the last segment.
    void appendMpeg(const uint8_t* bytes, uint32_t length, bool streamStart);

protected:
    bool openDevice(uint32_t rate, int channels, int bits) override;
    void queueBlock(platform::WaveBlock& block, bool) override;
    bool blockDone(platform::WaveBlock& block) override;
    void resetDevice() override {}
    void closeDevice() override {}
    void pauseDevice() override;
    void resumeDevice() override;

private:
    platform::WaveClock clock_{SOUND_RATE, 2};
};

class WebSound {
public:
    WebSound();
    // Handles one side chunk (tag 0 resets). Returns true when a write had to wait for a slot of
    // the wave output: the kernel's time has then moved on by the wait, and the player is to
    // re-anchor its clock.
    bool handleChunk(int tag, const uint8_t* payload, uint32_t length, bool noSound, bool noMidi);
    // The wave output's pause and resume, at the kernel's time.
    void pause() { queue_.pause(); }
    void resume() { queue_.resume(); }

    // The samples decoded and not yet taken: 16-bit mono at SOUND_RATE.
    int16_t* samples() { return queue_.samples.data(); }
    uint32_t count() const { return uint32_t(queue_.samples.size()); }
    void clear() { queue_.samples.clear(); }
    // The MPEG audio bytes not yet taken, in segments (SampleQueue::mpeg).
    std::deque<SampleQueue::MpegSegment>& mpeg() { return queue_.mpeg; }
    // The decoder's sound mode: 0 none yet, 1 to 3 samples or speech, -1 MPEG audio.
    int32_t mode() const { return decoder_.soundMode(); }
    // The music of the MIDI chunks (the decoder passes them on unless "nomidi").
    WebMidi& midi() { return midi_; }

private:
    SampleQueue queue_;  // declared first: the decoder writes to it until it goes
    WebMidi midi_;
    plugin::SoundDecoder decoder_;
};

}  // namespace vyx::web
