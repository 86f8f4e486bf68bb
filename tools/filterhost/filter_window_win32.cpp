// The filter window of the Windows build: a top-level window of client size
// x by y (the table's window size), owned by a hidden main window, with the
// host's trackbars at the top. Messages go on to the plug-in's func_WndProc
// between WM_FILTER_INIT and WM_FILTER_EXIT, as the editor forwards them.
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tools/filterhost/filter_window.h"
#include "tools/filterhost/frame_io.h"
#include "tools/filterhost/plugin_call.h"
#include "tools/filterhost/window_capture_win32.h"

namespace {

// The trackbars get child ids 100 and 101.
constexpr int trackbar_id_base = 100;
constexpr int max_trackbars = 2;  // the rows above y = 62 hold two

// A hidden owner window: it is never shown and uses DefWindowProcA.
HWND main_window = nullptr;
HWND trackbars[max_trackbars] = {};
HWND track_values[max_trackbars] = {};
// Set between WM_FILTER_INIT and WM_FILTER_EXIT by send_filter_message; it gates forwarding in
// filter_window_proc.
bool forwarding = false;

// The range comes from track_s and track_e, or 0..256 when they are absent. Trackbars cleared by
// destroy_filter_window are skipped.
void show_track_values(HostRuntime& rt) {
    for (int i = 0; i < max_trackbars && i < rt.filter.track_n; ++i) {
        if (trackbars[i] == nullptr) continue;
        const int lo = rt.filter.track_s != nullptr ? rt.filter.track_s[i] : 0;
        const int hi = rt.filter.track_e != nullptr ? rt.filter.track_e[i] : 256;
        SendMessageA(trackbars[i], TBM_SETRANGEMIN, FALSE, lo);
        SendMessageA(trackbars[i], TBM_SETRANGEMAX, FALSE, hi);
        SendMessageA(trackbars[i], TBM_SETPOS, TRUE, rt.filter.track[i]);
        char text[16];
        std::snprintf(text, sizeof text, "%d", rt.filter.track[i]);
        SetWindowTextA(track_values[i], text);
    }
}

// Installed in rt so the host can refresh the controls after the plug-in changes track values.
void on_window_update(HostRuntime& rt, FILTER*) { show_track_values(rt); }

LRESULT CALLBACK filter_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The procedure has no per-window data, so it reaches the state through the process-wide
    // host_runtime().
    HostRuntime& rt = host_runtime();
    if (message == WM_HSCROLL && lparam != 0) {
        for (int i = 0; i < max_trackbars && i < rt.filter.track_n; ++i)
            if (reinterpret_cast<HWND>(lparam) == trackbars[i]) {
                // The new position is stored in track[i] before forwarding, so the plug-in already
                // sees it when the same WM_HSCROLL reaches it.
                rt.filter.track[i] = static_cast<int>(SendMessageA(trackbars[i], TBM_GETPOS, 0, 0));
                show_track_values(rt);
            }
    }
    // Only the filter window's own messages go to the plug-in. Its return value is discarded, and
    // DefWindowProcA still runs.
    if (forwarding && hwnd == rt.window && rt.filter.func_WndProc != nullptr)
        host_call(rt.filter.func_WndProc, hwnd, message, wparam, lparam, rt.editp, &rt.filter);
    // WM_CLOSE is still forwarded to the plug-in first, but the window stays.
    if (message == WM_CLOSE) return 0;  // the host decides when the window goes
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace

bool create_filter_window(HostRuntime& rt, std::string& error) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = filter_window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = "FilterhostFilterWindow";
    // If the class is already registered, RegisterClassA fails, which is ignored, so a second
    // window reuses the class.
    RegisterClassA(&window_class);
    WNDCLASSA main_class = window_class;
    main_class.lpfnWndProc = DefWindowProcA;
    main_class.lpszClassName = "FilterhostMainWindow";
    RegisterClassA(&main_class);

    main_window = CreateWindowExA(0, "FilterhostMainWindow", "filterhost", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, instance, nullptr);
    // A table size of 0 or less falls back to a 320 by 176 client area.
    const int client_w = rt.filter.x > 0 ? rt.filter.x : 320;
    const int client_h = rt.filter.y > 0 ? rt.filter.y : 176;
    const DWORD style = WS_CAPTION | WS_SYSMENU;
    RECT rect{0, 0, client_w, client_h};
    // Turns the client size into the outer size, adding the caption and borders of this style.
    AdjustWindowRectEx(&rect, style, FALSE, WS_EX_TOOLWINDOW);
    const char* title = rt.filter.name != nullptr ? rt.filter.name : "filter";
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, "FilterhostFilterWindow", title, style, 40, 40,
                                  rect.right - rect.left, rect.bottom - rect.top, main_window, nullptr, instance,
                                  nullptr);
    if (window == nullptr) {
        error = "cannot create the filter window (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // At most two trackbar rows, at tops 4 and 32; any further tracks get no controls.
    for (int i = 0; i < max_trackbars && i < rt.filter.track_n; ++i) {
        const int top = 4 + i * 28;
        const char* name = rt.filter.track_name != nullptr && rt.filter.track_name[i] != nullptr
                               ? rt.filter.track_name[i]
                               : "";
        HWND label = CreateWindowExA(0, "STATIC", name, WS_CHILD | WS_VISIBLE, 6, top + 4, 30, 18, window, nullptr,
                                     instance, nullptr);
        // Its id is 100 + i, and its handle is kept so WM_HSCROLL can be matched to track i.
        trackbars[i] = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE | TBS_HORZ | TBS_NOTICKS, 40,
                                       top, 220, 24, window,
                                       reinterpret_cast<HMENU>(static_cast<std::intptr_t>(trackbar_id_base + i)),
                                       instance, nullptr);
        track_values[i] = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_RIGHT, 264, top + 4, 44, 18,
                                          window, nullptr, instance, nullptr);
        SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SendMessageA(track_values[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    rt.window = window;
    rt.filter.hwnd = window;
    rt.on_window_update = on_window_update;
    // Puts the plug-in's initial values on the new controls.
    show_track_values(rt);
    return true;
}

void destroy_filter_window(HostRuntime& rt) {
    // Forwarding and the update callback are cleared first, so messages sent during DestroyWindow
    // do not reach the plug-in.
    forwarding = false;
    rt.on_window_update = nullptr;
    if (rt.window != nullptr) DestroyWindow(rt.window);
    // The owned filter window is destroyed before its owner.
    if (main_window != nullptr) DestroyWindow(main_window);
    main_window = nullptr;
    for (auto& t : trackbars) t = nullptr;
    rt.window = nullptr;
    rt.filter.hwnd = nullptr;
}

BOOL send_filter_message(HostRuntime& rt, UINT message, WPARAM wparam, LPARAM lparam) {
    if (rt.filter.func_WndProc == nullptr) return 0;
    // The flag changes only after the call: WM_FILTER_INIT itself comes through here, ordinary
    // messages follow it, and none follow WM_FILTER_EXIT.
    const BOOL result = host_call(rt.filter.func_WndProc, rt.window, message, wparam, lparam, rt.editp, &rt.filter);
    // Ordinary messages reach the plug-in only while its window is set up.
    if (message == 0x467 /* WM_FILTER_INIT */) forwarding = true;
    if (message == 0x468 /* WM_FILTER_EXIT */) forwarding = false;
    return result;
}

std::string utf8_of_shift_jis(const char* shift_jis) {
    // Goes through UTF-16. With length -1, both counts include the NUL; for example, "ab" gives 3
    // units, 3 bytes, and is resized to 2.
    const int units = MultiByteToWideChar(932, 0, shift_jis, -1, nullptr, 0);
    if (units <= 0) return shift_jis;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(932, 0, shift_jis, -1, &wide[0], units);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return shift_jis;
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], bytes, nullptr, nullptr);
    // Removes the NUL the -1 length wrote.
    utf8.resize(static_cast<std::size_t>(bytes) - 1);  // the NUL
    return utf8;
}

void print_utf8(const std::string& text) {
    // A console shows Unicode whatever its code page; bytes written to it
    // would be read in that code page.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for files and pipes, which take the byte path below.
    if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (units > 0) {
            std::wstring wide(static_cast<std::size_t>(units), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
            // Flushing first keeps earlier buffered stdout text ahead of the console write.
            std::fflush(stdout);
            DWORD written = 0;
            if (WriteConsoleW(out, wide.data(), static_cast<DWORD>(units), &written, nullptr)) return;
        }
    }
    // Also reached when the conversion or WriteConsoleW fails.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

bool button_enabled(HostRuntime& rt, int id, PathFeature) {
    // The feature is ignored here; the answer comes from the plug-in's own child control.
    HWND button = GetDlgItem(rt.window, id);
    return button != nullptr && IsWindowEnabled(button);
}

void click_button(HostRuntime& rt, int id) {
    HWND button = GetDlgItem(rt.window, id);
    // Sent as a real click reaches the parent: BN_CLICKED and the button's handle. Going through
    // filter_window_proc, it reaches the plug-in only while forwarding. A missing button gives
    // lparam 0.
    SendMessageA(rt.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

bool save_screenshot(HostRuntime& rt, const std::string& path, std::string& error) {
    ShowWindow(rt.window, SW_SHOWNORMAL);
    UpdateWindow(rt.window);
    RedrawWindow(rt.window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Let the controls paint.
    const DWORD until = GetTickCount() + 300;
    MSG msg;
    while (GetTickCount() < until) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
    WindowPicture picture;
    const bool ok = capture_client_area(rt.window, picture);
    // The window is hidden again whether or not the capture worked.
    ShowWindow(rt.window, SW_HIDE);
    if (!ok) {
        error = "cannot capture the filter window";
        return false;
    }
    // Bits 16 to 23, 8 to 15 and 0 to 7 of each pixel become the red, green and blue samples:
    // 8-bit values stored in 16-bit slots, written at depth 8.
    std::vector<std::uint16_t> rgb(picture.pixels.size() * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        rgb[i * 3] = static_cast<std::uint16_t>(picture.pixels[i] >> 16 & 0xFF);
        rgb[i * 3 + 1] = static_cast<std::uint16_t>(picture.pixels[i] >> 8 & 0xFF);
        rgb[i * 3 + 2] = static_cast<std::uint16_t>(picture.pixels[i] & 0xFF);
    }
    return write_png_rgb(path, picture.w, picture.h, 8, rgb, error);
}
