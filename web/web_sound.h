// The web player's sound: the side chunks a player hands on, decoded into a queue of samples that
// the page takes and plays through Web Audio.
#pragma once

#include <cstdint>
#include <vector>

namespace vyx::web {

class WebSound {
public:
    // Handles one side chunk (tag 0 resets). Returns true when the player is to re-anchor its
    // clock (never: the queue does not wait).
    bool handleChunk(int tag, const uint8_t* payload, uint32_t length, bool noSound, bool noMidi);

    // The samples decoded and not yet taken: 16-bit mono at 22,050 Hz.
    int16_t* samples() { return samples_.data(); }
    uint32_t count() const { return uint32_t(samples_.size()); }
    void clear() { samples_.clear(); }
    // The kind of sound of the movie so far (0 none yet).
    int32_t mode() const { return mode_; }

private:
    std::vector<int16_t> samples_;
    int32_t mode_ = 0;
};

}  // namespace vyx::web
