/*
 * Runs chunk payloads through the block decoders on buffers it owns and tracks which picture is
 * ready. For a K frame, decodeBase fills the frame not selected by a_, decodeDetail redraws it in
 * place, decodeIFrames reads both frames, and completeKFrame flips a_; flipping earlier would hand
 * the I-frame step its two frames the wrong way round. Display conversion is deferred:
 * displaySource_ points at the picture still owed, so methods that overwrite a picture settle it
 * first.
 */
#include "movie/frame_decoder.h"

#include <cstring>

#include "movie/allocation.h"
#include "movie/detail_blocks.h"
#include "movie/iframe_blocks.h"
#include "movie/index_coding.h"
#include "movie/resample.h"

namespace vyx {

namespace {

// Zero-filled allocation that reports failure instead of throwing; keeps an existing buffer.
bool ensure(ByteBuffer& buffer, size_t bytes, uint8_t* (*allocate)(size_t) = allocateZeroedBytes) {
    if (!buffer) buffer.reset(allocate(bytes));
    return buffer != nullptr;
}

}  // namespace

bool FrameDecoder::allocate(HeaderLayout layout, int width, int height, bool allocateDisplay) {
    if (displaySource_) writeDisplay();  // before the size or layout it is read with changes
    layout_ = layout;
    width_ = width;
    height_ = height;
    const size_t pixels = size_t(width) * size_t(height);
    if (layout == HeaderLayout::Legacy) {
        return ensure(index_, pixels) && (!allocateDisplay || ensure(display_, 3 * pixels));
    }
    if (!pictures_ && ensure(pictures_, 15 * pixels, allocatePictureBytes)) {
        frames_[0] = pictures_.get();
        frames_[1] = frames_[0] + 3 * pixels;
        iframes_ = frames_[1] + 3 * pixels;
    }
    // One index byte covers a 4 x 4 pixel cell, matching the quarter-size view indexFrame()
    // returns. A failure stops the chain, so later buffers wait for the next call.
    return pictures_ && (!allocateDisplay || ensure(display_, 3 * pixels)) &&
           ensure(index_, pixels / 16);
}

void FrameDecoder::release() {
    // Drops an owed conversion before its source buffer is freed; otherwise displayFrame() would
    // read freed memory.
    displaySource_ = nullptr;
    index_.reset();
    pictures_.reset();
    frames_[0] = frames_[1] = iframes_ = nullptr;
    display_.reset();
    a_ = 0;
    ready_ = ReadyPicture::None;
}

IndexFrame FrameDecoder::indexFrame() const {
    if (layout_ == HeaderLayout::Legacy) return IndexFrame{index_.get(), width_, height_};
    return IndexFrame{index_.get(), width_ / 4, height_ / 4};
}

void FrameDecoder::decodeBase(const uint8_t* payload, size_t length,
                              const uint8_t palette[PALETTE_SIZE]) {
    uint8_t* b = frames_[1 - a_];
    settleDisplay(index_.get());
    settleDisplay(b);
    const IndexFrame base = indexFrame();
    decodeIndexFrame(payload, length, base, &malformed_);
    enlargeIndexFrame(base, palette, {b, width_, height_});
}

void FrameDecoder::decodeDetail(const uint8_t* payload, size_t length,
                                const uint8_t palette[PALETTE_SIZE]) {
    uint8_t* b = frames_[1 - a_];
    settleDisplay(b);
    const RgbPicture frameB{b, width_, height_};
    // Frame B is both destination and base, so each block reads its enlarged base just before
    // overwriting it. decodeBase must therefore have filled B first.
    decodeDetailChunk({payload, length}, frameB, {frames_[a_], width_, height_}, frameB, palette,
                      &malformed_);
}

void FrameDecoder::decodeIFrames(const uint8_t* payload, size_t length,
                                 const uint8_t palette[PALETTE_SIZE]) {
    uint8_t* out = iframes_;
    for (int i = 0; i < 3; ++i) settleDisplay(iFrame(i));
    const IFramePictures pictures = {RgbPicture{out, width_, height_},
                                     RgbPicture{out + pictureBytes(), width_, height_},
                                     RgbPicture{out + 2 * pictureBytes(), width_, height_}};
    decodeIFrameChunk({payload, length}, {frames_[a_], width_, height_},
                      {frames_[1 - a_], width_, height_}, palette, pictures, &malformed_);
}

void FrameDecoder::decodeLegacy(const uint8_t* payload, size_t length) {
    settleDisplay(index_.get());
    decodeIndexFrame(payload, length, indexFrame(), &malformed_);
    ready_ = ReadyPicture::IndexFrame;
}

void FrameDecoder::completeKFrame() {
    // No pixels move: with a_ at 0 the finished frame is frames_[1], and after the flip readyRgb()
    // finds it as frames_[a_]. An owed conversion survives because displaySource_ holds a buffer
    // address, not a role.
    ready_ = ReadyPicture::FrameB;
    a_ = 1 - a_;
}

const uint8_t* FrameDecoder::readyRgb() const {
    switch (ready_) {
        // Completing a K frame has already exchanged the roles: the ready frame is now frame A.
        case ReadyPicture::FrameB:
            return frames_[a_];
        case ReadyPicture::IFrame1:
            return iFrame(0);
        case ReadyPicture::IFrame2:
            return iFrame(1);
        case ReadyPicture::IFrame3:
            return iFrame(2);
        default:
            return nullptr;
    }
}

void FrameDecoder::convertForDisplay(const uint8_t palette[PALETTE_SIZE]) {
    // Every conversion rewrites the whole display frame: one still owed is simply replaced.
    displaySource_ = nullptr;
    if (!display_ || ready_ == ReadyPicture::None) return;
    if (ready_ == ReadyPicture::IndexFrame) {
        // The palette turned around once; every pixel is looked up in it when the frame is written.
        copySwappingRedBlue(palette, displayPalette_, PALETTE_SIZE / 3);
        // The palette was copied above, so the caller may change its own before the conversion
        // runs.
        displaySource_ = index_.get();
    } else {
        displaySource_ = readyRgb();
    }
}

void FrameDecoder::writeDisplay() const {
    const uint8_t* source = displaySource_;
    displaySource_ = nullptr;
    uint8_t* out = display_.get();
    // The address tells the two kinds of source apart. displayPalette_ is already blue-green-red,
    // so the lookup alone gives display order.
    if (source == index_.get())
        indexFrameToRgb(indexFrame(), displayPalette_, out);
    else
        copySwappingRedBlue(source, out, pictureBytes() / 3);
}

void FrameDecoder::readyPictureRgb(const uint8_t palette[PALETTE_SIZE], uint8_t* out) const {
    if (ready_ == ReadyPicture::IndexFrame) {
        indexFrameToRgb(indexFrame(), palette, out);
    } else if (const uint8_t* rgb = readyRgb()) {
        // With nothing ready, out is left untouched.
        std::memcpy(out, rgb, pictureBytes());
    }
}

void FrameDecoder::restart() {
    settleDisplay(index_.get());
    settleDisplay(frames_[a_]);
    const IndexFrame index = indexFrame();
    if (index_) std::memset(index_.get(), 0, size_t(index.width) * size_t(index.height));
    if (frames_[a_]) std::memset(frames_[a_], 0, pictureBytes());
    ready_ = ReadyPicture::None;
}

}  // namespace vyx
