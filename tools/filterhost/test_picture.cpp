// The built-in test picture, made of integers only so that every build draws
// the same pixels.
#include <cstdint>
#include <cstring>

#include "tools/filterhost/yc_image.h"

namespace {

// One character of a 5 by 7 bitmap font: rows run top to bottom, and bit 0x10 is the leftmost
// pixel, since draw_text tests 0x10 >> c.
struct Glyph {
    char c;
    std::uint8_t rows[7];  // 5 pixels a row, most significant bit left
};

// Holds only the letters of "SINCSCALE" and the ten digits. Any other character, space included,
// finds no glyph.
constexpr Glyph font[] = {
    {'S', {0x0E, 0x11, 0x10, 0x0E, 0x01, 0x11, 0x0E}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
};

// Linear search that returns nullptr for a character missing from the table.
const Glyph* find_glyph(char c) {
    for (const Glyph& g : font)
        if (g.c == c) return &g;
    return nullptr;
}

// Fills the half-open rectangle [x0, x1) by [y0, y1), clipped to the image. Callers may pass
// rectangles that lie partly or wholly outside it.
void fill(YcImage& img, int x0, int y0, int x1, int y1, PIXEL_YC p) {
    for (int y = y0 < 0 ? 0 : y0; y < y1 && y < img.h; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x1 && x < img.w; ++x) img.at(x, y) = p;
}

// Draws text with its top left at (x, y), each font pixel scale x scale.
void draw_text(YcImage& img, int x, int y, int scale, const char* text, PIXEL_YC ink) {
    // Each cell is 6 * scale wide (5 pixels plus a gap), and the pen advances even past characters
    // without a glyph; at scale 4 it moves 24 pixels.
    for (; *text != '\0'; ++text, x += 6 * scale) {
        const Glyph* g = find_glyph(*text);
        if (g == nullptr) continue;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (g->rows[r] & (0x10 >> c))
                    fill(img, x + c * scale, y + r * scale, x + (c + 1) * scale, y + (r + 1) * scale, ink);
    }
}

}  // namespace

YcImage make_test_picture(int w, int h) {
    YcImage img;
    img.resize(w, h);
    // The picture is four bands of h / 4 rows, at least 1. Band 4 fills down to h, so it also
    // takes the rows left over by the division.
    const int band = h / 4 > 0 ? h / 4 : 1;
    // The ramp divisor, so that x = w - 1 reaches 4096; it is 1 when w is 1, which avoids a
    // division by zero. For w = 1025, x = 1024 gives 4096.
    const int wm = w > 1 ? w - 1 : 1;

    // Band 1: a grey ramp over a colour ramp.
    for (int y = 0; y < band && y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int ramp = x * 4096 / wm;
            if (y < band / 2)
                img.at(x, y) = PIXEL_YC{static_cast<std::int16_t>(ramp), 0, 0};
            else
                img.at(x, y) = PIXEL_YC{2048, static_cast<std::int16_t>(ramp - 2048),
                                        static_cast<std::int16_t>(1024 - ramp / 2)};
        }

    // Band 2: colour bars with hard edges.
    static const int bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                   {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    for (int i = 0; i < 8; ++i)
        fill(img, w * i / 8, band, w * (i + 1) / 8, 2 * band, rgb_to_yc(bars[i][0], bars[i][1], bars[i][2], 255));

    // Band 3, left half: lines and checkers of 1, 2, 4 and 8 pixels.
    for (int y = 2 * band; y < 3 * band && y < h; ++y)
        for (int x = 0; x < w / 2; ++x) {
            // In the left half, x * 8 / w runs from 0 to 3, so its four quarters get cells of 1,
            // 2, 4 and 8 pixels. For w = 1000 and x = 300, 2400 / 1000 = 2 gives a cell of 4.
            const int cell = 1 << (x * 8 / (w > 1 ? w : 1) % 4);
            const int row = y - 2 * band;
            bool on;
            // The band's rows are in thirds: vertical lines, then horizontal lines, then a
            // checkerboard.
            if (row < band / 3)
                on = (x / cell) % 2 != 0;
            else if (row < 2 * band / 3)
                on = (row / cell) % 2 != 0;
            else
                on = ((x / cell) + (row / cell)) % 2 != 0;
            img.at(x, y) = PIXEL_YC{static_cast<std::int16_t>(on ? 3600 : 400), 0, 0};
        }
    // Band 3, right half: rings whose frequency grows outwards (a zone plate
    // with a triangle wave).
    const int cx = w * 3 / 4;
    const int cy = 2 * band + band / 2;
    for (int y = 2 * band; y < 3 * band && y < h; ++y)
        for (int x = w / 2; x < w; ++x) {
            const std::int64_t dx = x - cx;
            const std::int64_t dy = y - cy;
            // The phase is r² / 16 modulo 1024, so one ring passes each time r² grows by 16384 and
            // the rings crowd together outwards. At r = 128 the phase first wraps.
            const int phase = static_cast<int>(((dx * dx + dy * dy) * 4) >> 6) & 1023;
            // A triangle wave from 0 up to 511 and back, giving Y from 0 to 4088 and Cb from -256
            // to 255.
            const int tri = phase < 512 ? phase : 1023 - phase;
            img.at(x, y) = PIXEL_YC{static_cast<std::int16_t>(tri * 8), static_cast<std::int16_t>(tri - 256), 0};
        }

    // Band 4: text-like strokes on paper, at three sizes, and diagonals.
    fill(img, 0, 3 * band, w, h, PIXEL_YC{3800, 0, 0});
    const PIXEL_YC ink{200, 0, 0};
    const PIXEL_YC red_ink = rgb_to_yc(200, 0, 0, 255);
    int y = 3 * band + 4;
    draw_text(img, 8, y, 4, "SINCSCALE 0123456789", ink);
    // Steps down one line of glyphs, 7 rows times the scale plus a gap: 7 * 4 + 6 = 34.
    y += 7 * 4 + 6;
    // The string is 21 cells long, trailing space included, so copies repeat every 6 * scale * 21
    // pixels until the width runs out.
    for (int x = 8; x < w; x += 6 * 2 * 21) draw_text(img, x, y, 2, "SINCSCALE 0123456789 ", red_ink);
    y += 7 * 2 + 4;
    for (int x = 8; x < w; x += 6 * 21) draw_text(img, x, y, 1, "SINCSCALE 0123456789 ", ink);
    y += 7 + 6;
    for (int i = 0; i < 24; ++i) {
        const int x0 = 8 + i * 40;
        // Stroke i, placed 40 pixels after the last, slants (i % 4) / 3 pixels per row (0, 1/3,
        // 2/3 or 1) and is 1 + i % 3 wide. It stops at the image's bottom or after band rows.
        for (int t = 0; t < h - y && t < band; ++t) fill(img, x0 + t * (i % 4) / 3, y + t, x0 + t * (i % 4) / 3 + 1 + i % 3, y + t + 1, ink);
    }
    return img;
}
