// Processing path: sse2_int (to be written).
#include "resample/paths.h"

SimdTapTable sse2_int_h_table;
SimdTapTable sse2_int_v_table;

BOOL HOST_CDECL func_proc_sse2_int(FILTER*, FILTER_PROC_INFO*) { return 1; }
