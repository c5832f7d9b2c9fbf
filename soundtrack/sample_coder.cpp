#include "soundtrack/sample_coder.h"

#include <cstdlib>

#include "movie/container.h"
#include "movie/format_tables.h"

namespace vyx::soundtrack {

namespace {

int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrapSubtract(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrapDouble(int32_t a) { return int32_t(uint32_t(a) << 1); }
int16_t played(int32_t accumulator) { return int16_t(uint16_t(uint32_t(accumulator) & 0xFFFF)); }
int64_t distance(int32_t accumulator, int16_t target) {
    return std::llabs(int64_t(played(accumulator)) - target);
}

// The step after a byte's or a pair's doubling or halving, as the decoder moves it.
int32_t nextStep(int32_t step, bool doubled) {
    const int32_t moved = doubled ? wrapDouble(step) : step >> 1;
    return moved == 0 ? 128 : moved;
}

// Accumulator after one delta code (n = 0 resets), for the 8- and 4-bit codings.
int32_t deltaCode(int32_t accumulator, int code, bool nibble) {
    if (code == 0) return 0;
    return wrapAdd(accumulator, SOUND_DELTAS[nibble ? SOUND_NIBBLE_CODES[code] : code]);
}

// The best delta code for one target sample: codes 0 to 127 (or the nibbles 0 to 15); the
// codes 128 to 255 add 0, as code 64 does.
int bestDeltaCode(int32_t accumulator, int16_t target, bool nibble) {
    const int codes = nibble ? 16 : 128;
    int best = 0;
    int64_t bestDistance = distance(deltaCode(accumulator, 0, nibble), target);
    for (int code = 1; code < codes; ++code) {
        const int64_t d = distance(deltaCode(accumulator, code, nibble), target);
        if (d < bestDistance) {
            best = code;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace

uint8_t sampleCodingTag(SampleCoding coding) {
    switch (coding) {
        case SampleCoding::Delta8:
            return SOUND_DELTA_CHUNK;
        case SampleCoding::Delta4:
            return SOUND_NIBBLE_CHUNK;
        case SampleCoding::Dm2:
            return SOUND_2BIT_CHUNK;
        case SampleCoding::Dm1:
            break;
    }
    return SOUND_1BIT_CHUNK;
}

int samplesPerByte(SampleCoding coding) {
    switch (coding) {
        case SampleCoding::Delta8:
            return 1;
        case SampleCoding::Delta4:
            return 2;
        case SampleCoding::Dm2:
            return 4;
        case SampleCoding::Dm1:
            break;
    }
    return 8;
}

CodedSamples codeSamples(SampleCoding coding, const int16_t* target, size_t count) {
    const size_t perByte = size_t(samplesPerByte(coding));
    const size_t padded = (count + perByte - 1) / perByte * perByte;
    const auto at = [&](size_t i) -> int16_t { return i < count ? target[i] : target[count - 1]; };
    CodedSamples out;
    out.bytes.reserve(padded / perByte);
    out.decoded.reserve(padded);
    int32_t accumulator = 0;
    int32_t step = 1;
    for (size_t i = 0; i < padded; i += perByte) {
        uint8_t byte = 0;
        switch (coding) {
            case SampleCoding::Delta8:
            case SampleCoding::Delta4: {
                const bool nibble = coding == SampleCoding::Delta4;
                for (size_t k = 0; k < perByte; ++k) {
                    const int code = bestDeltaCode(accumulator, at(i + k), nibble);
                    accumulator = deltaCode(accumulator, code, nibble);
                    byte = uint8_t(byte | code << (4 * k));
                    out.decoded.push_back(played(accumulator));
                }
                break;
            }
            case SampleCoding::Dm2:
                for (size_t k = 0; k < perByte; ++k) {
                    int bestBits = 0;
                    int64_t bestDistance = -1;
                    for (int bits = 0; bits < 4; ++bits) {
                        const int32_t s = nextStep(step, bits & 1);
                        const int32_t a =
                            bits & 2 ? wrapAdd(accumulator, s) : wrapSubtract(accumulator, s);
                        const int64_t d = distance(a, at(i + k));
                        if (bestDistance < 0 || d < bestDistance) {
                            bestBits = bits;
                            bestDistance = d;
                        }
                    }
                    step = nextStep(step, bestBits & 1);
                    accumulator =
                        bestBits & 2 ? wrapAdd(accumulator, step) : wrapSubtract(accumulator, step);
                    byte = uint8_t(byte | bestBits << (2 * k));
                    out.decoded.push_back(played(accumulator));
                }
                break;
            case SampleCoding::Dm1: {
                // The byte's one step change decides all eight samples: both are tried, each
                // with its greedy signs, and the one nearer the eight targets is kept.
                struct Trial {
                    uint8_t byte = 0;
                    int32_t accumulator = 0;
                    int32_t step = 0;
                    int64_t error = 0;
                    int16_t decoded[8] = {};
                };
                Trial trials[2];
                for (int doubled = 0; doubled < 2; ++doubled) {
                    Trial& t = trials[doubled];
                    t.byte = uint8_t(doubled);
                    t.step = nextStep(step, doubled);
                    t.accumulator = accumulator;
                    for (int bit = 1; bit < 8; ++bit) {
                        const int32_t up = wrapAdd(t.accumulator, t.step);
                        const int32_t down = wrapSubtract(t.accumulator, t.step);
                        const int16_t want = at(i + size_t(bit) - 1);
                        const bool rise = distance(up, want) < distance(down, want);
                        t.accumulator = rise ? up : down;
                        if (rise) t.byte = uint8_t(t.byte | 1 << bit);
                        t.decoded[bit - 1] = played(t.accumulator);
                        t.error += distance(t.accumulator, want);
                    }
                    t.decoded[7] = t.decoded[6];
                    t.error += distance(t.accumulator, at(i + 7));
                }
                const Trial& best = trials[1].error < trials[0].error ? trials[1] : trials[0];
                byte = best.byte;
                accumulator = best.accumulator;
                step = best.step;
                out.decoded.insert(out.decoded.end(), best.decoded, best.decoded + 8);
                break;
            }
        }
        out.bytes.push_back(byte);
    }
    return out;
}

}  // namespace vyx::soundtrack
