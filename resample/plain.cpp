// Processing path 0: plain fixed point (weights of scale 65536), no
// intrinsics. Every output is the exact weighted sum, rounded with halves up
// and saturated to 16 bits. Sums run in 32-bit integers wherever the input's
// magnitude proves they cannot overflow (always so for video levels), and in
// 64-bit integers otherwise. These are the scalar kernels, the path's
// reference; plain_vector.cpp holds the vectoriser-shaped ones the native
// build runs instead (see PlainKernels).
#include <cstdint>
#include <cstdlib>

#include "resample/column_shares.h"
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

void plain_h_pass(const PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table) {
    const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(table->stride);
    const auto* s = reinterpret_cast<const std::int16_t*>(src);
    auto* d = reinterpret_cast<std::int16_t*>(dst);
    if (plain_kernels == PlainKernels::vector && table->taps <= h_block_taps) {
        h_rows_blocked(s, d, stride, table->rows, *table, plain_h_bounds.int32_limit);
        return;
    }
    // The pixels the outputs read: all a row's, or a column share's.
    const int first_value = table->cols > 0 ? 3 * table->indices[0][0] : 0;
    const int values = table->cols > 0 ? 3 * (table->indices[table->cols - 1][table->taps - 1] + 1) - first_value : 0;
    for (int r = 0; r < table->rows; ++r) {
        if (magnitude(s + r * stride + first_value, values) <= plain_h_bounds.int32_limit)
            h_row<std::int32_t>(s + r * stride, d + r * stride, *table);
        else
            h_row<std::int64_t>(s + r * stride, d + r * stride, *table);
    }
}

namespace {

// The vertical pass with `src` at source row row0 (its pixel 0): the rows
// the outputs read from row0 on, as a column share's window holds them.
void plain_v_rows(const PIXEL_YC* src, int row0, PIXEL_YC* dst, const IntTapTable* table) {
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
                    for (int k = 0; k < taps; ++k)
                        acc += static_cast<std::int64_t>(w[k]) * s[(idx[k] - row0) * stride + v];
                    out[v] = round_and_saturate(acc);
                }
                continue;
            }
            std::int32_t m = 0;
            for (int k = 0; k < taps; ++k) {
                const int r = idx[k] - row0;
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

}  // namespace

void plain_v_pass(PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table) { plain_v_rows(src, 0, dst, table); }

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

// ---- Both passes in one call, on column shares (column_shares.h).

int v_first_row(const void*, int o) { return plain_v_table.indices[o][0]; }
int v_last_row(const void*, int o) { return plain_v_table.indices[o][plain_v_table.taps - 1]; }

void h_source_bytes(const void*, int p0, int p1, std::ptrdiff_t* begin, std::ptrdiff_t* end) {
    *begin = 6 * static_cast<std::ptrdiff_t>(plain_h_table.indices[p0][0]);
    *end = 6 * static_cast<std::ptrdiff_t>(plain_h_table.indices[p1 - 1][plain_h_table.taps - 1] + 1);
}

// The horizontal table's outputs [p0, p1) as a table of their own.
void h_share_rows(const void*, const char* src, char* dst, std::ptrdiff_t, int rows, int p0, int p1) {
    IntTapTable part = plain_h_table;
    part.weights += p0;
    part.indices += p0;
    part.cols = p1 - p0;
    part.rows = rows;
    plain_h_pass(reinterpret_cast<const PIXEL_YC*>(src), reinterpret_cast<PIXEL_YC*>(dst) + p0, &part);
}

// Output rows [o0, o1) of pixel columns [c0, c0 + count), from the window's rows.
void v_share_rows(const void*, const char* rows, int, std::ptrdiff_t stride, char* dst, int o0, int o1, int c0,
                  int count) {
    IntTapTable part = plain_v_table;
    part.weights += o0;
    part.indices += o0;
    part.rows = o1 - o0;
    part.cols = count;
    auto* out = reinterpret_cast<PIXEL_YC*>(dst + o0 * stride) + c0;
    plain_v_rows(reinterpret_cast<const PIXEL_YC*>(rows) + c0, plain_v_table.indices[o0][0], out, &part);
}

bool plain_hv_frame(FILTER* fp, FILTER_PROC_INFO* fpip) {
    ColumnShareKernels k;
    k.context = nullptr;
    k.source_rows = plain_h_table.rows;
    k.target_rows = plain_v_table.rows;
    k.target_values = 3 * plain_h_table.cols;
    k.units = plain_v_table.cols;
    k.unit_values = 3;
    k.most_rows = plain_v_table.taps;
    k.first_row = v_first_row;
    k.last_row = v_last_row;
    k.h_source_bytes = h_source_bytes;
    k.h_rows = h_share_rows;
    k.v_rows = v_share_rows;
    return run_column_share_frame(k, fp, fpip);
}

void plain_h_frame(FILTER_PROC_INFO* fpip) { plain_h_pass(fpip->ycp_edit, fpip->ycp_temp, &plain_h_table); }
void plain_v_frame(FILTER_PROC_INFO* fpip) { plain_v_pass(fpip->ycp_edit, fpip->ycp_temp, &plain_v_table); }

const ResizePath plain_path = {rebuild_plain_tables, plain_h_frame,  plain_v_frame,
                               plain_h_worker,       plain_v_worker, plain_hv_frame};

}  // namespace

BOOL HOST_CDECL func_proc_plain(FILTER* fp, FILTER_PROC_INFO* fpip) { return run_resize_frame(plain_path, fp, fpip); }

void plain_start_tables() {
    plain_h_table = IntTapTable{};
    plain_v_table = IntTapTable{};
}

void plain_free_tables() {
    free_int_tap_table(&plain_h_table);
    free_int_tap_table(&plain_v_table);
    free_column_share_scratch();
}
