// The plain path's kernels shaped for a compiler's vectoriser: 16 x 16-bit
// multiplies over whole rows. Only worth it where the baseline has SIMD (the
// native x86-64 build); the 32-bit DLL runs the scalar kernels of plain.cpp.
#include <cstddef>
#include <cstdint>

#include "resample/plain_kernels.h"

namespace plain_detail {
namespace {

// A weight as hi * 65536 + lo with lo in [-32768, 32767]. Then |lo| <= |w|,
// so the partial sums over lo are bounded like the whole sum; every product
// is a 16 x 16 -> 32-bit multiply, which vectorises on any SIMD unit; and hi
// is 0 for all but weights beyond one half.
struct SplitWeight {
    std::int16_t lo;
    std::int16_t hi;
};
inline SplitWeight split_weight(std::int32_t w) {
    const std::int32_t lo = ((w + 32768) & 0xFFFF) - 32768;
    return SplitWeight{static_cast<std::int16_t>(lo), static_cast<std::int16_t>((w - lo) / 65536)};
}

// (a + 65536 * b + 32768) >> 16, saturated, without forming the sum.
inline std::int16_t combine_split(std::int32_t a, std::int32_t b) {
    const std::int32_t q = b + ((a + 32768) >> 16);
    return static_cast<std::int16_t>(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
}

// Every weight of an output split into its two 16-bit halves.
void split_weights(const std::int32_t* w, int taps, std::int16_t* w_lo, std::int16_t* w_hi) {
    for (int k = 0; k < taps; ++k) {
        const SplitWeight sw = split_weight(w[k]);
        w_lo[k] = sw.lo;
        w_hi[k] = sw.hi;
    }
}

// The horizontal pass in blocks of h_rows rows: a span of source pixels of
// the block is transposed so that one pixel's values of all rows lie side by
// side (h_lanes of them); an output is then a sum of whole h_lanes-value
// vectors, like a row of the vertical pass.
constexpr int h_rows = 8;
constexpr int h_lanes = 3 * h_rows;
constexpr int h_span = 640;  // source pixels transposed at a time (30 KB)

void h_output_split(const std::int16_t* block, const std::int32_t* idx, const std::int32_t* w, int taps, int lo,
                    std::int16_t* result) {
    // Through memory, so that the multiplies stay 16 x 16 bits to the compiler.
    std::int16_t w_lo[h_block_taps];
    std::int16_t w_hi[h_block_taps];
    split_weights(w, taps, w_lo, w_hi);
    std::int32_t a[h_lanes];
    std::int32_t b[h_lanes];
    {
        const std::int16_t* p = block + (idx[0] - lo) * h_lanes;
        for (int v = 0; v < h_lanes; ++v) {
            a[v] = p[v] * w_lo[0];
            b[v] = p[v] * w_hi[0];
        }
    }
    for (int k = 1; k < taps; ++k) {
        const std::int16_t* p = block + (idx[k] - lo) * h_lanes;
        for (int v = 0; v < h_lanes; ++v) a[v] += p[v] * w_lo[k];
        if (w_hi[k] != 0)
            for (int v = 0; v < h_lanes; ++v) b[v] += p[v] * w_hi[k];
    }
    for (int v = 0; v < h_lanes; ++v) result[v] = combine_split(a[v], b[v]);
}

void h_output_wide(const std::int16_t* block, const std::int32_t* idx, const std::int32_t* w, int taps, int lo,
                   std::int16_t* result) {
    std::int64_t acc[h_lanes] = {};
    for (int k = 0; k < taps; ++k) {
        const std::int64_t wk = w[k];
        const std::int16_t* p = block + (idx[k] - lo) * h_lanes;
        for (int v = 0; v < h_lanes; ++v) acc[v] += wk * p[v];
    }
    for (int v = 0; v < h_lanes; ++v) result[v] = round_and_saturate(acc[v]);
}

// Up to h_rows rows starting at src and dst, `stride` values apart.
void h_block(const std::int16_t* src, std::int16_t* dst, std::ptrdiff_t stride, int rows, const IntTapTable& t,
             std::int32_t int32_limit) {
    alignas(16) std::int16_t block[h_span * h_lanes];
    alignas(16) std::int16_t result[h_lanes];
    const int taps = t.taps;
    int j0 = 0;
    while (j0 < t.cols) {
        // As many outputs as the span holds (at least one: taps <= h_block_taps).
        const int lo = t.indices[j0][0];
        int j1 = j0 + 1;
        while (j1 < t.cols && t.indices[j1][taps - 1] - lo < h_span) ++j1;
        const int pixels = t.indices[j1 - 1][taps - 1] - lo + 1;

        for (int x = 0; x < pixels; ++x) {
            std::int16_t* to = block + x * h_lanes;
            for (int r = 0; r < rows; ++r) {
                const std::int16_t* from = src + r * stride + 3 * (lo + x);
                to[3 * r] = from[0];
                to[3 * r + 1] = from[1];
                to[3 * r + 2] = from[2];
            }
            for (int v = 3 * rows; v < h_lanes; ++v) to[v] = 0;
        }
        const bool narrow = magnitude(block, pixels * h_lanes) <= int32_limit;

        for (int j = j0; j < j1; ++j) {
            if (narrow)
                h_output_split(block, t.indices[j], t.weights[j], taps, lo, result);
            else
                h_output_wide(block, t.indices[j], t.weights[j], taps, lo, result);
            for (int r = 0; r < rows; ++r) {
                std::int16_t* to = dst + r * stride + 3 * j;
                to[0] = result[3 * r];
                to[1] = result[3 * r + 1];
                to[2] = result[3 * r + 2];
            }
        }
        j0 = j1;
    }
}

}  // namespace

// One output row of the vertical pass over n values (n <= v_chunk): the
// rows of the taps are added whole, tap by tap. Only where every sum fits 32
// bits (see split_weight).
void v_row_split(const std::int16_t* const* rows, const std::int32_t* w, int taps, std::int16_t* dst, int n) {
    // Through memory, so that the multiplies stay 16 x 16 bits to the compiler.
    std::int16_t w_lo[v_row_taps];
    std::int16_t w_hi[v_row_taps];
    split_weights(w, taps, w_lo, w_hi);
    std::int32_t a[v_chunk];
    std::int32_t b[v_chunk];
    {
        const std::int16_t* s = rows[0];
        for (int v = 0; v < n; ++v) {
            a[v] = s[v] * w_lo[0];
            b[v] = s[v] * w_hi[0];
        }
    }
    int k = 1;
    for (; k + 1 < taps; k += 2) {
        // Two taps per sweep over the accumulators.
        const std::int16_t* s0 = rows[k];
        const std::int16_t* s1 = rows[k + 1];
        const std::int16_t lo0 = w_lo[k], lo1 = w_lo[k + 1];
        for (int v = 0; v < n; ++v) a[v] += s0[v] * lo0 + s1[v] * lo1;
        const std::int16_t hi0 = w_hi[k], hi1 = w_hi[k + 1];
        if (hi0 != 0 || hi1 != 0)
            for (int v = 0; v < n; ++v) b[v] += s0[v] * hi0 + s1[v] * hi1;
    }
    for (; k < taps; ++k) {
        const std::int16_t* s = rows[k];
        const std::int16_t lo0 = w_lo[k], hi0 = w_hi[k];
        for (int v = 0; v < n; ++v) a[v] += s[v] * lo0;
        if (hi0 != 0)
            for (int v = 0; v < n; ++v) b[v] += s[v] * hi0;
    }
    for (int v = 0; v < n; ++v) dst[v] = combine_split(a[v], b[v]);
}

void h_rows_blocked(const std::int16_t* src, std::int16_t* dst, std::ptrdiff_t stride, int rows,
                    const IntTapTable& t, std::int32_t int32_limit) {
    for (int r = 0; r < rows; r += h_rows) {
        const int n = rows - r < h_rows ? rows - r : h_rows;
        h_block(src + r * stride, dst + r * stride, stride, n, t, int32_limit);
    }
}

}  // namespace plain_detail
