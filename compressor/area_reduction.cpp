#include "compressor/area_reduction.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace vyx {

namespace {

thread_local bool areaReduction = false;

// The weights of one axis: target cell t covers [t * source, (t + 1) * source) and source pixel
// s covers [s * target, (s + 1) * target), in units of 1 / target source pixels. Every cell
// gets the first source pixel it touches and the overlap with each, which sum to `source`.
struct AxisWeights {
    std::vector<int> first;             // per target cell
    std::vector<int> begin;             // per target cell: where its weights start in `weights`
    std::vector<uint32_t> weights;      // overlaps, in order of source pixels
};

AxisWeights axisWeights(int source, int target) {
    AxisWeights axis;
    axis.first.resize(size_t(target));
    axis.begin.resize(size_t(target) + 1);
    for (int t = 0; t < target; ++t) {
        const int64_t from = int64_t(t) * source, to = int64_t(t + 1) * source;
        const int firstPixel = int(from / target);
        const int lastPixel = int((to - 1) / target);
        axis.first[size_t(t)] = firstPixel;
        axis.begin[size_t(t)] = int(axis.weights.size());
        for (int s = firstPixel; s <= lastPixel; ++s) {
            const int64_t overlap = std::min<int64_t>(to, int64_t(s + 1) * target) -
                                    std::max<int64_t>(from, int64_t(s) * target);
            axis.weights.push_back(uint32_t(overlap));
        }
    }
    axis.begin[size_t(target)] = int(axis.weights.size());
    return axis;
}

}  // namespace

bool reduceByArea(const uint8_t* source, int sourceWidth, int sourceHeight, uint8_t* target,
                  int targetWidth, int targetHeight) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return false;
    // Columns first: every source row reduced to the target's width, each value the weighted sum
    // (at most sourceWidth x 255).
    const size_t narrowedValues = size_t(sourceHeight) * size_t(targetWidth) * 3;
    const std::unique_ptr<uint32_t[]> narrowed(new (std::nothrow) uint32_t[narrowedValues]);
    if (!narrowed) return false;
    const AxisWeights columns = axisWeights(sourceWidth, targetWidth);
    const AxisWeights rows = axisWeights(sourceHeight, targetHeight);
    for (int y = 0; y < sourceHeight; ++y) {
        const uint8_t* row = source + size_t(y) * size_t(sourceWidth) * 3;
        uint32_t* out = narrowed.get() + size_t(y) * size_t(targetWidth) * 3;
        for (int j = 0; j < targetWidth; ++j) {
            uint32_t sum[3] = {0, 0, 0};
            const uint8_t* px = row + size_t(columns.first[size_t(j)]) * 3;
            for (int k = columns.begin[size_t(j)]; k < columns.begin[size_t(j) + 1]; ++k, px += 3)
                for (int c = 0; c < 3; ++c) sum[c] += columns.weights[size_t(k)] * px[c];
            for (int c = 0; c < 3; ++c) out[3 * j + c] = sum[c];
        }
    }
    // Then the rows, and the mean: the weights of a pixel sum to sourceWidth x sourceHeight.
    const uint64_t area = uint64_t(sourceWidth) * uint64_t(sourceHeight);
    std::vector<uint64_t> sums(size_t(targetWidth) * 3);
    for (int i = 0; i < targetHeight; ++i) {
        std::fill(sums.begin(), sums.end(), 0);
        int y = rows.first[size_t(i)];
        for (int k = rows.begin[size_t(i)]; k < rows.begin[size_t(i) + 1]; ++k, ++y) {
            const uint64_t weight = rows.weights[size_t(k)];
            const uint32_t* in = narrowed.get() + size_t(y) * size_t(targetWidth) * 3;
            for (size_t n = 0; n < sums.size(); ++n) sums[n] += weight * in[n];
        }
        uint8_t* out = target + size_t(i) * size_t(targetWidth) * 3;
        for (size_t n = 0; n < sums.size(); ++n) out[n] = uint8_t((sums[n] + area / 2) / area);
    }
    return true;
}

AreaReductionScope::AreaReductionScope(bool on) : before_(areaReduction) { areaReduction = on; }
AreaReductionScope::~AreaReductionScope() { areaReduction = before_; }

bool areaReductionInEffect() { return areaReduction; }

}  // namespace vyx
