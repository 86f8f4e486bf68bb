// Processing path: sse2_float (to be written).
#include "resample/paths.h"

SimdTapTable sse2_float_h_table;
SimdTapTable sse2_float_v_table;

BOOL HOST_CDECL func_proc_sse2_float(FILTER*, FILTER_PROC_INFO*) { return 1; }
