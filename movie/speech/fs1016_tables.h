// The fixed tables of the FS-1016 CELP speech coder (US Federal Standard 1016) that the speech
// frame decoder reads: the overlapped stochastic codebook and the two pitch delay tables.
#pragma once

#include <cstdint>

namespace vyx::speech {

// 512 code vectors of 60 values, each starting two positions after the one before: the vector of
// the 9-bit index k is positions 2 x (511 - k) to 2 x (511 - k) + 59. Values -1, 0 or +1.
extern const int8_t STOCHASTIC_CODEBOOK[1082];
// The pitch delay, in samples, of each 8-bit delay code of subframes 1 and 3 (not monotonic).
extern const float DELAY_CODE_TABLE[256];
// The same 256 delays, 20 to 147, strictly increasing; a delay's fraction is 0, 1/4, 1/3, 1/2,
// 2/3 or 3/4.
extern const float DELAYS_ASCENDING[256];

}  // namespace vyx::speech
