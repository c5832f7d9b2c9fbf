#include "samples/synthetic_frames.h"

#include <algorithm>
#include <cmath>

namespace vyx::samples {

namespace {

// Smooth value noise in [0, 1): a hashed lattice, interpolated with a smooth step.
float valueNoise(float x, float y, uint32_t seed) {
    // Rounding down, not towards zero, keeps tx and ty in [0, 1) for negative coordinates too.
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const float tx = x - fx, ty = y - fy;
    // The smooth step has slope 0 at both ends, so neighbouring cells meet without a crease; tx =
    // 0.25 gives sx = 0.15625.
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    auto at = [&](int dx, int dy) {
        // The products are unsigned, so they may wrap. The low 16 bits over 65536 reach at most
        // 65535/65536, which keeps the noise below 1.
        return float(hash32(uint32_t(ix + dx) * 73856093U ^ uint32_t(iy + dy) * 19349663U ^ seed) &
                     0xFFFF) /
               65536.0f;
    };
    const float top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx;
    const float bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
    return top + (bottom - top) * sy;
}

// Dividing by the summed weights (0.875 for 3 octaves) brings the sum back to the range of a
// single octave. At least one octave is needed, or this divides 0 by 0.
float fractalNoise(float x, float y, uint32_t seed, int octaves) {
    float sum = 0, amplitude = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amplitude * valueNoise(x, y, seed + uint32_t(o) * 1013U);
        norm += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

// The clamp comes before the cast, which would turn 256 into 0.
uint8_t toByte(float v) { return uint8_t(std::clamp(int(std::lround(v)), 0, 255)); }

// Reflections in the windows: the clouds.
float cloud(float x, float y) { return fractalNoise(x / 50.0f, y / 25.0f, 61, 3); }

struct Colour {
    float r, g, b;
};

// Where the sky meets the ground at scene column X.
float horizonAt(float X) { return 200.0f + 40.0f * fractalNoise(X / 160.0f, 0.5f, 7, 3); }

// The sky with its clouds above the horizon, the grainy soil below it, at scene point (X, Y).
Colour landscape(float X, float Y, float horizon) {
    if (Y < horizon) {
        const float k = Y / horizon;
        const float cloud =
            std::max(0.0f, fractalNoise(X / 70.0f, Y / 35.0f, 11, 4) - 0.45f) * 2.2f;
        return {60 + 110 * k + 160 * cloud, 105 + 90 * k + 140 * cloud, 190 + 40 * k + 60 * cloud};
    }
    const float soil = fractalNoise(X / 90.0f, Y / 60.0f, 23, 4);
    const float grain = fractalNoise(X / 6.0f, Y / 6.0f, 31, 2) - 0.5f;
    const float depth = (Y - horizon) / 300.0f;
    return {55 + 90 * soil + 50 * grain + 30 * depth, 85 + 50 * soil + 45 * grain - 10 * depth,
            35 + 35 * soil + 30 * grain};
}

// A building site in the distance: facades of several materials and colours, with brick courses
// and windows, lit from the left, painted over `c` where they stand.
void paintFacades(float X, float Y, float horizon, Colour& c) {
    static const float facades[][7] = {
        // x0, x1, top, red, green, blue, brick height
        {40, 150, 120, 170, 70, 50, 6},   {170, 260, 90, 205, 200, 190, 0},
        {280, 330, 140, 40, 90, 175, 0},  {350, 470, 110, 230, 190, 40, 9},
        {500, 610, 70, 120, 115, 110, 5}, {640, 760, 130, 150, 60, 140, 7},
        {790, 900, 100, 60, 140, 90, 0},
    };
    for (const auto& f : facades)
        if (X >= f[0] && X < f[1] && Y >= f[2] && Y < horizon + 30.0f) {
            const float light = 0.55f + 0.45f * (X - f[0]) / (f[1] - f[0]);
            float texture = 0.85f + 0.3f * fractalNoise(X / 3.0f, Y / 3.0f, 53, 2);
            if (f[6] > 0 && std::fmod(Y, f[6]) < 1.0f) texture *= 0.6f;
            const bool window =
                std::fmod(X - f[0], 22.0f) > 12.0f && std::fmod(Y - f[2], 26.0f) > 14.0f;
            c.r = window ? 25 + 200 * cloud(X, Y) : f[3] * light * texture;
            c.g = window ? 35 + 200 * cloud(X, Y) : f[4] * light * texture;
            c.b = window ? 50 + 190 * cloud(X, Y) : f[5] * light * texture;
        }
}

// Shade towards the lower left corner, at picture point (sx, sy) on the 640 x 480 scale.
void shadeTowardsCorner(float sx, float sy, Colour& c) {
    const float shadow = 1.0f - 0.55f * std::max(0.0f, (sy / 480.0f) - (sx / 640.0f) - 0.2f);
    c.r *= shadow;
    c.g *= shadow;
    c.b *= shadow;
}

// The shaded, striped ball centred at (ballX, ballY), painted over `c` where it covers (sx, sy).
void paintBall(float sx, float sy, float ballX, float ballY, int t, Colour& c) {
    const float bx = (sx - ballX) / 55.0f, byy = (sy - ballY) / 55.0f;
    if (bx * bx + byy * byy >= 1.0f) return;
    const float shade =
        0.45f + 0.55f * std::sqrt(std::max(0.0f, 1.0f - bx * bx - byy * byy)) - 0.25f * (bx + byy);
    const float stripe = 0.5f + 0.5f * std::sin(9.0f * bx + 0.4f * float(t));
    const float highlight =
        std::max(0.0f, 1.0f - 9.0f * ((bx + 0.4f) * (bx + 0.4f) + (byy + 0.4f) * (byy + 0.4f)));
    c.r = 200 * shade + 255 * highlight;
    c.g = (40 + 120 * stripe) * shade + 255 * highlight;
    c.b = (30 + 60 * stripe) * shade + 255 * highlight;
}

// The freckled ellipse in skin tones centred at (faceX, faceY), painted over `c` where it covers
// (sx, sy).
void paintFace(float sx, float sy, float faceX, float faceY, Colour& c) {
    const float fx = (sx - faceX) / 70.0f, fy = (sy - faceY) / 95.0f;
    if (fx * fx + fy * fy >= 1.0f) return;
    const float shade =
        0.55f + 0.45f * std::sqrt(std::max(0.0f, 1.0f - fx * fx - fy * fy)) + 0.15f * fx;
    const float freckle = fractalNoise(sx / 4.0f, sy / 4.0f, 41, 2) - 0.5f;
    c.r = (225 + 20 * freckle) * shade;
    c.g = (170 + 20 * freckle) * shade;
    c.b = (135 + 15 * freckle) * shade;
}

}  // namespace

void syntheticFrame(int w, int h, int t, uint8_t* rgb) {
    const float scale = 640.0f / float(w);  // the same scene at every size
    const float panX = 3.0f * float(t), panY = 0.7f * float(t);
    // Two moving objects: a shaded ball and an ellipse in skin tones.
    const float ballX = 120.0f + 9.0f * float(t), ballY = 300.0f - 4.0f * float(t);
    const float faceX = 430.0f - 5.0f * float(t), faceY = 220.0f + 2.0f * float(t);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float sx = float(x) * scale, sy = float(y) * scale;
            const float X = sx + panX, Y = sy + panY;
            const float horizon = horizonAt(X);
            Colour c = landscape(X, Y, horizon);
            paintFacades(X, Y, horizon, c);
            shadeTowardsCorner(sx, sy, c);
            paintBall(sx, sy, ballX, ballY, t, c);
            paintFace(sx, sy, faceX, faceY, c);
            // A little noise on every pixel, different in every frame.
            const uint32_t n = hash32(uint32_t(t) * 2654435761U ^ uint32_t(y * w + x) * 40503U);
            uint8_t* out = rgb + 3 * (size_t(y) * size_t(w) + size_t(x));
            out[0] = toByte(c.r + float(int(n & 15) - 8));
            out[1] = toByte(c.g + float(int((n >> 4) & 15) - 8));
            out[2] = toByte(c.b + float(int((n >> 8) & 15) - 8));
        }
}

}  // namespace vyx::samples
