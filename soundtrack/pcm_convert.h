// Turning decoded audio into the mono 16-bit samples a sound track is coded from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundtrack/wav_file.h"

namespace vyx::soundtrack {

// The channels' average, one value per frame.
std::vector<float> mixToMono(const Audio& audio);

// How much of the output's band the resampler keeps: its medium converter passes 90 % of it, the
// best one 97 % (at about three times the work), which matters when the output's band is all
// there is of the sound (speech at 7,350 Hz).
enum class ResampleQuality { Medium, Best };

// Resamples mono samples from `inRate` to `outRate` (any ratio, also fractional rates such as
// 5,512.5) with libsamplerate's band-limited sinc converter, and rounds them to 16 bits with
// saturation. Returns false with a message when the converter fails.
bool resampleTo16(const std::vector<float>& mono, double inRate, double outRate,
                  std::vector<int16_t>& out, std::string& error,
                  ResampleQuality quality = ResampleQuality::Medium);

}  // namespace vyx::soundtrack
