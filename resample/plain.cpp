// Processing path: plain (to be written).
#include "resample/paths.h"

IntTapTable plain_h_table;
IntTapTable plain_v_table;

BOOL HOST_CDECL func_proc_plain(FILTER*, FILTER_PROC_INFO*) { return 1; }
