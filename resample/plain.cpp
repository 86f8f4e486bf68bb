// Processing path 0: plain fixed point (weights of scale 65536), no
// intrinsics. Every output is the exact weighted sum, rounded with halves up
// and saturated to 16 bits. Sums run in 32-bit integers wherever the input's
// magnitude proves they cannot overflow (always so for video levels), and in
// 64-bit integers otherwise. Two sets of kernels (see PlainKernels): loops
// shaped for the compiler's vectoriser, and plain scalar loops.
#include <cstdint>
#include <cstdlib>

#include "resample/paths.h"
#include "resample/plain.h"
#include "resample/resize_driver.h"

IntTapTable plain_h_table;
IntTapTable plain_v_table;

#if defined(__SSE2__) || defined(__ARM_NEON) || defined(__ALTIVEC__)
PlainKernels plain_kernels = PlainKernels::vector;
#else
PlainKernels plain_kernels = PlainKernels::scalar;
#endif

namespace {

// Per table: the source size and the largest input magnitude for which
// every partial sum of every output, plus the rounding half, fits 32 bits.
struct PlainBounds {
    int source_size;
    std::int32_t int32_limit;
};
PlainBounds plain_h_bounds;
PlainBounds plain_v_bounds;

PlainBounds bounds_of(const IntTapTable& table, int source_size) {
    long long largest = 1;
    for (int i = 0; i < table.out_count; ++i) {
        long long sum = 0;
        for (int k = 0; k < table.taps; ++k) sum += std::llabs(table.weights[i][k]);
        if (sum > largest) largest = sum;
    }
    const long long limit = (0x7FFFFFFFLL - 32768) / largest;
    return PlainBounds{source_size, static_cast<std::int32_t>(limit > 32768 ? 32768 : limit)};
}

inline std::int16_t round_and_saturate(std::int64_t sum) {
    const std::int64_t q = (sum + 32768) >> 16;
    return static_cast<std::int16_t>(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
}

inline std::int16_t round_and_saturate(std::int32_t sum) {
    const std::int32_t q = (sum + 32768) >> 16;
    return static_cast<std::int16_t>(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
}

// Largest magnitude among n values.
inline std::int32_t magnitude(const std::int16_t* v, int n) {
    std::int16_t lo = 0;
    std::int16_t hi = 0;
    for (int i = 0; i < n; ++i) {
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
    }
    return -static_cast<std::int32_t>(lo) > hi ? -static_cast<std::int32_t>(lo) : hi;
}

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

// One row of the horizontal pass, all three components of a pixel at once.
template <typename Acc>
void h_row(const std::int16_t* src, std::int16_t* dst, const IntTapTable& t) {
    const int taps = t.taps;
    for (int j = 0; j < t.cols; ++j) {
        const std::int32_t* w = t.weights[j];
        const std::int32_t* idx = t.indices[j];
        Acc y = 0, cb = 0, cr = 0;
        for (int k = 0; k < taps; ++k) {
            const std::int16_t* p = src + 3 * idx[k];
            const Acc wk = w[k];
            y += wk * p[0];
            cb += wk * p[1];
            cr += wk * p[2];
        }
        dst[3 * j] = round_and_saturate(y);
        dst[3 * j + 1] = round_and_saturate(cb);
        dst[3 * j + 2] = round_and_saturate(cr);
    }
}

// Every weight of an output split into its two 16-bit halves.
void split_weights(const std::int32_t* w, int taps, std::int16_t* w_lo, std::int16_t* w_hi) {
    for (int k = 0; k < taps; ++k) {
        const SplitWeight sw = split_weight(w[k]);
        w_lo[k] = sw.lo;
        w_hi[k] = sw.hi;
    }
}

// Values of a vertical share processed at a time: the accumulator row stays
// in the first-level cache.
constexpr int v_chunk = 1024;
// Taps of one output the vertical rows can take (beyond: value by value).
constexpr int v_row_taps = 256;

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

// The same with one 32-bit multiply per value and tap.
void v_row_narrow(const std::int16_t* const* rows, const std::int32_t* w, int taps, std::int16_t* dst, int n) {
    std::int32_t acc[v_chunk];
    for (int v = 0; v < n; ++v) acc[v] = 32768;
    for (int k = 0; k < taps; ++k) {
        const std::int32_t wk = w[k];
        const std::int16_t* s = rows[k];
        for (int v = 0; v < n; ++v) acc[v] += wk * s[v];
    }
    for (int v = 0; v < n; ++v) {
        const std::int32_t q = acc[v] >> 16;
        dst[v] = static_cast<std::int16_t>(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
    }
}

// The same in 64 bits, for input beyond what 32-bit sums can hold.
void v_row_wide(const std::int16_t* const* rows, const std::int32_t* w, int taps, std::int16_t* dst, int n) {
    std::int64_t acc[v_chunk];
    for (int v = 0; v < n; ++v) acc[v] = 0;
    for (int k = 0; k < taps; ++k) {
        const std::int64_t wk = w[k];
        const std::int16_t* s = rows[k];
        for (int v = 0; v < n; ++v) acc[v] += wk * s[v];
    }
    for (int v = 0; v < n; ++v) dst[v] = round_and_saturate(acc[v]);
}

// The horizontal pass in blocks of h_rows rows: a span of source pixels of
// the block is transposed so that one pixel's values of all rows lie side by
// side (h_lanes of them); an output is then a sum of whole h_lanes-value
// vectors, like a row of the vertical pass.
constexpr int h_rows = 8;
constexpr int h_lanes = 3 * h_rows;
constexpr int h_span = 640;  // source pixels transposed at a time (30 KB)
constexpr int h_block_taps = 256;  // beyond that, the row-by-row loop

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
void h_block(const std::int16_t* src, std::int16_t* dst, std::ptrdiff_t stride, int rows, const IntTapTable& t) {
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
        const bool narrow = magnitude(block, pixels * h_lanes) <= plain_h_bounds.int32_limit;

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

void plain_h_pass(PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table) {
    const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(table->stride);
    const auto* s = reinterpret_cast<const std::int16_t*>(src);
    auto* d = reinterpret_cast<std::int16_t*>(dst);
    if (plain_kernels == PlainKernels::vector && table->taps <= h_block_taps) {
        for (int r = 0; r < table->rows; r += h_rows) {
            const int rows = table->rows - r < h_rows ? table->rows - r : h_rows;
            h_block(s + r * stride, d + r * stride, stride, rows, *table);
        }
        return;
    }
    const int values = 3 * plain_h_bounds.source_size;
    for (int r = 0; r < table->rows; ++r) {
        if (magnitude(s + r * stride, values) <= plain_h_bounds.int32_limit)
            h_row<std::int32_t>(s + r * stride, d + r * stride, *table);
        else
            h_row<std::int64_t>(s + r * stride, d + r * stride, *table);
    }
}

void plain_v_pass(PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table) {
    const int taps = table->taps;
    const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(table->stride);
    const int values = 3 * table->cols;
    // The taps' rows of an output, and the magnitudes of the last source rows
    // seen (a window of taps rows slides down as the outputs do).
    constexpr int ring = v_row_taps;
    const std::int16_t* tap_rows[ring];
    std::int32_t row_magnitude[ring];
    for (int v0 = 0; v0 < values; v0 += v_chunk) {
        const int n = values - v0 < v_chunk ? values - v0 : v_chunk;
        const auto* s = reinterpret_cast<const std::int16_t*>(src) + v0;
        auto* d = reinterpret_cast<std::int16_t*>(dst) + v0;
        int measured = -1;  // rows 0 .. measured have their magnitude in the ring
        for (int i = 0; i < table->rows; ++i) {
            const std::int32_t* idx = table->indices[i];
            const std::int32_t* w = table->weights[i];
            std::int16_t* out = d + i * stride;
            if (taps > ring) {
                // Very strong reductions: one value at a time, in 64 bits.
                for (int v = 0; v < n; ++v) {
                    std::int64_t acc = 0;
                    for (int k = 0; k < taps; ++k) acc += static_cast<std::int64_t>(w[k]) * s[idx[k] * stride + v];
                    out[v] = round_and_saturate(acc);
                }
                continue;
            }
            std::int32_t m = 0;
            for (int k = 0; k < taps; ++k) {
                const int r = idx[k];
                tap_rows[k] = s + r * stride;
                while (measured < r) {
                    ++measured;
                    row_magnitude[measured % ring] = magnitude(s + measured * stride, n);
                }
                m = row_magnitude[r % ring] > m ? row_magnitude[r % ring] : m;
            }
            if (m <= plain_v_bounds.int32_limit && plain_kernels == PlainKernels::vector)
                v_row_split(tap_rows, w, taps, out, n);
            else if (m <= plain_v_bounds.int32_limit)
                v_row_narrow(tap_rows, w, taps, out, n);
            else
                v_row_wide(tap_rows, w, taps, out, n);
        }
    }
}

bool rebuild_plain_tables(FILTER* fp, FILTER_PROC_INFO* fpip) {
    const int tw = target_width(fp, fpip);
    const int th = target_height(fp, fpip);
    const int sw = fpip->w;
    const int sh = fpip->h;
    built_sizes = BuiltSizes{tw, th, sw, sh};

    plain_h_table.cols = tw;
    plain_h_table.rows = sh;
    plain_h_table.stride = fpip->max_w;
    plain_v_table.cols = tw;
    plain_v_table.rows = th;
    plain_v_table.stride = fpip->max_w;

    if (tw != sw) {
        const bool ok = tw > sw ? build_plain_taps_enlarge(sw, tw, &plain_h_table)
                                : build_plain_taps_reduce(sw, tw, &plain_h_table);
        if (!ok) return false;
        plain_h_bounds = bounds_of(plain_h_table, sw);
    }
    if (th != sh) {
        const bool ok = th > sh ? build_plain_taps_enlarge(sh, th, &plain_v_table)
                                : build_plain_taps_reduce(sh, th, &plain_v_table);
        if (!ok) return false;
        plain_v_bounds = bounds_of(plain_v_table, sh);
    }
    return true;
}

void HOST_CDECL plain_h_worker(int thread_id, int thread_num, void*, void* param2) {
    auto* fpip = static_cast<FILTER_PROC_INFO*>(param2);
    const ThreadShare share = thread_share(plain_h_table.rows, thread_id, thread_num);
    if (share.count == 0) return;
    IntTapTable mine = plain_h_table;
    mine.rows = share.count;
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(share.start) * fpip->max_w;
    plain_h_pass(fpip->ycp_edit + offset, fpip->ycp_temp + offset, &mine);
}

void HOST_CDECL plain_v_worker(int thread_id, int thread_num, void*, void* param2) {
    auto* fpip = static_cast<FILTER_PROC_INFO*>(param2);
    const ThreadShare share = thread_share(plain_v_table.cols, thread_id, thread_num);
    if (share.count == 0) return;
    IntTapTable mine = plain_v_table;
    mine.cols = share.count;
    plain_v_pass(fpip->ycp_edit + share.start, fpip->ycp_temp + share.start, &mine);
}

namespace {

void plain_h_frame(FILTER_PROC_INFO* fpip) { plain_h_pass(fpip->ycp_edit, fpip->ycp_temp, &plain_h_table); }
void plain_v_frame(FILTER_PROC_INFO* fpip) { plain_v_pass(fpip->ycp_edit, fpip->ycp_temp, &plain_v_table); }

const ResizePath plain_path = {rebuild_plain_tables, plain_h_frame, plain_v_frame, plain_h_worker, plain_v_worker};

}  // namespace

BOOL HOST_CDECL func_proc_plain(FILTER* fp, FILTER_PROC_INFO* fpip) { return run_resize_frame(plain_path, fp, fpip); }
