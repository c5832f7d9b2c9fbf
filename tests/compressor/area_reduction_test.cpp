// The tuned mode's area-weighted reduction of source frames: exact coverage weights, rounded
// means, and the reader's resampling switched by the scope.
#include "compressor/area_reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "compressor/box_resampling.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;

// The same reduction computed the slow way: the overlap of every source pixel with every target
// pixel, in floating point.
Bytes coveredMeans(const Bytes& source, int sw, int sh, int tw, int th) {
    Bytes out(size_t(tw) * th * 3);
    for (int i = 0; i < th; ++i)
        for (int j = 0; j < tw; ++j) {
            const double x0 = double(j) * sw / tw, x1 = double(j + 1) * sw / tw;
            const double y0 = double(i) * sh / th, y1 = double(i + 1) * sh / th;
            double sum[3] = {0, 0, 0}, area = 0;
            for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw; ++x) {
                    const double w =
                        std::max(0.0, std::min(x1, x + 1.0) - std::max(x0, double(x))) *
                        std::max(0.0, std::min(y1, y + 1.0) - std::max(y0, double(y)));
                    for (int c = 0; c < 3; ++c) sum[c] += w * source[(size_t(y) * sw + x) * 3 + c];
                    area += w;
                }
            for (int c = 0; c < 3; ++c)
                out[(size_t(i) * tw + j) * 3 + c] = uint8_t(std::lround(sum[c] / area));
        }
    return out;
}

TEST(AreaReduction, EveryTargetPixelIsTheMeanOfTheAreaItCovers) {
    struct Case {
        int sw, sh, tw, th;
    } cases[] = {
        {44, 36, 12, 8},  // the camera clip's shape to the default size's, an eighth
        {12, 8, 5, 3},    // fractions on both axes
        {7, 5, 7, 5},     // the same size: the picture as it is
        {3, 2, 8, 6},     // enlarged: each target pixel inside one or two source pixels
        {1, 1, 4, 4},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " +
                     std::to_string(c.tw) + "x" + std::to_string(c.th));
        Bytes source(size_t(c.sw) * c.sh * 3);
        for (uint8_t& b : source) b = uint8_t(random());
        Bytes target(size_t(c.tw) * c.th * 3);
        ASSERT_TRUE(reduceByArea(source.data(), c.sw, c.sh, target.data(), c.tw, c.th));
        const Bytes expected = coveredMeans(source, c.sw, c.sh, c.tw, c.th);
        int off = 0;  // the float sums may round a mean of exactly n + 1/2 the other way
        for (size_t i = 0; i < target.size(); ++i) {
            EXPECT_LE(std::abs(int(target[i]) - int(expected[i])), 1) << i;
            off += target[i] != expected[i];
        }
        EXPECT_LE(off, int(target.size() / 100) + 1);
        if (c.sw == c.tw && c.sh == c.th) {
            EXPECT_EQ(target, source);
        }
    }
}

TEST(AreaReduction, TheScopeSwitchesTheReadersResampling) {
    // Two columns of 0 and one of 255 into two: the boxes take whole source columns (0 | 0 and
    // 255, truncated), the area the half column too (0 | 85, 170 rounded: 0 x 1.5, then
    // 0 x 0.5 + 255 x 1, over 1.5).
    const Bytes source = {0, 0, 0, 0, 0, 0, 255, 255, 255};
    Bytes box(6), area(6), inner(6);
    resampleBoxAverage(source.data(), 3, 1, box.data(), 2, 1);
    {
        const AreaReductionScope on(true);
        EXPECT_TRUE(areaReductionInEffect());
        resampleBoxAverage(source.data(), 3, 1, area.data(), 2, 1);
        {
            const AreaReductionScope off(false);
            resampleBoxAverage(source.data(), 3, 1, inner.data(), 2, 1);
        }
        EXPECT_TRUE(areaReductionInEffect());
    }
    EXPECT_FALSE(areaReductionInEffect());
    EXPECT_EQ(box, (Bytes{0, 0, 0, 127, 127, 127}));
    EXPECT_EQ(area, (Bytes{0, 0, 0, 170, 170, 170}));
    EXPECT_EQ(inner, box);
}

}  // namespace
}  // namespace vyx
