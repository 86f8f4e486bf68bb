// The native build has no windows: the handle is a token, and a click is
// the WM_COMMAND the plug-in would get.
#include "tools/filterhost/filter_window.h"

#include <iconv.h>

#include <cstddef>
#include <cstdio>

#include "tools/filterhost/plugin_call.h"

namespace {
// Its address serves as the window handle and is never dereferenced here.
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

bool button_enabled(HostRuntime&, int, PathFeature feature) { return processor_has(feature); }

// Converts from CP932 with iconv, allowing up to 4 output bytes per input byte. If iconv cannot be
// opened or the conversion fails, the input comes back unchanged.
std::string utf8_of_shift_jis(const char* shift_jis) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return shift_jis;
    std::string in = shift_jis;
    std::string out(4 * in.size() + 1, '\0');
    char* in_p = &in[0];
    char* out_p = &out[0];
    std::size_t in_left = in.size(), out_left = out.size() - 1;
    const std::size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) return shift_jis;
    // Trims the buffer to the bytes iconv actually wrote.
    out.resize(out.size() - 1 - out_left);
    return out;
}

void print_utf8(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void click_button(HostRuntime& rt, int id) {
    // The id goes in wparam with no notification code in the high word, and lparam has no control
    // handle.
    send_filter_message(rt, 0x0111 /* WM_COMMAND */, static_cast<WPARAM>(id), 0);
}

bool save_screenshot(HostRuntime&, const std::string&, std::string& error) {
    error = "--screenshot needs the Windows build (there is no window natively)";
    return false;
}
