// The K-frame encoder: one full-size source picture into the base chunk and detail chunk
// payloads of a K frame, and the picture the player will show for it.
#pragma once

#include <cstdint>

#include "encoder/encoder_state.h"
#include "movie/picture.h"

namespace vyx {

// Reduces a W x H RGB picture to (W/4) x (H/4) (W, H multiples of 4) with boxes offset by half a
// box: output (x, y) averages source columns max(0, 4x - 2) .. 4x + 1 and rows
// max(0, 4y - 2) .. 4y + 1 (4, 8 or 16 pixels), each channel's sum divided by the pixel count,
// truncated. The last two source columns and rows are not used. `out` may not overlap `source`.
void reduceByFour(const uint8_t* source, int W, int H, uint8_t* out);

// Codes one K frame of a job whose state `beginFrameEncoding` set up for this W x H and palette:
//  1. the source `current` reduced by four into the state's working base buffer, mapped to the
//     nearest palette entries in place: the current base picture;
//  2. the base layer coded against the previous base picture into `baseOut` (baseLength); the
//     base picture is rewritten into what the player rebuilds, then the two base buffers
//     exchange roles;
//  3. the base picture looked up in the palette into the other buffer and enlarged there in
//     place, exactly as the player enlarges it;
//  4. the detail layer coded against the enlarged base and `previous` into `detailOut`
//     (detailLength), with the whole `budget`; `current` then holds the reconstruction.
// A budget of zero or below still gives a complete K frame (no refinement). baseOut and
// detailOut hold W x H x 3 bytes each. When the base layer fails (or the state does not belong
// to this size) baseLength is -1, detailLength 0, and nothing else changes.
void encodeKFrame(EncoderState& state, uint8_t* current, const uint8_t* previous,
                  const uint8_t palette[PALETTE_SIZE], int width, int height, uint8_t* baseOut,
                  uint8_t* detailOut, int32_t& baseLength, int32_t& detailLength, int32_t budget,
                  int32_t acdLevel, int32_t improveLevel);

}  // namespace vyx
