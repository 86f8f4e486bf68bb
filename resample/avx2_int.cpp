// Processing path: avx2_int (to be written).
#include "resample/paths.h"

SimdTapTable avx2_int_h_table;
SimdTapTable avx2_int_v_table;

BOOL HOST_CDECL func_proc_avx2_int(FILTER*, FILTER_PROC_INFO*) { return 1; }
