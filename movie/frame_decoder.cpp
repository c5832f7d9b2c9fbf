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
bool ensure(std::unique_ptr<uint8_t[]>& buffer, size_t bytes) {
    if (!buffer) buffer.reset(allocateZeroedBytes(bytes));
    return buffer != nullptr;
}

}  // namespace

bool FrameDecoder::allocate(HeaderLayout layout, int width, int height, bool allocateDisplay) {
    layout_ = layout;
    width_ = width;
    height_ = height;
    const size_t pixels = size_t(width) * size_t(height);
    if (layout == HeaderLayout::Legacy) {
        return ensure(index_, pixels) && (!allocateDisplay || ensure(display_, 3 * pixels));
    }
    return ensure(frames_[0], 3 * pixels) && ensure(frames_[1], 3 * pixels) &&
           (!allocateDisplay || ensure(display_, 3 * pixels)) && ensure(index_, pixels / 16) &&
           ensure(iframes_, 9 * pixels);
}

void FrameDecoder::release() {
    index_.reset();
    frames_[0].reset();
    frames_[1].reset();
    iframes_.reset();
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
    const IndexFrame base = indexFrame();
    decodeIndexFrame(payload, length, base, &malformed_);
    uint8_t* b = frames_[1 - a_].get();
    indexFrameToRgb(base, palette, b);
    enlargeBasePicture({b, width_, height_});
}

void FrameDecoder::decodeDetail(const uint8_t* payload, size_t length,
                                const uint8_t palette[PALETTE_SIZE]) {
    uint8_t* b = frames_[1 - a_].get();
    const RgbPicture frameB{b, width_, height_};
    decodeDetailChunk({payload, length}, frameB, {frames_[a_].get(), width_, height_}, frameB,
                      palette, &malformed_);
}

void FrameDecoder::decodeIFrames(const uint8_t* payload, size_t length,
                                 const uint8_t palette[PALETTE_SIZE]) {
    uint8_t* out = iframes_.get();
    const IFramePictures pictures = {RgbPicture{out, width_, height_},
                                     RgbPicture{out + pictureBytes(), width_, height_},
                                     RgbPicture{out + 2 * pictureBytes(), width_, height_}};
    decodeIFrameChunk({payload, length}, {frames_[a_].get(), width_, height_},
                      {frames_[1 - a_].get(), width_, height_}, palette, pictures, &malformed_);
}

void FrameDecoder::decodeLegacy(const uint8_t* payload, size_t length) {
    decodeIndexFrame(payload, length, indexFrame(), &malformed_);
    ready_ = ReadyPicture::IndexFrame;
}

void FrameDecoder::completeKFrame() {
    ready_ = ReadyPicture::FrameB;
    a_ = 1 - a_;
}

const uint8_t* FrameDecoder::readyRgb() const {
    switch (ready_) {
        // Completing a K frame has already exchanged the roles: the ready frame is now frame A.
        case ReadyPicture::FrameB:
            return frames_[a_].get();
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
    if (!display_ || ready_ == ReadyPicture::None) return;
    uint8_t* out = display_.get();
    if (ready_ == ReadyPicture::IndexFrame) {
        // The palette turned around once, then every pixel looked up in it.
        uint8_t displayPalette[PALETTE_SIZE];
        copySwappingRedBlue(palette, displayPalette, PALETTE_SIZE / 3);
        indexFrameToRgb(indexFrame(), displayPalette, out);
    } else {
        copySwappingRedBlue(readyRgb(), out, pictureBytes() / 3);
    }
}

void FrameDecoder::readyPictureRgb(const uint8_t palette[PALETTE_SIZE], uint8_t* out) const {
    if (ready_ == ReadyPicture::IndexFrame) {
        indexFrameToRgb(indexFrame(), palette, out);
    } else if (const uint8_t* rgb = readyRgb()) {
        std::memcpy(out, rgb, pictureBytes());
    }
}

void FrameDecoder::restart() {
    const IndexFrame index = indexFrame();
    if (index_) std::memset(index_.get(), 0, size_t(index.width) * size_t(index.height));
    if (frames_[a_]) std::memset(frames_[a_].get(), 0, pictureBytes());
    ready_ = ReadyPicture::None;
}

}  // namespace vyx
