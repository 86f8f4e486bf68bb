// The settings window with real Win32 controls, under Wine: the controls as
// the host's users see them, the subclassed path buttons against simulated
// processors, clicks, key forwarding, the keyboard focus after a click, the
// controls' life from WM_FILTER_INIT to WM_FILTER_EXIT, what is saved, and
// the frames around a change of path or size. The core and the Win32 shell
// are linked in (the DLL exports one function only), so the processor
// override is at hand.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/filter.h"
#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resize_filter/cpu_features.h"
#include "resize_filter/settings_core.h"
#include "resize_filter/settings_window.h"
#include "tools/filterhost/window_capture_win32.h"

BOOL HOST_CDECL func_init(FILTER* fp);
BOOL HOST_CDECL func_exit(FILTER* fp);

namespace {

int failures = 0;
std::string current_case;

#define CHECK(cond)                                                                                 \
    do {                                                                                            \
        if (!(cond)) {                                                                              \
            ++failures;                                                                             \
            std::fprintf(stderr, "FAIL %s:%d [%s]: %s\n", __FILE__, __LINE__, current_case.c_str(), #cond); \
        }                                                                                           \
    } while (0)
#define CHECK_EQ(a, b)                                                                                          \
    do {                                                                                                        \
        const long long va_ = static_cast<long long>(a), vb_ = static_cast<long long>(b);                       \
        if (va_ != vb_) {                                                                                       \
            ++failures;                                                                                         \
            std::fprintf(stderr, "FAIL %s:%d [%s]: %s == %s (0x%llx vs 0x%llx)\n", __FILE__, __LINE__,          \
                         current_case.c_str(), #a, #b, va_, vb_);                                               \
        }                                                                                                       \
    } while (0)

constexpr unsigned all_features = CPU_FEATURE_MMX | CPU_FEATURE_SSE | CPU_FEATURE_SSE2 | CPU_FEATURE_AVX2;

// ---- the host's side -------------------------------------------------------

std::map<std::string, std::string> ini;
std::vector<std::string> saves;  // what the plug-in asked to save, "key=value"
int window_updates = 0;
BOOL sys_info_result = TRUE;
int track[2] = {320, 240};
EXFUNC exfunc{};
FILTER filter{};
bool plugin_attached = false;

struct OwnerMessage {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};
std::vector<OwnerMessage> owner_messages;

BOOL HOST_CDECL filter_window_update(FILTER*) { return ++window_updates, TRUE; }
BOOL HOST_CDECL is_filter_active(FILTER*) { return TRUE; }
int HOST_CDECL ini_load_int(FILTER*, char* key, int default_value) {
    auto it = ini.find(key);
    return it == ini.end() ? default_value : std::atoi(it->second.c_str());
}
int HOST_CDECL ini_save_int(FILTER*, char* key, int value) {
    ini[key] = std::to_string(value);
    saves.push_back(std::string(key) + "=" + std::to_string(value));
    return TRUE;
}
BOOL HOST_CDECL ini_save_str(FILTER*, char* key, char* text) {
    ini[key] = text;
    saves.push_back(std::string(key) + "=" + text);
    return TRUE;
}
BOOL HOST_CDECL get_sys_info(void*, SYS_INFO* info) {
    *info = SYS_INFO{};
    info->min_w = 32;
    info->min_h = 16;
    info->max_w = 1920;
    info->max_h = 1080;
    return sys_info_result;
}

// Set: the owner hands every key back to this window, as a careless host might.
HWND hand_keys_back_to = nullptr;

bool is_key_or_wheel(UINT message) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
        case WM_MOUSEWHEEL: return true;
        default: return false;
    }
}

LRESULT CALLBACK owner_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (is_key_or_wheel(message)) {
        owner_messages.push_back({message, wparam, lparam});
        // Bounded, so that a plug-in without a guard fails here rather than
        // running out of stack.
        if (hand_keys_back_to != nullptr && owner_messages.size() < 8)
            SendMessageA(hand_keys_back_to, message, wparam, lparam);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

// The system commands the filter window's default procedure made of keys it
// kept (SC_CLOSE for Alt+F4, SC_KEYMENU for Alt+Space), with their lParam.
std::vector<std::pair<WPARAM, LPARAM>> filter_system_commands;

// The host's filter window hands every message to func_WndProc, then to the
// default procedure. It records the system commands instead of carrying them
// out: closing would end the test, and a menu would wait for a user.
LRESULT CALLBACK filter_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (plugin_attached) {
        const BOOL result = filter.func_WndProc(hwnd, message, wparam, lparam, nullptr, &filter);
        if (message == WM_COMMAND) return result;
    }
    if (message == WM_SYSCOMMAND) {
        filter_system_commands.push_back({wparam & 0xFFF0, lparam});
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

HWND owner = nullptr;

// A fresh filter window with the plug-in's controls in it (WM_FILTER_INIT sent).
HWND open_filter_window() {
    HWND window = CreateWindowExA(0, "SettingsTestFilter", "Sincscale", WS_POPUP | WS_CAPTION, 0, 0, 320, 176,
                                  owner, nullptr, GetModuleHandleA(nullptr), nullptr);
    filter.hwnd = window;
    plugin_attached = true;
    const BOOL init_result = filter.func_WndProc(window, WM_FILTER_INIT, 0, 0, nullptr, &filter);
    CHECK_EQ(init_result, 1);
    return window;
}

void close_filter_window(HWND window) {
    const BOOL exit_result = filter.func_WndProc(window, WM_FILTER_EXIT, 0, 0, nullptr, &filter);
    CHECK_EQ(exit_result, 0);
    plugin_attached = false;
    DestroyWindow(window);
}

HWND path_button(HWND window, int path) { return GetDlgItem(window, 40005 + path); }

// ---- the controls ----------------------------------------------------------

struct ExpectedControl {
    const char* class_name;
    const wchar_t* text;
    LONG style;
    LONG ex_style;
    int x, y, width, height, id;
};

const ExpectedControl expected_controls[] = {
    {"Button", L"SIMD", 0x50000007, 0, 7, 62, 300, 66, 0},
    {"Button", L"非 SIMD", 0x50030009, 0, 16, 80, 90, 18, 40005},
    {"Button", L"SSE2 整数", 0x50030009, 0, 110, 80, 90, 18, 40006},
    {"Button", L"SSE 実数", 0x50000009, 0, 204, 80, 90, 18, 40007},
    {"Button", L"SSE2 実数", 0x50000009, 0, 16, 100, 90, 18, 40008},
    {"Button", L"MMX 整数", 0x50000009, 0, 110, 100, 90, 18, 40009},
    {"Button", L"AVX2 整数", 0x50000009, 0, 204, 100, 90, 18, 40010},
    {"Button", L"640x480", 0x50030C00, 0, 7, 134, 52, 18, 40001},
    {"Button", L"352x240", 0x50000C00, 0, 62, 134, 52, 18, 40002},
    {"Button", L"320x240", 0x50000C00, 0, 117, 134, 52, 18, 40003},
    {"Button", L"指定 ->", 0x50000C00, 0, 172, 134, 50, 18, 40004},
    {"Edit", nullptr, 0x50002082, 0x200, 225, 134, 35, 18, 0},
    {"Edit", nullptr, 0x50002082, 0x200, 271, 134, 35, 18, 0},
    {"Static", L"x", 0x50000000, 0, 262, 134, 7, 18, 0},
};
constexpr int expected_count = sizeof expected_controls / sizeof expected_controls[0];

std::vector<HWND> children_in_order(HWND window) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

void test_controls() {
    current_case = "controls";
    set_cpu_feature_override(all_features);
    HWND window = open_filter_window();
    const std::vector<HWND> children = children_in_order(window);
    CHECK_EQ(children.size(), expected_count);
    HFONT font = nullptr;
    for (int i = 0; i < expected_count && i < static_cast<int>(children.size()); ++i) {
        const ExpectedControl& e = expected_controls[i];
        HWND c = children[i];
        current_case = "control " + std::to_string(i);
        char class_name[32] = {};
        GetClassNameA(c, class_name, sizeof class_name);
        CHECK(lstrcmpiA(class_name, e.class_name) == 0);
        if (e.text != nullptr) {
            wchar_t text[32] = {};
            GetWindowTextW(c, text, 32);
            CHECK(std::wcscmp(text, e.text) == 0);
        }
        CHECK_EQ(GetWindowLongA(c, GWL_STYLE), e.style);
        CHECK_EQ(GetWindowLongA(c, GWL_EXSTYLE), e.ex_style);
        CHECK_EQ(GetDlgCtrlID(c), e.id);
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
        CHECK_EQ(r.left, e.x);
        CHECK_EQ(r.top, e.y);
        CHECK_EQ(r.right - r.left, e.width);
        CHECK_EQ(r.bottom - r.top, e.height);
        HFONT f = reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0));
        CHECK(f != nullptr);
        if (i == 0) font = f;
        CHECK(f == font);
        if (lstrcmpiA(e.class_name, "Edit") == 0) {
            CHECK_EQ(SendMessageA(c, EM_GETLIMITTEXT, 0, 0), 4);
        }
    }
    current_case = "font";
    LOGFONTW lf{};
    CHECK(GetObjectW(font, sizeof lf, &lf) == sizeof lf);
    CHECK_EQ(lf.lfHeight, 12);
    CHECK_EQ(lf.lfWidth, 0);
    CHECK_EQ(lf.lfWeight, FW_MEDIUM);
    CHECK_EQ(lf.lfItalic, 0);
    CHECK_EQ(lf.lfUnderline, 0);
    CHECK_EQ(lf.lfStrikeOut, 0);
    CHECK_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
    CHECK_EQ(lf.lfQuality, PROOF_QUALITY);
    CHECK_EQ(lf.lfPitchAndFamily, FF_MODERN | DEFAULT_PITCH);
    CHECK(std::wcscmp(lf.lfFaceName, L"ＭＳ Ｐゴシック") == 0);

    current_case = "stored sizes and path";
    char width[8] = {}, height[8] = {};
    GetWindowTextA(children[11], width, sizeof width);
    GetWindowTextA(children[12], height, sizeof height);
    // Stored 10 and 9999 (set by main) are clamped to the host's limits.
    CHECK(std::strcmp(width, "32") == 0);
    CHECK(std::strcmp(height, "1080") == 0);
    // Stored 7 names no path: no button checked, the table's procedure stays.
    for (int p = 0; p < simd_path_count; ++p) CHECK_EQ(SendMessageA(path_button(window, p), BM_GETCHECK, 0, 0), 0);
    CHECK(filter.func_proc == func_proc_plain);

    current_case = "typed size";
    SetWindowTextA(children[11], "5000");
    SetWindowTextA(children[12], "100");
    SendMessageA(GetDlgItem(window, 40004), BM_CLICK, 0, 0);
    CHECK_EQ(track[0], 1920);
    CHECK_EQ(track[1], 100);

    current_case = "keys and wheel";
    owner_messages.clear();
    SendMessageA(window, WM_KEYDOWN, 0x41, 0x001E0001);
    SendMessageA(window, WM_MOUSEWHEEL, static_cast<WPARAM>(0xFF880000u), 0x00500060);
    CHECK_EQ(owner_messages.size(), 2);
    if (owner_messages.size() == 2) {
        CHECK_EQ(owner_messages[0].message, WM_KEYDOWN);
        CHECK_EQ(owner_messages[0].wparam, 0x41);
        CHECK_EQ(owner_messages[0].lparam, 0x001E0001);
        CHECK_EQ(owner_messages[1].message, WM_MOUSEWHEEL);
        CHECK_EQ(owner_messages[1].wparam, 0xFF880000u);
        CHECK_EQ(owner_messages[1].lparam, 0x00500060);
    }

    current_case = "commands";
    CHECK_EQ(SendMessageA(window, WM_COMMAND, 40003, 0), 1);
    CHECK_EQ(track[0], 320);
    CHECK_EQ(SendMessageA(window, WM_COMMAND, 40011, 0), 0);

    current_case = "exit";
    const LONG_PTR class_proc = GetWindowLongPtrA(path_button(window, 0), GWLP_WNDPROC);
    CHECK(GetWindowLongPtrA(path_button(window, 1), GWLP_WNDPROC) != class_proc);
    SendMessageA(path_button(window, 2), BM_CLICK, 0, 0);
    filter.func_WndProc(window, WM_FILTER_EXIT, 0, 0, nullptr, &filter);
    plugin_attached = false;
    CHECK(ini["width"] == "5000");
    CHECK(ini["height"] == "100");
    CHECK(ini["simd"] == "2");
    // The controls go with the end, and the font after them.
    CHECK(GetWindow(window, GW_CHILD) == nullptr);
    CHECK_EQ(GetObjectType(font), 0);
    DestroyWindow(window);
}

// ---- the path buttons against simulated processors ------------------------

void test_path_buttons() {
    struct Case {
        const char* name;
        unsigned features;
        bool enabled[6];  // plain, SSE2 int, SSE float, SSE2 float, MMX int, AVX2 int
    } cases[] = {
        {"all", all_features, {true, true, true, true, true, true}},
        {"no AVX2", CPU_FEATURE_MMX | CPU_FEATURE_SSE | CPU_FEATURE_SSE2, {true, true, true, true, true, false}},
        {"no SSE2", CPU_FEATURE_MMX | CPU_FEATURE_SSE, {true, false, true, false, true, false}},
        {"MMX only", CPU_FEATURE_MMX, {true, false, false, false, true, false}},
        {"none", 0, {true, false, false, false, false, false}},
    };
    for (const Case& k : cases) {
        current_case = k.name;
        set_cpu_feature_override(k.features);
        ini["simd"] = "0";
        HWND window = open_filter_window();
        for (int p = 0; p < simd_path_count; ++p) {
            HWND button = path_button(window, p);
            CHECK_EQ(IsWindowEnabled(button) != FALSE, k.enabled[p]);
            // Whoever enables it, the button asks its test again.
            EnableWindow(button, TRUE);
            CHECK_EQ(IsWindowEnabled(button) != FALSE, k.enabled[p]);
            // Only an enabled button can be clicked (a click on a disabled
            // one never returns under Wine).
            if (!IsWindowEnabled(button)) continue;
            SendMessageA(button, BM_CLICK, 0, 0);
            CHECK(filter.func_proc == path_procedure(p));
            CHECK_EQ(SendMessageA(button, BM_GETCHECK, 0, 0), BST_CHECKED);
        }
        close_filter_window(window);
    }

    current_case = "stored path the processor lacks";
    set_cpu_feature_override(CPU_FEATURE_MMX | CPU_FEATURE_SSE);
    ini["simd"] = "1";
    HWND window = open_filter_window();
    CHECK_EQ(SendMessageA(path_button(window, 1), BM_GETCHECK, 0, 0), BST_CHECKED);
    CHECK(!IsWindowEnabled(path_button(window, 1)));
    CHECK(filter.func_proc == func_proc_plain);
    close_filter_window(window);
    CHECK(ini["simd"] == "1");
}

// ---- the keyboard focus after a click ----------------------------------------

// Dispatches what is queued, as the host's message loop would.
void pump_messages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// A key press and release as the system delivers them: queued for the window
// with the keyboard focus.
void press_key(WPARAM key) {
    HWND focus = GetFocus();
    PostMessageA(focus, WM_KEYDOWN, key, 0x00000001);
    PostMessageA(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    pump_messages();
}

// Each key message in turn, so that a character comes after its key press.
void press_keys(const std::vector<OwnerMessage>& keys) {
    for (const OwnerMessage& k : keys) {
        PostMessageA(GetFocus(), k.message, k.wparam, k.lparam);
        pump_messages();
    }
}

// Wine's buttons do here what Windows' do: a click (BM_CLICK sends the mouse
// messages) gives the button the keyboard focus, WM_KILLFOCUS sent to it
// leaves the focus there, and Space on a focused push button clicks it
// again. What Wine cannot show: keys from a real keyboard through the
// foreground window (the null display driver has none), and the editor's own
// message loop.
void test_keys_after_click() {
    set_cpu_feature_override(all_features);
    ini["simd"] = "0";
    HWND window = open_filter_window();
    for (int id = COMMAND_PRESET_640; id <= COMMAND_PATH_LAST; ++id) {
        current_case = "keys after a click on " + std::to_string(id);
        SendMessageA(GetDlgItem(window, id), BM_CLICK, 0, 0);
        owner_messages.clear();
        press_key('A');
        CHECK_EQ(owner_messages.size(), 2);
        if (owner_messages.size() == 2) {
            CHECK_EQ(owner_messages[0].message, WM_KEYDOWN);
            CHECK_EQ(owner_messages[0].wparam, 'A');
            CHECK_EQ(owner_messages[1].message, WM_KEYUP);
        }
    }

    // The keys as the system delivers them, Alt held where the context code
    // (bit 29 of lParam) says so; TranslateMessage adds the characters.
    constexpr LPARAM alt = 0x20000000;
    const LPARAM released = static_cast<LPARAM>(0xC0000000u);
    const std::vector<OwnerMessage> alt_f = {{WM_SYSKEYDOWN, VK_MENU, alt | 0x00380001},
                                             {WM_SYSKEYDOWN, 'F', alt | 0x00210001},
                                             {WM_SYSKEYUP, 'F', released | alt | 0x00210001},
                                             {WM_SYSKEYUP, VK_MENU, released | 0x00380001}};
    const std::vector<OwnerMessage> f10 = {{WM_SYSKEYDOWN, VK_F10, 0x00440001},
                                           {WM_SYSKEYUP, VK_F10, released | 0x00440001}};
    const std::vector<OwnerMessage> alt_f4 = {{WM_SYSKEYDOWN, VK_MENU, alt | 0x00380001},
                                              {WM_SYSKEYDOWN, VK_F4, alt | 0x003E0001},
                                              {WM_SYSKEYUP, VK_F4, released | alt | 0x003E0001},
                                              {WM_SYSKEYUP, VK_MENU, released | 0x00380001}};
    const std::vector<OwnerMessage> alt_space = {{WM_SYSKEYDOWN, VK_MENU, alt | 0x00380001},
                                                 {WM_SYSKEYDOWN, VK_SPACE, alt | 0x00390001},
                                                 {WM_SYSKEYUP, VK_SPACE, released | alt | 0x00390001},
                                                 {WM_SYSKEYUP, VK_MENU, released | 0x00380001}};
    for (int id = COMMAND_PRESET_640; id <= COMMAND_PATH_LAST; ++id) {
        current_case = "system keys after a click on " + std::to_string(id);
        SendMessageA(GetDlgItem(window, id), BM_CLICK, 0, 0);
        owner_messages.clear();
        filter_system_commands.clear();
        press_keys(alt_f);
        press_keys(f10);
        // The editor's menu key and its Alt shortcut, with the character.
        std::vector<OwnerMessage> expected = alt_f;
        expected.insert(expected.begin() + 2, {WM_SYSCHAR, 'f', alt | 0x00210001});
        expected.insert(expected.end(), f10.begin(), f10.end());
        CHECK_EQ(owner_messages.size(), expected.size());
        for (std::size_t i = 0; i < owner_messages.size() && i < expected.size(); ++i) {
            CHECK_EQ(owner_messages[i].message, expected[i].message);
            CHECK_EQ(owner_messages[i].wparam, expected[i].wparam);
            CHECK_EQ(owner_messages[i].lparam, expected[i].lparam);
        }
        // The filter window's own: Alt+F4 closes it, Alt+Space opens its
        // system menu; neither reaches the editor (whose Alt+F4 would close it).
        owner_messages.clear();
        filter_system_commands.clear();
        press_keys(alt_f4);
        for (const OwnerMessage& m : owner_messages) CHECK(m.wparam != VK_F4);
        CHECK(std::count(filter_system_commands.begin(), filter_system_commands.end(),
                         std::make_pair(static_cast<WPARAM>(SC_CLOSE), static_cast<LPARAM>(0))) == 1);
        owner_messages.clear();
        filter_system_commands.clear();
        press_keys(alt_space);
        for (const OwnerMessage& m : owner_messages) CHECK(m.wparam != VK_SPACE && m.wparam != ' ');
        CHECK(std::count(filter_system_commands.begin(), filter_system_commands.end(),
                         std::make_pair(static_cast<WPARAM>(SC_KEYMENU), static_cast<LPARAM>(' '))) == 1);
    }

    current_case = "Space after a preset";
    SendMessageA(GetDlgItem(window, COMMAND_PRESET_640), BM_CLICK, 0, 0);
    track[0] = 100;
    track[1] = 90;
    owner_messages.clear();
    press_key(VK_SPACE);
    CHECK_EQ(track[0], 100);
    CHECK_EQ(track[1], 90);
    CHECK_EQ(owner_messages.size(), 2);
    close_filter_window(window);
}

// ---- the controls' life and what the end saves -------------------------------

WNDPROC watched_proc = nullptr;
LONG_PTR proc_after_ncdestroy = 0;
// A subclass on top of the plug-in's: what the button holds once the
// plug-in's procedure has seen WM_NCDESTROY.
LRESULT CALLBACK watch_ncdestroy(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const LRESULT result = CallWindowProcA(watched_proc, hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) proc_after_ncdestroy = GetWindowLongPtrA(hwnd, GWLP_WNDPROC);
    return result;
}

HFONT font_of(HWND control) { return reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)); }

// Wine, as Windows, destroys the children with their window (WM_NCDESTROY
// last), answers IsWindow false for a destroyed window and frees a deleted
// font's handle (GetObjectType 0). What Wine cannot show: Windows' GDI object
// count (the leak itself), and a call into an unloaded DLL.
void test_lifecycle() {
    set_cpu_feature_override(all_features);
    const std::map<std::string, std::string> stored = {{"width", "800"}, {"height", "600"}, {"simd", "3"}};

    current_case = "a second start";
    ini = stored;
    HWND window = open_filter_window();
    const HFONT first_font = font_of(GetWindow(window, GW_CHILD));
    CHECK_EQ(filter.func_WndProc(window, WM_FILTER_INIT, 0, 0, nullptr, &filter), 1);
    const std::vector<HWND> children = children_in_order(window);
    CHECK_EQ(children.size(), expected_count);
    // The newest control's font; the same handle again is the old font
    // deleted and its handle reused.
    if (font_of(children.back()) != first_font) CHECK_EQ(GetObjectType(first_font), 0);
    // The boxes the user sees (the topmost) are the ones "set ->" reads.
    SetWindowTextA(children[11], "1000");
    SendMessageA(children[10], BM_CLICK, 0, 0);
    CHECK_EQ(track[0], 1000);
    close_filter_window(window);

    current_case = "the window destroyed before the end";
    ini = stored;
    window = open_filter_window();
    const LONG_PTR class_proc = GetWindowLongPtrA(path_button(window, 0), GWLP_WNDPROC);
    watched_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(path_button(window, 1), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watch_ncdestroy)));
    SetWindowTextA(children_in_order(window)[11], "1234");
    DestroyWindow(window);
    CHECK(proc_after_ncdestroy == class_proc);
    saves.clear();
    CHECK_EQ(filter.func_WndProc(window, WM_FILTER_EXIT, 0, 0, nullptr, &filter), 0);
    plugin_attached = false;
    // The path is the plug-in's own state; the sizes were the boxes'.
    CHECK(saves == std::vector<std::string>{"simd=3"});
    CHECK(ini == stored);

    current_case = "an end with no start since the last end";
    saves.clear();
    CHECK_EQ(filter.func_WndProc(window, WM_FILTER_EXIT, 0, 0, nullptr, &filter), 0);
    CHECK(saves.empty());
    CHECK(ini == stored);
}

WNDPROC below_later_subclass = nullptr;
std::vector<UINT> later_subclass_saw;
// Another module's subclass, installed after the plug-in's.
LRESULT CALLBACK later_subclass(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    later_subclass_saw.push_back(message);
    return CallWindowProcA(below_later_subclass, hwnd, message, wparam, lparam);
}

// Input methods and accessibility tools subclass controls too. The end must
// leave a subclass made after the plug-in's in the chain: it still sees its
// button go.
void test_subclass_after_ours() {
    current_case = "a subclass installed after the plug-in's";
    set_cpu_feature_override(all_features);
    ini["simd"] = "0";
    HWND window = open_filter_window();
    HWND button = path_button(window, 1);
    below_later_subclass = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(later_subclass)));
    later_subclass_saw.clear();
    CHECK_EQ(filter.func_WndProc(window, WM_FILTER_EXIT, 0, 0, nullptr, &filter), 0);
    plugin_attached = false;
    CHECK(GetWindow(window, GW_CHILD) == nullptr);
    CHECK_EQ(std::count(later_subclass_saw.begin(), later_subclass_saw.end(), WM_NCDESTROY), 1);
    DestroyWindow(window);
}

// ---- what the path buttons look like ------------------------------------------

// The control's pixels as the filter window shows them now.
WindowPicture control_pixels(HWND window, HWND control) {
    WindowPicture whole;
    CHECK(capture_client_area(window, whole));
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
    WindowPicture part;
    if (r.left < 0 || r.top < 0 || r.right > whole.w || r.bottom > whole.h || r.right <= r.left) return part;
    part.w = r.right - r.left;
    part.h = r.bottom - r.top;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            part.pixels.push_back(whole.pixels[static_cast<std::size_t>(y) * whole.w + x]);
    return part;
}

WNDPROC below_swallowing_subclass = nullptr;
// A subclass that keeps WM_ENABLE from the button class.
LRESULT CALLBACK swallow_enable(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_ENABLE) return 0;
    return CallWindowProcA(below_swallowing_subclass, hwnd, message, wparam, lparam);
}

// The other tests read the button's state; this one what the user sees. The
// window is painted first; then the button is asked to enable itself on a
// processor that lacks its path's set, and must be drawn disabled. Only the
// paints the system asks for run: nothing forces a redraw.
void test_disabled_button_is_drawn_disabled() {
    current_case = "a path button drawn as it is";
    set_cpu_feature_override(all_features);
    ini["simd"] = "0";
    HWND window = open_filter_window();
    ShowWindow(window, SW_SHOWNOACTIVATE);
    UpdateWindow(window);
    pump_messages();
    HWND button = path_button(window, 1);
    const WindowPicture enabled = control_pixels(window, button);
    CHECK(enabled.w == 90 && enabled.h == 18);

    set_cpu_feature_override(CPU_FEATURE_MMX | CPU_FEATURE_SSE);
    SendMessageA(button, WM_ENABLE, 1, 0);
    pump_messages();
    CHECK(!IsWindowEnabled(button));
    const WindowPicture disabled = control_pixels(window, button);
    CHECK(disabled.w == enabled.w && disabled.h == enabled.h);
    CHECK(disabled != enabled);

    set_cpu_feature_override(all_features);
    SendMessageA(button, WM_ENABLE, 1, 0);
    pump_messages();
    CHECK(IsWindowEnabled(button));
    CHECK(control_pixels(window, button) == enabled);

    // The comparison's own check: a button that is disabled without WM_ENABLE
    // reaching its class keeps the look of an enabled one, and the pictures
    // say so.
    current_case = "a disabled button that was not redrawn";
    below_swallowing_subclass = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(swallow_enable)));
    EnableWindow(button, FALSE);
    pump_messages();
    CHECK(!IsWindowEnabled(button));
    CHECK(control_pixels(window, button) == enabled);
    close_filter_window(window);
}

// ---- the size boxes, the host's limits, keys handed back ----------------------

// Wine's single-line edit refuses, as Windows' does, the characters that
// would not fit its width unless it scrolls (ES_AUTOHSCROLL). Its widths come
// from Wine's fonts, not Windows' (whose margins for Japanese faces are
// wider): the cases make the text too wide either way.
void test_four_digits_fit() {
    set_cpu_feature_override(all_features);
    HWND window = open_filter_window();
    HWND box = children_in_order(window)[11];
    const HFONT own = font_of(box);
    HFONT large = CreateFontA(30, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma");
    const struct {
        const char* name;
        int width;
        HFONT font;
    } cases[] = {{"a larger font", 35, large}, {"a narrower box", 16, own}};
    for (const auto& k : cases) {
        current_case = std::string("four digits with ") + k.name;
        SetWindowPos(box, nullptr, 0, 0, k.width, 18, SWP_NOMOVE | SWP_NOZORDER);
        SendMessageA(box, WM_SETFONT, reinterpret_cast<WPARAM>(k.font), FALSE);
        SetWindowTextA(box, "");
        for (char c : std::string("1920")) SendMessageA(box, WM_CHAR, static_cast<WPARAM>(c), 1);
        char text[8] = {};
        GetWindowTextA(box, text, sizeof text);
        CHECK(std::strcmp(text, "1920") == 0);
    }
    close_filter_window(window);
    DeleteObject(large);
}

void test_host_answers() {
    // The host's answer is this test's own; what runs under Wine is the
    // plug-in's start with real controls showing the bounds it kept.
    current_case = "a failed get_sys_info";
    int bounds_s[2] = {32, 32}, bounds_e[2] = {856, 576};
    int* const table_s = filter.track_s;
    int* const table_e = filter.track_e;
    filter.track_s = bounds_s;
    filter.track_e = bounds_e;
    sys_info_result = FALSE;
    ini["width"] = "9999";
    HWND window = open_filter_window();
    CHECK(bounds_s[0] == 32 && bounds_s[1] == 32 && bounds_e[0] == 856 && bounds_e[1] == 576);
    char text[8] = {};
    GetWindowTextA(children_in_order(window)[11], text, sizeof text);
    CHECK(std::strcmp(text, "856") == 0);
    close_filter_window(window);
    sys_info_result = TRUE;
    filter.track_s = table_s;
    filter.track_e = table_e;

    // SendMessage within a thread calls the window procedure directly, on
    // Windows as under Wine: without a guard the round would recurse until
    // the stack ran out.
    current_case = "keys handed back by the owner";
    window = open_filter_window();
    hand_keys_back_to = window;
    owner_messages.clear();
    SendMessageA(window, WM_KEYDOWN, 'B', 1);
    SendMessageA(window, WM_MOUSEWHEEL, static_cast<WPARAM>(0x00780000u), 0);
    hand_keys_back_to = nullptr;
    CHECK_EQ(owner_messages.size(), 2);
    close_filter_window(window);
}

// ---- a change of path or size and the frames ----------------------------------

int counted_rebuilds = 0;
BuiltSizes rebuilt_for{};
std::function<void()> during_rebuild;  // what the window thread does meanwhile
bool counting_rebuild(FILTER* fp, FILTER_PROC_INFO* fpip) {
    ++counted_rebuilds;
    if (during_rebuild) during_rebuild();
    rebuilt_for = BuiltSizes{target_width(fp, fpip), target_height(fp, fpip), fpip->w, fpip->h};
    return true;
}
void no_pass(FILTER_PROC_INFO*) {}
void HOST_CDECL no_worker(int, int, void*, void*) {}
const ResizePath counting_path = {counting_rebuild, no_pass, no_pass, no_worker, no_worker};

void test_rebuild_after_click() {
    current_case = "rebuild after a click";
    set_cpu_feature_override(all_features);
    ini["simd"] = "0";
    HWND window = open_filter_window();
    std::vector<PIXEL_YC> a(64 * 48), b(64 * 48);
    FILTER_PROC_INFO info{};
    track[0] = 48;
    track[1] = 32;
    auto frame = [&] {
        info.ycp_edit = a.data();
        info.ycp_temp = b.data();
        info.w = 48;
        info.h = 32;
        info.max_w = 64;
        info.max_h = 48;
        run_resize_frame(counting_path, &filter, &info);
    };
    frame();
    const int after_first = counted_rebuilds;
    frame();
    CHECK_EQ(counted_rebuilds, after_first);
    SendMessageA(path_button(window, 3), BM_CLICK, 0, 0);
    CHECK(filter.func_proc == func_proc_sse2_float);
    frame();
    CHECK_EQ(counted_rebuilds, after_first + 1);
    frame();
    CHECK_EQ(counted_rebuilds, after_first + 1);

    // The click goes through the real button (BM_CLICK, WM_COMMAND, the
    // trackbars), here inside the rebuild; Wine cannot show when the window
    // thread's click falls against the filtering thread's frame on Windows.
    // The host's frames are 64x48, so 320x240 is held to that.
    current_case = "a preset clicked while a frame builds its tables";
    during_rebuild = [&] { SendMessageA(GetDlgItem(window, COMMAND_PRESET_320), BM_CLICK, 0, 0); };
    info.w = 40;
    info.h = 30;
    run_resize_frame(counting_path, &filter, &info);
    during_rebuild = nullptr;
    CHECK(rebuilt_for.target_w == 48 && rebuilt_for.target_h == 32);
    CHECK(info.w == 48 && info.h == 32);
    frame();
    CHECK(rebuilt_for.target_w == 64 && rebuilt_for.target_h == 48);
    CHECK(info.w == 64 && info.h == 48);
    close_filter_window(window);
}

// ---- the real probes under this processor ---------------------------------

void test_probes() {
    current_case = "probes";
    clear_cpu_feature_override();
    CHECK(!trial_instruction_runs(TrialInstruction::ud2));
    CHECK(cpu_has_mmx() && cpu_has_sse() && cpu_has_sse2());  // every x86-64 processor
    __builtin_cpu_init();
    CHECK_EQ(cpu_has_avx2(), __builtin_cpu_supports("avx2") != 0);
}

}  // namespace

int main() {
    WNDCLASSA wc{};
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpfnWndProc = owner_proc;
    wc.lpszClassName = "SettingsTestOwner";
    RegisterClassA(&wc);
    wc.lpfnWndProc = filter_window_proc;
    wc.lpszClassName = "SettingsTestFilter";
    RegisterClassA(&wc);
    owner = CreateWindowExA(0, "SettingsTestOwner", "Host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                            wc.hInstance, nullptr);

    // The host's live copy of the plug-in's table.
    std::memcpy(&filter, GetFilterTable(), sizeof filter);
    exfunc.filter_window_update = filter_window_update;
    exfunc.is_filter_active = is_filter_active;
    exfunc.ini_load_int = ini_load_int;
    exfunc.ini_save_int = ini_save_int;
    exfunc.ini_save_str = ini_save_str;
    exfunc.get_sys_info = get_sys_info;
    filter.exfunc = &exfunc;
    filter.track = track;
    filter.dll_hinst = GetModuleHandleA(nullptr);
    func_init(&filter);

    ini["width"] = "10";
    ini["height"] = "9999";
    ini["simd"] = "7";
    test_controls();
    test_path_buttons();
    test_rebuild_after_click();
    test_keys_after_click();
    test_lifecycle();
    test_subclass_after_ours();
    test_disabled_button_is_drawn_disabled();
    test_four_digits_fit();
    test_host_answers();
    test_probes();
    func_exit(&filter);
    DestroyWindow(owner);

    if (failures != 0) {
        std::fprintf(stderr, "settings_wine_test: %d failures\n", failures);
        return 1;
    }
    std::printf("settings_wine_test: all passed\n");
    return 0;
}
