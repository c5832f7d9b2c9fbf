#include "movie/stream_parser.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "movie/allocation.h"
#include "movie/movie_decoder.h"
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
        if (event == EVENT_NONE) EXPECT_FALSE(p.waitsForMemory());  // the end of the data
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
    // Frame chunks longer than the payload buffer (3 x 32 x 32 = 3072), frame chunks of the other
    // layout, and a side chunk longer than the stream buffer can ever hold are all passed over;
    // the K frame after them decodes normally.
    Bytes m = test::currentMovie(32, 32, 10);
    appendChunk(m, DETAIL_CHUNK, Bytes(3073, 0xFF));
    appendChunk(m, LEGACY_FRAME_CHUNK, Bytes(20, 1));
    appendChunk(m, MIDI_CHUNK, Bytes(150000, 1));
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

}  // namespace
}  // namespace vyx
