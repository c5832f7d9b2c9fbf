// The MIDI FIFO and thread on the virtual kernel, playing to the recording MIDI output: where the
// track starts, the clock of 2/3 ms units, late music, running status, long events, and what
// happens across closes and opens.
#include "plugin/sound/midi_player.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/midi/recording.h"
#include "tests/midi_bytes.h"

namespace vyx::plugin {
namespace {

using Bytes = std::vector<uint8_t>;

// A message as the output received it.
struct Sent {
    uint32_t time;
    Bytes bytes;
    bool operator==(const Sent&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Sent& sent) {
        out << sent.time << ':';
        for (uint8_t b : sent.bytes) out << ' ' << std::hex << int(b) << std::dec;
        return out;
    }
};

using test::cat;
using test::number;

const Bytes TRACK_START = {'M', 'T', 'r', 'k', 0, 0, 0, 0x40};
// A complete header chunk: format 1, 2 tracks, division 96 ticks a quarter note.
const Bytes FILE_HEADER = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};

// One virtual-time run: the process's kernel, and a MIDI player on a recording output.
class MidiPlayerTest : public ::testing::Test {
protected:
    MidiPlayerTest() {
        platform::setProcessKernel(&kernel);
        auto output = std::make_unique<platform::RecordingMidiOutput>();
        recording = output.get();
        player = std::make_unique<MidiPlayer>(std::move(output));
    }
    ~MidiPlayerTest() override { player.reset(); }

    bool open() {
        const bool opened = player->open();
        kernel.waitUntilIdle();
        return opened;
    }
    void queue(const Bytes& bytes) { player->queueBytes(bytes.data(), uint32_t(bytes.size())); }
    // Moves the time on one millisecond after another up to `time`.
    void runTo(uint32_t time) {
        while (kernel.tickCount() < time) kernel.advanceTo(kernel.tickCount() + 1);
    }
    // The long messages sent so far.
    std::vector<Sent> sent() const {
        std::vector<Sent> out;
        for (const auto& e : recording->events())
            if (e.kind == platform::MidiEvent::Kind::Long) out.push_back({e.time, e.bytes});
        return out;
    }

    platform::VirtualKernel kernel;
    platform::RecordingMidiOutput* recording = nullptr;
    std::unique_ptr<MidiPlayer> player;
};

TEST(MidiClockTest, CountsUnitsOfTwoThirdsOfAMillisecond) {
    EXPECT_EQ(midiClock(0), 0u);
    EXPECT_EQ(midiClock(1), 1u);
    EXPECT_EQ(midiClock(1000), 1500u);
    EXPECT_EQ(midiClock(0xFFFFFFFFu), 0xFFFFFFFFu + 0x7FFFFFFFu);  // unsigned, wrapping
}

TEST(MidiFifoTest, HoldsAtMost4095BytesAndWrapsAround) {
    MidiFifo fifo;
    uint8_t byte = 0;
    EXPECT_FALSE(fifo.take(byte));
    for (uint32_t round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < 4095; ++i) ASSERT_TRUE(fifo.put(uint8_t(i + round)));
        EXPECT_FALSE(fifo.put(0));
        EXPECT_EQ(fifo.size(), 4095u);
        for (uint32_t i = 0; i < 4095; ++i) {
            ASSERT_TRUE(fifo.take(byte));
            ASSERT_EQ(byte, uint8_t(i + round));
        }
        EXPECT_FALSE(fifo.take(byte));
        EXPECT_EQ(fifo.size(), 0u);
    }
}

TEST_F(MidiPlayerTest, AFileHeaderIsPassedOverAnd1500UnitsAreOneSecond) {
    ASSERT_TRUE(open());
    // The header's division (96) has no effect: delta times count 1/1500 s.
    queue(cat({FILE_HEADER,
               TRACK_START,
               {0, 0x90, 60, 100},
               number(1500),
               {0x90, 62, 100},
               number(1500),
               {64, 100},
               number(1),
               {0x80, 60, 0}}));
    runTo(3000);
    // The time base is the opening's: the first event is due at once, and is sent when the
    // thread first looks at the FIFO after the bytes arrived (1 ms).
    const std::vector<Sent> expected = {{1, {0x90, 60, 100}},
                                        {1000, {0x90, 62, 100}},
                                        {2000, {0x90, 64, 100}},
                                        {2001, {0x80, 60, 0}}};  // 3,001 units: t at 2,001 ms
    EXPECT_EQ(sent(), expected);
}

TEST_F(MidiPlayerTest, AFirstChunk10SecondsLateSendsTheFirst10SecondsAtOnce) {
    ASSERT_TRUE(open());
    runTo(10000);
    // A note every 2 s of the track, from 0 to 14 s.
    Bytes track = cat({TRACK_START, {0, 0x90, 0, 100}});
    for (uint8_t note = 1; note < 8; ++note) track = cat({track, number(3000), {0x90, note, 100}});
    queue(track);
    runTo(16000);
    std::vector<Sent> expected;
    for (uint8_t note = 0; note <= 5; ++note) expected.push_back({10001, {0x90, note, 100}});
    expected.push_back({12000, {0x90, 6, 100}});
    expected.push_back({14000, {0x90, 7, 100}});
    EXPECT_EQ(sent(), expected);
}

TEST_F(MidiPlayerTest, RunningStatusSurvivesMetaAndSystemEventsAndStartsAtZero) {
    ASSERT_TRUE(open());
    queue(cat({TRACK_START,
               {0, 60, 100},                          // before any channel status: 0
               {0, 0xC5, 7},                          // program change
               {0, 9},                                // running status with one data byte
               {0, 0xB1, 7, 90},                      // controller
               {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20},  // tempo: sent as read
               {0, 10, 80},                           // still the controller's status
               {0, 0xF0, 0x7E, 2, 0x09, 0x01},        // system-exclusive in the track's form
               {0, 11, 70}}));
    runTo(10);
    const std::vector<Sent> expected = {{1, {0x00, 60, 100}},
                                        {1, {0xC5, 7}},
                                        {1, {0xC5, 9}},
                                        {1, {0xB1, 7, 90}},
                                        {1, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20}},
                                        {1, {0xB1, 10, 80}},
                                        {1, {0xF0, 0x7E, 2, 0x09, 0x01}},
                                        {1, {0xB1, 11, 70}}};
    EXPECT_EQ(sent(), expected);
}

TEST_F(MidiPlayerTest, EventsOfUpTo100DataBytesAreSentAndLongerOnesAreDropped) {
    struct Case {
        uint32_t count;
        bool sent;
    };
    const Case cases[] = {{0, true}, {100, true}, {101, false}, {200, false}, {5000, false}};
    ASSERT_TRUE(open());
    queue(TRACK_START);
    std::vector<Sent> expected;
    for (const Case& c : cases) {
        Bytes data(c.count);
        for (uint32_t i = 0; i < c.count; ++i) data[i] = uint8_t(i);
        // Each long event is followed by a note, which shows that reading stays in step.
        queue(cat({{0, 0xFF, 0x01}, number(c.count), data, {0, 0x90, 1, 2}}));
        // Sent when the thread next looks at the FIFO, once the last byte is in.
        const uint32_t at = kernel.tickCount() + 1;
        runTo(at + 4);
        if (c.sent) expected.push_back({at, cat({{0xFF, 0x01, uint8_t(c.count)}, data})});
        expected.push_back({at, {0x90, 1, 2}});
    }
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(sent()[2].bytes.size(), 103u);
}

TEST_F(MidiPlayerTest, ABrokenMatchIsNotRetriedAsTheStartOfTheTrackMark) {
    ASSERT_TRUE(open());
    // "MMTrk": the second "M" breaks the match and is not tried as its start again.
    queue(cat({{'M', 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0x90, 1, 1},
               {'M', 'T', 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0x90, 2, 2},
               TRACK_START,
               {0, 0x90, 3, 3}}));
    runTo(5);
    EXPECT_EQ(sent(), (std::vector<Sent>{{1, {0x90, 3, 3}}}));
}

TEST_F(MidiPlayerTest, BytesLeftFromAnEarlierMovieArePassedOverByTheNextOpening) {
    ASSERT_TRUE(open());
    // The second note is a minute away when the player closes: its bytes and the next event's
    // stay in the FIFO.
    queue(cat({TRACK_START, {0, 0x90, 1, 1}, number(90000), {0x90, 2, 2, 0, 0x90, 3, 3}}));
    runTo(500);
    player->close();
    EXPECT_FALSE(player->isOpen());
    EXPECT_EQ(player->fifoSize(), 7u);
    const uint32_t closed = kernel.tickCount();
    queue({0, 0x90, 9, 9});  // dropped: closed
    EXPECT_EQ(player->fifoSize(), 7u);

    runTo(2000);
    ASSERT_TRUE(open());
    queue(cat({FILE_HEADER, TRACK_START, {0, 0x90, 4, 4}, number(750), {0x90, 5, 5}}));
    runTo(3000);
    EXPECT_EQ(player->fifoSize(), 0u);
    const std::vector<Sent> expected = {
        {1, {0x90, 1, 1}}, {2001, {0x90, 4, 4}}, {2500, {0x90, 5, 5}}};
    EXPECT_EQ(sent(), expected);
    // The close reset the output, after the first movie's note and before the second's.
    const auto events = recording->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].kind, platform::MidiEvent::Kind::Reset);
    EXPECT_EQ(events[1].time, closed);
    EXPECT_EQ(recording->opens(), 2);
}

TEST_F(MidiPlayerTest, ANewOpeningAfterACloseStartsANewThreadWithANewTimeBase) {
    for (int opening = 0; opening < 3; ++opening) {
        ASSERT_TRUE(open());
        EXPECT_TRUE(open());  // already open
        const uint32_t start = kernel.tickCount();
        queue(cat({TRACK_START, number(300), {0x90, uint8_t(opening), 1}}));
        runTo(start + 300);
        player->close();
        player->close();  // already closed
        EXPECT_EQ(sent().size(), size_t(opening + 1));
        EXPECT_EQ(sent().back(), (Sent{start + 200, {0x90, uint8_t(opening), 1}}));
    }
    EXPECT_EQ(recording->opens(), 3);
    EXPECT_EQ(kernel.threadsStarted(), 3);
    EXPECT_EQ(kernel.threadsRunning(), 0);
}

// A writer held up by a full FIFO (the thread waits a minute for its next event) lets go of the
// rest of its bytes once the player closes or its stop word is set; the FIFO keeps what it holds.
TEST_F(MidiPlayerTest, AFullFifoHoldsTheWriterOnlyUntilTheCloseOrItsStopWord) {
    for (const bool byStopWord : {false, true}) {
        ASSERT_TRUE(open());
        queue(cat({TRACK_START, number(90000)}));
        runTo(kernel.tickCount() + 2);
        std::atomic<int32_t> stop{0};
        std::atomic<int> waited{-1};
        auto writer = kernel.startThread([&] {
            const Bytes bytes(5000, 0x40);
            waited = player->queueBytes(bytes.data(), uint32_t(bytes.size()),
                                        [&stop] { return stop.load() != 0; });
        });
        runTo(kernel.tickCount() + 100);
        EXPECT_EQ(player->fifoSize(), 4095u);
        EXPECT_FALSE(writer->finished());
        if (byStopWord)
            stop = 1;
        else
            player->close();
        runTo(kernel.tickCount() + 2);
        EXPECT_TRUE(writer->finished());
        EXPECT_EQ(waited.load(), 1);
        EXPECT_EQ(player->fifoSize(), 4095u);
        EXPECT_EQ(player->isOpen(), byStopWord);
        writer->join();
        player->close();
        // Empties the FIFO for the next round: the new thread passes over its bytes.
        ASSERT_TRUE(open());
        runTo(kernel.tickCount() + 2);
        EXPECT_EQ(player->fifoSize(), 0u);
        player->close();
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(MidiPlayerTest, TwoWritersAtOnceShareTheFifo) {
    ASSERT_TRUE(open());
    queue(TRACK_START);
    // The writes of two players interleave in pieces wherever the FIFO fills up; zero bytes read
    // the same in any order: events of delta 0 and two data bytes after the running status 0.
    auto write = [this] {
        const Bytes bytes(12000, 0);
        player->queueBytes(bytes.data(), uint32_t(bytes.size()));
    };
    auto a = kernel.startThread(write);
    auto b = kernel.startThread(write);
    runTo(kernel.tickCount() + 50);
    EXPECT_TRUE(a->finished());
    EXPECT_TRUE(b->finished());
    EXPECT_EQ(player->fifoSize(), 0u);
    const auto messages = sent();
    EXPECT_EQ(messages.size(), 8000u);
    for (const Sent& s : messages) ASSERT_EQ(s.bytes, (Bytes{0, 0, 0}));
}

class FailingMidiOutput final : public platform::MidiOutput {
protected:
    bool openDevice() override { return false; }
    void shortMessage(uint32_t) override {}
    void longMessage(const uint8_t*, uint32_t) override {}
    void resetDevice() override {}
    void closeDevice() override {}
};

TEST(MidiPlayerOpenTest, AnOutputThatCannotOpenLeavesThePlayerClosedAndDropsBytes) {
    platform::VirtualKernel kernel;
    platform::setProcessKernel(&kernel);
    MidiPlayer player(std::make_unique<FailingMidiOutput>());
    EXPECT_FALSE(player.open());
    EXPECT_FALSE(player.isOpen());
    const uint8_t bytes[] = {'M', 'T', 'r', 'k'};
    EXPECT_FALSE(player.queueBytes(bytes, sizeof bytes));
    EXPECT_EQ(player.fifoSize(), 0u);
    EXPECT_EQ(kernel.threadsStarted(), 0);
}

}  // namespace
}  // namespace vyx::plugin
