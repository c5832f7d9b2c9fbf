// Qualities for a data rate: the main window's rate formulas read backwards, so that a user can
// ask for bytes per second instead of bytes per frame.
#pragma once

#include <cstdint>

#include "compressor/job.h"

namespace vyx {

// The frames a job will store: K frames (the first included), I-frame groups, and chunks, by the
// job's own frame-rate rule and group test.
struct StoredFrames {
    int32_t kFrames = 0;
    int32_t groups = 0;
    int32_t chunks = 0;
};
StoredFrames countStoredFrames(const JobSettings& settings, int32_t sourceCount);

// The window's "Data Rate" for the settings: (K + I) x D / 8 with I frames, K x D / 2 without.
double windowDataRate(const JobSettings& settings);

// The bytes a movie of `sourceCount` frames at `bytesPerSecond` may have: the report's rate,
// size / (sourceCount / sourceFps), read backwards.
int64_t bytesForRate(const JobSettings& settings, int32_t sourceCount, double bytesPerSecond);

// The settings with the three qualities for the rate. They keep the proportions of the window's
// rate formulas at this movie size: a K frame gets the window's minimum-rate share of a K frame
// (4.5 bytes per 8x8 block and 20 per 32x32 block), an I-frame group that of a group (4.5 per
// 8x8 block), the first frame 4000 / 552 times a K frame, the defaults' proportion. For a long
// clip K and I then satisfy the window's formula for the rate; all three are scaled so that
// their sum over the stored frames, with the file's header and chunk headers, is
// bytesForRate(...) times `scale` (1 for the plan; a caller measuring what the encoder really
// spends corrects with it). Every quality is at least 1. The tuned mode spends them as they are.
JobSettings settingsForRate(const JobSettings& settings, int32_t sourceCount, double bytesPerSecond,
                            double scale = 1.0);

}  // namespace vyx
