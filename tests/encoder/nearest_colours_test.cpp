// nearestPaletteIndices against nearestPaletteIndex, colour by colour.
#include "encoder/nearest_colours.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/palette.h"
#include "samples/synthetic_frames.h"

namespace vyx {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(NearestPaletteIndices, SameEntriesAsNearestPaletteIndex) {
    struct Case {
        std::string name;
        Bytes palette;
    };
    std::vector<Case> cases;
    {
        Bytes p(768);
        buildFixedPalette(p.data());  // entries 216 to 255 repeat earlier ones: ties
        cases.push_back({"fixed", p});
    }
    for (uint32_t seed : {1U, 2U}) {
        Bytes p(768);
        for (int i = 0; i < 768; ++i)
            p[size_t(i)] = uint8_t(samples::hash32(seed * 1000U + uint32_t(i)));
        cases.push_back({"random", p});
    }
    {
        // Few distinct colours, each repeated, equidistant pairs around grey.
        Bytes p(768);
        for (int i = 0; i < 256; ++i) {
            const int v = (i % 4) * 64 + ((i / 4) % 2 ? 10 : -10) + 100;
            p[size_t(3 * i)] = p[size_t(3 * i + 1)] = p[size_t(3 * i + 2)] = uint8_t(v);
        }
        cases.push_back({"repeated, symmetric", p});
    }
    // Colours: a natural picture (runs of equal neighbours), noise, and every grey.
    Bytes colours = samples::syntheticFrame(64, 32, 3);
    for (int i = 0; i < 3000; ++i) colours.push_back(uint8_t(samples::hash32(uint32_t(i) + 99U)));
    for (int v = 0; v < 256; ++v)
        colours.insert(colours.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
    const size_t count = colours.size() / 3;
    for (const Case& c : cases) {
        Bytes indices(count, 0xEE);
        nearestPaletteIndices(c.palette.data(), colours.data(), count, indices.data());
        Bytes inPlace = colours;  // indices written over the colours themselves
        nearestPaletteIndices(c.palette.data(), inPlace.data(), count, inPlace.data());
        for (size_t i = 0; i < count; ++i) {
            const int expected = nearestPaletteIndex(c.palette.data(), colours[3 * i],
                                                     colours[3 * i + 1], colours[3 * i + 2]);
            ASSERT_EQ(indices[i], expected) << c.name << " colour " << i;
            ASSERT_EQ(inPlace[i], expected) << c.name << " colour " << i;
        }
    }
}

}  // namespace
}  // namespace vyx
