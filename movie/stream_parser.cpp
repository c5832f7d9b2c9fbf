#include "movie/stream_parser.h"

#include <algorithm>
#include <cstring>

#include "movie/allocation.h"
#include "movie/bytes.h"

namespace vyx {

namespace {

// A state's result when the next state is to run in the same call.
constexpr std::nullopt_t NEXT_STATE = std::nullopt;

bool isFrameTag(uint8_t tag) {
    return tag == LEGACY_FRAME_CHUNK || tag == BASE_CHUNK || tag == HELD_DETAIL_CHUNK ||
           tag == IFRAME_CHUNK || tag == DETAIL_CHUNK;
}

}  // namespace

bool StreamParser::create(int32_t size) {
    release();
    header_ = MovieHeaderReader{};
    frameLimit_ = 0;
    std::memset(palette_, 0, sizeof palette_);
    chunkHeader_ = 0;
    frameCounter_ = 0;
    state_ = ParseState::HeaderWord;
    restartOffset_ = 0;
    payloadTaken_ = 0;
    skipRemaining_ = 0;
    skippedChunks_ = 0;
    return stream_.create(size);
}

void StreamParser::release() {
    stream_.release();
    payloadBuffer_.reset();
    payloadCapacity_ = 0;
    decoder_.release();
}

bool StreamParser::requestRestart() {
    if (state_ == ParseState::NotAMovie || state_ < ParseState::ChunkHeader ||
        !stream_.rewindTo(restartOffset_))
        return false;
    state_ = ParseState::Restart;
    return true;
}

void StreamParser::beginDisplaySlots() {
    const int64_t doubled = 2 * int64_t(frameLimit_) - 1;
    frameLimit_ = int32_t(std::clamp<int64_t>(doubled, INT32_MIN, INT32_MAX));
}

bool StreamParser::waitsForMemory() const {
    return state_ == ParseState::CurrentAllocate || state_ == ParseState::LegacyAllocate ||
           state_ == ParseState::LegacyAllocateDisplay ||
           (state_ == ParseState::ChunkPayload && !payloadBuffer_);
}

int StreamParser::parseNext() {
    for (;;)
        if (const Step event = runState()) return *event;
}

int StreamParser::nextPicture() {
    const int event = parseNext();
    if (isPictureEvent(event)) decoder_.convertForDisplay(palette_);
    return event;
}

StreamParser::Step StreamParser::runState() {
    switch (state_) {
        case ParseState::Restart:
            return restart();
        case ParseState::HeaderWord:
            return readHeaderWord();
        case ParseState::CurrentSize:
            return readHeaderField(ParseState::CurrentFrameCount);
        case ParseState::CurrentFrameCount:
            return readHeaderField(ParseState::CurrentPalette);
        case ParseState::CurrentPalette:
            return readHeaderField(ParseState::CurrentAllocate);
        case ParseState::CurrentAllocate:
        case ParseState::LegacyAllocate:
            return allocateHeaderBuffers();
        case ParseState::LegacySize:
            return readHeaderField(ParseState::LegacyAllocate);
        case ParseState::LegacyPalette:
            return readLegacyPalette();
        case ParseState::LegacyAllocateDisplay:
            return allocateLegacyDisplay();
        case ParseState::LegacyFrameCount:
            return readLegacyFrameCount();
        case ParseState::ChunkHeader:
            return readChunkHeader();
        case ParseState::ChunkPayload:
            return readChunkPayload();
        case ParseState::SkipPayload:
            return skipPayload();
        case ParseState::IFrame1:
            return showIFrame(0);
        case ParseState::IFrame2:
            return showIFrame(1);
        case ParseState::IFrame3:
            return showIFrame(2);
        case ParseState::KFrame:
            return completeKFrame();
        case ParseState::NotAMovie:
            return EVENT_NOT_A_MOVIE;
        case ParseState::Ended:
            break;
    }
    return EVENT_ENDED;
}

// The stream went back to the first chunk in requestRestart.
StreamParser::Step StreamParser::restart() {
    frameCounter_ = 0;
    decoder_.restart();
    state_ = ParseState::ChunkHeader;
    return NEXT_STATE;
}

bool StreamParser::takeHeaderField(uint8_t* field) {
    if (!stream_.read(field, int32_t(header_.nextSize()))) return false;
    const HeaderField taken = header_.next();
    header_.take(field);
    if (taken == HeaderField::FrameCount) frameLimit_ = header_.header().frameCount;
    if (taken == HeaderField::Palette)
        std::memcpy(palette_, header_.header().palette, PALETTE_SIZE);
    return true;
}

StreamParser::Step StreamParser::readHeaderWord() {
    uint8_t word[2];
    if (!takeHeaderField(word)) return EVENT_NONE;
    if (layout() == HeaderLayout::Current)
        state_ = ParseState::CurrentSize;
    else  // a legacy word of 0 has no size fields
        state_ = header_.next() == HeaderField::Size ? ParseState::LegacySize
                                                     : ParseState::LegacyAllocate;
    return NEXT_STATE;
}

StreamParser::Step StreamParser::readHeaderField(ParseState after) {
    uint8_t field[PALETTE_SIZE];
    if (!takeHeaderField(field)) return EVENT_NONE;
    state_ = after;
    return NEXT_STATE;
}

// The payload buffer, then the decoder's pictures (in the legacy layout the display frame comes
// after the palette); a failed allocation is tried again at the next call.
StreamParser::Step StreamParser::allocateHeaderBuffers() {
    const HeaderLayout layout = this->layout();
    if (!movieSizeSupported(layout, width(), height())) {
        state_ = ParseState::NotAMovie;
        return NEXT_STATE;
    }
    const size_t pixels = size_t(width()) * size_t(height());
    const bool legacy = layout == HeaderLayout::Legacy;
    if (payloadCapacity_ == 0 && !allocatePayload(legacy ? pixels * 20 / 64 + 832 : pixels * 3))
        return EVENT_NONE;
    if (!decoder_.allocate(layout, width(), height(), !legacy)) return EVENT_NONE;
    if (legacy) {
        state_ = ParseState::LegacyPalette;
    } else {
        restartOffset_ = stream_.readOffset();
        state_ = ParseState::ChunkHeader;
    }
    return NEXT_STATE;
}

// The legacy palette goes through the payload buffer and is reported as a palette chunk of
// length 0.
StreamParser::Step StreamParser::readLegacyPalette() {
    if (!takeHeaderField(payloadBuffer_.get())) return EVENT_NONE;
    chunkHeader_ = uint32_t(PALETTE_CHUNK) << 24;
    state_ = ParseState::LegacyAllocateDisplay;
    return sideChunkEvent(PALETTE_CHUNK);
}

StreamParser::Step StreamParser::allocateLegacyDisplay() {
    if (!decoder_.allocate(HeaderLayout::Legacy, width(), height(), true)) return EVENT_NONE;
    state_ = ParseState::LegacyFrameCount;
    return NEXT_STATE;
}

StreamParser::Step StreamParser::readLegacyFrameCount() {
    uint8_t field[4];
    if (!takeHeaderField(field)) return EVENT_NONE;
    restartOffset_ = stream_.readOffset();
    state_ = ParseState::ChunkHeader;
    return NEXT_STATE;
}

StreamParser::Step StreamParser::readChunkHeader() {
    uint8_t field[CHUNK_HEADER_SIZE];
    if (!stream_.read(field, CHUNK_HEADER_SIZE)) return EVENT_NONE;
    chunkHeader_ = readLe32(field);
    payloadTaken_ = 0;
    state_ = ParseState::ChunkPayload;
    return NEXT_STATE;
}

// Frame chunks are decoded only into pictures this layout has, and only when the payload fits
// the payload buffer. Side chunks are always taken.
bool StreamParser::mustSkipChunk() const {
    const uint8_t tag = chunkTag();
    return isFrameTag(tag) && ((layout() == HeaderLayout::Legacy) != (tag == LEGACY_FRAME_CHUNK) ||
                               chunkLength() > uint32_t(payloadCapacity_));
}

bool StreamParser::allocatePayload(size_t bytes) {
    payloadBuffer_.reset(allocateZeroedBytes(bytes));
    payloadCapacity_ = payloadBuffer_ ? int32_t(bytes) : 0;
    return payloadBuffer_ != nullptr;
}

// The payload is taken in pieces, as much as is buffered at each call, straight into the payload
// buffer; the chunk is handled when the last piece is in.
StreamParser::Step StreamParser::readChunkPayload() {
    const uint8_t tag = chunkTag();
    const uint32_t length = chunkLength();
    if (payloadTaken_ == 0) {
        if (mustSkipChunk()) {
            skipRemaining_ = length;
            state_ = ParseState::SkipPayload;
            return NEXT_STATE;
        }
        // Side chunks have no size limit of their own: the buffer grows to length + 64 bytes
        // before the first piece is taken.
        if (!isFrameTag(tag) && uint32_t(payloadCapacity_) <= length &&
            !allocatePayload(size_t(length) + 64))
            return EVENT_NONE;
    }
    uint8_t* payload = payloadBuffer_.get();
    payloadTaken_ +=
        uint32_t(stream_.readSome(payload + payloadTaken_, int32_t(length - payloadTaken_)));
    if (payloadTaken_ < length) return EVENT_NONE;
    state_ = ParseState::ChunkHeader;
    return isFrameTag(tag) ? decodeFrameChunk(payload, length) : takeSideChunk(payload, length);
}

StreamParser::Step StreamParser::decodeFrameChunk(const uint8_t* payload, uint32_t length) {
    switch (chunkTag()) {
        case HELD_DETAIL_CHUNK:
            decoder_.decodeDetail(payload, length, palette_);
            return EVENT_PARTIAL;
        case BASE_CHUNK:
            decoder_.decodeBase(payload, length, palette_);
            return EVENT_PARTIAL;
        case LEGACY_FRAME_CHUNK:
            decoder_.decodeLegacy(payload, length);
            ++frameCounter_;
            // Legacy frames end the movie when the count reaches the limit.
            if (frameLimit_ <= frameCounter_) {
                state_ = ParseState::Ended;
                return EVENT_LAST_LEGACY_FRAME;
            }
            return EVENT_LEGACY_FRAME;
        case IFRAME_CHUNK:
            decoder_.decodeIFrames(payload, length, palette_);
            state_ = ParseState::IFrame1;
            return NEXT_STATE;
        case DETAIL_CHUNK:
        default:
            decoder_.decodeDetail(payload, length, palette_);
            state_ = ParseState::KFrame;
            return NEXT_STATE;
    }
}

StreamParser::Step StreamParser::takeSideChunk(const uint8_t* payload, uint32_t length) {
    // A short palette chunk replaces only the entries it holds.
    if (chunkTag() == PALETTE_CHUNK)
        std::memcpy(palette_, payload, std::min<size_t>(length, PALETTE_SIZE));
    return sideChunkEvent(chunkTag());
}

StreamParser::Step StreamParser::skipPayload() {
    skipRemaining_ -= uint32_t(stream_.discard(int32_t(skipRemaining_)));
    if (skipRemaining_ > 0) return EVENT_NONE;
    ++skippedChunks_;
    state_ = ParseState::ChunkHeader;
    return EVENT_SKIPPED;
}

// I frame i (0 to 2) of the last I-frame chunk; after the third, the K frame held back for them.
// I frames are counted but never end the movie.
StreamParser::Step StreamParser::showIFrame(int i) {
    decoder_.makeIFrameReady(i);
    ++frameCounter_;
    state_ = i == 0 ? ParseState::IFrame2 : i == 1 ? ParseState::IFrame3 : ParseState::KFrame;
    return EVENT_FRAME;
}

// K frames end the movie when the count passes the limit.
StreamParser::Step StreamParser::completeKFrame() {
    decoder_.completeKFrame();
    ++frameCounter_;
    state_ = ParseState::ChunkHeader;
    if (frameLimit_ < frameCounter_) {
        state_ = ParseState::Ended;
        return EVENT_LAST_FRAME;
    }
    return EVENT_FRAME;
}

}  // namespace vyx
