// Processing path: mmx_int (to be written).
#include "resample/paths.h"

SimdTapTable mmx_int_h_table;
SimdTapTable mmx_int_v_table;

BOOL HOST_CDECL func_proc_mmx_int(FILTER*, FILTER_PROC_INFO*) { return 1; }
