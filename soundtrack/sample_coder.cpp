#include "soundtrack/sample_coder.h"

#include <cstdlib>

#include "movie/container.h"
#include "movie/format_tables.h"

namespace vyx::soundtrack {

namespace {

// Goes through uint32_t because signed overflow is undefined in C++, while unsigned arithmetic
// wraps.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrapSubtract(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrapDouble(int32_t a) { return int32_t(uint32_t(a) << 1); }
int16_t played(int32_t accumulator) { return int16_t(uint16_t(uint32_t(accumulator) & 0xFFFF)); }
// Compares after the cut to 16 bits, so a wrapped sample counts as far off: an accumulator of
// 40,000 plays as -25,536, which is 57,536 away from a target of 32,000.
int64_t distance(int32_t accumulator, int16_t target) {
    return std::llabs(int64_t(played(accumulator)) - target);
}

// The step after a byte's or a pair's doubling or halving, as the decoder moves it.
int32_t nextStep(int32_t step, bool doubled) {
    const int32_t moved = doubled ? wrapDouble(step) : step >> 1;
    // A step left at 0 would freeze the accumulator, since doubling and halving both keep it 0.
    // Halving 1 therefore gives 128, and so does a doubling that shifts the last set bit out.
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
    // Code 0 is the first candidate and the comparison is strict, so ties go to the lowest code;
    // silence from an accumulator of 0 is coded as 0.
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

namespace {

// The target samples, the last one repeated past the end (to fill the last byte).
struct Targets {
    const int16_t* samples;
    size_t count;
    int16_t operator()(size_t i) const { return i < count ? samples[i] : samples[count - 1]; }
};

// The decoder's registers as the coder follows them.
struct CoderState {
    int32_t accumulator = 0;
    int32_t step = 1;
};

// One byte of 8-bit codes or two of 4-bit codes, for the samples from `i` on.
uint8_t codeDeltaByte(CoderState& state, const Targets& at, size_t i, size_t perByte, bool nibble,
                      std::vector<int16_t>& decoded) {
    uint8_t byte = 0;
    for (size_t k = 0; k < perByte; ++k) {
        const int code = bestDeltaCode(state.accumulator, at(i + k), nibble);
        state.accumulator = deltaCode(state.accumulator, code, nibble);
        byte = uint8_t(byte | code << (4 * k));
        decoded.push_back(played(state.accumulator));
    }
    return byte;
}

// Four bit pairs of the 2-bit delta modulation, each the best of its four.
uint8_t codeDm2Byte(CoderState& state, const Targets& at, size_t i, std::vector<int16_t>& decoded) {
    uint8_t byte = 0;
    for (size_t k = 0; k < 4; ++k) {
        int bestBits = 0;
        int64_t bestDistance = -1;
        for (int bits = 0; bits < 4; ++bits) {
            const int32_t s = nextStep(state.step, bits & 1);
            const int32_t a =
                bits & 2 ? wrapAdd(state.accumulator, s) : wrapSubtract(state.accumulator, s);
            const int64_t d = distance(a, at(i + k));
            if (bestDistance < 0 || d < bestDistance) {
                bestBits = bits;
                bestDistance = d;
            }
        }
        state.step = nextStep(state.step, bestBits & 1);
        state.accumulator = bestBits & 2 ? wrapAdd(state.accumulator, state.step)
                                         : wrapSubtract(state.accumulator, state.step);
        byte = uint8_t(byte | bestBits << (2 * k));
        decoded.push_back(played(state.accumulator));
    }
    return byte;
}

// One byte of the 1-bit delta modulation. The byte's one step change decides all eight samples:
// both are tried, each with its greedy signs, and the one nearer the eight targets is kept.
uint8_t codeDm1Byte(CoderState& state, const Targets& at, size_t i, std::vector<int16_t>& decoded) {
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
        t.step = nextStep(state.step, doubled);
        t.accumulator = state.accumulator;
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
    state.accumulator = best.accumulator;
    state.step = best.step;
    decoded.insert(decoded.end(), best.decoded, best.decoded + 8);
    return best.byte;
}

}  // namespace

CodedSamples codeSamples(SampleCoding coding, const int16_t* target, size_t count) {
    const size_t perByte = size_t(samplesPerByte(coding));
    const size_t padded = (count + perByte - 1) / perByte * perByte;
    const Targets at{target, count};
    CodedSamples out;
    out.bytes.reserve(padded / perByte);
    out.decoded.reserve(padded);
    CoderState state;
    for (size_t i = 0; i < padded; i += perByte) {
        uint8_t byte = 0;
        switch (coding) {
            case SampleCoding::Delta8:
            case SampleCoding::Delta4:
                byte = codeDeltaByte(state, at, i, perByte, coding == SampleCoding::Delta4,
                                     out.decoded);
                break;
            case SampleCoding::Dm2:
                byte = codeDm2Byte(state, at, i, out.decoded);
                break;
            case SampleCoding::Dm1:
                byte = codeDm1Byte(state, at, i, out.decoded);
                break;
        }
        out.bytes.push_back(byte);
    }
    return out;
}

}  // namespace vyx::soundtrack
