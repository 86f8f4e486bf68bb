// Processing path: sse_float (to be written).
#include "resample/paths.h"

SimdTapTable sse_float_h_table;
SimdTapTable sse_float_v_table;

BOOL HOST_CDECL func_proc_sse_float(FILTER*, FILTER_PROC_INFO*) { return 1; }
