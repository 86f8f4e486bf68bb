// Processing path 0: plain fixed point (weights of scale 65536), no
// intrinsics. Every output is the exact weighted sum, rounded with halves up
// and saturated to 16 bits. Sums run in 32-bit integers wherever the input's
// magnitude proves they cannot overflow (always so for video levels), and in
// 64-bit integers otherwise. These are the scalar kernels, the path's
// reference; plain_vector.cpp holds the vectoriser-shaped ones the native
// build runs instead (see PlainKernels).
#include <cstdint>
#include <cstdlib>

#include "resample/paths.h"
#include "resample/plain.h"
#include "resample/plain_kernels.h"
#include "resample/resize_driver.h"

using namespace plain_detail;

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

}  // namespace

void plain_h_pass(PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table) {
    const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(table->stride);
    const auto* s = reinterpret_cast<const std::int16_t*>(src);
    auto* d = reinterpret_cast<std::int16_t*>(dst);
    if (plain_kernels == PlainKernels::vector && table->taps <= h_block_taps) {
        h_rows_blocked(s, d, stride, table->rows, *table, plain_h_bounds.int32_limit);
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

void plain_start_tables() {
    plain_h_table = IntTapTable{};
    plain_v_table = IntTapTable{};
}

void plain_free_tables() {
    free_int_tap_table(&plain_h_table);
    free_int_tap_table(&plain_v_table);
}
