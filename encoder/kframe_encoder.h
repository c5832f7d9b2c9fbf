// The K-frame encoder: one full-size source picture into the base chunk and detail chunk
// payloads of a K frame, and the picture the player will show for it.
#pragma once

#include <cstdint>
#include <span>

#include "encoder/encoder_state.h"
#include "movie/picture.h"

namespace vyx {

// Reduces a W x H picture to (W/4) x (H/4) RGB pixels (W, H multiples of 4) with boxes offset by
// half a box: output (x, y) averages source columns max(0, 4x - 2) .. 4x + 1 and rows
// max(0, 4y - 2) .. 4y + 1 (4, 8 or 16 pixels), each channel's sum divided by the pixel count,
// truncated. The last two source columns and rows are not used. `out` may not overlap `source`.
void reduceByFour(ConstRgbPicture source, uint8_t* out);

// Corrects the reduced picture `base` of `source` by back-projection: each pass enlarges it as
// the player does, reduces the difference between `source` and that enlargement (offset by 128)
// with reduceByFour and adds it back, clamped. The enlargement blurs, so the corrected base
// enlarges to a picture closer to the source than the plain reduction's. Scratch buffers:
// `difference` W x H x 3 bytes, `reduced` (W/4) x (H/4) x 3, neither overlapping the others.
void sharpenBase(ConstRgbPicture source, uint8_t* base, int passes, uint8_t* difference,
                 uint8_t* reduced);

// The two payloads of a K frame: the caller's buffers, W x H x 3 bytes each, and the lengths
// encodeKFrame wrote into them.
struct KFramePayloads {
    std::span<uint8_t> base;
    std::span<uint8_t> detail;
    int32_t baseLength = 0;
    int32_t detailLength = 0;
};

// Codes one K frame of a job whose state `beginFrameEncoding` set up for this W x H and palette:
//  1. the source `current` reduced by four into the state's working base buffer, mapped to the
//     nearest palette entries in place: the current base picture;
//  2. the base layer coded against the previous base picture into out.base (out.baseLength);
//     the base picture is rewritten into what the player rebuilds, then the two base buffers
//     exchange roles;
//  3. the base picture looked up in the palette into the other buffer and enlarged there in
//     place, exactly as the player enlarges it;
//  4. the detail layer coded against the enlarged base and `previous` into out.detail
//     (out.detailLength) with the whole `budget` and the levels; `current` then holds the
//     reconstruction.
// A budget of zero or below still gives a complete K frame (no refinement). Returns false when the
// base layer fails or the state, the pictures or the buffers do not belong to this size:
// out.baseLength is ENCODE_FAILED and out.detailLength 0 then, and nothing else has changed; and
// false as well when the detail layer fails (out.detailLength ENCODE_FAILED; the payloads must not
// be used).
[[nodiscard]] bool encodeKFrame(EncoderState& state, RgbPicture current, ConstRgbPicture previous,
                                PaletteView palette, int32_t budget, const SearchLevels& levels,
                                KFramePayloads& out);

// Steps 1 to 3 of encodeKFrame, for every K-frame encoder: checks the state, pictures and buffers
// as it does (out.baseLength ENCODE_FAILED, out.detailLength 0), codes the base layer and puts the
// enlarged base picture into `enlarged` (the state's working base buffer). With `sharpenPasses`,
// the reduced picture is first sharpened by that many passes of sharpenBase. False on failure.
[[nodiscard]] bool encodeKFrameBase(EncoderState& state, RgbPicture current,
                                    ConstRgbPicture previous, PaletteView palette,
                                    KFramePayloads& out, RgbPicture& enlarged,
                                    int sharpenPasses = 0);

}  // namespace vyx
