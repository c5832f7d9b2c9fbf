// Greedy coders for the four sample codings of sound chunks (tags 0x02 to 0x05). Each follows the
// player's decoder step by step: a 32-bit accumulator from 0 and, for the delta modulations, a
// step from 1, with the same two's-complement wrap, and the played sample being the accumulator's
// low 16 bits. At every step it takes the code whose played sample comes nearest the target, so
// that the coder's own reconstruction is exactly what the player will play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyx::soundtrack {

enum class SampleCoding {
    Delta8,  // tag 0x02: one SOUND_DELTAS code per byte
    Delta4,  // tag 0x03: two SOUND_NIBBLE_CODES codes per byte
    Dm2,     // tag 0x04: 2-bit delta modulation, four samples per byte
    Dm1,     // tag 0x05: 1-bit delta modulation, eight samples per byte (the eighth repeats)
};

uint8_t sampleCodingTag(SampleCoding coding);
int samplesPerByte(SampleCoding coding);

struct CodedSamples {
    std::vector<uint8_t> bytes;    // the coded samples, without the chunk prefix
    std::vector<int16_t> decoded;  // what the player decodes them to, one per coded sample
};

// Codes `count` target samples. The count is rounded up to whole bytes, the last target sample
// standing in for the missing ones.
CodedSamples codeSamples(SampleCoding coding, const int16_t* target, size_t count);

}  // namespace vyx::soundtrack
