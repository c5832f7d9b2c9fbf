#include <algorithm>
#include <atomic>
#include <cstring>

#include "encoder/base_layer.h"
#include "encoder/block_error.h"
#include "encoder/block_workers.h"
#include "encoder/detail_layer.h"
#include "encoder/nearest_colours.h"
#include "encoder/tuned_encoder.h"
#include "movie/block_walk.h"
#include "movie/detail_blocks.h"
#include "movie/format_tables.h"
#include "movie/iframe_blocks.h"
#include "movie/index_coding.h"
#include "movie/resample.h"

namespace vyx {

namespace {

constexpr int CANDIDATES_PER_BLOCK = 12;
constexpr int FRAMES = 3;
// Back-projection passes on the base picture before it is coded: two measured best on the camera
// clip (+0.2 dB at 320 x 256; more passes gain nothing).
constexpr int BASE_SHARPEN_PASSES = 2;
// The tuned groups run the fixed encoder's I-frame motion search only where the other codes
// leave a group error above these multiples of the ioffset level (2000 by default): the search
// is most of a group's time, and code 15 and the multiplier's choice make up for the windows
// where the other codes come that close. Measured on the camera clip at 96 x 64 and 320 x 256:
// 4 times in the coding pass and 15 in the planning pass change nothing to 0.01 dB (15 in the
// coding pass loses 0.02 / 0.08 dB; 50 in the planning pass 0.01 / 0.00, no search there at all
// 0.39 / 0.43 dB).
constexpr int32_t CODING_IOFFSET_FACTOR = 4;
constexpr int32_t PLANNING_IOFFSET_FACTOR = 15;

RateCandidate candidate(int code, const uint8_t* data, int length, int32_t error) {
    RateCandidate c;
    c.code = uint8_t(code);
    c.length = int16_t(length);
    c.error = error;
    if (length > 0) std::memcpy(c.data, data, size_t(length));
    return c;
}

// The candidates of one detail block that do not read the enlarged base: copy A, the edge split,
// the displaced copy and code 14 on RGB errors, each judged by the block the player draws.
void offerFrameACandidates(const RgbBlock& S, const DetailInputs& at, PaletteView palette,
                           const PaletteDistances& distances, PaletteSearchMemo* memo,
                           CandidateTable& table, int k) {
    RgbBlock D;
    const auto judge = [&](int code, const uint8_t* data, int length) {
        applyDetailCode(code, D, at, data, palette);
        table.offer(k, candidate(code, data, length, blockError(S, D)));
    };
    static const uint8_t copyA = CODE15_COPY_PREVIOUS;
    judge(DETAIL_FRAME_A_CODE, &copyA, 1);
    uint8_t edge;
    searchEdgeSplit(S, at.A, edge);
    judge(DETAIL_FRAME_A_CODE, &edge, 1);
    uint8_t motion[2];
    searchDisplacedCopy(S, at.frameA, at.left, at.top, motion);
    judge(DETAIL_FRAME_A_CODE, motion, 2);
    uint8_t refined[TUNED_BLOCK_BYTES];
    if (memo)
        memo->search(k, S, palette, distances, refined);
    else
        searchPaletteBlock(S, palette, distances, refined);
    judge(14, refined, TUNED_BLOCK_BYTES);
    searchDeltaBlock(S, at.A, refined);
    judge(14, refined, TUNED_BLOCK_BYTES);
}

// The candidates of one detail block that read the enlarged base: keep it, the bitmaps 13 to 11
// on colours picked from it, and, when nothing shorter than code 14 comes within acdLevel, the
// additive patterns (acdLevel INT32_MAX leaves them out). Offered to `table` when given; returns
// the least error + multiplier x bytes among them.
double offerBaseCandidates(const RgbBlock& S, const DetailInputs& at, PaletteView palette,
                           int32_t acdLevel, int32_t bestSoFar, double multiplier,
                           CandidateTable* table, int k) {
    RgbBlock D;
    int32_t best = bestSoFar;
    double cost = 1e300;
    const auto judge = [&](int code, const uint8_t* data, int length) {
        applyDetailCode(code, D, at, data, palette);
        const int32_t error = blockError(S, D);
        if (table) table->offer(k, candidate(code, data, length, error));
        best = std::min(best, error);
        cost = std::min(cost, double(error) + multiplier * length);
    };
    static const uint8_t keepBase = CODE15_KEEP_BASE;
    judge(DETAIL_FRAME_A_CODE, &keepBase, 1);
    const PickedColours colours = pickColours(at.B);
    for (int code = 13; code >= 11; --code) {
        uint8_t bitmap[4];
        chooseBitmap(code, S, at.B, colours, bitmap);
        judge(code, bitmap, 4);
    }
    if (best >= acdLevel && best > 0) {
        int code;
        uint8_t bytes[4];
        searchPatterns(S, at.B, code, bytes, best);
        judge(code, bytes, 4);
    }
    return cost;
}

// The byte length of the coded base block at `p`, of the forms the base layer writes.
int baseBlockLength(const uint8_t* p, const uint8_t* end) {
    if (p[0] != INDEX_ESCAPE) return FOUR_COLOUR_BLOCK_BYTES;
    switch (p[1]) {
        case INDEX_SOLID:
            return INDEX_SOLID_BYTES;
        case INDEX_UNCHANGED:
            return INDEX_SHORT_BYTES;
        case INDEX_RUNS: {
            const uint8_t* q = p + 3;  // after the first pixel
            int position = 1;
            while (position < BLOCK_PIXELS && q < end) {
                const int x = *q++;
                if (x >> 4 == INDEX_RUN_LITERALS) {
                    q += (x & 15) + 1;
                    position += (x & 15) + 1;
                } else {
                    position += LZ_LENGTHS[x & 15];
                }
            }
            return int(q - p);
        }
        default:
            return INDEX_HALF_RES_BYTES;
    }
}

// Where each of the payload's `baseBlocks` base blocks begins (and, last, where they end);
// false when the payload does not hold exactly that many blocks.
bool baseBlockOffsets(const KFramePayloads& out, int baseBlocks, std::vector<int>& offsets) {
    offsets.assign(size_t(baseBlocks) + 1, 0);
    const uint8_t* payload = out.base.data();
    const uint8_t* end = payload + out.baseLength;
    for (int b = 0; b < baseBlocks; ++b) {
        const int at = offsets[size_t(b)];
        if (payload + at >= end) return false;
        offsets[size_t(b) + 1] = at + baseBlockLength(payload + at, end);
    }
    return offsets[size_t(baseBlocks)] == out.baseLength;
}

// The base payload again, the blocks marked `unchanged` in their two-byte form.
void recodeUnchangedBlocks(const std::vector<int>& offsets, const std::vector<uint8_t>& unchanged,
                           KFramePayloads& out) {
    std::vector<uint8_t> coded(out.base.begin(), out.base.begin() + out.baseLength);
    size_t length = 0;
    for (size_t b = 0; b < unchanged.size(); ++b) {
        if (unchanged[b]) {
            out.base[length++] = INDEX_ESCAPE;
            out.base[length++] = INDEX_UNCHANGED;
        } else {
            const int from = offsets[b], n = offsets[b + 1] - from;
            std::memcpy(out.base.data() + length, coded.data() + from, size_t(n));
            length += size_t(n);
        }
    }
    out.baseLength = int32_t(length);
}

// Base block (bx, by)'s change reaches the enlarged pixels of base columns 8 bx - 1 to 8 bx + 7
// (each enlarged pixel blends its base pixel with the next one), and rows alike: within the ring
// of detail blocks reviseBaseLayer's cost reads. The ring is enlarged again from the base
// columns and rows it draws on and one more each way to the right and below (that one's own
// pixels are not kept: enlarged alone it repeats its last base pixel). Enlargement works by rows
// and columns, so the ring comes out as enlarging the whole picture would make it.
void enlargeRingAgain(const uint8_t* base, PaletteView palette, RgbPicture enlarged, int bx,
                      int by) {
    constexpr int RING_BASE_SIDE = 6 * BLOCK_SIDE / 4 + 1;  // base pixels the ring draws on
    uint8_t ringPicture[RING_BASE_SIDE * RING_BASE_SIDE * 16 * 3 + 4];
    const int w = enlarged.width / 4, h = enlarged.height / 4;
    const int x0 = std::max(0, 4 * BLOCK_SIDE * bx - BLOCK_SIDE),
              x1 = std::min(enlarged.width, 4 * BLOCK_SIDE * bx + 5 * BLOCK_SIDE);
    const int y0 = std::max(0, 4 * BLOCK_SIDE * by - BLOCK_SIDE),
              y1 = std::min(enlarged.height, 4 * BLOCK_SIDE * by + 5 * BLOCK_SIDE);
    const int c0 = x0 / 4, c1 = std::min(w - 1, (x1 - 1) / 4 + 1);
    const int r0 = y0 / 4, r1 = std::min(h - 1, (y1 - 1) / 4 + 1);
    const int rw = c1 - c0 + 1, rh = r1 - r0 + 1;
    for (int r = 0; r < rh; ++r)
        for (int c = 0; c < rw; ++c)
            std::memcpy(ringPicture + 3 * size_t(r * rw + c),
                        palette.colour(base[size_t(r0 + r) * size_t(w) + size_t(c0 + c)]), 3);
    const RgbPicture ring{ringPicture, 4 * rw, 4 * rh};
    enlargeBasePicture(ring);
    for (int y = y0; y < y1; ++y)
        std::memcpy(enlarged.pixel(y, x0), ring.pixel(y - 4 * r0, x0 - 4 * c0),
                    3 * size_t(x1 - x0));
}

// Calls decide(b) for every block b of a columns x rows grid of base blocks on up to `threads`
// threads, with the outcome of deciding them one by one in raster order, where a decision reads
// and rewrites the pictures within one base block around its own (so it depends on the blocks
// left of it and the three above, and those right of it and below must not have moved yet).
// Blocks are handed out by waves (wave bx + 2 by), which puts every block after those it
// depends on and keeps the blocks of one wave two base blocks apart along the rows; each waits
// for its left neighbour and its upper right one (the one above at the right edge), which come
// after the others it depends on.
template <typename Decide>
void decideInWaves(int columns, int rows, int threads, Decide&& decide) {
    const int blocks = columns * rows;
    std::vector<int> order;
    order.reserve(size_t(blocks));
    for (int wave = 0; wave <= columns - 1 + 2 * (rows - 1); ++wave)
        for (int by = 0; by < rows; ++by)
            if (const int bx = wave - 2 * by; bx >= 0 && bx < columns)
                order.push_back(by * columns + bx);
    std::vector<std::atomic<bool>> done(static_cast<size_t>(blocks));
    for (std::atomic<bool>& d : done) d.store(false, std::memory_order_relaxed);
    const auto waitFor = [&](int b) { done[size_t(b)].wait(false, std::memory_order_acquire); };
    forEachBlockRange(
        blocks, threads,
        [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                const int b = order[size_t(i)], bx = b % columns, by = b / columns;
                if (bx > 0) waitFor(b - 1);
                if (by > 0) waitFor(b - columns + (bx + 1 < columns ? 1 : 0));
                decide(b);
                done[size_t(b)].store(true, std::memory_order_release);
                done[size_t(b)].notify_all();
            }
        },
        1);
}

// The base layer judged by the picture the player draws: in raster order, every base block the
// base coder wrote in more than two bytes is tried as unchanged (the previous base picture's
// block); it stays so when the detail blocks it reaches (its own and one ring around them, which
// the enlargement blends in) cost less, at the best of their candidates by error + multiplier x
// bytes, than the bytes it saves. `base` is the rebuilt base picture, `enlarged` its enlargement,
// both rewritten with the decisions, as the payload in `out` is.
void reviseBaseLayer(ConstRgbPicture source, ConstRgbPicture previous, PaletteView palette,
                     const uint8_t* oldBase, uint8_t* base, RgbPicture enlarged,
                     const CandidateTable& fixed, double multiplier, KFramePayloads& out,
                     int threads) {
    const int w = enlarged.width / 4, h = enlarged.height / 4;
    const int baseBlocksPerRow = w / BLOCK_SIDE, baseBlocks = baseBlocksPerRow * (h / BLOCK_SIDE);
    const int blocksPerRow = enlarged.blocksPerRow(), blockRows = enlarged.height / BLOCK_SIDE;
    std::vector<int> offsets;
    if (!baseBlockOffsets(out, baseBlocks, offsets)) return;

    std::vector<double> fixedCost(size_t(fixed.blocks()), 1e300);
    for (int k = 0; k < fixed.blocks(); ++k)
        for (const RateCandidate& c : fixed.of(k))
            fixedCost[size_t(k)] =
                std::min(fixedCost[size_t(k)], double(c.error) + multiplier * c.length);
    const auto rebuild = [&](int b) {
        enlargeRingAgain(base, palette, enlarged, b % baseBlocksPerRow, b / baseBlocksPerRow);
    };
    const auto regionCost = [&](int b) {
        const int bx = b % baseBlocksPerRow, by = b / baseBlocksPerRow;
        double cost = 0;
        RgbBlock S, A, B;
        for (int y = std::max(0, 4 * by - 1); y <= std::min(blockRows - 1, 4 * by + 4); ++y)
            for (int x = std::max(0, 4 * bx - 1); x <= std::min(blocksPerRow - 1, 4 * bx + 4);
                 ++x) {
                const int k = y * blocksPerRow + x;
                loadBlock(source, x, y, S);
                loadBlock(previous, x, y, A);
                loadBlock(enlarged, x, y, B);
                const DetailInputs at{B, A, previous, x * BLOCK_SIDE, y * BLOCK_SIDE};
                cost += std::min(fixedCost[size_t(k)],
                                 offerBaseCandidates(S, at, palette, INT32_MAX, INT32_MAX,
                                                     multiplier, nullptr, k));
            }
        return cost;
    };
    const auto copyBlock = [&](const uint8_t* from, uint8_t* to, int b) {
        const int bx = b % baseBlocksPerRow, by = b / baseBlocksPerRow;
        for (int r = 0; r < BLOCK_SIDE; ++r) {
            const size_t i = size_t(by * BLOCK_SIDE + r) * size_t(w) + size_t(bx * BLOCK_SIDE);
            std::memcpy(to + i, from + i, BLOCK_SIDE);
        }
    };
    std::vector<uint8_t> kept(size_t(w) * size_t(h));
    std::vector<uint8_t> unchanged(size_t(baseBlocks), 0);
    decideInWaves(baseBlocksPerRow, baseBlocks / baseBlocksPerRow, threads, [&](int b) {
        const int length = offsets[size_t(b) + 1] - offsets[size_t(b)];
        if (length <= INDEX_SHORT_BYTES) return;
        const double before = regionCost(b) + multiplier * length;
        copyBlock(base, kept.data(), b);
        copyBlock(oldBase, base, b);
        rebuild(b);
        if (regionCost(b) + multiplier * INDEX_SHORT_BYTES < before) {
            unchanged[size_t(b)] = 1;
        } else {
            copyBlock(kept.data(), base, b);
            rebuild(b);
        }
    });
    recodeUnchangedBlocks(offsets, unchanged, out);
}

// Writes every block's chosen candidate in walk order; false when the payload does not fit.
bool writeChosen(const CandidateTable& table, const std::vector<int>& chosen, uint8_t* out,
                 size_t capacity, size_t& length) {
    BlockCodeWriter writer(out, capacity);
    for (int k = 0; k < table.blocks(); ++k) {
        const RateCandidate& c = table.of(k)[size_t(chosen[size_t(k)])];
        if (!writer.add(c.code, c.data, c.length)) return false;
    }
    length = writer.length();
    return true;
}

}  // namespace

bool encodeTunedKFrame(EncoderState& state, RgbPicture current, ConstRgbPicture previous,
                       PaletteView palette, int32_t budget, const SearchLevels& levels,
                       KFramePayloads& out, RateCurve* curve, double baseMultiplier,
                       PaletteSearchMemo* memo) {
    // The previous base picture, for the base blocks that may be left unchanged.
    std::vector<uint8_t> oldBase;
    const size_t baseBytes = size_t(state.width / 4) * size_t(state.height / 4);
    if (baseMultiplier > 0 && state.previousBase)
        oldBase.assign(state.previousBase.get(), state.previousBase.get() + baseBytes);
    // The base layer as the fixed encoder codes it, from the sharpened base picture.
    RgbPicture enlarged{};
    if (!encodeKFrameBase(state, current, previous, palette, out, enlarged, BASE_SHARPEN_PASSES))
        return false;
    const size_t pictureBytes = size_t(state.width) * size_t(state.height) * 3;

    const int blocksPerRow = current.blocksPerRow();
    const int blockCount = current.blockCount();
    const int threads = resolveThreadCount(state.threads);
    CandidateTable fixed, table;
    out.detailLength = -1;
    if (!fixed.reset(blockCount, CANDIDATES_PER_BLOCK) ||
        !table.reset(blockCount, CANDIDATES_PER_BLOCK))
        return false;
    if (memo && memo->blocks() != blockCount && !memo->reset(blockCount)) memo = nullptr;
    const PaletteDistances& distances = *state.paletteDistances;
    forEachBlockRange(blockCount, threads, [&](int begin, int end) {
        RgbBlock S, A;
        for (int k = begin; k < end; ++k) {
            const int bx = k % blocksPerRow, by = k / blocksPerRow;
            loadBlock(current, bx, by, S);
            loadBlock(previous, bx, by, A);
            const DetailInputs at{A, A, previous, bx * BLOCK_SIDE, by * BLOCK_SIDE};
            offerFrameACandidates(S, at, palette, distances, memo, fixed, k);
        }
    });
    if (!oldBase.empty())
        reviseBaseLayer(current, previous, palette, oldBase.data(), state.previousBase.get(),
                        enlarged, fixed, baseMultiplier, out, threads);

    // The detail layer: every block's candidates, then one multiplier for the frame.
    forEachBlockRange(blockCount, threads, [&](int begin, int end) {
        RgbBlock S, A, B;
        for (int k = begin; k < end; ++k) {
            const int bx = k % blocksPerRow, by = k / blocksPerRow;
            loadBlock(current, bx, by, S);
            loadBlock(previous, bx, by, A);
            loadBlock(enlarged, bx, by, B);
            const DetailInputs at{B, A, previous, bx * BLOCK_SIDE, by * BLOCK_SIDE};
            int32_t best = INT32_MAX;
            for (const RateCandidate& c : fixed.of(k)) {
                (void)table.offer(k, c);
                if (c.code != 14) best = std::min(best, c.error);
            }
            // The planning pass (with a curve) leaves out the additive patterns: its curves
            // come out the same to 0.01 dB of the movie, for a tenth of its time.
            offerBaseCandidates(S, at, palette, curve ? INT32_MAX : levels.acd, best, 0, &table, k);
        }
    });
    if (curve)
        for (int64_t& bytes : curve->bytes) bytes += out.baseLength;
    std::vector<int> chosen;
    chooseWithinBudget(table, (blockCount + 1) / 2, int64_t(budget) - out.baseLength, chosen, curve,
                       threads);
    size_t length = 0;
    if (!writeChosen(table, chosen, out.detail.data(), pictureBytes, length)) return false;
    if (decodeDetailChunk(out.detail.first(length), current, previous, enlarged, palette) != length)
        return false;
    out.detailLength = int32_t(length);
    return true;
}

int32_t encodeTunedIFrames(EncoderState& state, const IFrameGroup& group, PaletteView palette,
                           int32_t budget, const SearchLevels& levels, std::span<uint8_t> out,
                           RateCurve* curve, PaletteSearchMemo* memos) {
    if (!iFrameGroupFits(state, group, out.size())) return ENCODE_FAILED;
    const ConstRgbPicture frame{nullptr, state.width, state.height};
    const int blocksPerRow = frame.blocksPerRow();
    const int blockCount = frame.blockCount();
    const size_t capacity = maxPayloadSize(BlockCoding::IFrame, blockCount);

    CandidateTable table;
    if (!table.reset(blockCount, CANDIDATES_PER_BLOCK)) return ENCODE_FAILED;
    if (memos)
        for (int f = 0; f < FRAMES; ++f)
            if (memos[f].blocks() != blockCount && !memos[f].reset(blockCount)) memos = nullptr;
    const PaletteDistances& distances = *state.paletteDistances;
    const int32_t ioffsetLevel = int32_t(std::clamp<int64_t>(
        int64_t(levels.ioffset) * (curve ? PLANNING_IOFFSET_FACTOR : CODING_IOFFSET_FACTOR),
        INT32_MIN, INT32_MAX));
    forEachBlockRange(blockCount, resolveThreadCount(state.threads), [&](int begin, int end) {
        RgbBlock a, b;
        IFrameBlocks s, drawn;
        for (int k = begin; k < end; ++k) {
            const int bx = k % blocksPerRow, by = k / blocksPerRow;
            loadBlock(group.a, bx, by, a);
            loadBlock(group.b, bx, by, b);
            for (int f = 0; f < FRAMES; ++f) loadBlock(group.sources[f], bx, by, s[f]);
            const IFrameInputs at{a, b, group.a, group.b, bx * BLOCK_SIDE, by * BLOCK_SIDE};
            const auto judge = [&](int code, const uint8_t* data, int length) {
                applyIFrameCode(code, at, data, palette, drawn);
                int32_t error = 0;
                for (int f = 0; f < FRAMES; ++f) error += blockError(s[f], drawn[f]);
                table.offer(k, candidate(code, data, length, error));
                return error;
            };
            if (judge(0, nullptr, 0) == 0) continue;
            const IFrameChoice choice = chooseIFrameCode(at, s, palette, ioffsetLevel);
            if (choice.code != 0 && judge(choice.code, choice.data, choice.length) == 0) continue;
            uint8_t parts[FRAMES * TUNED_BLOCK_BYTES];
            for (int f = 0; f < FRAMES; ++f) {
                uint8_t* part = parts + f * TUNED_BLOCK_BYTES;
                uint8_t delta[TUNED_BLOCK_BYTES];
                const int32_t colourError =
                    memos ? memos[f].search(k, s[f], palette, distances, part)
                          : searchPaletteBlock(s[f], palette, distances, part);
                const int32_t deltaError = searchDeltaBlock(s[f], f < 2 ? a : b, delta);
                if (deltaError < colourError) std::memcpy(part, delta, TUNED_BLOCK_BYTES);
            }
            judge(15, parts, FRAMES * TUNED_BLOCK_BYTES);
        }
    });
    std::vector<int> chosen;
    chooseWithinBudget(table, (blockCount + 1) / 2, budget, chosen, curve,
                       resolveThreadCount(state.threads));
    size_t length = 0;
    if (!writeChosen(table, chosen, out.data(), capacity, length)) return ENCODE_FAILED;
    return int32_t(length);
}

}  // namespace vyx
