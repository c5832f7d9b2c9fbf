// The frame decoder: owns the decoder's pictures, runs the payload decoders in the order the
// movie format requires, and converts the picture it makes ready into the display frame.
//
// Pictures: the index frame (the base picture, or the legacy frame of a legacy movie), the frame
// pair A (the K frame shown last) and B (the K frame being built), which exchange roles without
// copying when a K frame completes, the I-frame triple, and the display frame (top-down rows,
// blue-green-red pixels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "movie/allocation.h"
#include "movie/container.h"
#include "movie/picture.h"

namespace vyx {

enum class ReadyPicture { None, FrameB, IFrame1, IFrame2, IFrame3, IndexFrame };

class FrameDecoder {
public:
    // Allocates the pictures for a movie of this layout and size (which movieSizeSupported
    // accepts), keeping those already allocated: the current layout needs all pictures, the
    // legacy layout only the index frame and (with allocateDisplay) the display frame. All start
    // zero-filled. Returns false when an allocation failed; calling again retries the missing ones.
    [[nodiscard]] bool allocate(HeaderLayout layout, int width, int height,
                                bool allocateDisplay = true);
    void release();

    // Base chunk: updates the base picture and fills frame B with it, in RGB and enlarged.
    void decodeBase(const uint8_t* payload, size_t length, const uint8_t palette[PALETTE_SIZE]);
    // Detail or held detail chunk: rewrites frame B block by block over frame A.
    void decodeDetail(const uint8_t* payload, size_t length, const uint8_t palette[PALETTE_SIZE]);
    // I-frame chunk: builds I1, I2 and I3 from frame A and the finished frame B.
    void decodeIFrames(const uint8_t* payload, size_t length, const uint8_t palette[PALETTE_SIZE]);
    // Legacy frame chunk: updates the legacy index frame in place and makes it ready.
    void decodeLegacy(const uint8_t* payload, size_t length);

    // Makes I frame i (0 to 2) ready.
    void makeIFrameReady(int i) { ready_ = ReadyPicture(int(ReadyPicture::IFrame1) + i); }
    // Makes frame B ready, then exchanges the roles of frames A and B.
    void completeKFrame();

    // Makes the ready picture the display frame's content: legacy index frames through the
    // palette in blue-green-red order, RGB pictures with their first and third bytes exchanged.
    // The conversion itself waits until displayFrame() is read, or until the decoder is about to
    // overwrite the picture it comes from: a caller that never reads the display frame never pays
    // for it, and one that does always sees exactly the picture made ready here.
    void convertForDisplay(const uint8_t palette[PALETTE_SIZE]);
    // The ready picture in red-green-blue order (legacy frames through the palette).
    void readyPictureRgb(const uint8_t palette[PALETTE_SIZE], uint8_t* out) const;

    // Back to the start of a movie: the index frame and frame A return to zero.
    void restart();

    // Whether any payload decoded so far broke a rule of the format (decoded safely anyway).
    bool sawMalformedData() const { return malformed_; }

    int width() const { return width_; }
    int height() const { return height_; }
    ReadyPicture ready() const { return ready_; }
    const uint8_t* displayFrame() const {
        if (displaySource_) writeDisplay();
        return display_.get();
    }
    // The ready picture in red-green-blue order where the decoder holds it so (K and I frames);
    // null for a legacy index frame and before the first picture. Valid until the next call
    // that decodes, completes a frame or restarts.
    const uint8_t* readyRgbPicture() const { return readyRgb(); }
    const uint8_t* frameA() const { return frames_[a_]; }
    const uint8_t* frameB() const { return frames_[1 - a_]; }
    const uint8_t* iFrame(int i) const { return iframes_ + size_t(i) * pictureBytes(); }
    IndexFrame indexFrame() const;

private:
    size_t pictureBytes() const { return size_t(width_) * size_t(height_) * 3; }
    const uint8_t* readyRgb() const;
    // The conversion convertForDisplay put off, done now.
    void writeDisplay() const;
    // Called before `buffer` is written: does the conversion owed from it.
    void settleDisplay(const uint8_t* buffer) {
        if (displaySource_ && displaySource_ == buffer) writeDisplay();
    }

    HeaderLayout layout_ = HeaderLayout::Current;
    int width_ = 0, height_ = 0;
    ByteBuffer index_, display_;
    // The current layout's frames A and B and I-frame triple, in one block (pictures_), in this
    // order.
    ByteBuffer pictures_;
    uint8_t* frames_[2] = {};
    uint8_t* iframes_ = nullptr;
    int a_ = 0;  // which of frames_ is frame A
    ReadyPicture ready_ = ReadyPicture::None;
    bool malformed_ = false;
    // While a conversion is owed to the display frame: the buffer it comes from (index_ for a
    // legacy index frame, with the palette in blue-green-red order in displayPalette_).
    mutable const uint8_t* displaySource_ = nullptr;
    uint8_t displayPalette_[PALETTE_SIZE] = {};
};

}  // namespace vyx
