/*
 * Turns a wanted rate in bytes per second into byte qualities for the frames, and counts what a
 * job will store without reading a picture. settingsForRate takes the byte total from bytesForRate
 * and the counts from countStoredFrames, then shares out what the headers leave. The count walks
 * the list with nextSourcePosition, so it holds only while the job walks its sources in the same
 * way.
 */
#include "compressor/data_rate.h"

#include <algorithm>
#include <cmath>

#include "compressor/compression_job.h"

namespace vyx {

namespace {

constexpr int64_t HEADER_BYTES = 782;
constexpr int64_t CHUNK_HEADER_BYTES = 4;
constexpr double FIRST_TO_K = 4000.0 / 552.0;  // the defaults' proportion

// The floor of 1 keeps a destFps of 0 or 1 from giving a rate of zero; 10 gives 5.
int32_t storedFpsOf(const JobSettings& settings) { return std::max(1, settings.destFps / 2); }

}  // namespace

// A turn of the loop stores one K frame in two chunks; a group takes four reads instead of one and
// adds a third chunk. The same accumulator must go through the calls in order, since it carries
// the remainder. An empty list gives zero counts.
StoredFrames countStoredFrames(const JobSettings& settings, int32_t sourceCount) {
    StoredFrames frames;
    if (sourceCount <= 0) return frames;
    const int32_t R = storedFpsOf(settings);
    int64_t next = 0, accumulator = 0;
    next = nextSourcePosition(0, settings.sourceFps, R, accumulator);
    frames.kFrames = 1;
    frames.chunks = 2;
    while (next < sourceCount) {
        const bool group = settings.useIFrames && next + 4 < sourceCount;
        const int reads = group ? 4 : 1;
        for (int i = 0; i < reads; ++i)
            next = nextSourcePosition(next, settings.sourceFps, R, accumulator);
        ++frames.kFrames;
        frames.chunks += 2;
        if (group) {
            ++frames.groups;
            ++frames.chunks;
        }
    }
    return frames;
}

double windowDataRate(const JobSettings& settings) {
    const double D = settings.destFps;
    return settings.useIFrames
               ? (double(settings.kFrameQuality) + settings.iFrameQuality) * D * 0.125
               : double(settings.kFrameQuality) * D * 0.5;
}

int64_t bytesForRate(const JobSettings& settings, int32_t sourceCount, double bytesPerSecond) {
    if (settings.sourceFps <= 0) return 0;
    return int64_t(std::llround(bytesPerSecond * sourceCount / settings.sourceFps));
}

JobSettings settingsForRate(const JobSettings& settings, int32_t sourceCount, double bytesPerSecond,
                            double scale) {
    JobSettings s = settings;
    s.tunedSpendsQualities = true;  // the rate is the aim, not the default mode's bytes
    const int W = settings.widthIndex * 32 + 32, H = settings.heightIndex * 32 + 32;
    const double b8 = double(W / 8) * (H / 8), b32 = double(W / 32) * (H / 32);
    // At 192 x 128 there are 384 small and 24 large blocks, so the shares are 2208 and 1728; a
    // factor of 0.25 then gives qualities of 552, 432 and, for the first frame, 4000.
    const double kShare = b8 * 4.5 + b32 * 20, iShare = settings.useIFrames ? b8 * 4.5 : 0;
    const StoredFrames frames = countStoredFrames(settings, sourceCount);
    const double overhead = HEADER_BYTES + CHUNK_HEADER_BYTES * double(frames.chunks);
    const double planned = kShare * FIRST_TO_K + kShare * frames.kFrames + iShare * frames.groups;
    const double wanted = double(bytesForRate(settings, sourceCount, bytesPerSecond)) * scale;
    // A rate too low to pay for the headers gives a factor of 0, which the clamp below turns into
    // qualities of 1.
    const double factor = std::max(0.0, wanted - overhead) / planned;
    const auto quality = [&](double share) {
        return int32_t(std::clamp<int64_t>(std::llround(share * factor), 1, int64_t(1) << 24));
    };
    s.kFrameQuality = quality(kShare);
    s.iFrameQuality = quality(iShare);
    s.firstFrameQuality = quality(kShare * FIRST_TO_K);
    return s;
}

}  // namespace vyx
