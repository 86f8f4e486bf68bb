// The filter's settings window as the editor gives it to a plug-in: a real
// top-level window with the host's "X" and "Y" trackbars on Windows, an
// opaque handle natively (the native plug-in keeps its controls in memory).
#pragma once

#include <string>

#include "resample/path_list.h"
#include "tools/filterhost/host_runtime.h"

// Creates the window and sets rt.window and rt.filter.hwnd.
bool create_filter_window(HostRuntime& rt, std::string& error);
void destroy_filter_window(HostRuntime& rt);

// Calls the plug-in's func_WndProc with a message, as the host does for
// WM_FILTER_INIT and WM_FILTER_EXIT.
BOOL send_filter_message(HostRuntime& rt, UINT message, WPARAM wparam, LPARAM lparam);

// Whether this processor (and operating system) offers what a path needs.
bool processor_has(PathFeature feature);

// Whether the button `id` can be clicked (on Windows: it exists and is
// enabled; natively: processor_has(feature)).
bool button_enabled(HostRuntime& rt, int id, PathFeature feature);

// Shift-JIS text (a path button's label) in UTF-8.
std::string utf8_of_shift_jis(const char* shift_jis);
// Writes UTF-8 text to standard output: a Windows console gets it as
// Unicode (whatever its code page), files, pipes and terminals elsewhere as
// UTF-8 bytes.
void print_utf8(const std::string& text);
// A click on the button: WM_COMMAND with the id, through the window.
void click_button(HostRuntime& rt, int id);

// Shows the window and saves its client area as PNG (Windows only).
bool save_screenshot(HostRuntime& rt, const std::string& path, std::string& error);
