// The quality-tuned encoder: the same movie format as the fixed encoder, with its choices made
// for the least squared error per byte.
//
//  - Every detail block and every I-frame block position gets a short list of candidate codes
//    (the fixed encoder's searches, code 14 searched on RGB errors, each judged by what the
//    player draws), and one multiplier per frame picks, in every block, the candidate of least
//    error + multiplier x bytes: the smallest multiplier whose payload fits the frame's budget.
//    The job plans the frames' budgets from what each costs along a ladder of multipliers, so
//    that the whole movie is coded at about one multiplier.
//  - The base picture is sharpened by back-projection before it is coded (the enlargement blurs),
//    and base blocks are left unchanged where the detail layer makes up for them for fewer bytes.
//  - The palette of the box split is refined by k-means passes over the colours of the frames,
//    each histogram cell weighted by how often it occurs.
//
// Everything is deterministic: the same frames and settings give the same movie for any number
// of threads. Every candidate is judged by the reconstruction functions the player runs, and a K
// frame's reconstruction is the decoded payload, so the encoder's pictures are the player's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encoder/encoder_state.h"
#include "encoder/iframe_encoder.h"
#include "encoder/kframe_encoder.h"
#include "movie/iframe_blocks.h"
#include "movie/picture.h"

namespace vyx {

// ---- Code 14 searched on RGB errors.

constexpr int TUNED_BLOCK_BYTES = 20;

// The four-colour form of code 14 for S: four palette entries found by coordinate passes over
// all 256 entries on the true RGB error (starting from the nearest-index search of the fixed
// encoder), every pixel taking its nearest of the four. Writes the 20 bytes (first byte never
// 0xFF) and returns the error the player's block leaves.
int32_t searchPaletteBlock(const RgbBlock& S, PaletteView palette,
                           const PaletteDistances& distances, uint8_t out[TUNED_BLOCK_BYTES]);

// searchPaletteBlock's results for the blocks of one picture, kept by one pass over a movie for
// the next: the search is a pure function of the block and the palette, and the tuned job's
// planning and coding passes search the same source pictures with the same palette. Each entry
// remembers a hash of the block it was found for, so a block that reads differently the second
// time (a source rewritten between the passes) is searched again. Blocks are entered and read by
// index, each index by one thread at a time.
class PaletteSearchMemo {
public:
    // Forgets every block; false without memory.
    [[nodiscard]] bool reset(int blocks);
    int blocks() const { return int(entries_.size()); }
    // searchPaletteBlock(S, palette, distances, out) for block k, from the memo when block k was
    // searched for the same pixels.
    int32_t search(int k, const RgbBlock& S, PaletteView palette, const PaletteDistances& distances,
                   uint8_t out[TUNED_BLOCK_BYTES]);
    // The bytes one block's entry takes.
    static constexpr size_t ENTRY_BYTES = 32;

private:
    struct Entry {
        uint64_t hash = 0;
        int32_t error = -1;  // negative: not searched
        uint8_t bytes[TUNED_BLOCK_BYTES] = {};
    };
    static_assert(sizeof(Entry) <= ENTRY_BYTES);
    std::vector<Entry> entries_;
};

// The delta form of code 14 on reference R: four DELTA_STEPS indices by coordinate passes until
// nothing improves, every pixel taking its cheapest delta. Writes the 20 bytes and returns the
// error.
int32_t searchDeltaBlock(const RgbBlock& S, const RgbBlock& R, uint8_t out[TUNED_BLOCK_BYTES]);

// ---- Choosing among candidates under a byte budget.

// One way to code one block: its code, data bytes and the error the player's block leaves.
struct RateCandidate {
    int32_t error = 0;
    int16_t length = 0;
    uint8_t code = 0;
    uint8_t data[60] = {};
};

// The candidates of every block, at most `perBlock` each.
class CandidateTable {
public:
    [[nodiscard]] bool reset(int blocks, int perBlock);
    int blocks() const { return blocks_; }
    // Adds a candidate to block k unless one as short and as good is there; drops those it
    // beats. False when the block's list is full (the candidate is then not taken).
    bool offer(int k, const RateCandidate& c);
    std::span<const RateCandidate> of(int k) const {
        return {items_.get() + size_t(k) * size_t(perBlock_), size_t(counts_[size_t(k)])};
    }

private:
    int blocks_ = 0, perBlock_ = 0;
    std::unique_ptr<RateCandidate[]> items_;
    std::vector<int> counts_;
};

// What a frame would cost and leave at each multiplier of a fixed ladder: at step j the
// multiplier 2^(j / RATE_STEPS_PER_OCTAVE), the bytes of the frame's payloads and the summed
// error of its blocks. A job plans its frames' budgets from these before it codes them.
constexpr int RATE_STEPS_PER_OCTAVE = 4;
constexpr int RATE_STEPS = 30 * RATE_STEPS_PER_OCTAVE + 1;
struct RateCurve {
    int64_t bytes[RATE_STEPS] = {};
    double error[RATE_STEPS] = {};
};
double rateStepMultiplier(int step);

// For every block the candidate of least error + lambda x length (the shorter on ties), with the
// smallest lambda that keeps fixedBytes plus the chosen lengths within `budget`; the cheapest
// candidates when nothing fits. Writes each block's choice into `chosen` and returns the bytes.
// With `curve`, also adds fixedBytes plus the chosen lengths, and the chosen errors, at every
// step of the ladder to it, the steps on up to `threads` threads (the same sums for any number).
int64_t chooseWithinBudget(const CandidateTable& table, int64_t fixedBytes, int64_t budget,
                           std::vector<int>& chosen, RateCurve* curve = nullptr, int threads = 1);

// ---- The frame coders.

// encodeKFrame's steps with the tuned detail layer: the base layer as the fixed encoder codes it
// (from the base picture sharpened by sharpenBase), then, with a positive `baseMultiplier`, every
// base block the coder wrote in more than two bytes tried as unchanged (the previous base picture's
// block), kept so when the detail blocks it feeds (its own and the ring the enlargement blends it
// into), each at its best candidate by error + baseMultiplier x bytes, cost less than the bytes it
// saves; then the detail candidates of every block chosen within `budget` less the base layer's
// bytes. `current` holds the reconstruction afterwards (the decoded payload). Same results and
// failures as encodeKFrame. With `curve`, the frame's costs at every multiplier (base layer
// included) are added to it. With `memo`, the palette searches of `current`'s blocks go through
// it (reset first when its size is not the frame's); the results are the same.
[[nodiscard]] bool encodeTunedKFrame(EncoderState& state, RgbPicture current,
                                     ConstRgbPicture previous, PaletteView palette, int32_t budget,
                                     const SearchLevels& levels, KFramePayloads& out,
                                     RateCurve* curve = nullptr, double baseMultiplier = 0,
                                     PaletteSearchMemo* memo = nullptr);

// encodeIFrames with the candidates blends (code 0), the fixed encoder's choice and code 15
// from searchPaletteBlock / searchDeltaBlock, chosen within `budget`. Returns the payload length,
// or ENCODE_FAILED as encodeIFrames does; the fixed encoder's choice searches motion only above 4
// times levels.ioffset. With `curve` (the planning pass), the group's costs at every multiplier
// are added, and the motion search runs only above 15 times levels.ioffset. With `memos`, the palette searches of the group's three source pictures go through
// memos[0], memos[1] and memos[2] (as encodeTunedKFrame's through `memo`), reset first when their
// size is not the frame's.
[[nodiscard]] int32_t encodeTunedIFrames(EncoderState& state, const IFrameGroup& group,
                                         PaletteView palette, int32_t budget,
                                         const SearchLevels& levels, std::span<uint8_t> out,
                                         RateCurve* curve = nullptr,
                                         PaletteSearchMemo* memos = nullptr);

// ---- The palette.

// Per histogram cell (the 6-bit cells of the palette builder): how many pixels fell into it and
// their summed red, green and blue, to refine a palette by the colours that really occur.
struct ColourSums {
    std::unique_ptr<int64_t[]> cells;  // 4 per cell: count, red, green, blue; null until begun

    // Allocates the sums (if not yet allocated) and sets them to 0; false without memory.
    [[nodiscard]] bool begin();
    void add(const uint8_t* picture, size_t byteLength);
};

// Lloyd passes over the occupied cells (each at its mean colour, weighted by its count):
// every cell goes to its nearest entry, every entry that has cells moves to their weighted mean.
// The entries are then sorted dark to bright as the palette builder sorts them.
void refinePalette(const ColourSums& sums, uint8_t palette[PALETTE_SIZE], int passes = 8);

}  // namespace vyx
