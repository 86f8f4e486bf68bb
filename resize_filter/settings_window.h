// The settings window inside the host's filter window: the table's func_WndProc.
#pragma once

#include "host/filter.h"

BOOL HOST_CDECL settings_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp, FILTER* fp);
