// The processing paths' code, derived from the list in path_list.h: each
// path's per-frame procedure and table hooks, and the tables the tests look into.
#pragma once

#include <cstdint>

#include "host/filter.h"
#include "resample/path_list.h"
#include "resample/tap_tables.h"

#define SINCSCALE_PATH_DECLARATIONS(upper, symbol, name, label, command_id, feature) \
    BOOL HOST_CDECL func_proc_##symbol(FILTER* fp, FILTER_PROC_INFO* fpip);         \
    void symbol##_start_tables();                                                    \
    void symbol##_free_tables();
SINCSCALE_PATH_LIST(SINCSCALE_PATH_DECLARATIONS)
#undef SINCSCALE_PATH_DECLARATIONS

// A path's code, by its number.
struct PathCode {
    FuncProc procedure;      // installed in the host's FILTER as func_proc
    void (*start_tables)();  // empties both tables (the plug-in's start)
    void (*free_tables)();   // frees both tables (the plug-in's end)
};

#define SINCSCALE_PATH_CODE(upper, symbol, name, label, command_id, feature) \
    PathCode{func_proc_##symbol, symbol##_start_tables, symbol##_free_tables},
inline constexpr PathCode path_code[] = {SINCSCALE_PATH_LIST(SINCSCALE_PATH_CODE)};
#undef SINCSCALE_PATH_CODE

// The per-frame procedure of a path, or null outside 0 .. simd_path_count - 1.
inline FuncProc path_procedure(int path) {
    return path >= 0 && path < simd_path_count ? path_code[path].procedure : nullptr;
}

extern IntTapTable plain_h_table, plain_v_table;
extern SimdTapTable sse_float_h_table, sse_float_v_table;
extern SimdTapTable sse2_int_h_table, sse2_int_v_table;
extern SimdTapTable sse2_float_h_table, sse2_float_v_table;
extern SimdTapTable mmx_int_h_table, mmx_int_v_table;
extern SimdTapTable avx2_int_h_table, avx2_int_v_table;

alignas(16) extern std::int32_t round_bias_int[4];  // 8192 per 32-bit lane
alignas(16) extern float round_bias_single[4];      // 0.5 per lane, set at start
alignas(16) extern double round_bias_double[2];     // 0.5 per lane, set at start
