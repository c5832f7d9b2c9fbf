#include "movie/stream_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "movie/allocation.h"
#include "movie/bytes.h"
#include "movie/movie_decoder.h"
#include "samples/synthetic_movie.h"
#include "tests/movie_builder.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;
using test::appendChunk;
using test::appendSolidKFrame;

TEST(StreamBuffer, RingHoldsSizeMinusOneAndWraps) {
    StreamBuffer s;
    EXPECT_EQ(s.freeSpace(), 0);  // no buffer yet
    ASSERT_TRUE(s.create(10));
    EXPECT_EQ(s.freeSpace(), 9);
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_FALSE(s.write(data.data(), 10));  // all or nothing
    EXPECT_EQ(s.filled(), 0);
    ASSERT_TRUE(s.write(data.data(), 7));
    EXPECT_EQ(s.freeSpace(), 2);
    Bytes out(8);
    EXPECT_FALSE(s.read(out.data(), 8));  // fewer than 8 buffered: nothing taken
    ASSERT_TRUE(s.read(out.data(), 5));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(s.readPos(), 5);
    // writePos 7 >= readPos 5: free = 10 - 2 - 1.
    EXPECT_EQ(s.freeSpace(), 7);
    ASSERT_TRUE(s.write(data.data() + 7, 3));  // 8, 9, 10 wrap to index 0
    EXPECT_EQ(s.writePos(), 0);
    ASSERT_TRUE(s.write(data.data(), 4));  // writePos 4 < readPos 5: free = 5 - 4 - 1 = 0
    EXPECT_EQ(s.freeSpace(), 0);
    ASSERT_TRUE(s.read(out.data(), 8));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{6, 7, 8, 9, 10, 1, 2, 3}));
    EXPECT_EQ(s.discard(100), 1);
    EXPECT_EQ(s.filled(), 0);
    EXPECT_EQ(s.totalWritten(), 14);
}

// Bytes 0, 1, 2, ... (mod 256): a stream whose every byte tells its offset.
Bytes countingBytes(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
    return b;
}

// Writes and reads `total` bytes of countingBytes through the ring, `block` at a time.
void passThrough(StreamBuffer& s, const Bytes& stream, size_t total, int32_t block) {
    Bytes out(static_cast<size_t>(block));
    for (size_t at = size_t(s.totalWritten()); at < total; at += size_t(block)) {
        ASSERT_TRUE(s.write(stream.data() + at, block));
        ASSERT_TRUE(s.read(out.data(), block));
        ASSERT_EQ(out[0], uint8_t(at));
    }
}

TEST(StreamBuffer, ReadSomeTakesWhatIsBuffered) {
    StreamBuffer s;
    ASSERT_TRUE(s.create(10));
    const Bytes stream = countingBytes(20);
    Bytes out(20);
    EXPECT_EQ(s.readSome(out.data(), 5), 0);
    ASSERT_TRUE(s.write(stream.data(), 7));
    EXPECT_EQ(s.readSome(out.data(), 5), 5);
    EXPECT_EQ(s.readSome(out.data() + 5, 5), 2);
    ASSERT_TRUE(s.write(stream.data() + 7, 9));  // wraps
    EXPECT_EQ(s.readSome(out.data() + 7, 20), 9);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(stream.begin(), stream.begin() + 16));
    EXPECT_EQ(s.readOffset(), 16);
}

TEST(StreamBuffer, HistoryReplaysEarlierBytesThenGoesOnInTheRing) {
    StreamBuffer s;
    ASSERT_TRUE(s.create(10));
    s.keepHistory(100);
    const Bytes stream = countingBytes(100);
    passThrough(s, stream, 24, 4);                // the ring has wrapped twice
    ASSERT_TRUE(s.write(stream.data() + 24, 6));  // 24 to 29 unread in the ring
    EXPECT_TRUE(s.canRewindTo(3));
    EXPECT_FALSE(s.canRewindTo(25));  // not read yet
    ASSERT_TRUE(s.rewindTo(3));
    EXPECT_TRUE(s.replaying());
    EXPECT_EQ(s.readOffset(), 3);
    EXPECT_EQ(s.filled(), 21 + 6);
    // The ring's unread bytes stay: the writer sees as little room as before.
    EXPECT_EQ(s.freeSpace(), 3);
    ASSERT_TRUE(s.write(stream.data() + 30, 3));
    Bytes out(30);
    ASSERT_TRUE(s.read(out.data(), 15));  // history only
    EXPECT_EQ(s.discard(1), 1);
    EXPECT_EQ(s.readSome(out.data() + 15, 10), 10);  // 19 to 23 from the history, then the ring
    EXPECT_FALSE(s.replaying());
    EXPECT_FALSE(s.read(out.data() + 25, 5));  // 4 buffered
    ASSERT_TRUE(s.read(out.data() + 25, 4));
    Bytes expected(stream.begin() + 3, stream.begin() + 18);
    expected.insert(expected.end(), stream.begin() + 19, stream.begin() + 33);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 29), expected);
    EXPECT_EQ(s.readOffset(), 33);
    EXPECT_EQ(s.filled(), 0);
    // Again, from the very start.
    ASSERT_TRUE(s.rewindTo(0));
    out.assign(33, 0);
    ASSERT_TRUE(s.read(out.data(), 33));
    EXPECT_EQ(out, Bytes(stream.begin(), stream.begin() + 33));
    EXPECT_FALSE(s.historyDropped());
}

// Without a history the ring rewinds while no byte was overwritten; with one that passed its cap
// nothing more can be replayed once the ring has wrapped.
TEST(StreamBuffer, RewindWithoutHistoryOrPastItsCap) {
    struct Case {
        const char* name;
        int64_t cap;  // -1: no history
        size_t written;
        bool dropped, canRewind;
    } cases[] = {
        {"no history, no byte overwritten", -1, 9, false, true},
        {"no history, wrapped", -1, 12, false, false},
        {"history at its cap", 12, 12, false, true},
        {"history past its cap", 11, 12, true, false},
        {"history past its cap, no byte overwritten", 5, 9, true, true},
        {"history of cap 0", 0, 1, true, true},
    };
    const Bytes stream = countingBytes(20);
    for (const auto& c : cases) {
        StreamBuffer s;
        ASSERT_TRUE(s.create(10));
        if (c.cap >= 0) s.keepHistory(c.cap);
        passThrough(s, stream, c.written, 1);
        EXPECT_EQ(s.historyDropped(), c.dropped) << c.name;
        EXPECT_EQ(s.canRewindTo(0), c.canRewind) << c.name;
        EXPECT_EQ(s.rewindTo(0), c.canRewind) << c.name;
        EXPECT_EQ(s.readOffset(), c.canRewind ? 0 : int64_t(c.written)) << c.name;
        if (!c.canRewind) continue;
        Bytes out(c.written);
        ASSERT_TRUE(s.read(out.data(), int32_t(c.written))) << c.name;
        EXPECT_EQ(out, Bytes(stream.begin(), stream.begin() + c.written)) << c.name;
    }
}

TEST(StreamBuffer, HistoryDroppedDuringAReplayServesItToItsEnd) {
    StreamBuffer s;
    ASSERT_TRUE(s.create(10));
    s.keepHistory(30);
    const Bytes stream = countingBytes(40);
    passThrough(s, stream, 25, 5);
    ASSERT_TRUE(s.rewindTo(0));
    Bytes out(34);
    ASSERT_TRUE(s.read(out.data(), 5));
    ASSERT_TRUE(s.write(stream.data() + 25, 9));  // 34 in all: past the cap
    EXPECT_TRUE(s.historyDropped());
    EXPECT_FALSE(s.canRewindTo(0));
    ASSERT_TRUE(s.read(out.data() + 5, 29));
    EXPECT_EQ(out, Bytes(stream.begin(), stream.begin() + 34));
    EXPECT_FALSE(s.rewindTo(0));
    // A new stream starts without a history.
    ASSERT_TRUE(s.create(10));
    EXPECT_FALSE(s.historyDropped());
    passThrough(s, stream, 12, 4);
    EXPECT_FALSE(s.canRewindTo(0));
}

// What the parser made ready, in order: picture kind and its first pixel (red, green, blue).
struct Shown {
    ReadyPicture kind;
    std::array<uint8_t, 3> pixel;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> play(const Bytes& movie, MovieDecodeSummary* summaryOut = nullptr) {
    StreamParser parser;
    MovieDecodeSummary summary;
    std::vector<Shown> shown;
    EXPECT_TRUE(decodeMovie(
        movie.data(), movie.size(), parser,
        [&](const StreamParser& p) {
            Bytes rgb(size_t(p.width()) * p.height() * 3);
            p.decoder().readyPictureRgb(p.palette(), rgb.data());
            shown.push_back({p.decoder().ready(), {rgb[0], rgb[1], rgb[2]}});
        },
        summary));
    if (summaryOut) *summaryOut = summary;
    return shown;
}

// Ramp palette colour i.
std::array<uint8_t, 3> colour(int i) { return {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)}; }

// The player relies on these numbers.
static_assert(EVENT_NONE == 0 && EVENT_LEGACY_FRAME == 1 && EVENT_LAST_LEGACY_FRAME == 2 &&
              EVENT_FRAME == 3 && EVENT_LAST_FRAME == 4 && EVENT_PARTIAL == 42 &&
              EVENT_SKIPPED == 43 && EVENT_NOT_A_MOVIE == 998 && EVENT_ENDED == 999);

TEST(StreamParser, EventKinds) {
    struct Case {
        int event;
        bool picture, last, side;
    } cases[] = {
        {EVENT_NONE, false, false, false},
        {EVENT_LEGACY_FRAME, true, false, false},
        {EVENT_LAST_LEGACY_FRAME, true, true, false},
        {EVENT_FRAME, true, false, false},
        {EVENT_LAST_FRAME, true, true, false},
        {EVENT_PARTIAL, false, false, false},
        {EVENT_SKIPPED, false, false, false},
        {EVENT_NOT_A_MOVIE, false, false, false},
        {EVENT_ENDED, false, false, false},
        {sideChunkEvent(PALETTE_CHUNK), false, false, true},
        {sideChunkEvent(0xFF), false, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPictureEvent(c.event), c.picture) << c.event;
        EXPECT_EQ(isLastFrameEvent(c.event), c.last) << c.event;
        EXPECT_EQ(isSideChunkEvent(c.event), c.side) << c.event;
    }
    EXPECT_EQ(sideChunkEvent(0x83), -0x83);
    EXPECT_EQ(sideChunkTag(sideChunkEvent(0x83)), 0x83);
    EXPECT_EQ(sideChunkTag(sideChunkEvent(0xFF)), 0xFF);
}

// A header arriving byte by byte: the parser moves to the next state exactly when a field is
// complete, reports nothing but the legacy palette, and is at the first chunk header once the
// last header byte is in.
TEST(StreamParser, HeaderStatesOfEachLayout) {
    using S = ParseState;
    struct Change {
        size_t bytes;  // fed when the state changed
        ParseState state;
        bool operator==(const Change&) const = default;
    };
    struct Case {
        const char* name;
        Bytes header;
        std::vector<Change> changes;
        size_t paletteEventAt;  // bytes fed when -1 is reported; 0 for none
        int32_t width;
    } cases[] = {
        {"current",
         test::currentMovie(64, 32, 5),
         {{2, S::CurrentSize},
          {10, S::CurrentFrameCount},
          {14, S::CurrentPalette},
          {782, S::ChunkHeader}},
         0,
         64},
        {"legacy, word 0",
         test::legacyMovie(0, 0, 0, 5),
         {{2, S::LegacyPalette}, {770, S::LegacyFrameCount}, {774, S::ChunkHeader}},
         770,
         320},
        {"legacy with a size",
         test::legacyMovie(1, 64, 32, 5),
         {{2, S::LegacySize},
          {10, S::LegacyPalette},
          {778, S::LegacyFrameCount},
          {782, S::ChunkHeader}},
         778,
         64},
    };
    for (const auto& c : cases) {
        StreamParser p;
        ASSERT_TRUE(p.create());
        std::vector<Change> changes;
        size_t paletteEventAt = 0;
        ParseState last = p.state();
        for (size_t fed = 1; fed <= c.header.size(); ++fed) {
            ASSERT_TRUE(p.stream().write(&c.header[fed - 1], 1));
            for (int e; (e = p.parseNext()) != EVENT_NONE;) {
                EXPECT_EQ(e, sideChunkEvent(PALETTE_CHUNK)) << c.name;
                paletteEventAt = fed;
            }
            EXPECT_FALSE(p.waitsForMemory()) << c.name;
            EXPECT_EQ(p.readingHeader(), fed < c.header.size()) << c.name;
            if (p.state() != last) changes.push_back({fed, last = p.state()});
        }
        EXPECT_EQ(changes, c.changes) << c.name;
        EXPECT_EQ(paletteEventAt, c.paletteEventAt) << c.name;
        EXPECT_EQ(p.frameLimit(), 5) << c.name;
        EXPECT_EQ(p.width(), c.width) << c.name;
        EXPECT_EQ(Bytes(p.palette(), p.palette() + PALETTE_SIZE), test::rampPalette()) << c.name;
    }
}

TEST(StreamParser, KFramesEndAtTheFrameAfterTheHeaderCount) {
    // Header count n: the parser counts 2k - 1 at the k-th frame against 2n - 1, and a K frame
    // ends the movie only when the count passes the limit, so the (n + 1)-th frame is the last.
    struct Case {
        int32_t frameCount;
        int kFramesInFile;
        int shown;
        bool last;
    } cases[] = {
        {2, 5, 3, true}, {4, 4, 4, false}, {0, 3, 1, true}, {1, 1, 1, false}, {-3, 2, 1, true}};
    for (const auto& c : cases) {
        Bytes m = test::currentMovie(32, 32, c.frameCount);
        for (int k = 0; k < c.kFramesInFile; ++k) appendSolidKFrame(m, 32, 32, uint8_t(10 + k));
        MovieDecodeSummary summary;
        const auto shown = play(m, &summary);
        ASSERT_EQ(int(shown.size()), c.shown) << "frame count " << c.frameCount;
        EXPECT_EQ(summary.lastFrameReported, c.last) << "frame count " << c.frameCount;
        for (int k = 0; k < c.shown; ++k) EXPECT_EQ(shown[k].pixel, colour(10 + k));
    }
}

TEST(StreamParser, IFramesShowBeforeTheirKFrameAndCountButNeverEnd) {
    // K frame 1 (colour 0), then a K frame with I frames (colour 200): shown as K1, I1, I2, I3,
    // K2. Blends of 0 and 200 per channel.
    Bytes m = test::currentMovie(32, 32, 6);
    appendSolidKFrame(m, 32, 32, 0);
    appendSolidKFrame(m, 32, 32, 200, HELD_DETAIL_CHUNK);
    appendChunk(m, IFRAME_CHUNK, test::blendIFramePayload(32, 32));
    appendSolidKFrame(m, 32, 32, 50);
    MovieDecodeSummary summary;
    const auto shown = play(m, &summary);
    const auto a = colour(0), b = colour(200);
    std::array<uint8_t, 3> i1, i2, i3;
    for (int ch = 0; ch < 3; ++ch) {
        i2[ch] = uint8_t((a[ch] + b[ch]) >> 1);
        i1[ch] = uint8_t((a[ch] + i2[ch]) >> 1);
        i3[ch] = uint8_t((i2[ch] + b[ch]) >> 1);
    }
    const std::vector<Shown> expected = {
        {ReadyPicture::FrameB, a},   {ReadyPicture::IFrame1, i1},
        {ReadyPicture::IFrame2, i2}, {ReadyPicture::IFrame3, i3},
        {ReadyPicture::FrameB, b},   {ReadyPicture::FrameB, colour(50)}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(summary.kFrames, 3);
    EXPECT_EQ(summary.iFrames, 3);
    EXPECT_FALSE(summary.lastFrameReported);  // six frames, a count of 6

    // With a count of 2 the K frame after the I frames is the fifth frame: it passes 2*2-1 and
    // ends the movie; the I frames before it, although past the limit, do not.
    m = test::currentMovie(32, 32, 2);
    appendSolidKFrame(m, 32, 32, 0);
    appendSolidKFrame(m, 32, 32, 200, HELD_DETAIL_CHUNK);
    appendChunk(m, IFRAME_CHUNK, test::blendIFramePayload(32, 32));
    appendSolidKFrame(m, 32, 32, 50);
    const auto ended = play(m, &summary);
    EXPECT_EQ(ended.size(), 5u);
    EXPECT_TRUE(summary.lastFrameReported);
}

TEST(StreamParser, HeldDetailShowsNothingUntilTheIFrames) {
    Bytes m = test::currentMovie(32, 32, 10);
    appendSolidKFrame(m, 32, 32, 7, HELD_DETAIL_CHUNK);
    StreamParser p;
    ASSERT_TRUE(p.create());
    ASSERT_TRUE(p.stream().write(m.data(), int32_t(m.size())));
    EXPECT_EQ(p.parseNext(), EVENT_PARTIAL);  // base
    EXPECT_EQ(p.parseNext(), EVENT_PARTIAL);  // held detail
    EXPECT_EQ(p.parseNext(), EVENT_NONE);
    EXPECT_EQ(p.frameCounter(), 0);
}

TEST(StreamParser, LegacyFramesEndWhenTheCountReachesTheLimit) {
    // A legacy movie of count 3 ends at its third frame (with the player's in-between slots).
    Bytes m = test::legacyMovie(1, 16, 16, 3);
    for (int f = 0; f < 5; ++f)
        appendChunk(m, LEGACY_FRAME_CHUNK, test::solidIndexPayload(16, 16, uint8_t(f + 1)));
    MovieDecodeSummary summary;
    const auto shown = play(m, &summary);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].pixel, colour(3));
    EXPECT_TRUE(summary.lastFrameReported);
    EXPECT_EQ(summary.legacyFrames, 3);
}

TEST(StreamParser, EventsOfAStreamArrivingByteByByte) {
    // Legacy header (palette reported as tag 1 with length 0), a side chunk, a palette chunk,
    // a legacy frame; then the same for a current-layout movie.
    Bytes m = test::legacyMovie(0, 0, 0, 100);
    appendChunk(m, 0x83, {1, 2, 3});
    Bytes palette = test::rampPalette();
    palette[3 * 9] = 77;  // entry 9 red
    appendChunk(m, PALETTE_CHUNK, palette);
    appendChunk(m, LEGACY_FRAME_CHUNK, test::solidIndexPayload(320, 200, 9));
    appendChunk(m, 0xFF, {});

    StreamParser p;
    ASSERT_TRUE(p.create());
    std::vector<int> events;
    for (uint8_t byte : m) {
        ASSERT_TRUE(p.stream().write(&byte, 1));
        for (int e; (e = p.nextPicture()) != EVENT_NONE;) {
            events.push_back(e);
            if (e == -0x83) {
                EXPECT_EQ(Bytes(p.payload(), p.payload() + 3), (Bytes{1, 2, 3}));
            }
            if (e == -1 && events.size() == 1) {
                EXPECT_EQ(p.chunkLength(), 0u);
            }
        }
    }
    EXPECT_EQ(events, (std::vector<int>{-1, -0x83, -1, EVENT_LEGACY_FRAME, -0xFF}));
    EXPECT_EQ(p.width(), 320);
    EXPECT_EQ(p.height(), 200);
    // The display frame holds the new colour 9 in blue, green, red order.
    const uint8_t* d = p.decoder().displayFrame();
    EXPECT_EQ(d[0], 9 / 2);
    EXPECT_EQ(d[1], 255 - 9);
    EXPECT_EQ(d[2], 77);
    const size_t last = (320 * 200 - 1) * 3;
    EXPECT_EQ(d[last + 2], 77);
}

TEST(StreamParser, PaletteChunkBetweenFramesRecoloursLaterBasePictures) {
    Bytes m = test::currentMovie(32, 32, 10);
    appendSolidKFrame(m, 32, 32, 5);
    Bytes palette = test::rampPalette();
    palette[3 * 6] = 1;
    palette[3 * 6 + 1] = 2;
    palette[3 * 6 + 2] = 3;
    appendChunk(m, PALETTE_CHUNK, palette);
    appendSolidKFrame(m, 32, 32, 6);
    // The third K frame copies the second one (0xC1): its colour is not taken from the palette.
    appendChunk(m, BASE_CHUNK, test::solidIndexPayload(8, 8, 100));
    appendChunk(m, DETAIL_CHUNK, test::uniformDetailPayload(32, 32, CODE15_COPY_PREVIOUS));
    const auto shown = play(m);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].pixel, colour(5));
    EXPECT_EQ(shown[1].pixel, (std::array<uint8_t, 3>{1, 2, 3}));
    EXPECT_EQ(shown[2].pixel, (std::array<uint8_t, 3>{1, 2, 3}));
}

TEST(StreamParser, RestartClearsTheIndexFrameAndFrameA) {
    // The first K frame copies frame A (all zero at the start) where its detail says 0xC1; the
    // base chunk of the first frame only fills half the blocks, so the other half must come
    // from a cleared index frame again after a restart.
    Bytes m = test::currentMovie(32, 64, 2);
    Bytes base = {INDEX_ESCAPE, INDEX_SOLID, 40};
    base.insert(base.end(), {INDEX_ESCAPE, INDEX_UNCHANGED});
    appendChunk(m, BASE_CHUNK, base);
    appendChunk(m, DETAIL_CHUNK, test::uniformDetailPayload(32, 64, CODE15_KEEP_BASE));
    appendSolidKFrame(m, 32, 64, 90);
    appendChunk(m, BASE_CHUNK, test::solidIndexPayload(8, 16, 60));
    appendChunk(m, DETAIL_CHUNK, test::uniformDetailPayload(32, 64, CODE15_COPY_PREVIOUS));

    StreamParser p;
    ASSERT_TRUE(p.create());
    ASSERT_TRUE(p.stream().write(m.data(), int32_t(m.size())));
    auto firstPicture = [&] {
        int e;
        while ((e = p.nextPicture()) == EVENT_PARTIAL) {}
        EXPECT_EQ(e, EVENT_FRAME);
        return Bytes(p.decoder().displayFrame(), p.decoder().displayFrame() + 32 * 64 * 3);
    };
    const Bytes first = firstPicture();
    // Bottom half: index 0 of the ramp palette (0, 255, 0) shown as blue, green, red.
    EXPECT_EQ(first[(63 * 32) * 3 + 1], 255);
    p.beginDisplaySlots();
    p.countInBetweenSlot();
    while (p.nextPicture() == EVENT_PARTIAL) {}
    p.countInBetweenSlot();
    while (p.nextPicture() == EVENT_PARTIAL) {}
    EXPECT_EQ(p.state(), ParseState::Ended);
    EXPECT_EQ(p.parseNext(), EVENT_ENDED);
    ASSERT_TRUE(p.requestRestart());
    EXPECT_EQ(firstPicture(), first);
    EXPECT_EQ(p.frameCounter(), 1);
}

TEST(StreamParser, RestartIsRefusedOnceTheStreamHasWrapped) {
    Bytes m = test::currentMovie(32, 32, 1);
    appendSolidKFrame(m, 32, 32, 1);
    appendSolidKFrame(m, 32, 32, 2);
    StreamParser p;
    ASSERT_TRUE(p.create(820));  // smaller than the movie: its start gets overwritten
    size_t fed = 0;
    int last = EVENT_NONE;
    while (last != EVENT_LAST_FRAME && fed <= m.size()) {
        const int32_t n = std::min<int32_t>(p.stream().freeSpace(), int32_t(m.size() - fed));
        ASSERT_TRUE(p.stream().write(m.data() + fed, n));
        fed += size_t(n);
        for (int e; (e = p.parseNext()) != EVENT_NONE && e != EVENT_ENDED;) {
            if (e == EVENT_FRAME) {
                p.beginDisplaySlots();
                p.countInBetweenSlot();
            }
            last = e;
            if (e == EVENT_LAST_FRAME) break;
        }
    }
    ASSERT_EQ(last, EVENT_LAST_FRAME);
    EXPECT_FALSE(p.canRestart());
    EXPECT_FALSE(p.requestRestart());
    EXPECT_EQ(p.parseNext(), EVENT_ENDED);
}

TEST(StreamParser, SideChunkPayloadBufferGrows) {
    Bytes m = test::currentMovie(32, 32, 1);
    appendChunk(m, MIDI_CHUNK, Bytes(5000, 7));  // capacity 3072 < 5000
    StreamParser p;
    ASSERT_TRUE(p.create());
    ASSERT_TRUE(p.stream().write(m.data(), int32_t(m.size())));
    EXPECT_EQ(p.parseNext(), -int(MIDI_CHUNK));
    EXPECT_EQ(p.payloadCapacity(), 5064);
    EXPECT_EQ(p.payload()[4999], 7);
}

bool allocationsFail = false;
int allocationsRefused = 0;

bool refuseWhileFailing(size_t) {
    if (allocationsFail) ++allocationsRefused;
    return !allocationsFail;
}

// The events of a whole movie. With `failFirst`, every call is made first with all allocations
// failing: one that needed memory must report EVENT_NONE and wait for it, and is then made again.
std::vector<int> eventsOf(const Bytes& movie, bool failFirst, int* waits) {
    setAllocationFilter(refuseWhileFailing);
    StreamParser p;
    allocationsFail = failFirst;
    EXPECT_NE(p.create(), failFirst);
    allocationsFail = false;
    EXPECT_TRUE(p.create());
    EXPECT_TRUE(p.stream().write(movie.data(), int32_t(movie.size())));
    std::vector<int> events;
    *waits = 0;
    for (int calls = 0; calls < 100; ++calls) {
        if (failFirst) {
            allocationsFail = true;
            allocationsRefused = 0;
            const int event = p.nextPicture();
            allocationsFail = false;
            if (allocationsRefused > 0) {
                EXPECT_EQ(event, EVENT_NONE);
                EXPECT_TRUE(p.waitsForMemory()) << int(p.state());
                ++*waits;
            } else {
                events.push_back(event);
                if (event == EVENT_NONE || event == EVENT_ENDED) break;
                continue;
            }
        }
        const int event = p.nextPicture();
        // Only an EVENT_NONE can come from a failed allocation; none fails here.
        if (event == EVENT_NONE) {
            EXPECT_FALSE(p.waitsForMemory());
        }
        events.push_back(event);
        if (event == EVENT_NONE || event == EVENT_ENDED) break;
    }
    setAllocationFilter(nullptr);
    return events;
}

TEST(StreamParser, FailedAllocationsAreTriedAgainAtTheNextCall) {
    Bytes current = test::currentMovie(32, 32, 1);
    appendSolidKFrame(current, 32, 32, 5);
    appendChunk(current, MIDI_CHUNK, Bytes(5000, 7));  // grows the payload buffer
    appendSolidKFrame(current, 32, 32, 6);
    Bytes legacy = test::legacyMovie(1, 16, 8, 2);
    for (int f = 0; f < 2; ++f)
        appendChunk(legacy, LEGACY_FRAME_CHUNK, test::solidIndexPayload(16, 8, uint8_t(f)));
    // Current: the header's buffers, then the larger payload buffer. Legacy: the payload buffer
    // and index frame, then the display frame after the palette.
    for (const auto& [movie, expectedWaits] : {std::pair{current, 2}, std::pair{legacy, 2}}) {
        int plainWaits, waits;
        const std::vector<int> plain = eventsOf(movie, false, &plainWaits);
        EXPECT_EQ(eventsOf(movie, true, &waits), plain);
        EXPECT_EQ(plainWaits, 0);
        EXPECT_EQ(waits, expectedWaits);
        EXPECT_GT(plain.size(), 3u);
    }
}

TEST(StreamParser, ChunksThatCannotBeDecodedAreSkippedWithoutStalling) {
    // Frame chunks longer than the payload buffer (3 x 32 x 32 = 3072), one of them longer than
    // the stream buffer too, and frame chunks of the other layout are all passed over; the K
    // frame after them decodes normally.
    Bytes m = test::currentMovie(32, 32, 10);
    appendChunk(m, DETAIL_CHUNK, Bytes(3073, 0xFF));
    appendChunk(m, LEGACY_FRAME_CHUNK, Bytes(20, 1));
    appendChunk(m, BASE_CHUNK, Bytes(150000, 1));
    appendSolidKFrame(m, 32, 32, 33);

    StreamParser p;
    ASSERT_TRUE(p.create());
    std::vector<int> events;
    size_t fed = 0;
    for (int rounds = 0; rounds < 1000 && (fed < m.size() || p.stream().filled() > 0); ++rounds) {
        const int32_t n =
            std::min<int32_t>({p.stream().freeSpace(), 4096, int32_t(m.size() - fed)});
        ASSERT_TRUE(p.stream().write(m.data() + fed, n));
        fed += size_t(n);
        for (int e; (e = p.parseNext()) != EVENT_NONE;) events.push_back(e);
    }
    EXPECT_EQ(events, (std::vector<int>{EVENT_SKIPPED, EVENT_SKIPPED, EVENT_SKIPPED, EVENT_PARTIAL,
                                        EVENT_FRAME}));
    EXPECT_EQ(p.skippedChunks(), 3);

    // Frame chunks of the current layout in a legacy movie are skipped too.
    Bytes legacy = test::legacyMovie(1, 16, 16, 5);
    appendSolidKFrame(legacy, 32, 32, 1);
    appendChunk(legacy, LEGACY_FRAME_CHUNK, test::solidIndexPayload(16, 16, 4));
    MovieDecodeSummary summary;
    const auto shown = play(legacy, &summary);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pixel, colour(4));
    EXPECT_EQ(summary.skippedChunks, 2);
}

TEST(StreamParser, HeadersThatCannotBeDecoded) {
    MovieDecodeSummary summary;
    EXPECT_TRUE(play(test::currentMovie(100, 64, 1), &summary).empty());
    EXPECT_TRUE(summary.notAMovie);
    EXPECT_TRUE(play(test::legacyMovie(1, 0, 8, 1), &summary).empty());
    EXPECT_TRUE(summary.notAMovie);
    Bytes cut = test::currentMovie(32, 32, 1);
    cut.resize(500);
    EXPECT_TRUE(play(cut, &summary).empty());
    EXPECT_TRUE(summary.notAMovie);
}

TEST(StreamParser, KFrameDisplayOrderIsBlueGreenRed) {
    Bytes m = test::currentMovie(32, 32, 1);
    appendSolidKFrame(m, 32, 32, 20);
    StreamParser p;
    ASSERT_TRUE(p.create());
    ASSERT_TRUE(p.stream().write(m.data(), int32_t(m.size())));
    EXPECT_EQ(p.nextPicture(), EVENT_PARTIAL);
    EXPECT_EQ(p.nextPicture(), EVENT_FRAME);
    const uint8_t* d = p.decoder().displayFrame();
    for (int i = 0; i < 32 * 32; ++i) {
        ASSERT_EQ(d[3 * i], 10) << i;       // blue = 20 / 2
        ASSERT_EQ(d[3 * i + 1], 235) << i;  // green = 255 - 20
        ASSERT_EQ(d[3 * i + 2], 20) << i;   // red
    }
}

// --- Long chunks and repeats -------------------------------------------------------------------

uint64_t digest(const uint8_t* bytes, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// What one run of a movie reported: its events but EVENT_NONE, and a digest of every picture
// (its display frame) and of every side chunk's payload.
struct Trace {
    std::vector<int> events;
    std::vector<uint64_t> digests;
    bool operator==(const Trace&) const = default;
};

void PrintTo(const Trace& t, std::ostream* os) {
    *os << "events";
    for (int e : t.events) *os << ' ' << e;
    *os << ", " << t.digests.size() << " digests";
}

// Records the event e that p has just reported, with the player's display-slot counting.
void record(StreamParser& p, int e, bool& firstPicture, Trace& trace) {
    trace.events.push_back(e);
    if (isSideChunkEvent(e)) trace.digests.push_back(digest(p.payload(), p.chunkLength()));
    if (!isPictureEvent(e)) return;
    trace.digests.push_back(digest(p.decoder().displayFrame(), size_t(p.width()) * p.height() * 3));
    if (firstPicture) p.beginDisplaySlots();
    firstPicture = false;
    p.countInBetweenSlot();
}

struct Feed {
    int32_t ringSize = STREAM_BUFFER_SIZE;
    int32_t block = 4096;         // the largest block written at once (freeSpace() bounds it too)
    int64_t historyCap = -1;      // -1: no history
    int restarts = 0;             // requested at the last frame of each run, this many times
    int restartAfterPicture = 0;  // > 0: the first run is restarted after this many pictures
};

// Writes `movie` into the parser's ring in blocks, the parser taking what it can after each one,
// and returns one trace per run: the first, then one for each restart granted.
std::vector<Trace> playInBlocks(const Bytes& movie, const Feed& feed) {
    StreamParser p;
    EXPECT_TRUE(p.create(feed.ringSize));
    if (feed.historyCap >= 0) p.stream().keepHistory(feed.historyCap);
    std::vector<Trace> runs(1);
    bool firstPicture = true;
    int pictures = 0;
    size_t fed = 0;
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const int32_t n =
            std::min<int32_t>({p.stream().freeSpace(), feed.block, int32_t(movie.size() - fed)});
        EXPECT_TRUE(p.stream().write(movie.data() + fed, n));
        fed += size_t(n);
        int e;
        while ((e = p.nextPicture()) != EVENT_NONE && e != EVENT_ENDED) {
            record(p, e, firstPicture, runs.back());
            pictures += isPictureEvent(e);
            const bool restart =
                (isLastFrameEvent(e) && int(runs.size()) <= feed.restarts) ||
                (runs.size() == 1 && pictures == feed.restartAfterPicture && isPictureEvent(e));
            if (restart && p.requestRestart()) runs.emplace_back();
        }
        if (fed == movie.size() && (e == EVENT_ENDED || !p.waitsForMemory())) break;
    }
    EXPECT_EQ(fed, movie.size());
    return runs;
}

// The same through a ring that holds the whole movie, written at once.
Trace playWhole(const Bytes& movie) {
    Feed whole;
    whole.ringSize = int32_t(movie.size()) + 1;
    whole.block = int32_t(movie.size());
    return playInBlocks(movie, whole)[0];
}

// An I-frame payload whose every block is code 15, three four-colour blocks of random colours:
// the longest an I-frame chunk gets, 60.5 bytes a block (290,400 bytes at 640 x 480).
Bytes denseIFramePayload(int w, int h) {
    std::mt19937 rng(5);
    const int blocks = (w / 8) * (h / 8);
    Bytes out(maxPayloadSize(BlockCoding::IFrame, blocks));
    BlockCodeWriter writer(out.data(), out.size());
    for (int k = 0; k < blocks; ++k) {
        uint8_t data[60];
        for (auto& d : data) d = uint8_t(rng());
        for (int part = 0; part < 3; ++part) samples::randomFourColourForm(rng, data + 20 * part);
        EXPECT_TRUE(writer.add(15, data, 60));
    }
    out.resize(writer.length());
    return out;
}

TEST(StreamParser, ChunksLongerThanTheRingArriveInPieces) {
    // A side chunk in a small movie, so that the payload buffer grows for it.
    Bytes side = test::currentMovie(64, 64, 100);
    appendSolidKFrame(side, 64, 64, 3);
    Bytes midi(250000);
    for (size_t i = 0; i < midi.size(); ++i) midi[i] = uint8_t(i * 7 + i / 1000);
    appendChunk(side, MIDI_CHUNK, midi);
    appendSolidKFrame(side, 64, 64, 4);

    const int w = 640, h = 480;
    Bytes frames = test::currentMovie(w, h, 100);
    appendSolidKFrame(frames, w, h, 3, HELD_DETAIL_CHUNK);
    const Bytes iframes = denseIFramePayload(w, h);
    ASSERT_GT(iframes.size(), 250000u);
    appendChunk(frames, IFRAME_CHUNK, iframes);
    appendSolidKFrame(frames, w, h, 4);

    struct Case {
        const char* name;
        const Bytes& movie;
        std::vector<int> events;
    } cases[] = {
        {"side chunk",
         side,
         {EVENT_PARTIAL, EVENT_FRAME, -int(MIDI_CHUNK), EVENT_PARTIAL, EVENT_FRAME}},
        {"I-frame chunk",
         frames,
         {EVENT_PARTIAL, EVENT_PARTIAL, EVENT_FRAME, EVENT_FRAME, EVENT_FRAME, EVENT_FRAME,
          EVENT_PARTIAL, EVENT_FRAME}},
    };
    for (const auto& c : cases) {
        const Trace whole = playWhole(c.movie);
        EXPECT_EQ(whole.events, c.events) << c.name;
        for (const int32_t block : {STREAM_BUFFER_SIZE, 4096, 777}) {
            Feed feed;
            feed.block = block;
            const auto runs = playInBlocks(c.movie, feed);
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0], whole) << c.name << ", blocks of " << block;
        }
    }
    // The side chunk's payload as it was written, in a buffer grown before its first piece.
    StreamParser p;
    ASSERT_TRUE(p.create());
    size_t fed = 0;
    int e = EVENT_NONE;
    int callsInThePayload = 0;
    while (e != -int(MIDI_CHUNK) && fed < side.size()) {
        const int32_t n = std::min<int32_t>(p.stream().freeSpace(), int32_t(side.size() - fed));
        ASSERT_TRUE(p.stream().write(side.data() + fed, n));
        fed += size_t(n);
        while ((e = p.parseNext()) != EVENT_NONE && e != -int(MIDI_CHUNK)) {}
        if (p.state() == ParseState::ChunkPayload && p.chunkTag() == MIDI_CHUNK) {
            EXPECT_EQ(p.payloadCapacity(), 250064);
            ++callsInThePayload;
        }
    }
    ASSERT_EQ(e, -int(MIDI_CHUNK));
    EXPECT_EQ(callsInThePayload, 2);  // 250,000 bytes: three ring's worth
    EXPECT_EQ(p.chunkLength(), 250000u);
    EXPECT_EQ(Bytes(p.payload(), p.payload() + 250000), midi);
    EXPECT_EQ(p.skippedChunks(), 0);
}

// A movie of about 360 KB whose last K frame is reported as its last frame: a small synthetic
// movie with a 16,000-byte side chunk of its own bytes after each of its chunks.
Bytes repeatableMovie() {
    const Bytes frames = samples::syntheticMovie(96, 64, 8);  // 8 K frames, 4 after I frames
    // The header's frame count (after the word and the size): the last frame is frame count + 1.
    Bytes m(frames.begin(), frames.begin() + CURRENT_HEADER_SIZE);
    const int32_t count = 8 + 4 * 3 - 1;
    for (int i = 0; i < 4; ++i) m[10 + i] = uint8_t(count >> (8 * i));
    std::mt19937 rng(9);
    for (size_t at = m.size(); at < frames.size();) {
        const size_t end = at + CHUNK_HEADER_SIZE + (readLe32(&frames[at]) & MAX_CHUNK_LENGTH);
        m.insert(m.end(), frames.begin() + ptrdiff_t(at), frames.begin() + ptrdiff_t(end));
        Bytes side(16000);
        for (auto& b : side) b = uint8_t(rng());
        appendChunk(m, 0x83, side);
        at = end;
    }
    return m;
}

// Runs cut short by a restart: each must be the start of the whole movie's run.
void expectStart(const Trace& run, const Trace& whole, const std::string& name) {
    const auto& [events, digests] = run;
    ASSERT_LE(events.size(), whole.events.size()) << name;
    ASSERT_LE(digests.size(), whole.digests.size()) << name;
    EXPECT_TRUE(std::equal(events.begin(), events.end(), whole.events.begin())) << name;
    EXPECT_TRUE(std::equal(digests.begin(), digests.end(), whole.digests.begin())) << name;
}

TEST(StreamParser, RepeatsOfAStreamLongerThanTheRingReplayTheSameMovie) {
    const Bytes movie = repeatableMovie();
    ASSERT_GT(movie.size(), 300000u);
    const Trace whole = playWhole(movie);
    ASSERT_EQ(whole.events.back(), EVENT_LAST_FRAME);
    struct Case {
        const char* name;
        Feed feed;
        size_t runs;  // the first run and the restarts granted
    } cases[] = {
        {"history, two repeats", {.historyCap = 1 << 20, .restarts = 2}, 3},
        {"history, small blocks", {.block = 333, .historyCap = 1 << 20, .restarts = 1}, 2},
        {"history at the movie's size", {.historyCap = int64_t(movie.size()), .restarts = 2}, 3},
        {"history, restarted while the stream arrives",
         {.historyCap = 1 << 20, .restarts = 2, .restartAfterPicture = 3},
         3},
        {"no history", {.restarts = 2}, 1},
        {"history with half the movie",
         {.historyCap = int64_t(movie.size()) / 2, .restarts = 2},
         1},
    };
    for (const auto& c : cases) {
        const auto runs = playInBlocks(movie, c.feed);
        ASSERT_EQ(runs.size(), c.runs) << c.name;
        for (size_t r = 0; r < runs.size(); ++r) {
            if (r > 0 || c.feed.restartAfterPicture == 0) {
                EXPECT_EQ(runs[r], whole) << c.name << ", run " << r;
                continue;
            }
            expectStart(runs[0], whole, c.name);
            EXPECT_EQ(std::count_if(runs[0].events.begin(), runs[0].events.end(), isPictureEvent),
                      c.feed.restartAfterPicture)
                << c.name;
        }
    }
}

TEST(StreamParser, RestartRefusedPastTheHistoryCapOrWithout) {
    const Bytes movie = repeatableMovie();
    for (const int64_t cap : {int64_t(-1), int64_t(200000)}) {
        StreamParser p;
        ASSERT_TRUE(p.create());
        if (cap >= 0) p.stream().keepHistory(cap);
        size_t fed = 0;
        int last = EVENT_NONE;
        bool firstPicture = true;
        Trace trace;
        while (!isLastFrameEvent(last) && fed < movie.size()) {
            const int32_t n =
                std::min<int32_t>({p.stream().freeSpace(), 4096, int32_t(movie.size() - fed)});
            ASSERT_TRUE(p.stream().write(movie.data() + fed, n));
            fed += size_t(n);
            for (int e; !isLastFrameEvent(last) && (e = p.nextPicture()) != EVENT_NONE;)
                record(p, last = e, firstPicture, trace);
        }
        ASSERT_EQ(last, EVENT_LAST_FRAME) << cap;
        EXPECT_EQ(p.stream().historyDropped(), cap >= 0) << cap;
        EXPECT_FALSE(p.canRestart()) << cap;
        EXPECT_FALSE(p.requestRestart()) << cap;
        EXPECT_EQ(p.parseNext(), EVENT_ENDED) << cap;
    }
}

// The browser's thread writes as the ring has room while the player's thread parses. While the
// stream arrives, the player restarts the movie at the first event past every 10,000 bytes, so
// that replays from the history run while the writer adds to it; then it repeats the movie twice.
TEST(StreamParser, RepeatsWhileAnotherThreadWrites) {
    const Bytes movie = repeatableMovie();
    const Trace whole = playWhole(movie);
    StreamParser p;
    ASSERT_TRUE(p.create());
    p.stream().keepHistory(1 << 20);
    std::atomic<bool> stop{false}, written{false};
    std::thread writer([&] {
        std::minstd_rand rng(3);
        for (size_t fed = 0; fed < movie.size() && !stop.load();) {
            const int32_t n = std::min<int32_t>(
                {p.stream().freeSpace(), int32_t(1 + rng() % 8192), int32_t(movie.size() - fed)});
            if (n == 0 || !p.stream().write(movie.data() + fed, n)) {
                std::this_thread::yield();
                continue;
            }
            fed += size_t(n);
        }
        written.store(true);
    });
    std::vector<Trace> runs(1);
    bool firstPicture = true;
    int64_t nextCut = 10000;
    int repeats = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool complete = written.load();  // before the call: its bytes are all in then
        const int e = p.nextPicture();
        if (e == EVENT_NONE) {
            if (complete) break;  // nothing more will come
            std::this_thread::yield();
            continue;
        }
        if (e == EVENT_ENDED) break;
        record(p, e, firstPicture, runs.back());
        const bool cut = p.stream().readOffset() >= nextCut;
        if (cut) nextCut = p.stream().readOffset() + 10000;
        if (cut || (isLastFrameEvent(e) && repeats++ < 2)) {
            if (!p.requestRestart()) break;
            runs.emplace_back();
        }
    }
    stop.store(true);
    writer.join();
    // Runs cut short (nineteen in this movie), then the one the last cut started and two repeats,
    // whole.
    ASSERT_GE(runs.size(), 3u + 15u);
    for (size_t r = 0; r < runs.size(); ++r) {
        const std::string name = "run " + std::to_string(r);
        if (r + 3 < runs.size())
            expectStart(runs[r], whole, name);
        else
            EXPECT_EQ(runs[r], whole) << name;
    }
}

}  // namespace
}  // namespace vyx
