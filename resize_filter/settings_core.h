// The settings window of sincscale, platform-free: what its controls are and
// what each message does to them, to the host's FILTER record and to the
// persisted settings. The platform shells (settings_window_win32.cpp,
// settings_window_native.cpp) supply the controls through SettingsControls.
#pragma once

#include <array>
#include <cstdint>

#include "host/filter.h"
#include "resample/path_list.h"

// The controls in creation order: the "SIMD" frame, one button per path in
// the order of the path list, the presets, the typed size.
enum SettingsControl : int {
    CONTROL_NONE = -1,
    CONTROL_PATH_FRAME = 0,
    CONTROL_PATH_FIRST,  // path n's button is CONTROL_PATH_FIRST + n
    CONTROL_PRESET_640 = CONTROL_PATH_FIRST + simd_path_count,
    CONTROL_PRESET_352,
    CONTROL_PRESET_320,
    CONTROL_APPLY,
    CONTROL_WIDTH_EDIT,
    CONTROL_HEIGHT_EDIT,
    CONTROL_X_LABEL,
    CONTROL_COUNT,
};

// Command ids (the low word of WM_COMMAND's wParam).
enum : int {
    COMMAND_PRESET_640 = 40001,
    COMMAND_PRESET_352 = 40002,
    COMMAND_PRESET_320 = 40003,
    COMMAND_APPLY = 40004,
    COMMAND_PATH_FIRST = path_descriptions[0].command_id,  // path n is COMMAND_PATH_FIRST + n
    COMMAND_PATH_LAST = COMMAND_PATH_FIRST + simd_path_count - 1,
};

// Window messages the window handles or sends, by their Windows numbers.
enum : UINT {
    MESSAGE_ENABLE = 0x000A,
    MESSAGE_KILLFOCUS = 0x0008,
    MESSAGE_KEYDOWN = 0x0100,
    MESSAGE_KEYUP = 0x0101,
    MESSAGE_SYSKEYDOWN = 0x0104,
    MESSAGE_SYSKEYUP = 0x0105,
    MESSAGE_SYSCHAR = 0x0106,
    MESSAGE_COMMAND = 0x0111,
    MESSAGE_MOUSEWHEEL = 0x020A,
};

// One control as CreateWindowExA gets it. `text` is Shift-JIS; null for none.
struct ControlLayout {
    const char* class_name;
    const char* text;
    std::uint32_t style;
    std::uint32_t ex_style;
    int x, y, width, height;
    int id;
};
extern const std::array<ControlLayout, CONTROL_COUNT> settings_controls;

// The window's font as CreateFontA gets it; `face` is Shift-JIS.
struct FontSpec {
    int height, width, escapement, orientation, weight;
    bool italic, underline, strike_out;
    int charset, out_precision, clip_precision, quality, pitch_and_family;
    const char* face;
};
extern const FontSpec settings_font_spec;

// Characters an edit box takes, and so the most a size is read or saved with.
constexpr int size_edit_limit = 4;

constexpr SettingsControl path_button(int path) { return static_cast<SettingsControl>(CONTROL_PATH_FIRST + path); }
constexpr int button_path(SettingsControl c) { return c - CONTROL_PATH_FIRST; }
constexpr bool is_path_button(SettingsControl c) { return c >= CONTROL_PATH_FIRST && c < CONTROL_PATH_FIRST + simd_path_count; }
// Every path button of a path that needs a processor feature is subclassed:
// it obeys its path's test.
constexpr bool is_subclassed_path_button(SettingsControl c) {
    return is_path_button(c) && path_descriptions[button_path(c)].feature != PathFeature::none;
}

// The controls of one filter window, as a shell provides them.
class SettingsControls {
public:
    virtual void create_font() = 0;
    virtual void delete_font() = 0;
    // Creates the control as a child of the filter window and gives it the font (no redraw).
    virtual void create_control(SettingsControl control, const ControlLayout& layout) = 0;
    // Destroys the control if it still exists and forgets it.
    virtual void destroy_control(SettingsControl control) = 0;
    // Whether the control was created and still exists: the host may destroy
    // its window, and so the controls, before WM_FILTER_EXIT.
    virtual bool control_exists(SettingsControl control) = 0;
    virtual void limit_text(SettingsControl control, int characters) = 0;
    virtual void set_text(SettingsControl control, const char* text) = 0;
    // Copies at most `size` - 1 characters and a NUL.
    virtual void get_text(SettingsControl control, char* text, int size) = 0;
    virtual void set_check(SettingsControl control, bool checked) = 0;
    virtual void kill_focus(SettingsControl control) = 0;
    // If the control holds the keyboard focus, gives it to the filter window,
    // whose keys go on to the owner; a button would keep them (and click
    // again on Space).
    virtual void return_focus(SettingsControl control) = 0;
    // Hands the button's messages to its path's subclass procedure, and back.
    virtual void subclass_path_button(SettingsControl control) = 0;
    virtual void unsubclass_path_button(SettingsControl control) = 0;
    // WM_ENABLE with wParam 1 or 0 and lParam 0.
    virtual void send_enable(SettingsControl control, bool enable) = 0;
    // The same message to the filter window's owner.
    virtual void forward_to_owner(UINT message, WPARAM wparam, LPARAM lparam) = 0;

protected:
    ~SettingsControls() = default;
};

// The window's state: the path last loaded or chosen (persisted as "simd")
// and the path button that shows the check.
extern std::int32_t current_path;
extern SettingsControl checked_button;

// func_WndProc's work, for every message; nonzero asks the host to redraw.
BOOL settings_message(SettingsControls& controls, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                      FILTER* fp);

// The steps of WM_FILTER_INIT and WM_FILTER_EXIT and the command handlers.
void build_settings_controls(SettingsControls& controls);
void apply_host_size_limits(FILTER* fp, void* editp);
void load_settings(SettingsControls& controls, FILTER* fp);
void subclass_path_buttons(SettingsControls& controls);
void enable_path_buttons(SettingsControls& controls);
void unsubclass_path_buttons(SettingsControls& controls);
void save_settings(SettingsControls& controls, FILTER* fp);
// Restores the path buttons, destroys the controls that still exist and
// deletes the font.
void destroy_settings_controls(SettingsControls& controls);
void select_path(SettingsControls& controls, FILTER* fp, int path);
void apply_preset_size(SettingsControls& controls, FILTER* fp, SettingsControl button, int width, int height);
void apply_typed_size(SettingsControls& controls, FILTER* fp);

// Whether a key message stays with the filter window instead of going on to
// the owner: Alt+F4 closes the filter window, not the editor, and Alt+Space
// opens the filter window's own system menu.
bool key_stays_with_window(UINT message, WPARAM wparam);

// What a subclassed path button does with WM_ENABLE: whether it may be
// enabled, asked afresh each time, so no one can enable a path the
// processor cannot run.
bool path_button_may_enable(SettingsControl button, bool enable_requested);

// Lower bound first: below it gives the lower bound, else above the upper
// bound gives the upper bound.
int clamp_size(int value, int lower, int upper);
// The text's leading decimal digits as a number; no digits give 0.
int parse_size_text(const char* text);
