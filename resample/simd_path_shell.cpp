/*
 * Connects a SIMD path's parts (its two tap tables, table builder, kernels and group width) to the
 * per-frame driver. rebuild_simd_tables sizes and builds both tables, and each pass, whole or as
 * one thread's share, turns its range into byte offsets into ycp_edit and ycp_temp for the part's
 * kernel. For frames that change both sizes, the column-share callbacks show slices of the full
 * tables as tables of their own, so the same two kernels serve that path too. The tables must be
 * rebuilt before any pass reads them.
 */
#include "resample/simd_path_shell.h"

#include <cstddef>
#include <cstdint>

#include "resample/column_shares.h"
#include "resample/resize_driver.h"

namespace {

// An axis of equal sizes keeps its table: its pass is skipped.
bool build_axis(const SimdPathParts& parts, int source_size, int target_size, SimdTapTable* table) {
    // On equal sizes nothing is built and true is returned, so the table keeps its previous
    // contents.
    return target_size == source_size || parts.build(source_size, target_size, table);
}

void call_h_kernel(const SimdPathParts& parts, FILTER_PROC_INFO* fpip, int start, int count) {
    const SimdTapTable& t = *parts.h_table;
    // Rows are max_w pixels of 6 bytes (three 16-bit values) apart; e.g. start 10 with max_w 1920
    // skips 115200 bytes in both buffers.
    const std::size_t off = static_cast<std::size_t>(start) * fpip->max_w * 6;
    parts.h_kernel(t, reinterpret_cast<const std::uint8_t*>(fpip->ycp_edit) + off,
                   reinterpret_cast<std::uint8_t*>(fpip->ycp_temp) + off, count);
}

void call_v_kernel(const SimdPathParts& parts, FILTER_PROC_INFO* fpip, int start, int count) {
    const SimdTapTable& t = *parts.v_table;
    // A vertical share counts units of group_values 16-bit values, so start units skip start * 2 *
    // group_values bytes.
    const std::size_t off = static_cast<std::size_t>(start) * 2 * parts.group_values;
    // The vertical pass runs on rows of the target width.
    const int values = 3 * fpip->w - parts.group_values * start;
    parts.v_kernel(t, reinterpret_cast<const std::uint8_t*>(fpip->ycp_edit) + off,
                   reinterpret_cast<std::uint8_t*>(fpip->ycp_temp) + off, count, values);
}

// ---- Both passes in one call, on column shares (column_shares.h).

const SimdPathParts& parts_of(const void* context) { return *static_cast<const SimdPathParts*>(context); }

int v_first_row(const void* context, int o) { return parts_of(context).v_table->first_index[o]; }
int v_last_row(const void* context, int o) { return last_sample(*parts_of(context).v_table, o); }

void h_source_bytes(const void* context, int p0, int p1, std::ptrdiff_t* begin, std::ptrdiff_t* end) {
    const SimdTapTable& h = *parts_of(context).h_table;
    *begin = 6 * static_cast<std::ptrdiff_t>(h.first_index[p0]);
    *end = 6 * static_cast<std::ptrdiff_t>(last_sample(h, p1 - 1) + 1);
}

// The horizontal table's outputs [p0, p1) seen as a table of their own.
void h_share_rows(const void* context, const char* src, char* dst, std::ptrdiff_t, int rows, int p0, int p1) {
    const SimdPathParts& parts = parts_of(context);
    const SimdTapTable& h = *parts.h_table;
    SimdTapTable part = h;
    part.first_index = h.first_index + p0;
    part.sample_count = h.sample_count + p0;
    // Index, count and folded entries all start at output p0, while src stays at the row's start
    // because first_index counts source pixels from there.
    part.folded = const_cast<void*>(folded_entries(h, p0));
    part.units_per_line = p1 - p0;
    // Only dst moves, by p0 output pixels of 6 bytes.
    parts.h_kernel(part, src, dst + 6 * static_cast<std::ptrdiff_t>(p0), rows);
}

// The vertical table's output rows [o0, o1) seen as a table of their own,
// their first rows counted from the window's row `rows`.
void v_share_rows(const void* context, const char* rows, int last_row, std::ptrdiff_t stride, char* dst, int o0, int o1,
                  int u0, int unit_count) {
    const SimdPathParts& parts = parts_of(context);
    const SimdTapTable& v = *parts.v_table;
    const int row0 = v.first_index[o0];
    std::int32_t first[column_share_batch_rows];
    // The window starts at output o0's first row, so first indices are rebased to it; first holds
    // at most column_share_batch_rows outputs, which bounds o1 - o0.
    for (int o = o0; o < o1; ++o) first[o - o0] = v.first_index[o] - row0;
    SimdTapTable part = v;
    part.first_index = first;
    part.sample_count = v.sample_count + o0;
    part.folded = const_cast<void*>(folded_entries(v, o0));
    part.line_count = o1 - o0;
    // The last readable row is rebased the same way.
    part.last_index = last_row - row0;
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(u0) * 2 * parts.group_values;
    // The vertical pass runs on rows of the target width.
    const int values = 3 * parts.h_table->units_per_line - parts.group_values * u0;
    parts.v_kernel(part, rows + offset, dst + o0 * stride + offset, unit_count, values);
}

}  // namespace

bool run_simd_column_frame(const SimdPathParts& parts, FILTER* fp, FILTER_PROC_INFO* fpip) {
    const SimdTapTable& h = *parts.h_table;
    const SimdTapTable& v = *parts.v_table;
    ColumnShareKernels k;
    k.context = &parts;
    k.source_rows = h.line_count;
    k.target_rows = v.line_count;
    k.target_values = 3 * h.units_per_line;
    k.units = v.units_per_line;
    k.unit_values = parts.group_values;
    // The most source rows one output row reads: the vertical table's tap count.
    k.most_rows = v.tap_count;
    k.first_row = v_first_row;
    k.last_row = v_last_row;
    k.h_source_bytes = h_source_bytes;
    k.h_rows = h_share_rows;
    k.v_rows = v_share_rows;
    return run_column_share_frame(k, fp, fpip);
}

// Overwrites the table records without releasing what they point to.
void empty_simd_tables(const SimdPathParts& parts) {
    *parts.h_table = SimdTapTable{};
    *parts.v_table = SimdTapTable{};
}

// Also releases the column-share scratch memory.
void free_simd_tables(const SimdPathParts& parts) {
    free_tap_table(parts.h_table);
    free_tap_table(parts.v_table);
    free_column_share_scratch();
}

bool rebuild_simd_tables(const SimdPathParts& parts, FILTER* fp, FILTER_PROC_INFO* fpip) {
    const int tw = target_width(fp, fpip);
    const int th = target_height(fp, fpip);
    const int sw = fpip->w;
    const int sh = fpip->h;
    SimdTapTable& h = *parts.h_table;
    SimdTapTable& v = *parts.v_table;
    h.units_per_line = tw;
    h.line_count = sh;
    h.stride_bytes = fpip->max_w * 6;
    // Units round up; e.g. tw 100, group_values 8: 300 values give 38 units, the last one partial,
    // which the kernel's values argument accounts for.
    v.units_per_line = (3 * tw + parts.group_values - 1) / parts.group_values;
    v.line_count = th;
    v.stride_bytes = fpip->max_w * 6;
    // When either axis fails, both tables are freed so that no half-built pair is left; the driver
    // then passes the frame through.
    if (build_axis(parts, sw, tw, &h) && build_axis(parts, sh, th, &v)) return true;
    free_tap_table(&h);
    free_tap_table(&v);
    return false;
}

void run_simd_h_pass(const SimdPathParts& parts, FILTER_PROC_INFO* fpip) {
    call_h_kernel(parts, fpip, 0, parts.h_table->line_count);
}

void run_simd_v_pass(const SimdPathParts& parts, FILTER_PROC_INFO* fpip) {
    call_v_kernel(parts, fpip, 0, parts.v_table->units_per_line);
}

void run_simd_h_share(const SimdPathParts& parts, int thread_id, int thread_num, FILTER_PROC_INFO* fpip) {
    // A thread whose share is empty does not call the kernel.
    const ThreadShare share = thread_share(parts.h_table->line_count, thread_id, thread_num);
    if (share.count > 0) call_h_kernel(parts, fpip, share.start, share.count);
}

void run_simd_v_share(const SimdPathParts& parts, int thread_id, int thread_num, FILTER_PROC_INFO* fpip) {
    const ThreadShare share = thread_share(parts.v_table->units_per_line, thread_id, thread_num);
    if (share.count > 0) call_v_kernel(parts, fpip, share.start, share.count);
}
