/*
 * Averages interleaved channels into one float signal, then brings that signal to the target rate
 * and to 16-bit integers, with samples taken as full scale at 1.0.
 */
#include "soundtrack/pcm_convert.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace vyx::soundtrack {

std::vector<float> mixToMono(const Audio& audio) {
    const size_t frames = audio.frames();
    std::vector<float> mono(frames);
    const size_t channels = size_t(audio.channels);
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t c = 0; c < channels; ++c) sum += audio.samples[f * channels + c];
        mono[f] = float(sum / double(channels));
    }
    return mono;
}

bool resampleTo16(const std::vector<float>& mono, double inRate, double outRate,
                  std::vector<int16_t>& out, std::string& error, ResampleQuality quality) {
    std::vector<float> converted;
    // Equal rates bypass the converter, so `quality` has no effect and only the rounding below
    // changes the samples.
    if (inRate == outRate) {
        converted = mono;
    } else {
        const double ratio = outRate / inRate;
        // Room for the rounded-up length and 16 spare frames: 1,000 samples at ratio 0.5 get 516,
        // cut below to the count really produced.
        converted.resize(size_t(std::ceil(double(mono.size()) * ratio)) + 16);
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = long(mono.size());
        data.data_out = converted.data();
        data.output_frames = long(converted.size());
        data.src_ratio = ratio;
        const int result = src_simple(
            &data,
            quality == ResampleQuality::Best ? SRC_SINC_BEST_QUALITY : SRC_SINC_MEDIUM_QUALITY, 1);
        // A failure returns before `out` is touched.
        if (result != 0) {
            error = std::string("cannot resample: ") + src_strerror(result);
            return false;
        }
        converted.resize(size_t(data.output_frames_gen));
    }
    out.resize(converted.size());
    std::transform(converted.begin(), converted.end(), out.begin(), [](float v) {
        // Clamping must precede the cast, which is undefined out of range: 1.0 scales to 32,768
        // and becomes 32,767.
        const double scaled = std::nearbyint(double(v) * 32768.0);
        return int16_t(std::clamp(scaled, -32768.0, 32767.0));
    });
    return true;
}

}  // namespace vyx::soundtrack
