#include "plugin/start_picture.h"

#include <algorithm>
#include <cstdlib>

namespace vyx::plugin {

namespace {

constexpr int SIDE = START_PICTURE_SIDE;
constexpr int FRAME_WIDTH = 2;

// A 3 x 5 pixel font for the caption's letters: five rows from the top, bit 2 the left column.
struct Glyph {
    char letter;
    uint8_t rows[5];
};
constexpr Glyph FONT[] = {
    {'A', {0b010, 0b101, 0b111, 0b101, 0b101}}, {'E', {0b111, 0b100, 0b110, 0b100, 0b111}},
    {'I', {0b111, 0b010, 0b010, 0b010, 0b111}}, {'L', {0b100, 0b100, 0b100, 0b100, 0b111}},
    {'P', {0b110, 0b101, 0b110, 0b100, 0b100}}, {'S', {0b011, 0b100, 0b010, 0b001, 0b110}},
    {'T', {0b111, 0b010, 0b010, 0b010, 0b010}}, {'W', {0b101, 0b101, 0b111, 0b111, 0b101}},
};
// Letters are drawn at twice the font's size, one font column apart.
constexpr int SCALE = 2;
constexpr int ADVANCE = 4 * SCALE;

const Glyph* glyphOf(char letter) {
    for (const Glyph& glyph : FONT)
        if (glyph.letter == letter) return &glyph;
    return nullptr;
}

class Canvas {
public:
    explicit Canvas(uint8_t* pixels) : pixels_(pixels) {}

    // (x, y) from the top left corner; rows are stored bottom-up.
    void set(int x, int y, StartPictureColour c) {
        if (x < 0 || x >= SIDE || y < 0 || y >= SIDE) return;
        uint8_t* p = pixels_ + (size_t(SIDE - 1 - y) * SIDE + size_t(x)) * 3;
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
    }

    // A line of text centred horizontally, its top at row y.
    void caption(const char* text, int length, int y) {
        int x = (SIDE - (length * ADVANCE - SCALE)) / 2;
        for (int i = 0; i < length; ++i, x += ADVANCE) {
            const Glyph* glyph = glyphOf(text[i]);
            if (!glyph) continue;
            for (int row = 0; row < 5 * SCALE; ++row)
                for (int column = 0; column < 3 * SCALE; ++column)
                    if (glyph->rows[row / SCALE] >> (2 - column / SCALE) & 1)
                        set(x + column, y + row, START_CAPTION);
        }
    }

private:
    uint8_t* pixels_;
};

struct StartPicture {
    uint8_t pixels[START_PICTURE_BYTES];

    StartPicture() {
        Canvas canvas(pixels);
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) {
                const bool frame = x < FRAME_WIDTH || y < FRAME_WIDTH || x >= SIDE - FRAME_WIDTH ||
                                   y >= SIDE - FRAME_WIDTH;
                canvas.set(x, y, frame ? START_FRAME : START_PANEL);
            }
        canvas.caption("PLEASE", 6, 8);
        canvas.caption("WAIT", 4, 22);
        // The play arrow: a triangle pointing right, 17 rows high, its tip 14 pixels right of
        // its left edge.
        const int left = 26, middle = 46, halfHeight = 8, length = 14;
        for (int y = middle - halfHeight; y <= middle + halfHeight; ++y) {
            const int right = left + length * (halfHeight - std::abs(y - middle)) / halfHeight;
            for (int x = left; x <= right; ++x) canvas.set(x, y, START_ARROW);
        }
    }
};

}  // namespace

const uint8_t* startPicture() {
    static const StartPicture picture;
    return picture.pixels;
}

void drawPlaySymbol(uint8_t* picture, int w, int h) {
    if (!picture || w < PLAY_SYMBOL_MIN_SIDE || h < PLAY_SYMBOL_MIN_SIDE) return;
    const int left = w / 2 - PLAY_SYMBOL_CELLS, bottom = h / 2 - PLAY_SYMBOL_CELLS;
    for (int r = 0; r < PLAY_SYMBOL_CELLS; ++r)
        for (int c = 0; c < PLAY_SYMBOL_CELLS; ++c) {
            const uint8_t value = PLAY_SYMBOL[r][c] == '#' ? 255 : 0;
            for (int dy = 0; dy < 2; ++dy) {
                uint8_t* pixel =
                    picture + (size_t(bottom + 2 * r + dy) * size_t(w) + size_t(left + 2 * c)) * 3;
                std::fill(pixel, pixel + 6, value);
            }
        }
}

}  // namespace vyx::plugin
