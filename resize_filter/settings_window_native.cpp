// Native shell of the settings window: the controls live in memory, so that
// the native plug-in runs in the native host program with the same logic.
#include <algorithm>
#include <cstring>
#include <string>

#include "resize_filter/settings_core.h"
#include "resize_filter/settings_window.h"

namespace {

struct NativeControl {
    std::string text;
    int text_limit = 0;
    bool exists = false;
    bool checked = false;
    bool enabled = true;
    bool subclassed = false;
};

// One settings window per plug-in, as on Windows.
NativeControl native_controls[CONTROL_COUNT];

class NativeControls final : public SettingsControls {
public:
    void create_font() override {}
    void delete_font() override {}

    void create_control(SettingsControl control, const ControlLayout& layout) override {
        native_controls[control] = NativeControl{};
        native_controls[control].exists = true;
        native_controls[control].enabled = (layout.style & 0x08000000u) == 0;  // WS_DISABLED
        if (layout.text != nullptr) native_controls[control].text = layout.text;
    }

    void destroy_control(SettingsControl control) override { native_controls[control] = NativeControl{}; }
    bool control_exists(SettingsControl control) override { return native_controls[control].exists; }

    void limit_text(SettingsControl control, int characters) override {
        native_controls[control].text_limit = characters;
    }

    void set_text(SettingsControl control, const char* text) override { native_controls[control].text = text; }

    void get_text(SettingsControl control, char* text, int size) override {
        const std::string& held = native_controls[control].text;
        const std::size_t n = std::min(held.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(text, held.data(), n);
        text[n] = '\0';
    }

    void set_check(SettingsControl control, bool checked) override { native_controls[control].checked = checked; }
    void kill_focus(SettingsControl) override {}
    // Natively nothing takes the keyboard focus.
    void return_focus(SettingsControl) override {}

    void subclass_path_button(SettingsControl control) override { native_controls[control].subclassed = true; }
    void unsubclass_path_button(SettingsControl control) override { native_controls[control].subclassed = false; }

    void send_enable(SettingsControl control, bool enable) override {
        NativeControl& c = native_controls[control];
        c.enabled = c.subclassed ? path_button_may_enable(control, enable) : enable;
    }

    // The native host's window has no owner to pass keys on to.
    void forward_to_owner(UINT, WPARAM, LPARAM) override {}
};

// A disabled button cannot be clicked, so its command never arrives.
bool from_disabled_control(UINT message, WPARAM wparam) {
    if (message != MESSAGE_COMMAND) return false;
    const int id = static_cast<int>(wparam & 0xFFFF);
    for (int i = 0; i < CONTROL_COUNT; ++i)
        if (settings_controls[i].id == id && id != 0) return native_controls[i].exists && !native_controls[i].enabled;
    return false;
}

}  // namespace

BOOL HOST_CDECL settings_wnd_proc(HWND, UINT message, WPARAM wparam, LPARAM lparam, void* editp, FILTER* fp) {
    if (from_disabled_control(message, wparam)) return 0;
    NativeControls controls;
    return settings_message(controls, message, wparam, lparam, editp, fp);
}
