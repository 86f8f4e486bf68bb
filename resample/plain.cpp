// Processing path 0: plain fixed point (weights of scale 65536), no
// intrinsics. Every output is the exact weighted sum, rounded with halves up
// and saturated to 16 bits. Sums run in 32-bit integers wherever the input's
// magnitude proves they cannot overflow (always so for video levels), and in
// 64-bit integers otherwise.
#include <cstdint>
#include <cstdlib>

#include "resample/paths.h"
#include "resample/plain.h"
#include "resample/resize_driver.h"

IntTapTable plain_h_table;
IntTapTable plain_v_table;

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
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    for (int i = 0; i < n; ++i) {
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
    }
    return -lo > hi ? -lo : hi;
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

// Values of a vertical share processed at a time: the accumulator row stays
// in the first-level cache.
constexpr int v_chunk = 1024;

// One output row of the vertical pass over n values (n <= v_chunk): the rows
// of the taps are added whole, tap by tap.
template <typename Acc>
void v_row(const std::int16_t* const* rows, const std::int32_t* w, int taps, std::int16_t* dst, int n) {
    Acc acc[v_chunk];
    {
        const Acc wk = w[0];
        const std::int16_t* s = rows[0];
        for (int v = 0; v < n; ++v) acc[v] = wk * s[v];
    }
    for (int k = 1; k < taps; ++k) {
        const Acc wk = w[k];
        const std::int16_t* s = rows[k];
        for (int v = 0; v < n; ++v) acc[v] += wk * s[v];
    }
    for (int v = 0; v < n; ++v) dst[v] = round_and_saturate(acc[v]);
}

}  // namespace

void plain_h_pass(PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table) {
    const int values = 3 * plain_h_bounds.source_size;
    for (int r = 0; r < table->rows; ++r) {
        const auto* s = reinterpret_cast<const std::int16_t*>(src + static_cast<std::ptrdiff_t>(r) * table->stride);
        auto* d = reinterpret_cast<std::int16_t*>(dst + static_cast<std::ptrdiff_t>(r) * table->stride);
        if (magnitude(s, values) <= plain_h_bounds.int32_limit)
            h_row<std::int32_t>(s, d, *table);
        else
            h_row<std::int64_t>(s, d, *table);
    }
}

void plain_v_pass(PIXEL_YC* src, PIXEL_YC* dst, const IntTapTable* table) {
    const int taps = table->taps;
    const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(table->stride);
    const int values = 3 * table->cols;
    const std::int16_t* tap_rows[256];
    const bool rows_fit = taps <= 256;
    for (int v0 = 0; v0 < values; v0 += v_chunk) {
        const int n = values - v0 < v_chunk ? values - v0 : v_chunk;
        const auto* s = reinterpret_cast<const std::int16_t*>(src) + v0;
        auto* d = reinterpret_cast<std::int16_t*>(dst) + v0;
        for (int i = 0; i < table->rows; ++i) {
            const std::int32_t* idx = table->indices[i];
            const std::int32_t* w = table->weights[i];
            std::int16_t* out = d + i * stride;
            if (!rows_fit) {
                // Very strong reductions: one tap at a time, in 64 bits.
                for (int v = 0; v < n; ++v) {
                    std::int64_t acc = 0;
                    for (int k = 0; k < taps; ++k) acc += static_cast<std::int64_t>(w[k]) * s[idx[k] * stride + v];
                    out[v] = round_and_saturate(acc);
                }
                continue;
            }
            std::int32_t m = 0;
            for (int k = 0; k < taps; ++k) {
                tap_rows[k] = s + idx[k] * stride;
                // Neighbouring taps often read the same (edge) row.
                if (k == 0 || idx[k] != idx[k - 1]) {
                    const std::int32_t mk = magnitude(tap_rows[k], n);
                    m = mk > m ? mk : m;
                }
            }
            if (m <= plain_v_bounds.int32_limit)
                v_row<std::int32_t>(tap_rows, w, taps, out, n);
            else
                v_row<std::int64_t>(tap_rows, w, taps, out, n);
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
