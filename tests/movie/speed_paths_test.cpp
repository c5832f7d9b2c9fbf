// The decoder's vector paths against their plain forms.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "movie/resample.h"

namespace vyx {
namespace {

TEST(DisplayConversion, VectorCopyEqualsThePlainCopy) {
    std::mt19937 random(7);
    for (size_t pixels : {0, 1, 5, 6, 7, 10, 11, 16, 63, 64, 65, 320 * 256}) {
        std::vector<uint8_t> in(3 * pixels + 16);
        for (uint8_t& v : in) v = uint8_t(random());
        // The guard bytes after the picture must stay as they are.
        std::vector<uint8_t> fast(in.size(), 0xA5), plain(in.size(), 0xA5);
        copySwappingRedBlue(in.data(), fast.data(), pixels);
        plainCopySwappingRedBlue(in.data(), plain.data(), pixels);
        ASSERT_EQ(fast, plain) << pixels;
        for (size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(fast[3 * i], in[3 * i + 2]);
            ASSERT_EQ(fast[3 * i + 1], in[3 * i + 1]);
            ASSERT_EQ(fast[3 * i + 2], in[3 * i]);
        }
        for (size_t i = 3 * pixels; i < fast.size(); ++i) ASSERT_EQ(fast[i], 0xA5) << pixels;
    }
}

}  // namespace
}  // namespace vyx
