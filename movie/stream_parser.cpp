#include "movie/stream_parser.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "movie/bytes.h"

namespace vyx {

namespace {

// Replaces the payload buffer by a zero-filled one of `bytes` bytes (its content is not kept).
bool allocatePayload(StreamParser& p, size_t bytes) {
    p.payloadBuffer.reset(new (std::nothrow) uint8_t[bytes]());
    p.payloadCapacity = p.payloadBuffer ? int32_t(bytes) : 0;
    return p.payloadBuffer != nullptr;
}

bool isFrameTag(uint8_t tag) {
    return tag == LEGACY_FRAME_CHUNK || tag == BASE_CHUNK || tag == HELD_DETAIL_CHUNK ||
           tag == IFRAME_CHUNK || tag == DETAIL_CHUNK;
}

}  // namespace

bool createStream(StreamParser& parser, int32_t size) {
    releaseStream(parser);
    parser.payloadCapacity = 0;
    parser.headerWord = 0;
    parser.width = parser.height = 0;
    parser.frameLimit = 0;
    std::memset(parser.palette, 0, sizeof parser.palette);
    parser.chunkHeader = 0;
    parser.frameCounter = 0;
    parser.parseState = PARSE_HEADER;
    parser.restartPos = 0;
    parser.skipRemaining = 0;
    parser.skippedChunks = 0;
    return parser.stream.create(size);
}

void releaseStream(StreamParser& parser) {
    parser.stream.release();
    parser.payloadBuffer.reset();
    parser.payloadCapacity = 0;
    parser.decoder.release();
}

bool requestRestart(StreamParser& parser) {
    if (!parser.canRestart() || parser.parseState == PARSE_NOT_A_MOVIE ||
        parser.parseState < PARSE_CHUNK_HEADER)
        return false;
    parser.parseState = PARSE_RESTART;
    return true;
}

int parseNext(StreamParser& p) {
    StreamBuffer& s = p.stream;
    uint8_t field[8];
    for (;;) {
        switch (p.parseState) {
            case PARSE_RESTART:
                s.rewindTo(p.restartPos);
                p.frameCounter = 0;
                p.decoder.restart();
                p.parseState = PARSE_CHUNK_HEADER;
                break;

            case HEADER_WORD:
                if (!s.read(field, 2)) return EVENT_NONE;
                p.headerWord = uint32_t(field[0] | field[1] << 8);
                if (p.headerWord & 0x8000) {
                    p.parseState = CURRENT_SIZE;
                } else if (p.headerWord == 0) {
                    p.width = LEGACY_DEFAULT_WIDTH;
                    p.height = LEGACY_DEFAULT_HEIGHT;
                    p.parseState = LEGACY_ALLOCATE;
                } else {
                    p.parseState = LEGACY_SIZE;
                }
                break;

            case CURRENT_SIZE:
            case LEGACY_SIZE:
                if (!s.read(field, 8)) return EVENT_NONE;
                p.width = readLe32Signed(field);
                p.height = readLe32Signed(field + 4);
                p.parseState = p.parseState == CURRENT_SIZE ? CURRENT_FRAME_COUNT : LEGACY_ALLOCATE;
                break;

            case CURRENT_FRAME_COUNT:
                if (!s.read(field, 4)) return EVENT_NONE;
                p.frameLimit = readLe32Signed(field);
                p.parseState = CURRENT_PALETTE;
                break;

            case CURRENT_PALETTE:
                if (!s.read(p.palette, PALETTE_SIZE)) return EVENT_NONE;
                p.parseState = CURRENT_ALLOCATE;
                break;

            case CURRENT_ALLOCATE:
            case LEGACY_ALLOCATE: {
                // The payload buffer, then the decoder's pictures (the legacy display frame
                // comes after the palette); a failed allocation is tried again on the next call.
                const HeaderLayout layout = p.layout();
                if (!movieSizeSupported(layout, p.width, p.height)) {
                    p.parseState = PARSE_NOT_A_MOVIE;
                    break;
                }
                const size_t pixels = size_t(p.width) * size_t(p.height);
                const bool legacy = layout == HeaderLayout::Legacy;
                if (p.payloadCapacity == 0 &&
                    !allocatePayload(p, legacy ? pixels * 20 / 64 + 832 : pixels * 3))
                    return EVENT_NONE;
                if (!p.decoder.allocate(layout, p.width, p.height, !legacy)) return EVENT_NONE;
                if (legacy) {
                    p.parseState = LEGACY_PALETTE;
                } else {
                    p.restartPos = s.readPos();
                    p.parseState = PARSE_CHUNK_HEADER;
                }
                break;
            }

            case LEGACY_PALETTE:
                if (!s.read(p.payloadBuffer.get(), PALETTE_SIZE)) return EVENT_NONE;
                std::memcpy(p.palette, p.payloadBuffer.get(), PALETTE_SIZE);
                p.chunkHeader = uint32_t(PALETTE_CHUNK) << 24;  // reported as tag 1, length 0
                p.parseState = LEGACY_ALLOCATE_DISPLAY;
                return -int(PALETTE_CHUNK);

            case LEGACY_ALLOCATE_DISPLAY:
                if (!p.decoder.allocate(HeaderLayout::Legacy, p.width, p.height, true))
                    return EVENT_NONE;
                p.parseState = LEGACY_FRAME_COUNT;
                break;

            case LEGACY_FRAME_COUNT:
                if (!s.read(field, 4)) return EVENT_NONE;
                p.frameLimit = readLe32Signed(field);
                p.restartPos = s.readPos();
                p.parseState = PARSE_CHUNK_HEADER;
                break;

            case PARSE_CHUNK_HEADER:
                if (!s.read(field, 4)) return EVENT_NONE;
                p.chunkHeader = uint32_t(readLe32Signed(field));
                p.parseState = PARSE_CHUNK_PAYLOAD;
                break;

            case PARSE_CHUNK_PAYLOAD: {
                const uint8_t tag = p.chunkTag();
                const uint32_t length = p.chunkLength();
                const bool legacy = p.layout() == HeaderLayout::Legacy;
                bool skip;
                if (isFrameTag(tag)) {
                    // Frame chunks are decoded only into pictures this layout has, and only
                    // when the payload fits the payload buffer.
                    skip = legacy != (tag == LEGACY_FRAME_CHUNK) ||
                           length > uint32_t(p.payloadCapacity);
                } else {
                    // A payload the stream buffer can never hold whole would stall the parser.
                    skip = length > uint32_t(s.size() - 1);
                    if (!skip && uint32_t(p.payloadCapacity) <= length &&
                        !allocatePayload(p, size_t(length) + 64))
                        return EVENT_NONE;
                }
                if (skip) {
                    p.skipRemaining = length;
                    p.parseState = PARSE_SKIP;
                    break;
                }
                uint8_t* payload = p.payloadBuffer.get();
                if (!s.read(payload, int32_t(length))) return EVENT_NONE;
                p.parseState = PARSE_CHUNK_HEADER;
                switch (tag) {
                    case HELD_DETAIL_CHUNK:
                        p.decoder.decodeDetail(payload, length, p.palette);
                        return EVENT_PARTIAL;
                    case BASE_CHUNK:
                        p.decoder.decodeBase(payload, length, p.palette);
                        return EVENT_PARTIAL;
                    case LEGACY_FRAME_CHUNK:
                        p.decoder.decodeLegacy(payload, length);
                        ++p.frameCounter;
                        if (p.frameLimit <= p.frameCounter) {
                            p.parseState = PARSE_ENDED;
                            return EVENT_LAST_LEGACY_FRAME;
                        }
                        return EVENT_LEGACY_FRAME;
                    case IFRAME_CHUNK:
                        p.decoder.decodeIFrames(payload, length, p.palette);
                        p.parseState = PARSE_IFRAME;
                        break;
                    case DETAIL_CHUNK:
                        p.decoder.decodeDetail(payload, length, p.palette);
                        p.parseState = PARSE_KFRAME;
                        break;
                    default:
                        // A short palette chunk replaces only the entries it holds.
                        if (tag == PALETTE_CHUNK)
                            std::memcpy(p.palette, payload, std::min<size_t>(length, PALETTE_SIZE));
                        return -int(tag);
                }
                break;
            }

            case PARSE_SKIP:
                p.skipRemaining -= uint32_t(s.discard(int32_t(p.skipRemaining)));
                if (p.skipRemaining > 0) return EVENT_NONE;
                ++p.skippedChunks;
                p.parseState = PARSE_CHUNK_HEADER;
                return EVENT_SKIPPED;

            case PARSE_IFRAME:
            case PARSE_IFRAME + 1:
            case PARSE_IFRAME + 2: {
                const int i = p.parseState - PARSE_IFRAME;
                p.decoder.makeIFrameReady(i);
                ++p.frameCounter;
                p.parseState = i < 2 ? p.parseState + 1 : PARSE_KFRAME;
                return EVENT_FRAME;
            }

            case PARSE_KFRAME:
                p.decoder.completeKFrame();
                ++p.frameCounter;
                p.parseState = PARSE_CHUNK_HEADER;
                if (p.frameLimit < p.frameCounter) {
                    p.parseState = PARSE_ENDED;
                    return EVENT_LAST_FRAME;
                }
                return EVENT_FRAME;

            case PARSE_NOT_A_MOVIE:
                return EVENT_NOT_A_MOVIE;

            case PARSE_ENDED:
            default:
                return EVENT_ENDED;
        }
    }
}

void beginDisplaySlots(StreamParser& parser) {
    const int64_t doubled = 2 * int64_t(parser.frameLimit) - 1;
    parser.frameLimit = int32_t(std::clamp<int64_t>(doubled, INT32_MIN, INT32_MAX));
}

int nextPicture(StreamParser& parser) {
    const int event = parseNext(parser);
    if (event >= EVENT_LEGACY_FRAME && event <= EVENT_LAST_FRAME)
        parser.decoder.convertForDisplay(parser.palette);
    return event;
}

}  // namespace vyx
