// TEMPORARY placeholder so that the plug-in links before the settings window
// exists. Delete this file when settings_window_win32.cpp /
// settings_window_native.cpp land (resize_filter/CMakeLists.txt then stops
// using it on its own).
#include "resize_filter/settings_window.h"

BOOL HOST_CDECL settings_wnd_proc(HWND, UINT, WPARAM, LPARAM, void*, FILTER*) { return 0; }
