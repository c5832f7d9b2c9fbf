/*
 * Places a finished MIDI track into a movie in one pass over the movie's chunks. The layout first
 * gives a list of points where the player reads on, each with its clock time, and then each event
 * gets one point. Points and events both run in time order, so each list is walked once and never
 * back. The copying loop must meet the points in the order they were made, as both number the same
 * chunk list.
 */
#include "soundtrack/midi_mux.h"

#include <algorithm>
#include <cstdlib>

#include "movie/container.h"

namespace vyx::soundtrack {

// At 15 slots a second and a 100 ms pre-roll this gives 100 + 133 = 233, the fraction of a
// millisecond cut off. A rate of 0 leaves the pre-roll alone.
uint32_t musicStartMs(const MuxOptions& options) {
    return options.preRollMs + firstPictureMs(options);
}

namespace {

// A place for MIDI chunks: before chunk `chunk` (the movie's chunk count: after the last one),
// read by the player at `seconds` on its MIDI clock.
struct Point {
    size_t chunk;
    double seconds;
};

// Before each frame group, then after the last chunk, in stream order.
std::vector<Point> placementPoints(const std::vector<MovieChunk>& chunks,
                                   const MuxOptions& options) {
    std::vector<Point> points;
    const double slotsPerSecond = std::abs(double(options.fps));
    const double preRoll = options.preRollMs / 1000.0;
    int pictures = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        // The point is taken before this chunk's own pictures are added, since a chunk can both
        // start a group and show a picture. With a 100 ms pre-roll at 10 slots a second, a group
        // after 2 pictures is read at 0.1 + 4 / 10 = 0.5 s.
        if (startsFrameGroup(chunks[i].tag))
            points.push_back({i, preRoll + 2.0 * pictures / slotsPerSecond});
        pictures += picturesOfChunk(chunks[i].tag);
    }
    // This point is added even without frame groups, so the list is never empty and point 0 exists
    // for every event.
    points.push_back({chunks.size(), preRoll + 2.0 * pictures / slotsPerSecond});
    return points;
}

// Each event's point: the last one read at least the lead before the event's time.
std::vector<size_t> pointsOfEvents(const MovieMidiTrack& track, const std::vector<Point>& points,
                                   const MuxOptions& options) {
    const double lead = options.leadMs / 1000.0;
    const size_t events = track.eventEnds.size();
    std::vector<size_t> pointOf(events);
    for (size_t e = 0, p = 0; e < events; ++e) {
        // With points at 0.1, 0.3, 0.5 and 0.7 s and a lead of 400 ms, an event at unit 1500 (1 s)
        // has its latest time at 0.6 s and gets the point at 0.5 s.
        const double latest = double(track.eventUnits[e]) / MIDI_UNITS_PER_SECOND - lead;
        while (p + 1 < points.size() && points[p + 1].seconds <= latest) ++p;
        pointOf[e] = p;
    }
    return pointOf;
}

}  // namespace

bool muxMidiTrack(const uint8_t* movie, size_t size, const MovieMidiTrack& track,
                  const MuxOptions& options, std::vector<uint8_t>& out, MidiMuxReport& report,
                  std::string& error) {
    report = {};
    MovieLayout layout;
    if (!layOutMovie(movie, size, options, layout, error)) return false;
    const std::vector<MovieChunk>& chunks = layout.chunks;
    const std::vector<Point> points = placementPoints(chunks, options);
    report.pictures = layout.pictures;
    report.movieSeconds = 2.0 * layout.pictures / std::abs(double(options.fps));
    const size_t events = track.eventEnds.size();
    const std::vector<size_t> pointOf = pointsOfEvents(track, points, options);
    const auto eventStart = [&](size_t e) { return e == 0 ? size_t(0) : track.eventEnds[e - 1]; };

    // Written only once the layout has succeeded, so a refused movie leaves `out` as it was.
    out.assign(movie, movie + layout.headerSize);
    size_t next = 0;      // the next event to place
    size_t consumed = 0;  // the next event not yet due
    const auto place = [&](size_t p) {
        while (next < events && pointOf[next] == p) {
            // One event is taken whatever its size, so the loop always moves on. The first event's
            // bytes start at 0 and so bring "MTrk" and the length along.
            size_t last = next + 1;
            while (last < events && pointOf[last] == p &&
                   track.eventEnds[last] - eventStart(next) <= MAX_MIDI_CHUNK_BYTES)
                ++last;
            const size_t from = eventStart(next), to = track.eventEnds[last - 1];
            appendChunk(out, MIDI_CHUNK, track.bytes.data() + from, to - from, nullptr, 0);
            ++report.midiChunks;
            report.midiBytes += CHUNK_HEADER_SIZE + to - from;
            next = last;
        }
        if (p + 1 == points.size()) return;  // after the pictures nothing waits for the FIFO
        while (consumed < next &&
               double(track.eventUnits[consumed]) / MIDI_UNITS_PER_SECOND <= points[p].seconds)
            ++consumed;
        // When all placed events are consumed, the start of `consumed` is the end of the last
        // placed one and the result is 0.
        const size_t waiting = next == 0 ? 0 : track.eventEnds[next - 1] - eventStart(consumed);
        report.mostFifoBytes = std::max(report.mostFifoBytes, waiting);
    };
    size_t point = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const MovieChunk& c = chunks[i];
        if (c.tag == MIDI_CHUNK) {
            ++report.replacedChunks;
            continue;
        }
        // Points before the last one sit on frame chunks, so the MIDI chunks skipped above never
        // hide one.
        if (point < points.size() && points[point].chunk == i) place(point++);
        out.insert(out.end(), movie + c.offset, movie + c.offset + c.bytes);
    }
    // Every group's point has been used by now, so `point` is the one after the last chunk. The
    // end of track is not counted.
    for (size_t e = 0; e < track.channelEvents; ++e)
        report.eventsAfterPictures += pointOf[e] == point;
    place(point);
    out.insert(out.end(), movie + layout.tail, movie + size);
    return true;
}

}  // namespace vyx::soundtrack
