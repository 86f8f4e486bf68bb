#include <algorithm>
#include <cstdint>

#include "tools/filterhost/yc_image.h"

namespace {

using i64 = std::int64_t;

// n / d rounded to nearest, halves up (d > 0).
i64 round_div(i64 n, i64 d) {
    const i64 num = 2 * n + d;
    const i64 den = 2 * d;
    i64 q = num / den;
    if (num % den != 0 && num < 0) --q;  // floor
    return q;
}

std::int16_t clamp16(i64 v) { return static_cast<std::int16_t>(std::clamp<i64>(v, INT16_MIN, INT16_MAX)); }

// BT.601 weights scaled by 65536; each row of the matrix sums exactly.
constexpr i64 kr = 19595, kg = 38470, kb = 7471;              // Y
constexpr i64 cb_r = -11059, cb_g = -21709, cb_b = 32768;     // Cb = (B - Y) / 1.772
constexpr i64 cr_r = 32768, cr_g = -27439, cr_b = -5329;      // Cr = (R - Y) / 1.402
constexpr i64 r_cr = 91881, g_cb = -22554, g_cr = -46802, b_cb = 116130;  // inverse

// Where a range puts YC 0 (`zero`) and how many sample steps span 4096 YC
// units (`span`).
struct Levels {
    i64 zero, span;
};

i64 sample_max(int bits) { return (static_cast<i64>(1) << bits) - 1; }

// Limited range at more than 8 bits is the 8-bit levels times 2^(bits - 8);
// full range spans every sample value, with chroma's zero at the middle one
// rounded up.
Levels luma_levels(int bits, Y4mRange range) {
    if (range == Y4mRange::full) return {0, sample_max(bits)};
    const i64 scale = static_cast<i64>(1) << (bits - 8);
    return {16 * scale, 219 * scale};
}

Levels chroma_levels(int bits, Y4mRange range) {
    if (range == Y4mRange::full) return {(sample_max(bits) + 1) / 2, sample_max(bits)};
    const i64 scale = static_cast<i64>(1) << (bits - 8);
    return {128 * scale, 224 * scale};
}

std::int16_t sample_to_yc(int v, Levels levels) { return clamp16(round_div((v - levels.zero) * 4096, levels.span)); }

int yc_to_sample(int c, int bits, Levels levels) {
    return static_cast<int>(
        std::clamp<i64>(levels.zero + round_div(static_cast<i64>(c) * levels.span, 4096), 0, sample_max(bits)));
}

}  // namespace

PIXEL_YC rgb_to_yc(int r, int g, int b, int max) {
    const i64 den = static_cast<i64>(65536) * max;
    PIXEL_YC p;
    p.y = clamp16(round_div((kr * r + kg * g + kb * b) * 4096, den));
    p.cb = clamp16(round_div((cb_r * r + cb_g * g + cb_b * b) * 4096, den));
    p.cr = clamp16(round_div((cr_r * r + cr_g * g + cr_b * b) * 4096, den));
    return p;
}

void yc_to_rgb(const PIXEL_YC& p, int max, int rgb[3]) {
    const i64 y = static_cast<i64>(p.y) * 65536;
    const i64 den = static_cast<i64>(4096) * 65536;
    const i64 r = round_div((y + r_cr * p.cr) * max, den);
    const i64 g = round_div((y + g_cb * p.cb + g_cr * p.cr) * max, den);
    const i64 b = round_div((y + b_cb * p.cb) * max, den);
    rgb[0] = static_cast<int>(std::clamp<i64>(r, 0, max));
    rgb[1] = static_cast<int>(std::clamp<i64>(g, 0, max));
    rgb[2] = static_cast<int>(std::clamp<i64>(b, 0, max));
}

std::int16_t y4m_luma_to_yc(int v, int bits, Y4mRange range) { return sample_to_yc(v, luma_levels(bits, range)); }

std::int16_t y4m_chroma_to_yc(int v, int bits, Y4mRange range) {
    return sample_to_yc(v, chroma_levels(bits, range));
}

int yc_to_y4m_luma(int y, int bits, Y4mRange range) { return yc_to_sample(y, bits, luma_levels(bits, range)); }

int yc_to_y4m_chroma(int c, int bits, Y4mRange range) { return yc_to_sample(c, bits, chroma_levels(bits, range)); }
