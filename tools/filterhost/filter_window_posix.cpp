// The native build has no windows: the handle is a token, and a click is
// the WM_COMMAND the plug-in would get.
#include "tools/filterhost/filter_window.h"
#include "tools/filterhost/plugin_call.h"

namespace {
int window_token;
}

bool create_filter_window(HostRuntime& rt, std::string&) {
    rt.window = static_cast<HWND>(&window_token);
    rt.filter.hwnd = rt.window;
    return true;
}

void destroy_filter_window(HostRuntime& rt) {
    rt.window = nullptr;
    rt.filter.hwnd = nullptr;
}

BOOL send_filter_message(HostRuntime& rt, UINT message, WPARAM wparam, LPARAM lparam) {
    if (rt.filter.func_WndProc == nullptr) return 0;
    return host_call(rt.filter.func_WndProc, rt.window, message, wparam, lparam, rt.editp, &rt.filter);
}

bool button_enabled(HostRuntime&, int, const char* feature) {
    const std::string f = feature;
#if defined(__i386__) || defined(__x86_64__)
    if (f == "mmx") return __builtin_cpu_supports("mmx");
    if (f == "sse") return __builtin_cpu_supports("sse");
    if (f == "sse2") return __builtin_cpu_supports("sse2");
    if (f == "avx2") return __builtin_cpu_supports("avx2");
    return f.empty();
#else
    return f.empty();
#endif
}

void click_button(HostRuntime& rt, int id) {
    send_filter_message(rt, 0x0111 /* WM_COMMAND */, static_cast<WPARAM>(id), 0);
}

bool save_screenshot(HostRuntime&, const std::string&, std::string& error) {
    error = "--screenshot needs the Windows build (there is no window natively)";
    return false;
}
