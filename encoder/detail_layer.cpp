#include "detail_layer.h"

#include "block_error.h"

namespace vyx {

int32_t chooseCellBitmap(const RgbBlock& S, const RgbBlock& B, const PickedColours& colours,
                         uint8_t data[4]) {
    int32_t total = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        for (int m = 0; m < 4; ++m) {
            const uint8_t* options[4] = {B.pixel(2 * i, 2 * m), colours.light, colours.dark,
                                         colours.far};
            int32_t best = 0;
            int chosen = 0;
            for (int option = 0; option < 4; ++option) {
                const int32_t cost = pixelError(S.pixel(2 * i, 2 * m), options[option]) +
                                     pixelError(S.pixel(2 * i, 2 * m + 1), options[option]) +
                                     pixelError(S.pixel(2 * i + 1, 2 * m), options[option]) +
                                     pixelError(S.pixel(2 * i + 1, 2 * m + 1), options[option]);
                if (option == 0 || cost < best) {
                    best = cost;
                    chosen = option;
                }
            }
            byte = uint8_t(byte | chosen << (2 * m));
            total += best;
        }
        data[i] = byte;
    }
    return total;
}

int32_t chooseHalfHeightBitmap(const RgbBlock& S, const PickedColours& colours, uint8_t data[4]) {
    int32_t total = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        for (int m = 0; m < 8; ++m) {
            const uint8_t* top = S.pixel(2 * i, m);
            const uint8_t* bottom = S.pixel(2 * i + 1, m);
            const int32_t light = pixelError(top, colours.light) + pixelError(bottom, colours.light);
            const int32_t dark = pixelError(top, colours.dark) + pixelError(bottom, colours.dark);
            if (dark < light) {
                byte = uint8_t(byte | 1 << m);
                total += dark;
            } else {
                total += light;
            }
        }
        data[i] = byte;
    }
    return total;
}

int32_t chooseHalfWidthBitmap(const RgbBlock& S, const PickedColours& colours, uint8_t data[4]) {
    int32_t total = 0;
    for (int i = 0; i < 4; ++i) data[i] = 0;
    for (int r = 0; r < BLOCK_SIDE; ++r)
        for (int m = 0; m < 4; ++m) {
            const uint8_t* left = S.pixel(r, 2 * m);
            const uint8_t* right = S.pixel(r, 2 * m + 1);
            const int32_t light = pixelError(left, colours.light) + pixelError(right, colours.light);
            const int32_t dark = pixelError(left, colours.dark) + pixelError(right, colours.dark);
            if (dark < light) {
                data[r >> 1] = uint8_t(data[r >> 1] | 1 << (m + 4 * (r & 1)));
                total += dark;
            } else {
                total += light;
            }
        }
    return total;
}

int32_t chooseBitmap(int code, const RgbBlock& S, const RgbBlock& B, const PickedColours& colours,
                     uint8_t data[4]) {
    switch (code) {
        case 13: return chooseCellBitmap(S, B, colours, data);
        case 12: return chooseHalfHeightBitmap(S, colours, data);
        default: return chooseHalfWidthBitmap(S, colours, data);
    }
}

}  // namespace vyx
