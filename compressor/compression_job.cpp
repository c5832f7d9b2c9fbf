#include "compressor/compression_job.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "compressor/area_reduction.h"
#include "compressor/bmp_source.h"
#include "compressor/messages.h"
#include "compressor/movie_file.h"
#include "compressor/yuv4mpeg.h"
#include "encoder/block_workers.h"
#include "encoder/encoder_state.h"
#include "encoder/iframe_encoder.h"
#include "encoder/kframe_encoder.h"
#include "encoder/palette.h"
#include "encoder/tuned_encoder.h"
#include "movie/container.h"
#include "movie/iframe_blocks.h"

namespace vyx {

int64_t nextSourcePosition(int64_t position, int32_t sourceFps, int32_t storedFps,
                           int64_t& accumulator) {
    int64_t next = position + 1;
    accumulator += storedFps;
    if (sourceFps > accumulator) {
        // Whole steps of storedFps until the accumulator reaches sourceFps (storedFps > 0 is
        // checked by the job).
        const int64_t steps = (sourceFps - accumulator + storedFps - 1) / storedFps;
        accumulator += steps * storedFps;
        next += steps;
    }
    accumulator -= sourceFps;
    return next;
}

namespace {

constexpr int32_t MAX_SIZE_INDEX = 19;  // 640 pixels

SearchLevels searchLevels(const JobSettings& settings) {
    return {.acd = settings.acdLevel,
            .ioffset = settings.ioffsetLevel,
            .improve = settings.improveLevel};
}

// Everything one job holds; released by the destructor, once, whatever way the job ends.
// The tuned mode's passes over the sources, in their order.
enum class Pass { Palette, Measuring, Planning, Encoding };

// The observer of reads made off the job's thread: it asks nothing and shows nothing, so that a
// read that goes wrong there ends quietly and is made again on the job's thread, where the user
// has a say. `stop` ends its reads early.
class QuietObserver final : public JobObserver {
public:
    explicit QuietObserver(const std::atomic<bool>& stop) : stop_(stop) {}
    void sourceSelected(int32_t) override {}
    void showMessage(const std::string&, const std::string&) override {}
    Answer askAbortRetryIgnore(const std::string&, const std::string&) override {
        return Answer::Abort;
    }
    void setStatus(const std::string&) override {}
    void finished(bool) override {}
    bool cancelRequested() override { return stop_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>& stop_;
};

class Job {
public:
    // The sources are the files `sourcePaths`, or the frames of `stream` when it is given.
    Job(const JobSettings& settings, const std::vector<std::string>& sourcePaths,
        FrameStream* stream, JobObserver& observer)
        : settings_(settings),
          sourcePaths_(sourcePaths),
          stream_(stream),
          observer_(observer),
          file_(observer) {}
    ~Job() {
        stopTunedPalette();
        endFrameEncoding(state_);
    }

    // Runs the job and ends its output file, whatever way the job ends.
    [[nodiscard]] bool run(const std::string& outputPath) {
        const bool compressed = compress(outputPath);
        return file_.finish() && compressed;
    }
    int32_t sourceCount() const {
        return stream_ ? stream_->frameCount()
                       : int32_t(std::min<size_t>(sourcePaths_.size(), INT32_MAX));
    }
    // Errors the user chose to ignore.
    int32_t ignoredReads() const { return ignoredReads_; }
    int32_t ignoredWrites() const { return file_.ignoredWrites(); }

private:
    [[nodiscard]] bool compress(const std::string& outputPath);
    // The movie's size and frame rates from the settings, refused when out of range or when the
    // output would overwrite a source.
    [[nodiscard]] bool takeSettings(const std::string& outputPath);
    // The job's pictures and outputs at the movie's size.
    [[nodiscard]] bool allocatePictures();
    // The palette pass: the optimised palette of every image the movie will code (and, in the
    // tuned mode, which sources it reads whole, for the tuned palette).
    [[nodiscard]] bool paletteFromSources();
    // The tuned palette: the sources the palette pass read whole are read again and reduced by
    // area (on the job's threads, kept for the later passes), and the palette pass's palette is
    // refined by their colours. With several threads and a measuring pass to come, this runs on
    // a thread of its own beside it; finishTunedPalette puts the palette in place.
    void startTunedPalette(bool beside);
    // The tuned palette pass's sources read ahead, on the job's threads, a batch of positions at
    // a time; the plain reads of readAt without threads.
    struct SourceBatch {
        int threads = 0, capacity = 0;
        std::unique_ptr<uint8_t[]> pictures;  // capacity pictures
        std::vector<int64_t> positions;
        std::vector<uint8_t> whole;  // per position: read whole
        size_t taken = 0;
        void begin(int threadCount, size_t pictureBytes);
    };
    void fillBatch(SourceBatch& batch, int64_t next, int64_t accumulator);
    // readAt(next, into, ...) through the batch: `picture` is set to where the image is (`into`
    // or the batch).
    [[nodiscard]] bool readBatched(SourceBatch& batch, uint8_t* into, const uint8_t*& picture,
                                   int64_t& next, int64_t& accumulator);
    void readAreaPictures(int threads);
    // Reads of readAreaPictures that went wrong, made again with the user's say; the palette
    // refined if it is not yet, and put in place.
    [[nodiscard]] bool finishTunedPalette();
    void stopTunedPalette();
    // Slot `index` of areaPictures_, made for a picture when there is none yet and memory
    // allows: true when made.
    bool makeAreaSlot(int64_t index);
    [[nodiscard]] bool fail(const Failure& failure) { return endJob(observer_, failure); }
    [[nodiscard]] bool lowMemory() { return fail(messages::LOW_MEMORY); }
    // Reads the image at list position `position` into `picture` and moves `next` on by the
    // frame-rate rule. A position at or beyond the end of the list reads the image read last.
    // When the user ignores a read error, the picture repeats the last image this pass read
    // whole (black when there is none), so that the movie never depends on what the picture
    // held before.
    [[nodiscard]] bool readAt(int64_t position, uint8_t* picture, int64_t& next,
                              int64_t& accumulator);
    [[nodiscard]] bool repeatLastWholeImage(uint8_t* picture);
    IoResult readSource(int64_t index, uint8_t* picture) {
        if (areaReductionInEffect() && size_t(index) < areaPictures_.size() &&
            areaPictures_[size_t(index)]) {
            std::memcpy(picture, areaPictures_[size_t(index)].get(), pictureBytes_);
            return IoResult::Done;
        }
        return readFrom(reader_, observer_, index, picture);
    }
    // Source `index` read by `reader`, with `observer`'s say on errors.
    IoResult readFrom(SourceFrameReader& reader, JobObserver& observer, int64_t index,
                      uint8_t* picture) {
        if (stream_) return stream_->readFrame(int32_t(index), picture, width_, height_, observer);
        return reader.readSourceFrame(sourcePaths_[size_t(index)], picture, width_, height_,
                                      observer);
    }
    [[nodiscard]] bool writeChunk(uint8_t tag, const uint8_t* payload, int32_t length,
                                  bool completesFrames, int frames);
    // Adds `quality` to the bank and hands the bank out as the next encoder budget.
    // The tuned mode spreads the bank instead: each K frame or group gets the share of all the
    // bytes still to come (the bank, the qualities of the frames left and aimAbove_) that its
    // weight is of the weights left. While planning a unit weighs its quality, the first frame
    // FIRST_FRAME_WEIGHT times its quality; when coding, the bytes the plan gives it.
    int32_t grantBudget(int32_t quality) {
        int64_t budget = budgetBank_ + quality;
        if (tuned() && size_t(unit_) < unitsLeft_.size()) {
            const UnitsLeft& left = unitsLeft_[size_t(unit_)];
            budget = int64_t((double(budgetBank_) + double(left.qualities + aimAbove_)) *
                             left.weight / left.weights);
        }
        ++unit_;
        budgetBank_ += quality;
        const int32_t granted = int32_t(std::clamp<int64_t>(budget, INT32_MIN, INT32_MAX));
        if (!planning_) observer_.budgetGranted(granted);
        return granted;
    }
    // For every K frame and group the job will code, in coding order: its weight, and the
    // qualities and weights from it to the end.
    void planQualities();
    // The tuned mode's planning pass: codes every frame once, without writing, to learn what each
    // K frame and group costs at every multiplier; then weighs each by its bytes at the one
    // multiplier at which the whole movie meets its budget (spreadByCurves), so that all frames
    // are coded at about the same error per byte, and starts the encoder state afresh.
    [[nodiscard]] bool planBudgets(const uint8_t fixedPalette[PALETTE_SIZE]);
    void spreadByCurves();
    // The tuned mode's first pass without a rate: codes every frame with the fixed encoder and
    // its palette (`fixedPalette`), without writing, and sets aimAbove_ to what the fixed
    // encoder spends beyond the qualities, so that the tuned movie has at most the bytes of the
    // default mode's movie. The tuned palette is back in place afterwards.
    [[nodiscard]] bool measureFixedEncoder(const uint8_t fixedPalette[PALETTE_SIZE]);
    // The bytes every K frame and group of the movie is granted in all: the first frame's
    // quality and the qualities of every unit.
    int64_t nominalBytes() const {
        return settings_.firstFrameQuality + (unitsLeft_.empty() ? 0 : unitsLeft_[0].qualities);
    }
    // Whether the frames are coded by the tuned encoder (not while measuring the fixed one).
    bool tuned() const { return settings_.tuneQuality && !measuringFixed_; }
    // Tells the observer that a pass begins, with the shares of the job's work done before it
    // and after it.
    void beginPass(Pass pass);
    // Codes (or, while planning, only measures) every frame of the movie.
    [[nodiscard]] bool encodeFrames();
    // The curve of the next K frame or group while planning; null otherwise.
    RateCurve* unitCurve() {
        return planning_ && size_t(unit_) < curves_.size() ? &curves_[size_t(unit_)] : nullptr;
    }
    // Hands the observer the three I frames the player decodes from an I-frame payload.
    [[nodiscard]] bool predictIFrames(const IFrameGroup& frames, const uint8_t* payload,
                                      int32_t length);
    [[nodiscard]] bool encodeK(uint8_t* current, const uint8_t* previous, int32_t& baseLength,
                               int32_t& detailLength);
    // The next `count` palette-search memos of the pass, one per source picture the tuned encoder
    // codes, in coding order: the planning pass fills them, the coding pass finds its searches
    // there. Null for the fixed encoder, beyond the memory the memos may take, and past the
    // planning pass's memos.
    PaletteSearchMemo* nextMemos(size_t count);

    const JobSettings& settings_;
    const std::vector<std::string>& sourcePaths_;
    FrameStream* stream_;
    JobObserver& observer_;
    MovieFile file_;
    EncoderState state_;
    SourceFrameReader reader_;
    std::unique_ptr<uint8_t[]> workBuffer_;
    int width_ = 0, height_ = 0;
    int32_t storedFps_ = 0;
    int64_t budgetBank_ = 0;
    size_t pictureBytes_ = 0;
    int64_t lastRead_ = 0;
    int64_t lastWhole_ = -1;  // the last image the current pass read whole; -1 for none
    int32_t ignoredReads_ = 0;
    int32_t framesWritten_ = 0;
    int64_t bytesWritten_ = 0;
    uint8_t palette_[PALETTE_SIZE] = {};
    uint8_t *baseOutput_ = nullptr, *detailOutput_ = nullptr;
    std::unique_ptr<uint8_t[]> predictedIFrames_;  // I1, I2, I3 when the observer wants them
    struct UnitsLeft {
        double weight = 0;
        int64_t qualities = 0;
        double weights = 0;
        bool kFrame = true;
    };
    std::vector<UnitsLeft> unitsLeft_;
    std::vector<RateCurve> curves_;  // per K frame and group, from the planning pass
    std::vector<PaletteSearchMemo> memos_;
    size_t memosUsed_ = 0;  // this pass's memos so far
    // The memory the memos may take: 1,700 pictures at 640 x 480.
    static constexpr size_t MEMO_BYTES = size_t(256) << 20;
    // The tuned mode's pictures of the sources (reduced by area) as the palette pass read them
    // whole, by source index, for the planning and coding passes: reducing a source again is
    // most of what reading it costs. Null where not kept (beyond MEMO_BYTES of them, or without
    // memory).
    std::vector<std::unique_ptr<uint8_t[]>> areaPictures_;
    size_t areaPictureBytes_ = 0;
    // Keeps a copy of `picture` as source `index`'s picture reduced by area, memory allowing.
    void keepAreaPicture(int64_t index, const uint8_t* picture);
    struct TunedPalette {
        bool begun = false;
        std::thread thread;
        std::atomic<bool> stop{false};
        std::vector<int64_t> reads;   // the source of every position read whole, in order
        std::vector<int64_t> failed;  // reads that went wrong off the job's thread, in order
        ColourSums colours;           // the colours the tuned mode will code
        uint8_t palette[PALETTE_SIZE] = {};
        bool refined = false;
    } tunedPalette_;
    bool planning_ = false;
    bool measuringFixed_ = false;
    // The bytes the tuned mode spends beyond the qualities: what the fixed encoder overspends
    // them by on this movie (negative when it underspends), 0 with a data rate.
    int64_t aimAbove_ = 0;
    double kMultiplier_ = 0;  // the K frames' planned multiplier; 0 while planning
    int unit_ = 0;            // K frames and groups granted a budget so far
    // The first frame has nothing to refer to: twice a K frame's share measured best on the
    // camera clip and the generated scene.
    static constexpr double FIRST_FRAME_WEIGHT = 2.0;
    // Steps of the multiplier ladder between the groups' multiplier and the K frames' (half of
    // it): measured best on the camera clip, between 3 and 5 alike.
    static constexpr int K_FRAME_STEPS = RATE_STEPS_PER_OCTAVE;
    // The tuned mode's passes, named for progress lines, and the time each takes against the
    // coding pass's, on one thread and on several (measured on the camera clip's 60 frames at
    // 320 x 256 and 640 x 480: on one thread 0.18 / 0.13, 1.09 / 0.95, 1.50 / 1.54; on 15
    // threads over 300 frames 0.06 / 0.06, 0.89 / 0.84, 1.19 / 1.13, the palette pass reading
    // the sources ahead on the job's threads and the tuned palette made beside the measuring
    // pass, which it never held up).
    static constexpr const char* PASS_NAMES[4] = {"palette pass", "measuring", "planning",
                                                  "encoding"};
    static constexpr double PASS_WORK[2][4] = {{0.15, 1.0, 1.5, 1.0}, {0.06, 0.85, 1.15, 1.0}};
};

void Job::planQualities() {
    const int32_t K = settings_.kFrameQuality, I = settings_.iFrameQuality;
    struct Unit {
        int32_t quality;
        double weight;
        bool kFrame;
    };
    std::vector<Unit> units{{K, FIRST_FRAME_WEIGHT * K, true}};
    int64_t accumulator = 0;
    int64_t next = nextSourcePosition(0, settings_.sourceFps, storedFps_, accumulator);
    const int32_t count = sourceCount();
    while (next < count) {
        const bool group = settings_.useIFrames && next + 4 < count;
        for (int i = 0; i < (group ? 4 : 1); ++i)
            next = nextSourcePosition(next, settings_.sourceFps, storedFps_, accumulator);
        units.push_back({K, double(K), true});
        if (group) units.push_back({I, double(I), false});
    }
    unitsLeft_.assign(units.size(), {});
    int64_t qualities = 0;
    double weights = 0;
    for (size_t i = units.size(); i-- > 0;) {
        qualities += units[i].quality;
        weights += units[i].weight;
        unitsLeft_[i] = {units[i].weight, qualities, weights, units[i].kFrame};
    }
}

void Job::spreadByCurves() {
    const size_t n = curves_.size();
    if (n == 0) return;
    const int64_t total = nominalBytes() + aimAbove_;
    // A K frame is read at a smaller multiplier than the groups: its errors live on in the I
    // frames drawn from it and in the next K frame.
    for (size_t i = 0; i < n; ++i)
        if (unitsLeft_[i].kFrame) {
            RateCurve& c = curves_[i];
            for (int j = RATE_STEPS - 1; j >= 0; --j)
                c.bytes[j] = c.bytes[std::max(0, j - K_FRAME_STEPS)];
        }
    // The whole movie's bytes at every step of the ladder.
    int64_t sums[RATE_STEPS] = {};
    for (const RateCurve& c : curves_)
        for (int j = 0; j < RATE_STEPS; ++j) sums[j] += c.bytes[j];
    // Bytes fall as the multiplier grows: the first step whose movie fits, then the share of the
    // way from the step before at which the sum meets the total.
    int j = 0;
    while (j + 1 < RATE_STEPS && sums[j] > total) ++j;
    double share = 1;
    if (j > 0 && sums[j] <= total) {
        const int64_t above = sums[j - 1], below = sums[j];
        if (above > below) share = double(above - total) / double(above - below);
    }
    // A movie that does not fit even at the top of the ladder keeps the base coder's base layer:
    // dropping base blocks for such a budget would leave the picture black.
    const double step = j > 0 ? double(j - 1) + share : 0.0;
    kMultiplier_ = sums[j] <= total ? std::exp2((step - K_FRAME_STEPS) / RATE_STEPS_PER_OCTAVE) : 0;
    double weights = 0;
    for (size_t i = n; i-- > 0;) {
        const RateCurve& c = curves_[i];
        const double bytes =
            j > 0 ? double(c.bytes[j - 1]) + share * double(c.bytes[j] - c.bytes[j - 1])
                  : double(c.bytes[0]);
        const double weight = std::max(bytes, 1.0);
        weights += weight;
        unitsLeft_[i].weight = weight;
        unitsLeft_[i].weights = weights;
    }
}

bool Job::readAt(int64_t position, uint8_t* picture, int64_t& next, int64_t& accumulator) {
    if (observer_.cancelRequested()) return false;
    if (position < sourceCount()) lastRead_ = position;
    const int32_t shown = int32_t(std::min<int64_t>(position, INT32_MAX));
    if (!planning_)
        observer_.sourceSelected(shown);
    else
        observer_.passPosition(shown);
    switch (readSource(lastRead_, picture)) {
        case IoResult::Done:
            lastWhole_ = lastRead_;
            break;
        case IoResult::Ignored:
            ++ignoredReads_;
            if (!repeatLastWholeImage(picture)) return false;
            break;
        case IoResult::JobEnded:
            return false;
    }
    next = nextSourcePosition(position, settings_.sourceFps, storedFps_, accumulator);
    return true;
}

bool Job::repeatLastWholeImage(uint8_t* picture) {
    if (lastWhole_ >= 0) {
        switch (readSource(lastWhole_, picture)) {
            case IoResult::Done:
                return true;
            case IoResult::Ignored:  // no longer whole either
                ++ignoredReads_;
                lastWhole_ = -1;
                break;
            case IoResult::JobEnded:
                return false;
        }
    }
    std::memset(picture, 0, pictureBytes_);
    return true;
}

bool Job::writeChunk(uint8_t tag, const uint8_t* payload, int32_t length, bool completesFrames,
                     int frames) {
    if (observer_.cancelRequested()) return false;
    if (planning_) return true;
    if (!file_.writeChunk(tag, payload, uint32_t(length))) return false;
    bytesWritten_ = file_.bytesWritten();
    if (completesFrames) framesWritten_ += frames;
    observer_.chunkWritten(tag, framesWritten_, bytesWritten_);
    return true;
}

bool Job::encodeK(uint8_t* current, const uint8_t* previous, int32_t& baseLength,
                  int32_t& detailLength) {
    RateCurve* curve = unitCurve();
    const int32_t budget = grantBudget(settings_.kFrameQuality);
    const size_t pictureBytes = size_t(width_) * size_t(height_) * 3;
    KFramePayloads payloads{{baseOutput_, pictureBytes}, {detailOutput_, pictureBytes}};
    const bool encoded =
        tuned() ? encodeTunedKFrame(state_, {current, width_, height_}, {previous, width_, height_},
                                    palette_, budget, searchLevels(settings_), payloads, curve,
                                    planning_ ? 0.0 : kMultiplier_, nextMemos(1))
                : encodeKFrame(state_, {current, width_, height_}, {previous, width_, height_},
                               palette_, budget, searchLevels(settings_), payloads);
    baseLength = payloads.baseLength;
    detailLength = payloads.detailLength;
    if (!encoded) {
        // The base-layer coder could not get its working memory; the encoder has no user
        // interface of its own, so its message is shown here. No status text, nothing written.
        return fail(messages::FRAME_COMPRESSION_LOW_MEMORY);
    }
    budgetBank_ -= int64_t(baseLength) + detailLength;
    return true;
}

PaletteSearchMemo* Job::nextMemos(size_t count) {
    if (!tuned()) return nullptr;
    const size_t first = memosUsed_;
    memosUsed_ += count;
    if (planning_ && memosUsed_ > memos_.size()) {
        const size_t blocks = size_t(width_ / BLOCK_SIDE) * size_t(height_ / BLOCK_SIDE);
        if (memosUsed_ * blocks * PaletteSearchMemo::ENTRY_BYTES > MEMO_BYTES) return nullptr;
        try {
            memos_.resize(memosUsed_);
        } catch (const std::bad_alloc&) {
            return nullptr;  // the searches are made anew
        }
    }
    return memosUsed_ <= memos_.size() ? &memos_[first] : nullptr;
}

bool Job::predictIFrames(const IFrameGroup& frames, const uint8_t* payload, int32_t length) {
    uint8_t* pictures = predictedIFrames_.get();
    const IFramePictures out{RgbPicture{pictures, width_, height_},
                             RgbPicture{pictures + pictureBytes_, width_, height_},
                             RgbPicture{pictures + 2 * pictureBytes_, width_, height_}};
    if (decodeIFrameChunk({payload, size_t(length)}, frames.a, frames.b, palette_, out) !=
        size_t(length))
        return false;
    for (int f = 0; f < 3; ++f)
        observer_.predictedPicture(pictures + size_t(f) * pictureBytes_, width_, height_);
    return true;
}

bool Job::compress(const std::string& outputPath) {
    if (!takeSettings(outputPath) || !allocatePictures()) return false;
    if (!file_.create(outputPath)) return false;
    std::memset(workBuffer_.get() + pictureBytes_, 0, pictureBytes_);  // picture B

    if (settings_.tuneQuality) beginPass(Pass::Palette);
    // The tuned mode codes the sources as reduceByArea reduces them; its palette pass and the
    // fixed encoder's pass read them as the default mode does, so that the fixed encoder's
    // palette and bytes are the default mode's.
    const AreaReductionScope reduction(settings_.tuneQuality);
    // The fixed encoder's palette, for the pass that measures it.
    uint8_t fixedPalette[PALETTE_SIZE];
    if (settings_.optimizedPalette) {
        if (!paletteFromSources()) return false;
    } else {
        buildFixedPalette(palette_);
    }
    std::memcpy(fixedPalette, palette_, PALETTE_SIZE);
    // The tuned palette is made beside the measuring pass, which does not need it.
    const bool measuring = settings_.tuneQuality && !settings_.tunedSpendsQualities;
    if (settings_.tuneQuality && settings_.optimizedPalette) startTunedPalette(measuring);
    if (!measuring && !finishTunedPalette()) return false;

    state_.threads = settings_.threads;
    if (!beginFrameEncoding(state_, width_, height_, palette_)) return lowMemory();
    if (settings_.tuneQuality && !planBudgets(fixedPalette)) return false;
    if (settings_.tuneQuality) beginPass(Pass::Encoding);
    if (observer_.cancelRequested() ||
        !writeMovieHeader(file_, width_, height_, sourceCount(), palette_))
        return false;
    bytesWritten_ = file_.bytesWritten();
    return encodeFrames();
}

bool Job::takeSettings(const std::string& outputPath) {
    if (sourceCount() == 0) return fail(messages::NO_SOURCES);
    if (settings_.widthIndex < 0 || settings_.widthIndex > MAX_SIZE_INDEX ||
        settings_.heightIndex < 0 || settings_.heightIndex > MAX_SIZE_INDEX)
        return fail(messages::MOVIE_SIZE_OUT_OF_RANGE);
    width_ = settings_.widthIndex * 32 + 32;
    height_ = settings_.heightIndex * 32 + 32;
    storedFps_ = settings_.destFps / 2;
    // With R <= 0 the frame-rate rule would never end.
    if (storedFps_ <= 0 && settings_.sourceFps > 0) return fail(messages::DEST_FPS_BELOW_TWO);
    if (storedFps_ <= 0) storedFps_ = 1;  // S <= 0 too: every image is used, as with any S <= R
    // Writing the movie over one of its sources would destroy that source.
    if (!stream_ && outputIsASource(outputPath, sourcePaths_))
        return endJob(observer_, messages::OUTPUT_IS_A_SOURCE,
                      outputPath + ": is also a source image; choose another name for the movie");
    return true;
}

bool Job::allocatePictures() {
    const size_t pictureBytes = pictureBytes_ = size_t(width_) * size_t(height_) * 3;
    // Pictures A and B, three of look-ahead, then the base and detail layers' outputs.
    workBuffer_.reset(new (std::nothrow) uint8_t[pictureBytes * 12]);
    if (!workBuffer_) return lowMemory();
    baseOutput_ = workBuffer_.get() + 5 * pictureBytes;
    detailOutput_ = baseOutput_ + pictureBytes;
    if (observer_.wantsPredictedPictures()) {
        predictedIFrames_.reset(new (std::nothrow) uint8_t[3 * pictureBytes]);
        if (!predictedIFrames_) return lowMemory();
    }
    return true;
}

bool Job::paletteFromSources() {
    // The same positions as the encoding pass, with its own rate state, into picture A.
    uint8_t* pictureA = workBuffer_.get();
    ColourStatistics stats;
    if (!beginColourStatistics(stats)) return lowMemory();
    ColourSums& tunedColours = tunedPalette_.colours;
    if (settings_.tuneQuality && !tunedColours.begin()) return lowMemory();
    struct End {
        ColourStatistics& s;
        ~End() { endColourStatistics(s); }
    } end{stats};
    int64_t next = 0, accumulator = 0;
    lastWhole_ = -1;
    const AreaReductionScope boxes(false);
    SourceBatch batch;
    if (settings_.tuneQuality && !stream_)
        batch.begin(resolveThreadCount(settings_.threads), pictureBytes_);
    while (next < sourceCount()) {
        const uint8_t* picture = pictureA;
        if (!readBatched(batch, pictureA, picture, next, accumulator)) return false;
        addColourStatistics(stats, picture, pictureBytes_);
        // The colours the tuned mode will code: an image read whole is read again and reduced
        // by area by startTunedPalette, any other as read here.
        if (settings_.tuneQuality && lastWhole_ == lastRead_)
            tunedPalette_.reads.push_back(lastRead_);
        else if (settings_.tuneQuality)
            tunedColours.add(picture, pictureBytes_);
    }
    buildOptimizedPalette(stats, palette_);
    return true;
}

void Job::SourceBatch::begin(int threadCount, size_t pictureBytes) {
    if (threadCount <= 1) return;
    capacity = 2 * threadCount;
    pictures.reset(new (std::nothrow) uint8_t[size_t(capacity) * pictureBytes]);
    threads = pictures ? threadCount : 0;
}

void Job::fillBatch(SourceBatch& batch, int64_t next, int64_t accumulator) {
    batch.positions.clear();
    for (int k = 0; k < batch.capacity && next < sourceCount(); ++k) {
        batch.positions.push_back(next);
        next = nextSourcePosition(next, settings_.sourceFps, storedFps_, accumulator);
    }
    batch.whole.assign(batch.positions.size(), 0);
    batch.taken = 0;
    const std::atomic<bool> stop{false};
    forEachBlockRange(
        int(batch.positions.size()), batch.threads,
        [&](int begin, int end) {
            SourceFrameReader reader;
            QuietObserver quiet(stop);
            const AreaReductionScope boxes(false);
            for (int i = begin; i < end; ++i)
                batch.whole[size_t(i)] =
                    readFrom(reader, quiet, batch.positions[size_t(i)],
                             batch.pictures.get() + size_t(i) * pictureBytes_) == IoResult::Done;
        },
        1);
}

bool Job::readBatched(SourceBatch& batch, uint8_t* into, const uint8_t*& picture, int64_t& next,
                      int64_t& accumulator) {
    picture = into;
    if (batch.threads == 0) return readAt(next, into, next, accumulator);
    if (batch.taken == batch.positions.size()) fillBatch(batch, next, accumulator);
    const size_t k = batch.taken++;
    // A read that went wrong is made again here, with the user's say.
    if (!batch.whole[k]) return readAt(next, into, next, accumulator);
    // As readAt would have read it.
    if (observer_.cancelRequested()) return false;
    lastRead_ = lastWhole_ = next;
    observer_.sourceSelected(int32_t(std::min<int64_t>(next, INT32_MAX)));
    picture = batch.pictures.get() + k * pictureBytes_;
    next = nextSourcePosition(next, settings_.sourceFps, storedFps_, accumulator);
    return true;
}

void Job::keepAreaPicture(int64_t index, const uint8_t* picture) {
    if (makeAreaSlot(index)) std::memcpy(areaPictures_[size_t(index)].get(), picture, pictureBytes_);
}

void Job::startTunedPalette(bool beside) {
    TunedPalette& t = tunedPalette_;
    t.begun = true;
    std::memcpy(t.palette, palette_, PALETTE_SIZE);
    // A stream is read by one thread at a time.
    const int threads = stream_ ? 1 : resolveThreadCount(settings_.threads);
    // Beside the measuring pass it is one thread more than the job's, for less time than that
    // pass takes (about an eighth of it at 640 x 480).
    if (beside && threads > 1) {
        try {
            t.thread = std::thread([this] { readAreaPictures(1); });
            return;
        } catch (const std::system_error&) {
            // made here instead
        }
    }
    readAreaPictures(threads);
}

bool Job::makeAreaSlot(int64_t index) {
    if (index < 0 || areaPictureBytes_ + pictureBytes_ > MEMO_BYTES) return false;
    try {
        if (areaPictures_.size() <= size_t(index)) areaPictures_.resize(size_t(index) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_ptr<uint8_t[]>& slot = areaPictures_[size_t(index)];
    if (slot) return false;
    slot.reset(new (std::nothrow) uint8_t[pictureBytes_]);
    if (slot) areaPictureBytes_ += pictureBytes_;
    return bool(slot);
}

void Job::readAreaPictures(int threads) {
    TunedPalette& t = tunedPalette_;
    // The sources to keep, each once, read side by side into their slots.
    std::vector<int64_t> kept;
    for (const int64_t index : t.reads)
        if (makeAreaSlot(index)) kept.push_back(index);
    std::vector<uint8_t> whole(kept.size(), 0);
    forEachBlockRange(
        int(kept.size()), threads,
        [&](int begin, int end) {
            SourceFrameReader reader;
            QuietObserver quiet(t.stop);
            const AreaReductionScope area(true);
            for (int i = begin; i < end; ++i) {
                uint8_t* slot = areaPictures_[size_t(kept[size_t(i)])].get();
                whole[size_t(i)] = readFrom(reader, quiet, kept[size_t(i)], slot) == IoResult::Done;
            }
        },
        1);
    for (size_t i = 0; i < kept.size(); ++i)
        if (!whole[i]) {
            areaPictures_[size_t(kept[i])].reset();  // read again on the job's thread
            areaPictureBytes_ -= pictureBytes_;
        }
    // Every position's colours, in order; a source not kept is read here.
    SourceFrameReader reader;
    QuietObserver quiet(t.stop);
    const AreaReductionScope area(true);
    const std::unique_ptr<uint8_t[]> picture(new (std::nothrow) uint8_t[pictureBytes_]);
    for (const int64_t index : t.reads) {
        const bool held = size_t(index) < areaPictures_.size() && areaPictures_[size_t(index)];
        if (held) {
            t.colours.add(areaPictures_[size_t(index)].get(), pictureBytes_);
        } else if (picture && !t.stop &&
                   readFrom(reader, quiet, index, picture.get()) == IoResult::Done) {
            t.colours.add(picture.get(), pictureBytes_);
        } else {
            t.failed.push_back(index);
        }
    }
    if (!t.failed.empty() || t.stop) return;
    refinePalette(t.colours, t.palette);
    t.refined = true;
}

bool Job::finishTunedPalette() {
    TunedPalette& t = tunedPalette_;
    if (!t.begun) return true;
    if (t.thread.joinable()) t.thread.join();
    // What went wrong is read again with the user's say: reduced by area, or as the default mode
    // reads it should it no longer read whole.
    uint8_t* picture = workBuffer_.get() + 2 * pictureBytes_;  // the look-ahead
    for (const int64_t index : t.failed) {
        IoResult read;
        {
            const AreaReductionScope area(true);
            read = readSource(index, picture);
        }
        if (read == IoResult::Done) keepAreaPicture(index, picture);
        if (read == IoResult::Ignored) {
            const AreaReductionScope boxes(false);
            read = readSource(index, picture);
        }
        if (read == IoResult::JobEnded) return false;
        t.colours.add(picture, pictureBytes_);
    }
    if (!t.refined) refinePalette(t.colours, t.palette);
    t.refined = true;
    t.failed.clear();
    std::memcpy(palette_, t.palette, PALETTE_SIZE);
    return true;
}

void Job::stopTunedPalette() {
    tunedPalette_.stop = true;
    if (tunedPalette_.thread.joinable()) tunedPalette_.thread.join();
}

bool Job::measureFixedEncoder(const uint8_t fixedPalette[PALETTE_SIZE]) {
    std::memcpy(palette_, fixedPalette, PALETTE_SIZE);
    endFrameEncoding(state_);
    if (!beginFrameEncoding(state_, width_, height_, palette_)) return lowMemory();
    const AreaReductionScope boxes(false);  // the default mode's sources
    measuringFixed_ = planning_ = true;
    const int32_t ignoredReads = ignoredReads_;  // each source's errors count once
    const bool measured = encodeFrames();
    ignoredReads_ = ignoredReads;
    measuringFixed_ = planning_ = false;
    if (!measured) return false;
    // The bank ends as the qualities granted less the bytes spent.
    aimAbove_ = -budgetBank_;
    if (!finishTunedPalette()) return false;  // into palette_
    endFrameEncoding(state_);
    if (!beginFrameEncoding(state_, width_, height_, palette_)) return lowMemory();
    return true;
}

void Job::beginPass(Pass pass) {
    const double* shares = PASS_WORK[resolveThreadCount(settings_.threads) > 1 ? 1 : 0];
    double before = 0, all = 0;
    for (const Pass p : {Pass::Palette, Pass::Measuring, Pass::Planning, Pass::Encoding}) {
        if (p == Pass::Measuring && settings_.tunedSpendsQualities) continue;
        const double work = shares[int(p)];
        if (int(p) < int(pass)) before += work;
        all += work;
    }
    observer_.passBegun(PASS_NAMES[int(pass)], before / all, (before + shares[int(pass)]) / all);
}

bool Job::planBudgets(const uint8_t fixedPalette[PALETTE_SIZE]) {
    planQualities();
    if (!settings_.tunedSpendsQualities) {
        beginPass(Pass::Measuring);
        if (!measureFixedEncoder(fixedPalette)) return false;
    }
    beginPass(Pass::Planning);
    curves_.assign(unitsLeft_.size(), {});
    planning_ = true;
    const int32_t ignoredReads = ignoredReads_;  // each source's errors count once
    const bool planned = encodeFrames();
    ignoredReads_ = ignoredReads;
    planning_ = false;
    if (!planned) return false;
    spreadByCurves();
    // The coding pass starts from the state a job starts with.
    endFrameEncoding(state_);
    if (!beginFrameEncoding(state_, width_, height_, palette_)) return lowMemory();
    return true;
}

bool Job::encodeFrames() {
    const size_t pictureBytes = pictureBytes_;
    uint8_t* pictureA = workBuffer_.get();
    uint8_t* pictureB = pictureA + pictureBytes;
    uint8_t* lookAhead = pictureB + pictureBytes;
    uint8_t* iframeOut = detailOutput_ + pictureBytes;
    const int32_t sourceCount = this->sourceCount();
    const bool predict = observer_.wantsPredictedPictures() && !planning_;
    std::memset(pictureB, 0, pictureBytes);
    unit_ = 0;
    memosUsed_ = 0;
    // Current and previous exchange roles after every K frame; current starts as picture A.
    uint8_t* current = pictureA;
    uint8_t* previous = pictureB;
    budgetBank_ = settings_.firstFrameQuality;
    int64_t next = 0, accumulator = 0;
    int32_t baseLength = 0, detailLength = 0;
    lastWhole_ = -1;

    if (!readAt(0, current, next, accumulator) ||
        !encodeK(current, previous, baseLength, detailLength) ||
        !writeChunk(BASE_CHUNK, baseOutput_, baseLength, false, 0) ||
        !writeChunk(DETAIL_CHUNK, detailOutput_, detailLength, true, 1))
        return false;
    if (predict) observer_.predictedPicture(current, width_, height_);
    std::swap(current, previous);

    while (next < sourceCount) {
        const bool group = settings_.useIFrames && next + 4 < sourceCount;
        if (group)
            for (int k = 0; k < 3; ++k)
                if (!readAt(next, lookAhead + size_t(k) * pictureBytes, next, accumulator))
                    return false;
        if (!readAt(next, current, next, accumulator) ||
            !encodeK(current, previous, baseLength, detailLength) ||
            !writeChunk(BASE_CHUNK, baseOutput_, baseLength, false, 0) ||
            !writeChunk(group ? HELD_DETAIL_CHUNK : DETAIL_CHUNK, detailOutput_, detailLength,
                        !group, 1))
            return false;
        if (group) {
            const IFrameGroup frames{{previous, width_, height_},
                                     {current, width_, height_},
                                     {{{lookAhead, width_, height_},
                                       {lookAhead + pictureBytes, width_, height_},
                                       {lookAhead + 2 * pictureBytes, width_, height_}}}};
            const std::span<uint8_t> out{iframeOut, 5 * pictureBytes};
            RateCurve* curve = unitCurve();
            const int32_t budget = grantBudget(settings_.iFrameQuality);
            const int32_t length =
                tuned()
                    ? encodeTunedIFrames(state_, frames, palette_, budget, searchLevels(settings_),
                                         out, curve, nextMemos(3))
                    : encodeIFrames(state_, frames, palette_, budget, searchLevels(settings_), out);
            if (length < 0) return false;
            budgetBank_ -= length;
            if (!writeChunk(IFRAME_CHUNK, iframeOut, length, true, 4)) return false;
            if (predict && !predictIFrames(frames, iframeOut, length)) return false;
        }
        if (predict) observer_.predictedPicture(current, width_, height_);
        std::swap(current, previous);
    }
    return true;
}

}  // namespace

namespace {

bool runJob(const JobSettings& settings, const std::vector<std::string>& sourcePaths,
            FrameStream* stream, const std::string& outputPath, JobObserver& observer) {
    bool ok;
    int32_t ignoredReads, ignoredWrites;
    {
        Job job(settings, sourcePaths, stream, observer);
        ok = job.run(outputPath);
        ignoredReads = job.ignoredReads();
        ignoredWrites = job.ignoredWrites();
    }  // output file, work buffer and encoder state released here
    if (ignoredReads > 0 || ignoredWrites > 0) observer.errorsIgnored(ignoredReads, ignoredWrites);
    if (ok) {
        // A movie with chunks missing is no success, even though the job ran to its end.
        ok = ignoredWrites == 0;
        observer.setStatus(ok ? messages::COMPLETED_STATUS : messages::NOT_WHOLE_STATUS);
    }
    observer.finished(ok);
    return ok;
}

}  // namespace

bool runCompressionJob(const JobSettings& settings, const std::vector<std::string>& sourcePaths,
                       const std::string& outputPath, JobObserver& observer) {
    return runJob(settings, sourcePaths, nullptr, outputPath, observer);
}

bool runCompressionJob(const JobSettings& settings, FrameStream& stream,
                       const std::string& outputPath, JobObserver& observer) {
    return runJob(settings, {}, &stream, outputPath, observer);
}

}  // namespace vyx
