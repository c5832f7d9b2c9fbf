// YUV4MPEG2 streams for the tests: RGB pictures turned into Y'CbCr frames (BT.601, the rounding
// of an encoder), and the stream text around them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::test {

enum class Subsampling { S420, S422, S444 };

inline std::string streamHeader(int w, int h, const std::string& rest = "F30:1 Ip A1:1 C444") {
    return "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + rest + "\n";
}

// The planes of one frame (without its FRAME line) for an RGB picture, BT.601 at full or limited
// range; subsampled chroma is the average of the samples it covers.
inline std::string streamPlanes(const uint8_t* rgb, int w, int h, Subsampling s,
                                bool fullRange = false) {
    const double ys = fullRange ? 1.0 : 219.0 / 255.0, cs = fullRange ? 1.0 : 224.0 / 255.0;
    const double y0 = fullRange ? 0.0 : 16.0;
    auto byte = [](double v) { return char(uint8_t(std::clamp(std::lround(v), 0L, 255L))); };
    std::vector<double> cb(size_t(w) * h), cr(size_t(w) * h);
    std::string luma;
    for (int i = 0; i < w * h; ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        luma.push_back(byte(y0 + ys * y));
        cb[size_t(i)] = (b - y) / 1.772;
        cr[size_t(i)] = (r - y) / 1.402;
    }
    const int sx = s == Subsampling::S444 ? 1 : 2, sy = s == Subsampling::S420 ? 2 : 1;
    const int cw = (w + sx - 1) / sx, ch = (h + sy - 1) / sy;
    std::string cbPlane, crPlane;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            double sumB = 0, sumR = 0;
            int n = 0;
            for (int dy = 0; dy < sy; ++dy)
                for (int dx = 0; dx < sx; ++dx) {
                    const int px = std::min(x * sx + dx, w - 1), py = std::min(y * sy + dy, h - 1);
                    sumB += cb[size_t(py) * w + px];
                    sumR += cr[size_t(py) * w + px];
                    ++n;
                }
            cbPlane.push_back(byte(128 + cs * sumB / n));
            crPlane.push_back(byte(128 + cs * sumR / n));
        }
    return luma + cbPlane + crPlane;
}

}  // namespace vyx::test
