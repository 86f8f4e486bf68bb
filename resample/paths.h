// The processing paths: their per-frame procedures, tables and the list that
// the plug-in's start and end walk.
#pragma once

#include <cstdint>

#include "host/filter.h"
#include "resample/tap_tables.h"

// Paths by the number persisted under "simd".
enum SimdPath : std::int32_t {
    SIMD_PATH_PLAIN = 0,
    SIMD_PATH_SSE2_INT = 1,
    SIMD_PATH_SSE_FLOAT = 2,
    SIMD_PATH_SSE2_FLOAT = 3,
    SIMD_PATH_MMX_INT = 4,
    SIMD_PATH_AVX2_INT = 5,
};
constexpr int simd_path_count = 6;

BOOL HOST_CDECL func_proc_plain(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL HOST_CDECL func_proc_sse2_int(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL HOST_CDECL func_proc_sse_float(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL HOST_CDECL func_proc_sse2_float(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL HOST_CDECL func_proc_mmx_int(FILTER* fp, FILTER_PROC_INFO* fpip);
BOOL HOST_CDECL func_proc_avx2_int(FILTER* fp, FILTER_PROC_INFO* fpip);

// The per-frame procedure of a path, or null outside 0 .. simd_path_count - 1.
FuncProc path_procedure(int path);

extern IntTapTable plain_h_table, plain_v_table;
extern SimdTapTable sse_float_h_table, sse_float_v_table;
extern SimdTapTable sse2_int_h_table, sse2_int_v_table;
extern SimdTapTable sse2_float_h_table, sse2_float_v_table;
extern SimdTapTable mmx_int_h_table, mmx_int_v_table;
extern SimdTapTable avx2_int_h_table, avx2_int_v_table;
// Frees the AVX2 integer path's tables and its worker threads' scratch.
void free_avx2_int_tables();

alignas(16) extern std::int32_t round_bias_int[4];  // 8192 per 32-bit lane
alignas(16) extern float round_bias_single[4];      // 0.5 per lane, set at start
alignas(16) extern double round_bias_double[2];     // 0.5 per lane, set at start
