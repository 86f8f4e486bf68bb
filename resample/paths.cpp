// The list of processing paths by SimdPath number.
#include "resample/paths.h"

alignas(16) std::int32_t round_bias_int[4] = {8192, 8192, 8192, 8192};
alignas(16) float round_bias_single[4];
alignas(16) double round_bias_double[2];

FuncProc path_procedure(int path) {
    switch (path) {
        case SIMD_PATH_PLAIN: return func_proc_plain;
        case SIMD_PATH_SSE2_INT: return func_proc_sse2_int;
        case SIMD_PATH_SSE_FLOAT: return func_proc_sse_float;
        case SIMD_PATH_SSE2_FLOAT: return func_proc_sse2_float;
        case SIMD_PATH_MMX_INT: return func_proc_mmx_int;
        case SIMD_PATH_AVX2_INT: return func_proc_avx2_int;
        default: return nullptr;
    }
}
