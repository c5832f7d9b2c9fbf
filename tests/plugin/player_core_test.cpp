/*
 * Drives PlayerCore through scripted runs on a simulated millisecond clock and checks what it asks
 * its driver to do and at which tick. The harness plays the driver: before each step it delivers
 * the clicks that are due and gives the source its time and byte count, then it carries out the
 * returned action, moving time on only for waits and yields. A test sets up items, byte function
 * and clicks first, calls run, and then compares the log with a list of ticks and picture bytes.
 * The clock and click tests at the end need no passing time, so they call PlayerCore directly.
 */
#include "plugin/player_core.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/plugin/fake_source.h"

namespace vyx::plugin {
namespace {

using test::FakeSource;
using Kind = PlayerAction::Kind;
using Item = FakeSource::Item;
using Attributes = std::vector<std::pair<const char*, const char*>>;

constexpr int FRAME = EVENT_FRAME;
constexpr int LAST = EVENT_LAST_FRAME;

// What the driver was asked to do, when: for a paint the first byte of the picture and whether
// the window would draw the play symbol; for a side chunk its tag.
struct Entry {
    uint32_t at;
    Kind kind;
    int value = 0;
    bool operator==(const Entry&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints entries as text. The kind is
// used as an index into the names, so they must stay in the order of the enumerators, and a new
// kind needs its name at the matching position.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    static const char* const names[] = {"Wait",  "Yield",  "Paint",   "SideChunk",
                                        "Pause", "Resume", "Finished"};
    return out << "{" << e.at << " " << names[int(e.kind)] << " " << e.value << "}";
}

Entry paint(uint32_t at, int value) { return {at, Kind::Paint, value}; }

// The player stepped on manual time, with scripted inputs: bytes arriving as a function of time
// and clicks at given ticks. Waits jump straight to their tick; a yield moves 1 ms on.
struct Harness {
    // Attributes passed by a test replace these defaults rather than adding to them, so a test
    // that still wants an immediate start or an unenlarged picture must repeat datarate 0 or
    // nolpf. An empty list applies no parameters at all, which is how the default pre-roll delay
    // gets tested.
    explicit Harness(const Attributes& attributes = {{"datarate", "0"},
                                                     {"snr", "0"},
                                                     {"nolpf", ""}},
                     std::vector<Item> items = {}) {
        for (const auto& [name, value] : attributes) applyEmbedParameter(settings, name, value);
        source.items = std::move(items);
    }

    // The core is built on first use, not in the constructor, so a test can still change the
    // source or the settings after creating the harness. Changes to the settings must come before
    // the first call of run or core.
    PlayerCore& core() {
        if (!core_) core_.emplace(source, settings);
        return *core_;
    }

    // Runs until `end` (exclusive) or until the player finishes.
    void run(uint32_t end) {
        PlayerCore& player = core();
        for (int steps = 0; now < end; ++steps) {
            // Paints, side chunks and sound actions leave the time unchanged, so a player that
            // kept returning them would loop at one tick for ever; the step limit turns that into
            // a failure. A failed ASSERT here returns from run only, and the calling test goes on
            // with the log collected so far.
            ASSERT_LT(steps, 10'000'000) << "the player does not move on";
            // Clicks due by now reach the player before the step, so the step at a click's own
            // tick already sees it. Two clicks at the same tick are both delivered.
            while (!clicks.empty() && *clicks.begin() <= now) {
                player.click();
                clicks.erase(clicks.begin());
            }
            // The source must have the current time and byte count before the step, because the
            // player reads the source while it decides on its next action.
            source.now = now;
            source.bytes = bytesAt(now);
            const PlayerAction a = player.step(now);
            // Checked after the step, so the tick recorded is that of the step which brought the
            // player into playback. The comparison relies on the order of the PlayerState
            // enumerators: those declared before Playing count as not started.
            if (!startedAt && player.state() >= PlayerState::Playing) startedAt = now;
            switch (a.kind) {
                case Kind::Paint: {
                    const bool symbol = player.onPicturePaint();
                    log.push_back(paint(now, a.picture[0]));
                    symbols.push_back(symbol);
                    // The bytes are copied, three per pixel with no padding between rows, so that
                    // pictures from different steps can be compared after the run.
                    pictures.emplace_back(a.picture, a.picture + size_t(a.width) * a.height * 3);
                    sizes.emplace_back(a.width, a.height);
                    break;
                }
                case Kind::SideChunk:
                    log.push_back({now, a.kind, a.tag});
                    chunkLengths.push_back(a.length);
                    break;
                case Kind::PauseSound:
                case Kind::ResumeSound:
                    log.push_back({now, a.kind});
                    break;
                case Kind::Finished:
                    log.push_back({now, a.kind, int(player.finishReason())});
                    // A finished player keeps answering Finished and time does not move for it, so
                    // going on would only run into the step limit.
                    return;
                case Kind::Yield:
                    ++now;
                    break;
                case Kind::Wait: {
                    // A wait must end later than now; one that did not would hold the time still
                    // or turn it back.
                    ASSERT_GT(a.until, now);
                    uint32_t next = std::min(a.until, end);
                    // Waking at the next click delivers it at its own tick instead of at the end
                    // of a long wait. With a wait until 100 and a click at 50, the player is
                    // stepped at 50 and may then ask to wait until 100 again.
                    if (!clicks.empty()) next = std::min(next, std::max(*clicks.begin(), now + 1));
                    now = next;
                    break;
                }
            }
        }
    }

    // Leaves out side chunks and sound actions, for tests that are only about when pictures appear
    // and what they hold.
    std::vector<Entry> paints() const {
        std::vector<Entry> out;
        for (const Entry& e : log)
            if (e.kind == Kind::Paint) out.push_back(e);
        return out;
    }

    PlayerSettings settings;
    FakeSource source;
    // One byte from tick 0 on is enough for datarate 0 to start at once, but a wait for more data
    // never ends unless the test replaces this function.
    std::function<int64_t(uint32_t)> bytesAt = [](uint32_t) { return int64_t(1); };
    std::multiset<uint32_t> clicks;
    uint32_t now = 0;
    std::optional<uint32_t> startedAt;
    std::vector<Entry> log;
    // This list and the two after it have one element per paint, not per log entry: index 2 is the
    // third paint, whatever side chunks were logged between. In the same way chunkLengths has one
    // element per side chunk.
    std::vector<bool> symbols;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::pair<int, int>> sizes;
    std::vector<uint32_t> chunkLengths;

private:
    // Declared last so that it is destroyed before the source and settings it was built from.
    std::optional<PlayerCore> core_;
};

// All the frames share one arrival time. The fills used are multiples of 10, so the average of two
// neighbours is a whole number and the expected blends need no rounding: 10 and 20 give 15.
std::vector<Item> frames(std::initializer_list<int> fills, uint32_t at = 0) {
    std::vector<Item> out;
    for (int f : fills) out.push_back({FRAME, uint8_t(f), at});
    return out;
}

TEST(PlayerCore, PreRollRules) {
    struct Case {
        const char* name;
        Attributes attributes;
        int bytesPerSecond;  // from dataFrom on, capped at the stream buffer's 99,999 bytes
        uint32_t dataFrom;
        std::vector<uint32_t> clicks;
        std::optional<uint32_t> earliest, latest;  // when playback starts; none = never
    };
    // The delay runs in whole steps of 100 ms, rounded up: 10 gives 100, 101 gives 200 and 250
    // gives 300. A click ends the delay only at a step's end, so a click at 50 starts playback at
    // 100 instead of 300, even with no data. Data waits end at the tick that reaches the byte
    // count: at 10,000 B/s, tick 2999 has 3000 * 10 = 30,000 bytes.
    const Case cases[] = {
        {"default delay of 10 ms is 100 ms", {}, 10000, 0, {}, 100, 100},
        {"datarate -250 sleeps 300 ms", {{"datarate", "-250"}}, 10000, 0, {}, 300, 300},
        {"datarate -100", {{"datarate", "-100"}}, 10000, 0, {}, 100, 100},
        {"datarate -101", {{"datarate", "-101"}}, 10000, 0, {}, 200, 200},
        {"a click does not cut a delay step short", {{"datarate", "-250"}}, 0, 0, {50}, 100, 100},
        {"datarate 0 starts at the first byte", {{"datarate", "0"}}, 10000, 700, {}, 700, 700},
        {"datarate 20000 at 5,000 B/s waits for 75,000 bytes",
         {{"datarate", "20000"}},
         5000,
         0,
         {},
         14999,
         14999},
        {"datarate 20000 at 50,000 B/s starts at once",
         {{"datarate", "20000"}},
         50000,
         0,
         {},
         0,
         5},
        {"waitdata 30000 at 10,000 B/s", {{"waitdata", "30000"}}, 10000, 0, {}, 2999, 2999},
        {"waitdata 30000 with a click before",
         {{"waitdata", "30000"}},
         10000,
         0,
         {1000},
         1000,
         1000},
        {"startpaused waits for a click", {{"startpaused", ""}}, 100000, 0, {5000}, 5000, 5000},
        {"startpaused without a click never starts", {{"startpaused", "0"}}, 100000, 0, {}, {}, {}},
        {"showfirstframe starts after 100 ms", {{"showfirstframe", ""}}, 10000, 0, {}, 100, 100},
    };
    for (const Case& c : cases) {
        Harness h(c.attributes);
        h.bytesAt = [&](uint32_t t) {
            if (t < c.dataFrom) return int64_t(0);
            // The + 1 makes the first bytes available at dataFrom itself; 10,000 B/s from 700
            // gives 10 bytes at tick 700. The product needs 64 bits, since 60,000 ticks at 100,000
            // B/s come to 6,000,000,000 before the division.
            return std::min<int64_t>(int64_t(t - c.dataFrom + 1) * c.bytesPerSecond / 1000, 99999);
        };
        h.clicks.insert(c.clicks.begin(), c.clicks.end());
        h.run(60000);
        if (!c.earliest) {
            // The message is evaluated only when the expectation fails, so the optional is not
            // read while it is empty.
            EXPECT_FALSE(h.startedAt) << c.name << ": started at " << *h.startedAt;
            continue;
        }
        ASSERT_TRUE(h.startedAt) << c.name;
        EXPECT_GE(*h.startedAt, *c.earliest) << c.name;
        EXPECT_LE(*h.startedAt, *c.latest) << c.name;
        // Slots are counted from the tick at which playback starts, so a long pre-roll does not
        // make the first pictures late.
        EXPECT_EQ(h.core().clockStart(), *h.startedAt) << c.name;
        EXPECT_EQ(h.core().controlWord(), CONTROL_PLAYING) << c.name;
    }
}

TEST(PlayerCore, FirstActionResetsTheSoundDecoding) {
    // The item with event -7 and value 3 arrives as a side chunk with tag 7 and length 3. Before
    // it comes a chunk with tag 0 and length 0, which is the reset, and both are handed over at
    // tick 0, ahead of the first paint.
    Harness h({{"datarate", "0"}}, {{-7, 3}, {FRAME, 10}});
    h.run(150);
    ASSERT_GE(h.log.size(), 3u);
    EXPECT_EQ(h.log[0], (Entry{0, Kind::SideChunk, 0}));
    EXPECT_EQ(h.log[1], (Entry{0, Kind::SideChunk, 7}));
    EXPECT_EQ(h.chunkLengths, (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(h.log[2].kind, Kind::Paint);
}

TEST(PlayerCore, FramesTakeTwoSlotsAtTheFrameRate) {
    // Frames of 30, 60, 90 over the black start: blends 15, 45, 75 a slot before each frame.
    struct Case {
        Attributes attributes;
        std::vector<uint32_t> times;
    };
    // Slot n falls at n * 1000 / fps, rounded down from the whole product. At fps 3 the third slot
    // is therefore at 1000, not at 3 * 333 = 999, and the rounding does not add up over a long
    // movie.
    const Case cases[] = {
        {{{"fps", "10"}}, {100, 200, 300, 400, 500, 600}},
        {{{"fps", "25"}}, {40, 80, 120, 160, 200, 240}},
        {{{"fps", "3"}}, {333, 666, 1000, 1333, 1666, 2000}},
        {{{"fps", "10"}, {"skipframes", ""}}, {100, 200, 300, 400, 500, 600}},  // never late
        {{{"fps", "none"}}, {100, 200, 300, 400, 500, 600}},                    // fps 0 plays at 10
        {{{"fps", "0"}}, {100, 200, 300, 400, 500, 600}},
    };
    for (const Case& c : cases) {
        Attributes attributes = {{"datarate", "0"}, {"snr", "0"}, {"nolpf", ""}};
        attributes.insert(attributes.end(), c.attributes.begin(), c.attributes.end());
        Harness h(attributes, frames({30, 60, 90}));
        h.run(3000);
        const int values[] = {15, 30, 45, 60, 75, 90};
        std::vector<Entry> expected;
        for (int i = 0; i < 6; ++i) expected.push_back(paint(c.times[i], values[i]));
        EXPECT_EQ(h.paints(), expected)
            << c.attributes.back().first << " " << c.attributes.back().second;
        EXPECT_NE(h.core().fps(), 0);
    }
}

TEST(PlayerCore, PaintsAreEnlargedWithTheFilter) {
    for (bool filter : {true, false}) {
        Attributes attributes = {{"datarate", "0"}, {"snr", "0"}};
        if (!filter) attributes.push_back({"nolpf", ""});
        Harness h(attributes, frames({30}));
        h.run(300);
        // One frame gives two paints, its blend at 100 and the frame itself at 200. Checking the
        // first size shows that the blend is enlarged as well.
        ASSERT_EQ(h.sizes.size(), 2u);
        const int side = filter ? 16 : 8;
        EXPECT_EQ(h.sizes[0], std::make_pair(side, side));
        EXPECT_EQ(h.core().shownSize().width, side);
        EXPECT_EQ(h.core().shownSize().height, side);
    }
}

// The average of two equal bytes has to be that byte. Halving each one before adding would fail
// wherever the picture has an odd value: 91 and 91 would give 45 + 45 = 90.
TEST(PlayerCore, IdenticalFramesGiveAnInBetweenPictureEqualToBoth) {
    Harness h({{"datarate", "0"}, {"snr", "10"}}, frames({90, 90}));
    h.source.striped = true;
    h.run(1000);
    ASSERT_EQ(h.pictures.size(), 4u);
    EXPECT_EQ(h.pictures[2], h.pictures[1]);
    EXPECT_EQ(h.pictures[3], h.pictures[1]);
    // The first blend is the first frame over black: every byte halved.
    ASSERT_EQ(h.pictures[0].size(), h.pictures[1].size());
    for (size_t i = 0; i < h.pictures[0].size(); ++i)
        ASSERT_EQ(h.pictures[0][i], h.pictures[1][i] >> 1) << i;
}

TEST(PlayerCore, SkipModeDropsFramesWhoseSlotIsPast) {
    // The first frame at once, five more only at 1000 ms: in skip mode the frames whose
    // in-between slot is already over are not shown; at fps 10 every one is, late.
    std::vector<Item> items = frames({10});
    for (Item i : frames({20, 30, 40, 50, 60}, 1000)) items.push_back(i);
    const struct {
        const char* name;
        Attributes attributes;
        std::vector<Entry> expected;
    } cases[] = {
        {"skip mode",
         {{"skipframes", ""}},
         {paint(100, 5), paint(200, 10), paint(1000, 30), paint(1000, 50), paint(1100, 55),
          paint(1200, 60)}},
        {"fps 10",
         {},
         {paint(100, 5), paint(200, 10), paint(1000, 15), paint(1000, 20), paint(1000, 25),
          paint(1000, 30), paint(1000, 35), paint(1000, 40), paint(1000, 45), paint(1000, 50),
          paint(1100, 55), paint(1200, 60)}},
    };
    for (const auto& c : cases) {
        Attributes attributes = {{"datarate", "0"}, {"snr", "0"}, {"nolpf", ""}};
        attributes.insert(attributes.end(), c.attributes.begin(), c.attributes.end());
        Harness h(attributes, items);
        h.run(3000);
        EXPECT_EQ(h.paints(), c.expected) << c.name;
    }
}

TEST(PlayerCore, PauseAndResumeReanchorTheClock) {
    // Skip mode, a click at 250 ms and another at 5 s: the display step under way finishes,
    // the sound pauses, and after the resume the pictures go on a slot apart without skipping.
    for (bool skip : {true, false}) {
        Attributes attributes = {{"datarate", "0"}, {"snr", "0"}, {"nolpf", ""}};
        if (skip) attributes.push_back({"skipframes", ""});
        Harness h(attributes, frames({10, 20, 30, 40}));
        h.clicks = {250, 5000};
        h.run(6000);
        // The click at 250 falls between the slots at 200 and 300, so the blend 15 and its frame
        // 20 are still painted, now with the play symbol, before the sound pauses at 400. On
        // resume the next slot is moved from 500 to 5100; without that, its time would be long
        // past, and the pictures would be skipped or painted all at once.
        const std::vector<Entry> expected = {{0, Kind::SideChunk, 0},
                                             paint(100, 5),
                                             paint(200, 10),
                                             paint(300, 15),
                                             paint(400, 20),
                                             {400, Kind::PauseSound},
                                             {5000, Kind::ResumeSound},
                                             paint(5100, 25),
                                             paint(5200, 30),
                                             paint(5300, 35),
                                             paint(5400, 40)};
        EXPECT_EQ(h.log, expected) << (skip ? "skip mode" : "fps 10");
        EXPECT_EQ(h.symbols,
                  (std::vector<bool>{false, false, true, true, false, false, false, false}));
    }
}

TEST(PlayerCore, ShowFirstFramePausesAtTheFirstPaintedPicture) {
    Harness h({{"showfirstframe", ""}, {"snr", "0"}, {"nolpf", ""}}, frames({10, 20}));
    h.clicks = {1000};
    h.run(2000);
    // No datarate is given, so the default delay of 100 ms comes first and the first slot is at
    // 200 rather than 100. The pause follows the full frame at 300, not its blend, and the next
    // blend comes one slot after the click at 1000.
    const std::vector<Entry> expected = {
        {0, Kind::SideChunk, 0},   paint(200, 5),   paint(300, 10), {300, Kind::PauseSound},
        {1000, Kind::ResumeSound}, paint(1100, 15), paint(1200, 20)};
    EXPECT_EQ(h.log, expected);
    EXPECT_EQ(h.symbols, (std::vector<bool>{true, true, false, false}));
}

// A two-frame movie played to its end once: the in-between pictures and both frames, then the
// player ends on the second frame.
std::vector<Entry> endsAfterTheSecondFrame() {
    return {{0, Kind::SideChunk, 0}, paint(100, 5),
            paint(200, 10),          paint(300, 15),
            paint(400, 20),          {400, Kind::Finished, int(FinishReason::LastFrame)}};
}

TEST(PlayerCore, LastFrameEndsOrRepeats) {
    const std::vector<Item> movie = {{FRAME, 10}, {FRAME, 20}, {LAST, 30}};
    // Without repeat (or when the source cannot restart) the last frame is prepared, never
    // shown, and the player ends leaving the second frame.
    for (const auto& [repeat, allowRestart] : {std::pair{false, true}, std::pair{true, false}}) {
        Attributes attributes = {{"datarate", "0"}, {"snr", "0"}, {"nolpf", ""}};
        if (repeat) attributes.push_back({"repeat", ""});
        Harness h(attributes, movie);
        h.source.allowRestart = allowRestart;
        h.run(5000);
        EXPECT_EQ(h.log, endsAfterTheSecondFrame()) << repeat;
        EXPECT_FALSE(h.core().running());
        ASSERT_NE(h.core().shownPicture(), nullptr);
        EXPECT_EQ(h.core().shownPicture()[0], 20);
    }
    // With repeat the last frame is shown, and the movie starts again a slot later.
    Harness h({{"datarate", "0"}, {"snr", "0"}, {"nolpf", ""}, {"repeat", ""}}, movie);
    h.run(1350);
    // The picture at 700 is (30 + 10) / 2 = 20: the new pass blends its first frame with the last
    // frame of the pass before, not with black. The restarts follow the paints of 30 at 600 and
    // 1200.
    EXPECT_EQ(h.paints(),
              (std::vector<Entry>{paint(100, 5), paint(200, 10), paint(300, 15), paint(400, 20),
                                  paint(500, 25), paint(600, 30), paint(700, 20), paint(800, 10),
                                  paint(900, 15), paint(1000, 20), paint(1100, 25), paint(1200, 30),
                                  paint(1300, 20)}));
    EXPECT_EQ(h.source.restarts, 2);
    EXPECT_EQ(h.source.displaySlotCalls, 1);  // the frame count is doubled once per player
}

// The stream's end after its last chunk ends the movie as a last frame would (a movie of the
// compressor never reports one): without repeat, or when the source cannot go back, the player
// ends after the last frame is shown; with repeat the movie starts again at once, its first
// in-between picture a slot after the last frame. A stream that ends before any frame since the
// movie (re)started has nothing to repeat.
TEST(PlayerCore, TheStreamsEndEndsOrRepeatsTheMovie) {
    const std::vector<Item> movie = {{EVENT_FRAME, 10}, {EVENT_FRAME, 20}, {EVENT_STREAM_END}};
    const Attributes once = {{"datarate", "0"}, {"snr", "0"}, {"nolpf", ""}};
    Attributes repeated = once;
    repeated.push_back({"repeat", ""});
    for (const auto& [attributes, allowRestart] :
         {std::pair{once, true}, std::pair{repeated, false}}) {
        Harness h(attributes, movie);
        h.source.allowRestart = allowRestart;
        h.run(5000);
        EXPECT_EQ(h.log, endsAfterTheSecondFrame()) << allowRestart;
    }
    Harness h(repeated, movie);
    h.run(1250);
    // After the 20 at 400 the next pass begins with (20 + 10) / 2 = 15 at 500, so each pass takes
    // four slots with no gap between them.
    EXPECT_EQ(h.paints(), (std::vector<Entry>{paint(100, 5), paint(200, 10), paint(300, 15),
                                              paint(400, 20), paint(500, 15), paint(600, 10),
                                              paint(700, 15), paint(800, 20), paint(900, 15),
                                              paint(1000, 10), paint(1100, 15), paint(1200, 20)}));
    EXPECT_EQ(h.source.restarts, 3);  // after the last frame at 400, 800 and 1200
    EXPECT_TRUE(h.core().running());

    // The side chunk does not count as a frame, so the player ends at tick 0 in spite of repeat.
    // Restarting here would read the same chunk and the same end again and again without a
    // picture.
    Harness empty(repeated, {{-2, 4}, {EVENT_STREAM_END}});
    empty.run(1000);
    ASSERT_FALSE(empty.log.empty());
    EXPECT_EQ(empty.log.back(), (Entry{0, Kind::Finished, int(FinishReason::LastFrame)}));
    EXPECT_EQ(empty.source.restarts, 0);
}

TEST(PlayerCore, EndsWhenTheSourceCannotGoOn) {
    const struct {
        int event;
        FinishReason reason;
    } cases[] = {{EVENT_NOT_A_MOVIE, FinishReason::NotAMovie},
                 {EVENT_ENDED, FinishReason::SourceEnded}};
    for (const auto& c : cases) {
        // The partial and skipped events must neither end the player nor cost time, since the
        // final event still finishes it at tick 0.
        Harness h({{"datarate", "0"}}, {{EVENT_PARTIAL}, {EVENT_SKIPPED}, {c.event}});
        h.run(1000);
        ASSERT_FALSE(h.log.empty());
        EXPECT_EQ(h.log.back(), (Entry{0, Kind::Finished, int(c.reason)}));
    }
}

TEST(PlayerCore, StopEndsEveryWait) {
    // A stop during the pre-roll delay, a data wait, a slot wait and a pause.
    const struct {
        const char* name;
        Attributes attributes;
        std::vector<Item> items;
        std::vector<uint32_t> clicks;
    } cases[] = {
        {"delay", {{"datarate", "-100000"}}, {}, {}},
        {"waitdata", {{"waitdata", "50000"}}, {}, {}},
        {"slot", {{"datarate", "0"}, {"fps", "1"}}, frames({1, 2}), {}},
        {"pause", {{"datarate", "0"}}, {}, {10}},
    };
    for (const auto& c : cases) {
        Harness h(c.attributes, c.items);
        h.clicks.insert(c.clicks.begin(), c.clicks.end());
        h.run(500);
        EXPECT_NE(h.core().state(), PlayerState::Finished) << c.name;
        h.core().stop();
        // The stop takes effect at the very next step, at the same tick, without the wait running
        // out. A further step must give Finished again.
        const PlayerAction a = h.core().step(h.now);
        EXPECT_EQ(a.kind, Kind::Finished) << c.name;
        EXPECT_EQ(h.core().finishReason(), FinishReason::Stopped) << c.name;
        EXPECT_EQ(h.core().step(h.now + 1).kind, Kind::Finished) << c.name;
    }
}

TEST(PlayerCore, ClockAcrossTheWrapOfTheTickCount) {
    const struct {
        int32_t fps;
        int32_t slot;
        uint32_t elapsed;
        // With a positive fps a slot stays due however late it is. With a negative one it becomes
        // late once the next slot's time has passed: at -10, slot 1 is due from 100 up to and
        // including 200, and late at 201.
        ClockCheck check;
    } cases[] = {
        {10, 1, 99, ClockCheck::Early}, {10, 1, 100, ClockCheck::Due},
        {10, 1, 5000, ClockCheck::Due}, {-10, 1, 99, ClockCheck::Early},
        {-10, 1, 200, ClockCheck::Due}, {-10, 1, 201, ClockCheck::Late},
        {3, 2, 666, ClockCheck::Due},   {3, 2, 665, ClockCheck::Early},
        {-3, 2, 1000, ClockCheck::Due}, {-3, 2, 1001, ClockCheck::Late},
    };
    for (const auto& c : cases) {
        FakeSource source;
        PlayerSettings settings;
        settings.fps = c.fps;
        PlayerCore core(source, settings);
        // The tick count wraps 64 ms after this start, so start + 99 is tick 35. The checks hold
        // only if elapsed time is taken as an unsigned difference and ticks are not compared
        // directly.
        const uint32_t start = 0xFFFFFFC0u;
        core.reanchorClock(start);  // slot 0 begins at `start`
        EXPECT_EQ(core.clockStart(), start);
        source.counter = c.slot;
        EXPECT_EQ(core.checkClock(start + c.elapsed), c.check) << c.fps << " " << c.elapsed;
        // Re-anchoring makes the current slot begin now.
        core.reanchorClock(start + c.elapsed);
        EXPECT_EQ(core.checkClock(start + c.elapsed), ClockCheck::Due);
        // The start is moved so that the current slot begins now. For fps 10, slot 1 and 99 ms
        // elapsed it becomes start + 99 - 100, one tick before the old start.
        EXPECT_EQ(core.clockStart(), start + c.elapsed - core.slotTime(c.slot));
    }
}

TEST(PlayerCore, ClickTogglesTheControlWord) {
    FakeSource source;
    PlayerCore core(source, PlayerSettings{});
    // A click sets any of the nonzero words tried here to 0, and 0 to -1. The initial -10 does not
    // come back after two clicks.
    EXPECT_EQ(core.controlWord(), -10);
    core.click();
    EXPECT_EQ(core.controlWord(), 0);
    core.click();
    EXPECT_EQ(core.controlWord(), -1);
    core.click();
    EXPECT_EQ(core.controlWord(), 0);
    core.setControlWord(0x40FFFFFF);
    core.click();
    EXPECT_EQ(core.controlWord(), 0);
}

}  // namespace
}  // namespace vyx::plugin
