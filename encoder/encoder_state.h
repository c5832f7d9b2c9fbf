// The state the frame encoders of one compression job share: the two base picture buffers, the
// block error map, and the tables through which every error measurement runs (SQUARES for
// squared channel differences, the palette-distance table for palette indices); and the search
// levels the job hands them.
//
// Results in the encoder, one convention for every coder:
//  - a payload's length is its byte count, or ENCODE_FAILED when its coder could not run (the
//    state, the pictures or the buffers do not fit the picture size, memory ran out, or the
//    payload could not be written as planned); the caller must not use that payload then;
//  - a coder of one payload (encodeBaseLayer, encodeDetailLayer, encodeIFrames) returns its
//    length;
//  - a coder of several payloads (encodeKFrame, encodeKFrameBase: a K frame's base and detail)
//    writes each length into its output, ENCODE_FAILED for the one that failed and 0 for one it
//    did not reach, and returns whether every length is a byte count;
//  - a step that only succeeds or fails returns bool.
// Every such result is [[nodiscard]].
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "movie/picture.h"

namespace vyx {

// The length a coder gives for a payload it could not write (see the convention above).
inline constexpr int32_t ENCODE_FAILED = -1;

// SQUARES[d + 256] = d * d for d = -256 .. 255. A compile-time constant, shared safely by every
// job of the process.
inline constexpr std::array<int32_t, 512> SQUARES = [] {
    std::array<int32_t, 512> table{};
    for (int d = -256; d < 256; ++d) table[size_t(d + 256)] = d * d;
    return table;
}();

constexpr int PALETTE_DISTANCE_CAP = 65530;

// Squared RGB distances between the entries of one palette, capped at PALETTE_DISTANCE_CAP:
// entry j * 256 + i belongs to palette entries i and j. Symmetric, so row(j)[i] is also the
// distance of every i to a fixed j.
struct PaletteDistances {
    uint16_t entries[256 * 256];

    uint16_t operator()(int i, int j) const { return entries[j * 256 + i]; }
    const uint16_t* row(int j) const { return entries + j * 256; }
};

// Recomputes every entry from the palette.
void fillPaletteDistances(PaletteDistances& table, PaletteView palette);

// The three search levels of a job: squared errors that decide how much searching a block gets.
struct SearchLevels {
    int32_t acd;      // detail layer: the additive patterns only for an error of at least this
    int32_t ioffset;  // I frames: the motion search only for an error above this
    int32_t improve;  // refinement: only errors of at least this (three times it for I frames)
};

// Encoder state of one job. The job owns it; nothing in it is shared with another job.
struct EncoderState {
    int width = 0;   // movie width W
    int height = 0;  // movie height H
    // Base picture buffers X and Y, W x H x 3 bytes each, zero-filled at set-up. After each K
    // frame `previousBase` holds the previous base picture (palette indices, (W/4) x (H/4),
    // raster order); `workBase` is the K-frame encoder's working buffer. They exchange roles
    // after every K frame and are never copied.
    std::unique_ptr<uint8_t[]> previousBase;
    std::unique_ptr<uint8_t[]> workBase;
    // The squared error left in each 8x8 block of the full picture, (W/8) x (H/8), raster order.
    std::unique_ptr<int32_t[]> blockErrors;
    // Distances of the palette this table was last filled from.
    std::unique_ptr<PaletteDistances> paletteDistances;
    // Threads the per-block first passes run on (resolveThreadCount: 0 or less for every
    // processor). The payloads are the same for every count. Set by the job; kept by
    // beginFrameEncoding and endFrameEncoding.
    int threads = 1;
};

// Sets up the state for a W x H movie (multiples of 32) and the given palette: allocates and
// zero-fills both base buffers and the block error map and fills the palette-distance table.
// Anything of an earlier job is released first. Returns false when the size is not a positive
// multiple of 32 or a buffer cannot be allocated (the state is then left empty).
[[nodiscard]] bool beginFrameEncoding(EncoderState& state, int width, int height,
                                      PaletteView palette);

// Releases everything the state holds.
void endFrameEncoding(EncoderState& state);

// Exchanges the roles of the two base picture buffers.
void exchangeBaseBuffers(EncoderState& state);

// Makes sure the state has a palette-distance table (allocating it on first use); false when the
// memory cannot be had.
[[nodiscard]] bool ensurePaletteDistances(EncoderState& state);

}  // namespace vyx
