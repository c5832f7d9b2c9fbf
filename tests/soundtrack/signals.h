// Test signals for the sound track tests, and the signal-to-noise ratio they are judged by.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyx::test {

// A signal with the spectrum of voiced speech: a 150 Hz fundamental with falling harmonics up
// to 3 kHz, a slow swell of its loudness, peaking near a third of full scale.
inline std::vector<int16_t> speechLike(size_t count, double rate) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        double v = 0;
        for (int h = 1; h * 150 <= 3000; ++h) v += std::sin(2 * M_PI * 150 * h * t + h) / h;
        out[i] = int16_t(std::lround(v * 3000 * (0.6 + 0.4 * std::sin(2 * M_PI * 1.5 * t))));
    }
    return out;
}

// 10 log10 of the signal's energy over the difference's, over the first `count` samples.
inline double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
                    size_t count) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < count; ++i) {
        const double d = double(test[i]) - reference[i];
        signal += double(reference[i]) * reference[i];
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

}  // namespace vyx::test
