#include "compressor/compression_job.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "compressor/source_io.h"
#include "encoder/encoder_state.h"
#include "encoder/iframe_encoder.h"
#include "encoder/kframe_encoder.h"
#include "encoder/palette.h"
#include "movie/container.h"

namespace vyx {

int64_t nextSourcePosition(int64_t p, int32_t S, int32_t R, int64_t& accumulator) {
    int64_t next = p + 1;
    accumulator += R;
    if (S > accumulator) {
        // Whole steps of R until the accumulator reaches S (R > 0 is checked by the job).
        const int64_t steps = (S - accumulator + R - 1) / R;
        accumulator += steps * R;
        next += steps;
    }
    accumulator -= S;
    return next;
}

namespace {

constexpr int32_t MAX_SIZE_INDEX = 19;  // 640 pixels

// Everything one job holds; released by the destructor, once, whatever way the job ends.
class Job {
public:
    Job(const JobSettings& settings, const std::vector<std::string>& paths, JobObserver& observer)
        : s_(settings), paths_(paths), observer_(observer), file_(observer) {}
    ~Job() { endFrameEncoding(state_); }

    bool run(const std::string& outputPath);

private:
    bool fail(const char* message, const char* caption, const char* status) {
        observer_.showMessage(message, caption);
        observer_.setStatus(status);
        return false;
    }
    bool lowMemory() {
        return fail("Not enough memory is available", "Low Memory", "Not enough memory - Aborted");
    }
    // Reads the image at list position `position` into `picture` and moves `next` on by the
    // frame-rate rule. A position at or beyond the end of the list reads the image read last.
    bool readAt(int64_t position, uint8_t* picture, int64_t& next, int64_t& accumulator);
    bool writeChunk(uint8_t tag, const uint8_t* payload, int32_t length, bool completesFrames,
                    int frames);
    // Adds `quality` to the bank and hands the bank out as the next encoder budget.
    int32_t grantBudget(int32_t quality) {
        bank_ += quality;
        const int32_t budget = int32_t(std::clamp<int64_t>(bank_, INT32_MIN, INT32_MAX));
        observer_.budgetGranted(budget);
        return budget;
    }
    bool encodeK(uint8_t* current, const uint8_t* previous, int32_t& baseLength,
                 int32_t& detailLength);

    const JobSettings& s_;
    const std::vector<std::string>& paths_;
    JobObserver& observer_;
    MovieFile file_;
    EncoderState state_;
    SourceFrameReader reader_;
    std::unique_ptr<uint8_t[]> work_;
    int W_ = 0, H_ = 0;
    int32_t R_ = 0;
    int64_t bank_ = 0;
    std::string lastRead_;
    int32_t framesWritten_ = 0;
    int64_t bytesWritten_ = 0;
    uint8_t palette_[PALETTE_SIZE] = {};
    uint8_t *baseOut_ = nullptr, *detailOut_ = nullptr;
};

bool Job::readAt(int64_t position, uint8_t* picture, int64_t& next, int64_t& accumulator) {
    if (observer_.cancelRequested()) return false;
    const int32_t n = int32_t(paths_.size());
    if (position < n) lastRead_ = paths_[size_t(position)];
    observer_.sourceSelected(int32_t(std::min<int64_t>(position, INT32_MAX)));
    switch (reader_.readSourceFrame(lastRead_, picture, W_, H_, observer_)) {
        case SourceRead::Filled:
            break;
        case SourceRead::NoMemory:
            return lowMemory();
        case SourceRead::JobEnded:
            return false;
    }
    next = nextSourcePosition(position, s_.sourceFps, R_, accumulator);
    return true;
}

bool Job::writeChunk(uint8_t tag, const uint8_t* payload, int32_t length, bool completesFrames,
                     int frames) {
    if (observer_.cancelRequested()) return false;
    if (!vyx::writeChunk(file_, tag, payload, uint32_t(length))) return false;
    bytesWritten_ += CHUNK_HEADER_SIZE + length;
    if (completesFrames) framesWritten_ += frames;
    observer_.chunkWritten(tag, framesWritten_, bytesWritten_);
    return true;
}

bool Job::encodeK(uint8_t* current, const uint8_t* previous, int32_t& baseLength,
                  int32_t& detailLength) {
    const int32_t budget = grantBudget(s_.kFrameQuality);
    const size_t pictureBytes = size_t(W_) * size_t(H_) * 3;
    KFramePayloads payloads{{baseOut_, pictureBytes}, {detailOut_, pictureBytes}};
    const bool encoded = encodeKFrame(
        state_, {current, W_, H_}, {previous, W_, H_}, palette_, budget,
        {.acd = s_.acdLevel, .ioffset = s_.ioffsetLevel, .improve = s_.improveLevel}, payloads);
    baseLength = payloads.baseLength;
    detailLength = payloads.detailLength;
    if (!encoded) {
        // The base-layer coder could not get its working memory; the encoder has no user
        // interface of its own, so its message is shown here. No status text, nothing written.
        observer_.showMessage("Not Enough Memory for frame compression!", "VYX Error!");
        return false;
    }
    bank_ -= int64_t(baseLength) + detailLength;
    return true;
}

bool Job::run(const std::string& outputPath) {
    const int32_t N = int32_t(std::min<size_t>(paths_.size(), INT32_MAX));
    if (N == 0)
        return fail("No source images selected.", "Unable to Compress",
                    "No source images selected - Aborted");
    if (s_.widthIndex < 0 || s_.widthIndex > MAX_SIZE_INDEX || s_.heightIndex < 0 ||
        s_.heightIndex > MAX_SIZE_INDEX)
        return fail("The movie size must be from 32 to 640 pixels.", "Unable to Compress",
                    "Movie size out of range - Aborted");
    W_ = s_.widthIndex * 32 + 32;
    H_ = s_.heightIndex * 32 + 32;
    R_ = s_.destFps / 2;
    // With R <= 0 the frame-rate rule would never end.
    if (R_ <= 0 && s_.sourceFps > 0)
        return fail("The Dest FPS must be at least 2.", "Unable to Compress",
                    "Dest FPS below 2 - Aborted");
    if (R_ <= 0) R_ = 1;  // S <= 0 too: every image is used, as with any S <= R

    const size_t pictureBytes = size_t(W_) * size_t(H_) * 3;
    work_.reset(new (std::nothrow) uint8_t[pictureBytes * 12]);
    if (!work_) return lowMemory();
    uint8_t* pictureA = work_.get();
    uint8_t* pictureB = pictureA + pictureBytes;
    uint8_t* lookAhead = pictureB + pictureBytes;
    baseOut_ = lookAhead + 3 * pictureBytes;
    detailOut_ = baseOut_ + pictureBytes;
    uint8_t* iframeOut = detailOut_ + pictureBytes;

    if (!file_.create(outputPath))
        return fail("Cannot create output file.", "File Error",
                    "Cannot create output file - Aborted");
    std::memset(pictureB, 0, pictureBytes);

    // Palette pass: the same positions as the encoding pass, with its own rate state.
    if (s_.optimizedPalette) {
        ColourStatistics stats;
        if (!beginColourStatistics(stats)) return lowMemory();
        struct End {
            ColourStatistics& s;
            ~End() { endColourStatistics(s); }
        } end{stats};
        int64_t next = 0, accumulator = 0;
        while (next < N) {
            if (!readAt(next, pictureA, next, accumulator)) return false;
            addColourStatistics(stats, pictureA, pictureBytes);
        }
        buildOptimizedPalette(stats, palette_);
    } else {
        buildFixedPalette(palette_);
    }

    if (!beginFrameEncoding(state_, W_, H_, palette_)) return lowMemory();
    if (observer_.cancelRequested() || !writeMovieHeader(file_, W_, H_, N, palette_)) return false;
    bytesWritten_ = CURRENT_HEADER_SIZE;

    // Current and previous exchange roles after every K frame; current starts as picture A.
    uint8_t* current = pictureA;
    uint8_t* previous = pictureB;
    bank_ = s_.firstFrameQuality;
    int64_t next = 0, accumulator = 0;
    int32_t baseLength = 0, detailLength = 0;

    if (!readAt(0, current, next, accumulator) ||
        !encodeK(current, previous, baseLength, detailLength) ||
        !writeChunk(BASE_CHUNK, baseOut_, baseLength, false, 0) ||
        !writeChunk(DETAIL_CHUNK, detailOut_, detailLength, true, 1))
        return false;
    std::swap(current, previous);

    while (next < N) {
        const bool group = s_.useIFrames && next + 4 < N;
        if (group)
            for (int k = 0; k < 3; ++k)
                if (!readAt(next, lookAhead + size_t(k) * pictureBytes, next, accumulator))
                    return false;
        if (!readAt(next, current, next, accumulator) ||
            !encodeK(current, previous, baseLength, detailLength) ||
            !writeChunk(BASE_CHUNK, baseOut_, baseLength, false, 0) ||
            !writeChunk(group ? HELD_DETAIL_CHUNK : DETAIL_CHUNK, detailOut_, detailLength, !group,
                        1))
            return false;
        if (group) {
            const IFrameGroup frames{{previous, W_, H_},
                                     {current, W_, H_},
                                     {{{lookAhead, W_, H_},
                                       {lookAhead + pictureBytes, W_, H_},
                                       {lookAhead + 2 * pictureBytes, W_, H_}}}};
            const int32_t length = encodeIFrames(
                state_, frames, palette_, grantBudget(s_.iFrameQuality),
                {.acd = s_.acdLevel, .ioffset = s_.ioffsetLevel, .improve = s_.improveLevel},
                {iframeOut, 5 * pictureBytes});
            if (length < 0) return false;
            bank_ -= length;
            if (!writeChunk(IFRAME_CHUNK, iframeOut, length, true, 4)) return false;
        }
        std::swap(current, previous);
    }
    return true;
}

}  // namespace

bool runCompressionJob(const JobSettings& settings, const std::vector<std::string>& sourcePaths,
                       const std::string& outputPath, JobObserver& observer) {
    bool ok;
    {
        Job job(settings, sourcePaths, observer);
        ok = job.run(outputPath);
    }  // output file, work buffer and encoder state released here
    if (ok) observer.setStatus("Compression completed normally");
    observer.finished(ok);
    return ok;
}

}  // namespace vyx
