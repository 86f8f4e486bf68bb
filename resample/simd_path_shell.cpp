#include "resample/simd_path_shell.h"

#include <cstddef>
#include <cstdint>

#include "resample/resize_driver.h"

namespace {

// An axis of equal sizes keeps its table: its pass is skipped.
bool build_axis(const SimdPathParts& parts, int source_size, int target_size, SimdTapTable* table) {
    return target_size == source_size || parts.build(source_size, target_size, table);
}

void call_h_kernel(const SimdPathParts& parts, FILTER_PROC_INFO* fpip, int start, int count) {
    const SimdTapTable& t = *parts.h_table;
    const std::size_t off = static_cast<std::size_t>(start) * fpip->max_w * 6;
    parts.h_kernel(t, reinterpret_cast<const std::uint8_t*>(fpip->ycp_edit) + off,
                   reinterpret_cast<std::uint8_t*>(fpip->ycp_temp) + off, count);
}

void call_v_kernel(const SimdPathParts& parts, FILTER_PROC_INFO* fpip, int start, int count) {
    const SimdTapTable& t = *parts.v_table;
    const std::size_t off = static_cast<std::size_t>(start) * 2 * parts.group_values;
    // The vertical pass runs on rows of the target width.
    const int values = 3 * fpip->w - parts.group_values * start;
    parts.v_kernel(t, reinterpret_cast<const std::uint8_t*>(fpip->ycp_edit) + off,
                   reinterpret_cast<std::uint8_t*>(fpip->ycp_temp) + off, count, values);
}

}  // namespace

void empty_simd_tables(const SimdPathParts& parts) {
    *parts.h_table = SimdTapTable{};
    *parts.v_table = SimdTapTable{};
}

void free_simd_tables(const SimdPathParts& parts) {
    free_tap_table(parts.h_table);
    free_tap_table(parts.v_table);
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
    v.units_per_line = (3 * tw + parts.group_values - 1) / parts.group_values;
    v.line_count = th;
    v.stride_bytes = fpip->max_w * 6;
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
    const ThreadShare share = thread_share(parts.h_table->line_count, thread_id, thread_num);
    if (share.count > 0) call_h_kernel(parts, fpip, share.start, share.count);
}

void run_simd_v_share(const SimdPathParts& parts, int thread_id, int thread_num, FILTER_PROC_INFO* fpip) {
    const ThreadShare share = thread_share(parts.v_table->units_per_line, thread_id, thread_num);
    if (share.count > 0) call_v_kernel(parts, fpip, share.start, share.count);
}
