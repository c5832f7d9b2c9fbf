// Builds movie files in memory for tests: either header layout, any chunks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "movie/block_walk.h"
#include "movie/container.h"
#include "movie/format_tables.h"
#include "movie/index_coding.h"

namespace vyx::test {

inline void appendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A palette whose entry i is (i, 255 - i, i / 2): 256 distinct colours.
inline std::vector<uint8_t> rampPalette() {
    std::vector<uint8_t> p(PALETTE_SIZE);
    for (int i = 0; i < 256; ++i) {
        p[3 * i] = uint8_t(i);
        p[3 * i + 1] = uint8_t(255 - i);
        p[3 * i + 2] = uint8_t(i / 2);
    }
    return p;
}

inline std::vector<uint8_t> currentMovie(int32_t w, int32_t h, int32_t frames,
                                         const std::vector<uint8_t>& palette = rampPalette()) {
    MemoryOutput out;
    EXPECT_TRUE(writeMovieHeader(out, w, h, frames, palette.data()));
    return out.bytes;
}

// Legacy layout: word, [width, height when word != 0], palette, frame count.
inline std::vector<uint8_t> legacyMovie(uint16_t word, int32_t w, int32_t h, int32_t frames,
                                        const std::vector<uint8_t>& palette = rampPalette()) {
    std::vector<uint8_t> out = {uint8_t(word), uint8_t(word >> 8)};
    if (word != 0) {
        appendU32(out, uint32_t(w));
        appendU32(out, uint32_t(h));
    }
    out.insert(out.end(), palette.begin(), palette.end());
    appendU32(out, uint32_t(frames));
    return out;
}

inline void appendChunk(std::vector<uint8_t>& movie, uint8_t tag,
                        const std::vector<uint8_t>& payload) {
    MemoryOutput out;
    EXPECT_TRUE(writeChunk(out, tag, payload.data(), uint32_t(payload.size())));
    movie.insert(movie.end(), out.bytes.begin(), out.bytes.end());
}

// Index-block payload that paints every block of a w x h index picture with one index.
inline std::vector<uint8_t> solidIndexPayload(int w, int h, uint8_t index) {
    const int blocks = (w / 8) * (h / 8);
    std::vector<uint8_t> out(size_t(blocks) * INDEX_SOLID_BYTES);
    IndexBlockWriter writer(out.data(), out.size());
    for (int k = 0; k < blocks; ++k) EXPECT_TRUE(writer.solid(index));
    return out;
}

// Detail payload of a W x H picture whose every block is code 15 with one data byte
// (CODE15_KEEP_BASE or CODE15_COPY_PREVIOUS).
inline std::vector<uint8_t> uniformDetailPayload(int w, int h, uint8_t byte) {
    const int blocks = (w / 8) * (h / 8);
    std::vector<uint8_t> out(maxPayloadSize(BlockCoding::Detail, blocks));
    BlockCodeWriter writer(out.data(), out.size());
    for (int k = 0; k < blocks; ++k) EXPECT_TRUE(writer.add(DETAIL_FRAME_A_CODE, &byte, 1));
    out.resize(writer.length());
    return out;
}

// I-frame payload of a W x H picture whose every block is code 0 (the blends).
inline std::vector<uint8_t> blendIFramePayload(int w, int h) {
    return std::vector<uint8_t>(size_t((w / 8) * (h / 8) + 1) / 2, 0x00);
}

// A K frame whose picture is one palette colour: base chunk, then a detail chunk that keeps it.
inline void appendSolidKFrame(std::vector<uint8_t>& movie, int w, int h, uint8_t index,
                              uint8_t detailTag = DETAIL_CHUNK) {
    appendChunk(movie, BASE_CHUNK, solidIndexPayload(w / 4, h / 4, index));
    appendChunk(movie, detailTag, uniformDetailPayload(w, h, CODE15_KEEP_BASE));
}

}  // namespace vyx::test
