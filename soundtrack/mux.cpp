#include "soundtrack/mux.h"

#include <algorithm>
#include <cstdlib>

#include "movie/container.h"

namespace vyx::soundtrack {

void appendChunk(std::vector<uint8_t>& out, uint8_t tag, const uint8_t* a, size_t aSize,
                 const uint8_t* b, size_t bSize) {
    // The length has only the low 24 bits of the word; a larger one would run into the tag. The
    // word goes out low byte first, so 300 bytes give 2C 01 00 and then the tag.
    const uint32_t length = uint32_t(aSize + bSize);
    const uint32_t word = uint32_t(tag) << 24 | length;
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(word >> (8 * i)));
    out.insert(out.end(), a, a + aSize);
    out.insert(out.end(), b, b + bSize);
}

uint32_t firstPictureMs(const MuxOptions& options) {
    return options.fps == 0 ? 0 : uint32_t(2000 / std::abs(options.fps));
}

bool startsFrameGroup(uint8_t tag) { return tag == BASE_CHUNK || tag == LEGACY_FRAME_CHUNK; }

int picturesOfChunk(uint8_t tag) {
    switch (tag) {
        case DETAIL_CHUNK:
        case LEGACY_FRAME_CHUNK:
            return 1;
        case IFRAME_CHUNK:
            return 4;  // three I frames, then the held K frame
        default:
            return 0;
    }
}

SoundTrack sampleTrack(uint8_t tag, std::vector<uint8_t> coded, int samplesPerByte, int factor) {
    SoundTrack track;
    track.tag = tag;
    track.prefix = {0, 0, uint8_t(factor), 0};
    track.bytes = std::move(coded);
    const size_t n = track.bytes.size();
    track.unitEnds.resize(n);
    track.unitEndTimes.resize(n);
    const double secondsPerByte = double(samplesPerByte) * factor / 22050.0;
    for (size_t i = 0; i < n; ++i) {
        track.unitEnds[i] = i + 1;
        track.unitEndTimes[i] = double(i + 1) * secondsPerByte;
    }
    track.maxChunkBytes = MAX_CHUNK_DECODED_BYTES / (2 * size_t(samplesPerByte) * size_t(factor));
    track.blockBytes = WAVE_BLOCK_SAMPLES / (size_t(samplesPerByte) * size_t(factor));
    return track;
}

bool layOutMovie(const uint8_t* movie, size_t size, const MuxOptions& options, MovieLayout& layout,
                 std::string& error) {
    MovieHeader header;
    if (readMovieHeader(movie, size, header) != HeaderStatus::Ok) {
        error = "not a movie this player can play";
        return false;
    }
    if (options.fps == 0) {
        error = "the display rate must not be 0";
        return false;
    }
    layout.headerSize = header.size;
    layout.chunks.clear();
    size_t offset = header.size;
    ChunkView view;
    layout.pictures = 0;
    layout.frameGroups = 0;
    while (readChunkAt(movie, size, offset, view) == ChunkStatus::Chunk) {
        layout.chunks.push_back({offset, CHUNK_HEADER_SIZE + view.length, view.tag});
        layout.pictures += picturesOfChunk(view.tag);
        layout.frameGroups += startsFrameGroup(view.tag);
        offset += CHUNK_HEADER_SIZE + view.length;
    }
    layout.tail = offset;
    if (layout.frameGroups == 0 || layout.pictures == 0) {
        error = "the movie has no frames";
        return false;
    }
    return true;
}

namespace {

// For each chunk that starts a frame group, the count of pictures shown once its group is
// through, counted from the movie's first chunk on; 0 for the other chunks.
std::vector<int> picturesAfterGroups(const std::vector<MovieChunk>& chunks) {
    std::vector<int> picturesAfter(chunks.size(), 0);
    int count = 0;
    size_t groupStart = chunks.size();
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (startsFrameGroup(chunks[i].tag)) {
            if (groupStart < chunks.size()) picturesAfter[groupStart] = count;
            groupStart = i;
        }
        count += picturesOfChunk(chunks[i].tag);
    }
    if (groupStart < chunks.size()) picturesAfter[groupStart] = count;
    return picturesAfter;
}

// Cuts the track into sound chunks, in order, each time as far as the movie's next place for
// sound asks.
class SoundPlacer {
public:
    SoundPlacer(const SoundTrack& track, double trackEnd, std::vector<uint8_t>& out,
                MuxReport& report)
        : track_(track), trackEnd_(trackEnd), out_(out), report_(report) {}

    // Chunks of the units that start before `seconds` (the track's end at most), and with
    // `toWholeBlock` of those that make up the last block.
    void placeUntil(double seconds, bool toWholeBlock) {
        seconds = std::min(seconds, trackEnd_);
        while (unit_ < track_.unitEnds.size()) {
            size_t last = unit_;
            while (last < track_.unitEnds.size() && wanted(last, seconds, toWholeBlock) &&
                   track_.unitEnds[last] - placedBytes_ <= track_.maxChunkBytes)
                ++last;
            if (last == unit_) {
                if (!wanted(unit_, seconds, toWholeBlock)) return;
                ++last;  // a unit larger than a chunk may carry goes alone
            }
            appendUnitsTo(last);
        }
    }

private:
    // Whether a chunk takes unit `u`: one that starts before `seconds`, or at the end one that
    // the last block still needs.
    bool wanted(size_t u, double seconds, bool toWholeBlock) const {
        if ((u == 0 ? 0.0 : track_.unitEndTimes[u - 1]) < seconds) return true;
        return toWholeBlock && track_.blockBytes &&
               (u == 0 ? 0 : track_.unitEnds[u - 1]) % track_.blockBytes != 0;
    }

    // One chunk of the units before `last`, the first chunk with the track's prefix.
    void appendUnitsTo(size_t last) {
        const bool first = report_.soundChunks == 0;
        const uint8_t* prefix = first ? track_.prefix.data() : nullptr;
        const size_t prefixSize = first ? track_.prefix.size() : 0;
        const size_t end = track_.unitEnds[last - 1];
        appendChunk(out_, track_.tag, prefix, prefixSize, track_.bytes.data() + placedBytes_,
                    end - placedBytes_);
        report_.soundBytes += CHUNK_HEADER_SIZE + prefixSize + end - placedBytes_;
        ++report_.soundChunks;
        placedBytes_ = end;
        unit_ = last;
        report_.soundSeconds = track_.unitEndTimes[last - 1];
    }

    const SoundTrack& track_;
    const double trackEnd_;
    std::vector<uint8_t>& out_;
    MuxReport& report_;
    size_t unit_ = 0;         // the next unit to place
    size_t placedBytes_ = 0;  // of track.bytes
};

}  // namespace

bool muxSoundTrack(const uint8_t* movie, size_t size, const SoundTrack& track,
                   const MuxOptions& options, std::vector<uint8_t>& out, MuxReport& report,
                   std::string& error) {
    report = {};
    MovieLayout layout;
    if (!layOutMovie(movie, size, options, layout, error)) return false;
    const std::vector<MovieChunk>& chunks = layout.chunks;
    const int pictures = layout.pictures;
    report.frameGroups = layout.frameGroups;
    const std::vector<int> picturesAfter = picturesAfterGroups(chunks);
    const double slotsPerSecond = std::abs(double(options.fps));
    report.pictures = pictures;
    report.movieSeconds = 2.0 * pictures / slotsPerSecond;
    report.trackSeconds = track.unitEndTimes.empty() ? 0 : track.unitEndTimes.back();

    // The track's time 0 plays as the picture of its start slot is shown; the picture shown at
    // slot c then belongs to the track's time (c - startSlot) / fps.
    const auto trackTimeOfSlot = [&](double slot) {
        return (slot - track.startSlot) / slotsPerSecond;
    };
    // The last picture, shown at slot 2 x pictures, lasts two slots.
    const double trackEnd = trackTimeOfSlot(2.0 * pictures + 2);
    out.assign(movie, movie + layout.headerSize);
    SoundPlacer placer(track, trackEnd, out, report);
    // Where sound goes: before every frame group but the first, and after the last chunk when
    // the movie is a single group. The chunks there are read as the picture before them is shown.
    const auto placeBefore = [&](size_t i) {
        if (picturesAfter[i] == pictures) {
            placer.placeUntil(trackEnd, true);
        } else {
            // The group's last picture is shown in display slot 2 x picturesAfter.
            placer.placeUntil(trackTimeOfSlot(2.0 * picturesAfter[i]) + options.leadMs / 1000.0,
                              false);
        }
    };
    bool firstGroup = true;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const MovieChunk& c = chunks[i];
        if (isSoundChunk(c.tag)) {
            ++report.replacedChunks;
            continue;
        }
        if (startsFrameGroup(c.tag)) {
            if (!firstGroup || track.startSlot == 0) placeBefore(i);
            firstGroup = false;
        }
        out.insert(out.end(), movie + c.offset, movie + c.offset + c.bytes);
    }
    if (report.frameGroups == 1 && track.startSlot != 0) placer.placeUntil(trackEnd, true);
    out.insert(out.end(), movie + layout.tail, movie + size);
    return true;
}

}  // namespace vyx::soundtrack
