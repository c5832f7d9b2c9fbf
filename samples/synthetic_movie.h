// A movie whose chunks use every block code with random but valid data, for measuring the
// decoder until compressor output is available for every size.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "movie/block_walk.h"
#include "movie/container.h"
#include "movie/format_tables.h"
#include "movie/index_coding.h"

namespace vyx::samples {

// Index of a displacement table entry that keeps an 8-pixel block starting at `start` inside
// [0, size): tries random entries until one fits (entry 7 of MOTION_STEPS and entry 0 of
// IFRAME_MOTION_STEPS are no displacement, so one always does).
template <typename Table>
int fittingStep(std::mt19937& rng, const Table& steps, int start, int size) {
    for (;;) {
        const int n = int(rng() % 16);
        const int at = start + steps[n];
        if (at >= 0 && at + 8 <= size) return n;
    }
}

// Code-14 data (and each part of I-frame code 15): half of the time the delta form, otherwise a
// palette form whose first byte is not the escape.
inline void randomFourColourForm(std::mt19937& rng, uint8_t* data) {
    if (rng() % 2) {
        data[0] = CODE14_ESCAPE;
        data[1] = CODE14_DELTA_FORM;
    } else if (data[0] == CODE14_ESCAPE) {
        data[0] = 0;
    }
}

inline std::vector<uint8_t> syntheticMovie(int w, int h, int kFrames, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    auto byte = [&] { return uint8_t(rng()); };
    std::vector<uint8_t> palette(PALETTE_SIZE);
    for (auto& b : palette) b = byte();
    MemoryOutput out;
    bool written = writeMovieHeader(out, w, h, kFrames * 4, palette.data());

    const int blocksX = w / 8, blocks = blocksX * (h / 8);
    std::vector<uint8_t> payload;
    for (int f = 0; f < kFrames; ++f) {
        const bool withIFrames = f % 2 == 1;
        // Base: four-colour blocks and a few sub-codes.
        payload.clear();
        for (int k = 0; k < (w / 32) * (h / 32); ++k) {
            switch (rng() % 4) {
                case 0:
                    payload.insert(payload.end(), {0xFF, INDEX_SOLID, byte()});
                    break;
                case 1:
                    payload.insert(payload.end(), {0xFF, INDEX_UNCHANGED});
                    break;
                default:
                    payload.push_back(uint8_t(byte() % 255));
                    for (int i = 1; i < 20; ++i) payload.push_back(byte());
            }
        }
        written = written && writeChunk(out, BASE_CHUNK, payload.data(), uint32_t(payload.size()));

        payload.assign(maxPayloadSize(BlockCoding::Detail, blocks), 0);
        BlockCodeWriter detail(payload.data(), payload.size());
        for (int k = 0; k < blocks; ++k) {
            const int bx = k % blocksX * 8, by = k / blocksX * 8;
            const int code = int(rng() % 16);
            uint8_t data[20];
            for (auto& d : data) d = byte();
            if (code == 14) randomFourColourForm(rng, data);
            if (code == 15) {
                const int mode = int(rng() % 4);
                data[0] = uint8_t(mode << 6 | (mode == 3   ? rng() % 2
                                               : mode == 0 ? rng() % 4
                                                           : rng() % 64));
                data[1] = uint8_t(fittingStep(rng, MOTION_STEPS, bx, w) |
                                  fittingStep(rng, MOTION_STEPS, by, h) << 4);
            }
            detail.add(code, data, detailCodeSize(code, data[0]));
        }
        written = written && writeChunk(out, withIFrames ? HELD_DETAIL_CHUNK : DETAIL_CHUNK,
                                        payload.data(), uint32_t(detail.length()));
        if (!withIFrames) continue;

        payload.assign(maxPayloadSize(BlockCoding::IFrame, blocks), 0);
        BlockCodeWriter iframes(payload.data(), payload.size());
        for (int k = 0; k < blocks; ++k) {
            const int bx = k % blocksX * 8, by = k / blocksX * 8;
            const int code = int(rng() % 16);
            uint8_t data[60];
            for (auto& d : data) d = byte();
            if (code >= 1 && code <= 4)
                for (int i = 1; i <= 3; ++i)
                    data[i] = uint8_t(fittingStep(rng, IFRAME_MOTION_STEPS, bx, w) |
                                      fittingStep(rng, IFRAME_MOTION_STEPS, by, h) << 4);
            if (code == 15)
                for (int part = 0; part < 3; ++part) randomFourColourForm(rng, data + 20 * part);
            iframes.add(code, data, IFRAME_CODE_SIZES[code]);
        }
        written =
            written && writeChunk(out, IFRAME_CHUNK, payload.data(), uint32_t(iframes.length()));
    }
    return written ? out.bytes : std::vector<uint8_t>{};
}

}  // namespace vyx::samples
