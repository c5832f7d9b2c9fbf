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
#include "movie/resample.h"

namespace vyx {

namespace {

constexpr int CANDIDATES_PER_BLOCK = 12;
constexpr int FRAMES = 3;

RateCandidate candidate(int code, const uint8_t* data, int length, int32_t error) {
    RateCandidate c;
    c.code = uint8_t(code);
    c.length = int16_t(length);
    c.error = error;
    if (length > 0) std::memcpy(c.data, data, size_t(length));
    return c;
}

// The candidates of one detail block, each judged by the block the player draws for it. The
// list is cut short once a candidate leaves no error, as nothing longer can then be better.
void offerDetailCandidates(const RgbBlock& S, const DetailInputs& at, PaletteView palette,
                           const PaletteDistances& distances, int32_t acdLevel,
                           CandidateTable& table, int k) {
    RgbBlock D;
    int32_t best = INT32_MAX;
    const auto judge = [&](int code, const uint8_t* data, int length) {
        applyDetailCode(code, D, at, data, palette);
        const int32_t error = blockError(S, D);
        table.offer(k, candidate(code, data, length, error));
        best = std::min(best, error);
        return error == 0;
    };
    static const uint8_t keepBase = CODE15_KEEP_BASE, copyA = CODE15_COPY_PREVIOUS;
    if (judge(DETAIL_FRAME_A_CODE, &keepBase, 1)) return;
    if (judge(DETAIL_FRAME_A_CODE, &copyA, 1)) return;
    uint8_t edge;
    searchEdgeSplit(S, at.A, edge);
    if (judge(DETAIL_FRAME_A_CODE, &edge, 1)) return;
    uint8_t motion[2];
    searchDisplacedCopy(S, at.frameA, at.left, at.top, motion);
    if (judge(DETAIL_FRAME_A_CODE, motion, 2)) return;
    const PickedColours colours = pickColours(at.B);
    for (int code = 13; code >= 11; --code) {
        uint8_t bitmap[4];
        chooseBitmap(code, S, at.B, colours, bitmap);
        if (judge(code, bitmap, 4)) return;
    }
    if (best >= acdLevel) {
        int code;
        uint8_t bytes[4];
        searchPatterns(S, at.B, code, bytes, best);
        if (judge(code, bytes, 4)) return;
    }
    uint8_t refined[TUNED_BLOCK_BYTES];
    searchPaletteBlock(S, palette, distances, refined);
    if (judge(14, refined, TUNED_BLOCK_BYTES)) return;
    searchDeltaBlock(S, at.A, refined);
    judge(14, refined, TUNED_BLOCK_BYTES);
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
                       KFramePayloads& out) {
    // The base layer exactly as encodeKFrame codes it.
    RgbPicture enlarged{};
    if (!encodeKFrameBase(state, current, previous, palette, out, enlarged)) return false;
    const size_t pictureBytes = size_t(state.width) * size_t(state.height) * 3;

    // The detail layer: candidates for every block, then one multiplier for the frame.
    const int blocksPerRow = current.blocksPerRow();
    const int blockCount = current.blockCount();
    CandidateTable table;
    out.detailLength = -1;
    if (!table.reset(blockCount, CANDIDATES_PER_BLOCK)) return false;
    const PaletteDistances& distances = *state.paletteDistances;
    forEachBlockRange(blockCount, resolveThreadCount(state.threads), [&](int begin, int end) {
        RgbBlock S, A, B;
        for (int k = begin; k < end; ++k) {
            const int bx = k % blocksPerRow, by = k / blocksPerRow;
            loadBlock(current, bx, by, S);
            loadBlock(previous, bx, by, A);
            loadBlock(enlarged, bx, by, B);
            const DetailInputs at{B, A, previous, bx * BLOCK_SIDE, by * BLOCK_SIDE};
            offerDetailCandidates(S, at, palette, distances, levels.acd, table, k);
        }
    });
    std::vector<int> chosen;
    chooseWithinBudget(table, (blockCount + 1) / 2, int64_t(budget) - out.baseLength, chosen);
    size_t length = 0;
    if (!writeChosen(table, chosen, out.detail.data(), pictureBytes, length)) return false;
    if (decodeDetailChunk(out.detail.first(length), current, previous, enlarged, palette) != length)
        return false;
    out.detailLength = int32_t(length);
    return true;
}

int32_t encodeTunedIFrames(EncoderState& state, const IFrameGroup& group, PaletteView palette,
                           int32_t budget, const SearchLevels& levels, std::span<uint8_t> out) {
    const int width = state.width, height = state.height;
    if (width < BLOCK_SIDE || height < BLOCK_SIDE || width % BLOCK_SIDE != 0 ||
        height % BLOCK_SIDE != 0 || !state.paletteDistances)
        return -1;
    const ConstRgbPicture frame{nullptr, width, height};
    if (!frame.sameSize(group.a) || !frame.sameSize(group.b)) return -1;
    for (const ConstRgbPicture& source : group.sources)
        if (!frame.sameSize(source)) return -1;
    const int blocksPerRow = frame.blocksPerRow();
    const int blockCount = frame.blockCount();
    const size_t capacity = maxPayloadSize(BlockCoding::IFrame, blockCount);
    if (out.size() < capacity) return -1;

    CandidateTable table;
    if (!table.reset(blockCount, CANDIDATES_PER_BLOCK)) return -1;
    const PaletteDistances& distances = *state.paletteDistances;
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
            const IFrameChoice choice = chooseIFrameCode(at, s, palette, levels.ioffset);
            if (choice.code != 0 && judge(choice.code, choice.data, choice.length) == 0) continue;
            uint8_t parts[FRAMES * TUNED_BLOCK_BYTES];
            for (int f = 0; f < FRAMES; ++f) {
                uint8_t* part = parts + f * TUNED_BLOCK_BYTES;
                uint8_t delta[TUNED_BLOCK_BYTES];
                const int32_t colourError = searchPaletteBlock(s[f], palette, distances, part);
                const int32_t deltaError = searchDeltaBlock(s[f], f < 2 ? a : b, delta);
                if (deltaError < colourError) std::memcpy(part, delta, TUNED_BLOCK_BYTES);
            }
            judge(15, parts, FRAMES * TUNED_BLOCK_BYTES);
        }
    });
    std::vector<int> chosen;
    chooseWithinBudget(table, (blockCount + 1) / 2, budget, chosen);
    size_t length = 0;
    if (!writeChosen(table, chosen, out.data(), capacity, length)) return -1;
    return int32_t(length);
}

}  // namespace vyx
