// The settings window's logic over the shell's controls.
#include "resize_filter/settings_core.h"

#include <cstdio>
#include <utility>

#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resize_filter/cpu_features.h"

namespace {

// Window and control styles, by their Windows values.
constexpr std::uint32_t style_child = 0x40000000;        // WS_CHILD
constexpr std::uint32_t style_visible = 0x10000000;      // WS_VISIBLE
constexpr std::uint32_t style_group = 0x00020000;        // WS_GROUP
constexpr std::uint32_t style_tabstop = 0x00010000;      // WS_TABSTOP
constexpr std::uint32_t button_groupbox = 0x0007;        // BS_GROUPBOX
constexpr std::uint32_t button_autoradio = 0x0009;       // BS_AUTORADIOBUTTON
constexpr std::uint32_t button_vcenter = 0x0C00;         // BS_VCENTER (push button)
constexpr std::uint32_t edit_right = 0x0002;             // ES_RIGHT
constexpr std::uint32_t edit_autohscroll = 0x0080;       // ES_AUTOHSCROLL
constexpr std::uint32_t edit_number = 0x2000;            // ES_NUMBER
constexpr std::uint32_t ex_style_client_edge = 0x0200;   // WS_EX_CLIENTEDGE
constexpr std::uint32_t child_visible = style_child | style_visible;
constexpr std::uint32_t first_of_group = style_group | style_tabstop;
// Scrolling lets a box take its four digits whatever the font's width (a
// larger font, high DPI, a fallback face): without it a single-line edit
// refuses the characters that do not fit.
constexpr std::uint32_t size_edit_style = child_visible | edit_number | edit_right | edit_autohscroll;

// Path buttons three to a row inside the frame; the first two start a group.
constexpr ControlLayout path_button_layout(int path) {
    return {"BUTTON", path_descriptions[path].label,
            child_visible | button_autoradio | (path < 2 ? first_of_group : 0), 0,
            16 + 94 * (path % 3), 80 + 20 * (path / 3), 90, 18, path_descriptions[path].command_id};
}

// Texts are Shift-JIS (code page 932), as the host's ANSI functions take them.
constexpr std::array<ControlLayout, CONTROL_COUNT> make_settings_controls() {
    std::array<ControlLayout, CONTROL_COUNT> c{};
    c[CONTROL_PATH_FRAME] = {"BUTTON", "SIMD", child_visible | button_groupbox, 0, 7, 62, 300, 66, 0};
    for (int p = 0; p < simd_path_count; ++p) c[path_button(p)] = path_button_layout(p);
    c[CONTROL_PRESET_640] = {"BUTTON", "640x480", child_visible | first_of_group | button_vcenter, 0, 7, 134, 52, 18,
                             COMMAND_PRESET_640};
    c[CONTROL_PRESET_352] = {"BUTTON", "352x240", child_visible | button_vcenter, 0, 62, 134, 52, 18,
                             COMMAND_PRESET_352};
    c[CONTROL_PRESET_320] = {"BUTTON", "320x240", child_visible | button_vcenter, 0, 117, 134, 52, 18,
                             COMMAND_PRESET_320};
    c[CONTROL_APPLY] = {"BUTTON", "\x8e\x77\x92\xe8 ->", child_visible | button_vcenter, 0, 172, 134, 50, 18,
                        COMMAND_APPLY};  // "set ->"
    c[CONTROL_WIDTH_EDIT] = {"EDIT", nullptr, size_edit_style, ex_style_client_edge, 225, 134, 35, 18, 0};
    c[CONTROL_HEIGHT_EDIT] = {"EDIT", nullptr, size_edit_style, ex_style_client_edge, 271, 134, 35, 18, 0};
    c[CONTROL_X_LABEL] = {"STATIC", "x", child_visible, 0, 262, 134, 7, 18, 0};
    return c;
}

}  // namespace

constexpr std::array<ControlLayout, CONTROL_COUNT> settings_controls = make_settings_controls();

// FW_MEDIUM, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
// PROOF_QUALITY, FF_MODERN | DEFAULT_PITCH, the proportional MS Gothic face.
const FontSpec settings_font_spec = {
    12, 0, 0, 0, 500, false, false, false, 128, 0, 0, 2, 0x30,
    "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e",
};

std::int32_t current_path = 0;
SettingsControl checked_button = CONTROL_NONE;

namespace {

// The host's configuration calls take writable key strings.
char key_width[] = "width";
char key_height[] = "height";
char key_simd[] = "simd";

// Between WM_FILTER_INIT and WM_FILTER_EXIT: the controls exist (unless the
// host destroyed its window) and the state is the window's.
bool controls_built = false;
// Set while a key or wheel turn is with the owner: a host that hands it back
// to the filter window must not send it round again.
bool forwarding_to_owner = false;

// The frames run on the host's filtering thread: it reads func_proc with
// __atomic_load_n, so the pointer is published whole.
void install_procedure(FILTER* fp, int path) {
    // A path the processor cannot run would fault on its first frame.
    const FuncProc proc = path_runnable(path) ? path_procedure(path) : func_proc_plain;
    __atomic_store_n(&fp->func_proc, proc, __ATOMIC_RELEASE);
}

void show_size(SettingsControls& controls, SettingsControl edit, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    controls.set_text(edit, text);
}

int read_size(SettingsControls& controls, SettingsControl edit) {
    char text[size_edit_limit + 1] = {};
    controls.get_text(edit, text, sizeof text);
    return parse_size_text(text);
}

void set_target(FILTER* fp, int width, int height) {
    publish_target_size(fp, clamp_size(width, fp->track_s[0], fp->track_e[0]),
                        clamp_size(height, fp->track_s[1], fp->track_e[1]));
    fp->exfunc->filter_window_update(fp);
}

}  // namespace

int clamp_size(int value, int lower, int upper) {
    if (value < lower) return lower;
    if (value > upper) return upper;
    return value;
}

int parse_size_text(const char* text) {
    int value = 0;
    // At most size_edit_limit digits are read, so no overflow.
    for (int i = 0; i < size_edit_limit && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

void build_settings_controls(SettingsControls& controls) {
    controls.create_font();
    checked_button = CONTROL_NONE;  // the buttons are new
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        const auto control = static_cast<SettingsControl>(i);
        controls.create_control(control, settings_controls[i]);
        if (control == CONTROL_WIDTH_EDIT || control == CONTROL_HEIGHT_EDIT) controls.limit_text(control, size_edit_limit);
    }
}

void apply_host_size_limits(FILTER* fp, void* editp) {
    if (fp->exfunc->get_sys_info == nullptr) return;
    SYS_INFO info{};
    // Limits from a failed call, or limits that hold no size, would pin every
    // trackbar to nothing: the table's bounds stay then.
    if (!fp->exfunc->get_sys_info(editp, &info)) return;
    if (info.min_w < 1 || info.min_w > info.max_w || info.min_h < 1 || info.min_h > info.max_h) return;
    fp->track_s[0] = info.min_w;
    fp->track_s[1] = info.min_h;
    fp->track_e[0] = info.max_w;
    fp->track_e[1] = info.max_h;
    fp->exfunc->filter_window_update(fp);
}

void load_settings(SettingsControls& controls, FILTER* fp) {
    const int width = fp->exfunc->ini_load_int(fp, key_width, 640);
    const int height = fp->exfunc->ini_load_int(fp, key_height, 480);
    show_size(controls, CONTROL_WIDTH_EDIT, clamp_size(width, fp->track_s[0], fp->track_e[0]));
    show_size(controls, CONTROL_HEIGHT_EDIT, clamp_size(height, fp->track_s[1], fp->track_e[1]));

    current_path = fp->exfunc->ini_load_int(fp, key_simd, 0);
    // Any other number is kept as it is and written back at the end.
    if (current_path < 0 || current_path >= simd_path_count) return;
    const SettingsControl button = path_button(current_path);
    controls.set_check(button, true);
    checked_button = button;
    install_procedure(fp, current_path);
    // A frame may have run before the window opened, with another path.
    invalidate_built_sizes();
}

void subclass_path_buttons(SettingsControls& controls) {
    for (int p = 0; p < simd_path_count; ++p)
        if (is_subclassed_path_button(path_button(p))) controls.subclass_path_button(path_button(p));
}

void enable_path_buttons(SettingsControls& controls) {
    for (int p = 0; p < simd_path_count; ++p)
        if (is_subclassed_path_button(path_button(p))) controls.send_enable(path_button(p), true);
}

void unsubclass_path_buttons(SettingsControls& controls) {
    for (int p = 0; p < simd_path_count; ++p)
        if (is_subclassed_path_button(path_button(p))) controls.unsubclass_path_button(path_button(p));
}

void save_settings(SettingsControls& controls, FILTER* fp) {
    // A box that is gone holds nothing of the user's: its stored size stays.
    const std::pair<SettingsControl, char*> boxes[] = {{CONTROL_WIDTH_EDIT, key_width},
                                                       {CONTROL_HEIGHT_EDIT, key_height}};
    for (const auto& [box, key] : boxes) {
        if (!controls.control_exists(box)) continue;
        char text[size_edit_limit + 1] = {};
        controls.get_text(box, text, sizeof text);
        fp->exfunc->ini_save_str(fp, key, text);
    }
    fp->exfunc->ini_save_int(fp, key_simd, current_path);
}

void destroy_settings_controls(SettingsControls& controls) {
    unsubclass_path_buttons(controls);
    for (int i = 0; i < CONTROL_COUNT; ++i) controls.destroy_control(static_cast<SettingsControl>(i));
    // Only now: no control uses the font any more.
    controls.delete_font();
    checked_button = CONTROL_NONE;
}

void select_path(SettingsControls& controls, FILTER* fp, int path) {
    if (checked_button != CONTROL_NONE) controls.set_check(checked_button, false);
    const SettingsControl button = path_button(path);
    controls.kill_focus(button);
    install_procedure(fp, path);
    current_path = path;
    controls.set_check(button, true);
    checked_button = button;
    // Race-free: the filtering thread takes the request up before its next frame.
    invalidate_built_sizes();
    controls.return_focus(button);
}

void apply_preset_size(SettingsControls& controls, FILTER* fp, SettingsControl button, int width, int height) {
    controls.kill_focus(button);
    // Clamped like typed sizes: a host whose frames are smaller than the
    // preset could not hold it.
    set_target(fp, width, height);
    controls.return_focus(button);
}

void apply_typed_size(SettingsControls& controls, FILTER* fp) {
    controls.kill_focus(CONTROL_APPLY);
    const int width = read_size(controls, CONTROL_WIDTH_EDIT);
    const int height = read_size(controls, CONTROL_HEIGHT_EDIT);
    set_target(fp, width, height);
    controls.return_focus(CONTROL_APPLY);
}

bool path_button_may_enable(SettingsControl button, bool enable_requested) {
    return enable_requested && path_runnable(button_path(button));
}

bool key_stays_with_window(UINT message, WPARAM wparam) {
    constexpr WPARAM key_space = 0x20;  // VK_SPACE, and the character of Alt+Space
    constexpr WPARAM key_f4 = 0x73;     // VK_F4
    switch (message) {
        case MESSAGE_SYSKEYDOWN:
        case MESSAGE_SYSKEYUP: return wparam == key_f4 || wparam == key_space;
        case MESSAGE_SYSCHAR: return wparam == key_space;
        default: return false;
    }
}

namespace {

BOOL run_command(SettingsControls& controls, FILTER* fp, int id) {
    switch (id) {
        case COMMAND_PRESET_640: apply_preset_size(controls, fp, CONTROL_PRESET_640, 640, 480); break;
        case COMMAND_PRESET_352: apply_preset_size(controls, fp, CONTROL_PRESET_352, 352, 240); break;
        case COMMAND_PRESET_320: apply_preset_size(controls, fp, CONTROL_PRESET_320, 320, 240); break;
        case COMMAND_APPLY: apply_typed_size(controls, fp); break;
        default:
            if (id < COMMAND_PATH_FIRST || id > COMMAND_PATH_LAST) return 0;
            select_path(controls, fp, id - COMMAND_PATH_FIRST);
            break;
    }
    // The host redraws the frame with the new size or path when the filter is on.
    return fp->exfunc->is_filter_active(fp);
}

}  // namespace

BOOL settings_message(SettingsControls& controls, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                      FILTER* fp) {
    switch (message) {
        case MESSAGE_KEYDOWN:
        case MESSAGE_KEYUP:
        case MESSAGE_SYSKEYDOWN:
        case MESSAGE_SYSKEYUP:
        case MESSAGE_SYSCHAR:
        case MESSAGE_MOUSEWHEEL:
            // Alt shortcuts and F10 are the editor's too; the window keeps
            // only what works on the window itself.
            if (forwarding_to_owner || key_stays_with_window(message, wparam)) return 0;
            forwarding_to_owner = true;
            controls.forward_to_owner(message, wparam, lparam);
            forwarding_to_owner = false;
            return 0;
        case MESSAGE_COMMAND:
            return run_command(controls, fp, static_cast<int>(wparam & 0xFFFF));
        case WM_FILTER_INIT:
            // A second start without an end: the older set would stay on top,
            // talking to nothing.
            if (controls_built) destroy_settings_controls(controls);
            build_settings_controls(controls);
            controls_built = true;
            apply_host_size_limits(fp, editp);
            load_settings(controls, fp);
            subclass_path_buttons(controls);
            enable_path_buttons(controls);
            return 1;
        case WM_FILTER_EXIT:
            // Without a start (or after an end) nothing here is the user's to save.
            if (!controls_built) return 0;
            save_settings(controls, fp);
            destroy_settings_controls(controls);
            controls_built = false;
            return 0;
        default:
            return 0;
    }
}
