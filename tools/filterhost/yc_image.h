// Frames as filterhost reads and writes them, and the host's own conversions
// between RGB or Y'CbCr samples and the YC values the plug-ins see
// (Y 0..4096 from black to white, Cb and Cr 0 for grey, -2048..2048).
#pragma once

#include <cstdint>
#include <vector>

#include "host/filter.h"

// A picture with packed rows (stride = w).
struct YcImage {
    int w = 0;
    int h = 0;
    std::vector<PIXEL_YC> pixels;

    void resize(int width, int height) {
        w = width;
        h = height;
        pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), PIXEL_YC{0, 0, 0});
    }
    PIXEL_YC& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x]; }
    const PIXEL_YC& at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x];
    }
};

// RGB samples of 0..max (255 or 65535) with BT.601 full-range matrices, in
// integer arithmetic so that every build gives the same values.
PIXEL_YC rgb_to_yc(int r, int g, int b, int max);
// Back to 0..max, rounded and clamped (the resizer overshoots at edges).
void yc_to_rgb(const PIXEL_YC& p, int max, int rgb[3]);

// The sample range of Y'CbCr in a stream; unstated counts as limited.
enum class Y4mRange { unstated, limited, full };

// Y'CbCr samples of `bits` 8 to 16 to and from YC values. Limited range:
// Y 16..235, C 16..240 around 128 at 8 bits, the same values times
// 2^(bits - 8) at more bits (64..940 and 64..960 around 512 at 10). Full
// range: every value, Y 0..2^bits - 1 and C around 2^(bits - 1).
std::int16_t y4m_luma_to_yc(int v, int bits, Y4mRange range);
std::int16_t y4m_chroma_to_yc(int v, int bits, Y4mRange range);
int yc_to_y4m_luma(int y, int bits, Y4mRange range);
int yc_to_y4m_chroma(int c, int bits, Y4mRange range);

// The built-in test picture: edges, gradients, fine detail and text-like
// strokes, the same on every build.
YcImage make_test_picture(int w, int h);
