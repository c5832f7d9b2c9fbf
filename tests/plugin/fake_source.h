// A scripted picture source for the player's tests: a list of events, each available from a
// given tick, with uniform or striped frames.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/picture_source.h"

namespace vyx::plugin::test {

class FakeSource final : public PictureSource {
public:
    struct Item {
        int event;         // source_event, or -tag for a side chunk
        uint8_t fill = 0;  // frames: the value of every byte (see striped); side chunks: length
        uint32_t at = 0;   // returned only from this tick on (see now)
    };

    std::vector<Item> items;
    bool endless = false;  // after the items, a new frame on every call, fills counting up
    bool striped = false;  // frames: byte x of every row is fill + x % 5 (rows all alike)
    bool allowRestart = true;
    int w = 8, h = 8;
    uint32_t now = 0;   // the harness's tick count, for Item::at
    int64_t bytes = 1;  // bytesReceived()

    int displaySlotCalls = 0;
    int restarts = 0;
    int32_t counter = 0;

    int next() override {
        if (restartPending_) {
            restartPending_ = false;
            pos_ = 0;
            counter = 0;
        }
        Item item{EVENT_NONE};
        if (pos_ < items.size()) {
            if (items[pos_].at > now) return EVENT_NONE;
            item = items[pos_++];
        } else if (endless) {
            item = {EVENT_FRAME, uint8_t(endlessFill_++)};
        } else {
            return EVENT_NONE;
        }
        if (item.event >= EVENT_LEGACY_FRAME && item.event <= EVENT_LAST_FRAME) {
            frame_.resize(size_t(w) * h * 3);
            for (size_t i = 0; i < frame_.size(); ++i)
                frame_[i] = uint8_t(item.fill + (striped ? i % (size_t(w) * 3) % 5 : 0));
            ++counter;
        } else if (item.event < 0) {
            payload_.assign(item.fill, uint8_t(-item.event));
        }
        return item.event;
    }
    const uint8_t* frame() const override { return frame_.data(); }
    int width() const override { return w; }
    int height() const override { return h; }
    const uint8_t* payload() const override { return payload_.data(); }
    uint32_t payloadLength() const override { return uint32_t(payload_.size()); }
    int32_t frameCounter() const override { return counter; }
    void countInBetweenSlot() override { ++counter; }
    void beginDisplaySlots() override { ++displaySlotCalls; }
    bool requestRestart() override {
        if (!allowRestart) return false;
        restartPending_ = true;
        ++restarts;
        return true;
    }
    int64_t bytesReceived() const override { return bytes; }

private:
    size_t pos_ = 0;
    int endlessFill_ = 1;
    bool restartPending_ = false;
    std::vector<uint8_t> frame_, payload_;
};

}  // namespace vyx::plugin::test
