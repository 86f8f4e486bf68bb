// Win32 shell of the settings window: real controls in the host's filter
// window, and the subclass procedures that keep a path button disabled on a
// processor that cannot run its path.
#include <windows.h>

#include <cstdint>

#include "resize_filter/cpu_features.h"
#include "resize_filter/settings_core.h"
#include "resize_filter/settings_window.h"

static_assert(MESSAGE_ENABLE == WM_ENABLE && MESSAGE_KILLFOCUS == WM_KILLFOCUS && MESSAGE_KEYDOWN == WM_KEYDOWN &&
                  MESSAGE_KEYUP == WM_KEYUP && MESSAGE_SYSKEYDOWN == WM_SYSKEYDOWN &&
                  MESSAGE_SYSKEYUP == WM_SYSKEYUP && MESSAGE_SYSCHAR == WM_SYSCHAR && MESSAGE_COMMAND == WM_COMMAND &&
                  MESSAGE_MOUSEWHEEL == WM_MOUSEWHEEL,
              "message numbers");

namespace {

// Null once a control is destroyed (a path button also forgets itself when
// the host destroys it with its window).
HWND control_handles[CONTROL_COUNT];
HFONT settings_font = nullptr;
// The button class's own procedure, saved by the first subclassing.
WNDPROC button_class_proc = nullptr;

// One procedure per processor test, shared by the buttons of the paths that
// need the same feature: WM_ENABLE asks the test afresh.
template <PathFeature feature>
LRESULT CALLBACK feature_button_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // EnableWindow(FALSE) sends WM_ENABLE 0 back here once; that one changes nothing.
    if (message == WM_ENABLE) EnableWindow(hwnd, wparam != 0 && cpu_has(feature) ? TRUE : FALSE);
    if (message == WM_NCDESTROY) {
        // Destroyed before WM_FILTER_EXIT (with the host's window): the button
        // leaves with the class's procedure, not one in this DLL.
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(button_class_proc));
        for (HWND& handle : control_handles)
            if (handle == hwnd) handle = nullptr;
    }
    return CallWindowProcA(button_class_proc, hwnd, message, wparam, lparam);
}

WNDPROC subclass_procedure(SettingsControl button) {
    switch (path_descriptions[button_path(button)].feature) {
        case PathFeature::mmx: return feature_button_proc<PathFeature::mmx>;
        case PathFeature::sse: return feature_button_proc<PathFeature::sse>;
        case PathFeature::sse2: return feature_button_proc<PathFeature::sse2>;
        case PathFeature::avx2: return feature_button_proc<PathFeature::avx2>;
        case PathFeature::none: break;
    }
    return nullptr;
}

// The first button that gets a subclass procedure.
SettingsControl first_subclassed_button() {
    for (int p = 0; p < simd_path_count; ++p)
        if (is_subclassed_path_button(path_button(p))) return path_button(p);
    return CONTROL_NONE;
}

class Win32Controls final : public SettingsControls {
public:
    Win32Controls(HWND window, HINSTANCE instance) : window_(window), instance_(instance) {}

    void create_font() override {
        const FontSpec& f = settings_font_spec;
        settings_font = CreateFontA(f.height, f.width, f.escapement, f.orientation, f.weight, f.italic, f.underline,
                                    f.strike_out, f.charset, f.out_precision, f.clip_precision, f.quality,
                                    f.pitch_and_family, f.face);
    }

    void delete_font() override {
        if (settings_font != nullptr) DeleteObject(settings_font);
        settings_font = nullptr;
    }

    void create_control(SettingsControl control, const ControlLayout& layout) override {
        HWND handle = CreateWindowExA(layout.ex_style, layout.class_name, layout.text, layout.style, layout.x, layout.y,
                                      layout.width, layout.height, window_,
                                      reinterpret_cast<HMENU>(static_cast<std::intptr_t>(layout.id)), instance_,
                                      nullptr);
        control_handles[control] = handle;
        SendMessageA(handle, WM_SETFONT, reinterpret_cast<WPARAM>(settings_font), 0);
    }

    void destroy_control(SettingsControl control) override {
        if (control_exists(control)) DestroyWindow(control_handles[control]);
        control_handles[control] = nullptr;
    }

    bool control_exists(SettingsControl control) override {
        return control_handles[control] != nullptr && IsWindow(control_handles[control]);
    }

    void limit_text(SettingsControl control, int characters) override {
        SendMessageA(control_handles[control], EM_LIMITTEXT, static_cast<WPARAM>(characters), 0);
    }

    void set_text(SettingsControl control, const char* text) override {
        SetWindowTextA(control_handles[control], text);
    }

    void get_text(SettingsControl control, char* text, int size) override {
        text[0] = '\0';
        GetWindowTextA(control_handles[control], text, size);
    }

    void set_check(SettingsControl control, bool checked) override {
        SendMessageA(control_handles[control], BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }

    void kill_focus(SettingsControl control) override { SendMessageA(control_handles[control], WM_KILLFOCUS, 0, 0); }

    void return_focus(SettingsControl control) override {
        // WM_KILLFOCUS alone only erases the focus rectangle; the focus stays.
        if (control_handles[control] != nullptr && GetFocus() == control_handles[control]) SetFocus(window_);
    }

    void subclass_path_button(SettingsControl control) override {
        const LONG_PTR previous = SetWindowLongPtrA(control_handles[control], GWLP_WNDPROC,
                                                    reinterpret_cast<LONG_PTR>(subclass_procedure(control)));
        // All path buttons are of one class: the first one's is everyone's.
        if (control == first_subclassed_button()) button_class_proc = reinterpret_cast<WNDPROC>(previous);
    }

    void unsubclass_path_button(SettingsControl control) override {
        if (!control_exists(control)) return;
        HWND button = control_handles[control];
        // Another module may have subclassed the button after us (input
        // methods and accessibility tools do): restoring the class's
        // procedure then would cut theirs out of the chain. Ours stays below
        // theirs and restores the class's at WM_NCDESTROY.
        if (GetWindowLongPtrA(button, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(subclass_procedure(control))) return;
        SetWindowLongPtrA(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(button_class_proc));
    }

    void send_enable(SettingsControl control, bool enable) override {
        SendMessageA(control_handles[control], WM_ENABLE, enable ? 1 : 0, 0);
    }

    void forward_to_owner(UINT message, WPARAM wparam, LPARAM lparam) override {
        SendMessageA(GetWindow(window_, GW_OWNER), message, wparam, lparam);
    }

private:
    HWND window_;
    HINSTANCE instance_;
};

}  // namespace

BOOL HOST_CDECL settings_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp, FILTER* fp) {
    Win32Controls controls(hwnd, fp->dll_hinst);
    return settings_message(controls, message, wparam, lparam, editp, fp);
}
