// The settings window's logic against in-memory controls, the processor
// tests, and a change of path while frames run on another thread.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/filter.h"
#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resize_filter/cpu_features.h"
#include "resize_filter/settings_core.h"
#include "tests/support/frame_fixture.h"

namespace {

constexpr unsigned all_features = CPU_FEATURE_MMX | CPU_FEATURE_SSE | CPU_FEATURE_SSE2 | CPU_FEATURE_AVX2;

// In-memory controls that record what the logic does to them. A subclassed
// path button answers WM_ENABLE as the Win32 subclass procedures do; the
// keyboard focus moves as on Windows: a click gives it to the button, and
// WM_KILLFOCUS sent to the button does not take it away.
struct RecordedControl {
    bool exists = false;
    std::string text;
    int limit = 0;
    bool checked = false;
    bool enabled = true;
    bool subclassed = false;
};

struct Forwarded {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    bool operator==(const Forwarded& o) const {
        return message == o.message && wparam == o.wparam && lparam == o.lparam;
    }
};

class RecordingControls final : public SettingsControls {
public:
    RecordedControl c[CONTROL_COUNT];
    std::vector<SettingsControl> created;
    std::vector<Forwarded> forwarded;
    // Fonts and controls made and destroyed, in order: "font+", "font-", "+N", "-N".
    std::vector<std::string> lifecycle;
    int fonts = 0;
    SettingsControl focus = CONTROL_NONE;  // none: the filter window itself
    // Models a host that hands forwarded keys back to the filter window.
    std::function<void(const Forwarded&)> owner;

    void create_font() override {
        ++fonts;
        lifecycle.push_back("font+");
    }
    void delete_font() override {
        if (fonts > 0) --fonts, lifecycle.push_back("font-");
    }
    void create_control(SettingsControl control, const ControlLayout& layout) override {
        created.push_back(control);
        lifecycle.push_back("+" + std::to_string(control));
        c[control] = RecordedControl{};
        c[control].exists = true;
        if (layout.text != nullptr) c[control].text = layout.text;
    }
    void destroy_control(SettingsControl control) override {
        EXPECT_FALSE(c[control].subclassed) << "a path button leaves with the class's procedure: " << control;
        if (c[control].exists) lifecycle.push_back("-" + std::to_string(control));
        c[control] = RecordedControl{};
        if (focus == control) focus = CONTROL_NONE;
    }
    bool control_exists(SettingsControl control) override { return c[control].exists; }
    void limit_text(SettingsControl control, int characters) override { c[control].limit = characters; }
    void set_text(SettingsControl control, const char* text) override { c[control].text = text; }
    void get_text(SettingsControl control, char* text, int size) override {
        std::snprintf(text, static_cast<size_t>(size), "%s", c[control].text.c_str());
    }
    void set_check(SettingsControl control, bool checked) override { c[control].checked = checked; }
    void kill_focus(SettingsControl) override {}  // erases the focus rectangle only
    void return_focus(SettingsControl control) override {
        if (focus == control) focus = CONTROL_NONE;
    }
    void subclass_path_button(SettingsControl control) override { c[control].subclassed = true; }
    void unsubclass_path_button(SettingsControl control) override { c[control].subclassed = false; }
    void send_enable(SettingsControl control, bool enable) override {
        c[control].enabled = c[control].subclassed ? path_button_may_enable(control, enable) : enable;
    }
    void forward_to_owner(UINT message, WPARAM wparam, LPARAM lparam) override {
        forwarded.push_back({message, wparam, lparam});
        if (owner) owner({message, wparam, lparam});
    }

    std::vector<SettingsControl> checked_buttons() const {
        std::vector<SettingsControl> out;
        for (int i = 0; i < CONTROL_COUNT; ++i)
            if (c[i].checked) out.push_back(static_cast<SettingsControl>(i));
        return out;
    }
};

// The host's side: FILTER, EXFUNC and an in-memory configuration.
class TestHost {
public:
    std::map<std::string, std::string> ini;  // as an ini file holds them: text
    std::vector<std::string> saves;          // what the plug-in asked to save, "key=value"
    SYS_INFO sys{};
    BOOL sys_info_result = 1;
    int window_updates = 0;
    BOOL active = 1;
    FILTER filter{};
    EXFUNC exfunc{};
    int track[2] = {320, 240};
    int track_s[2] = {32, 32};
    int track_e[2] = {856, 576};

    explicit TestHost(bool offers_sys_info = true) {
        current = this;
        sys.min_w = 32;
        sys.min_h = 16;
        sys.max_w = 1920;
        sys.max_h = 1080;
        exfunc.filter_window_update = [](FILTER*) -> BOOL { return ++current->window_updates, 1; };
        exfunc.is_filter_active = [](FILTER*) -> BOOL { return current->active; };
        exfunc.ini_load_int = [](FILTER*, char* key, int def) {
            auto it = current->ini.find(key);
            return it == current->ini.end() ? def : std::atoi(it->second.c_str());
        };
        exfunc.ini_save_int = [](FILTER*, char* key, int value) {
            current->ini[key] = std::to_string(value);
            current->saves.push_back(std::string(key) + "=" + std::to_string(value));
            return 1;
        };
        exfunc.ini_save_str = [](FILTER*, char* key, char* text) -> BOOL {
            current->ini[key] = text;
            current->saves.push_back(std::string(key) + "=" + text);
            return 1;
        };
        if (offers_sys_info)
            exfunc.get_sys_info = [](void*, SYS_INFO* out) -> BOOL {
                *out = current->sys;
                return current->sys_info_result;
            };
        filter.track = track;
        filter.track_s = track_s;
        filter.track_e = track_e;
        filter.exfunc = &exfunc;
        filter.func_proc = func_proc_plain;
    }
    ~TestHost() { current = nullptr; }

    BOOL send(RecordingControls& controls, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
        return settings_message(controls, message, wparam, lparam, nullptr, &filter);
    }
    BOOL command(RecordingControls& controls, int id) { return send(controls, MESSAGE_COMMAND, static_cast<WPARAM>(id)); }
    // A mouse click: the button takes the focus, then its command arrives.
    BOOL click(RecordingControls& controls, SettingsControl button) {
        controls.focus = button;
        return command(controls, settings_controls[button].id);
    }
    // A key goes to the window with the focus; the filter window's reach the plug-in.
    void press_key(RecordingControls& controls, WPARAM key) {
        if (controls.focus == CONTROL_NONE) send(controls, MESSAGE_KEYDOWN, key, 1);
    }

    static TestHost* current;
};
TestHost* TestHost::current = nullptr;

class Settings : public ::testing::Test {
protected:
    void SetUp() override { set_cpu_feature_override(all_features); }
    void TearDown() override { clear_cpu_feature_override(); }
};

std::string utf8_from_cp932(const char* text) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no CP932 converter>";
    char in_buf[64], out_buf[128] = {};
    std::snprintf(in_buf, sizeof in_buf, "%s", text);
    char* in = in_buf;
    char* out = out_buf;
    size_t in_left = std::strlen(in_buf), out_left = sizeof out_buf - 1;
    const size_t r = iconv(cd, &in, &in_left, &out, &out_left);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? "<invalid CP932>" : std::string(out_buf);
}

TEST_F(Settings, TextsAreTheJapaneseLabelsInShiftJis) {
    const char* expected[CONTROL_COUNT] = {"SIMD",    "非 SIMD", "SSE2 整数", "SSE 実数", "SSE2 実数",
                                           "MMX 整数", "AVX2 整数", "640x480",  "352x240",  "320x240",
                                           "指定 ->",  nullptr,    nullptr,     "x"};
    for (int i = 0; i < CONTROL_COUNT; ++i) {
        if (expected[i] == nullptr) {
            EXPECT_EQ(settings_controls[i].text, nullptr) << i;
        } else {
            EXPECT_EQ(utf8_from_cp932(settings_controls[i].text), expected[i]) << i;
        }
    }
    EXPECT_EQ(utf8_from_cp932(settings_font_spec.face), "ＭＳ Ｐゴシック");
}

TEST_F(Settings, InitCreatesLimitsLoadsAndEnables) {
    TestHost host;
    RecordingControls ui;
    EXPECT_EQ(host.send(ui, WM_FILTER_INIT), 1);
    EXPECT_EQ(ui.fonts, 1);
    ASSERT_EQ(ui.created.size(), static_cast<size_t>(CONTROL_COUNT));
    for (int i = 0; i < CONTROL_COUNT; ++i) EXPECT_EQ(ui.created[i], i);
    EXPECT_EQ(ui.c[CONTROL_WIDTH_EDIT].limit, 4);
    EXPECT_EQ(ui.c[CONTROL_HEIGHT_EDIT].limit, 4);
    // The host's limits replace the trackbar bounds, and the window shows them.
    EXPECT_EQ(host.track_s[0], 32);
    EXPECT_EQ(host.track_s[1], 16);
    EXPECT_EQ(host.track_e[0], 1920);
    EXPECT_EQ(host.track_e[1], 1080);
    EXPECT_EQ(host.window_updates, 1);
    // Defaults.
    EXPECT_EQ(ui.c[CONTROL_WIDTH_EDIT].text, "640");
    EXPECT_EQ(ui.c[CONTROL_HEIGHT_EDIT].text, "480");
    EXPECT_EQ(ui.checked_buttons(), std::vector<SettingsControl>{path_button(SIMD_PATH_PLAIN)});
    EXPECT_EQ(host.filter.func_proc, &func_proc_plain);
    for (int p = 0; p < simd_path_count; ++p) {
        const SettingsControl c = path_button(p);
        EXPECT_EQ(ui.c[c].subclassed, p != SIMD_PATH_PLAIN) << c;
        EXPECT_TRUE(ui.c[c].enabled) << c;
    }
}

TEST_F(Settings, HostLimitsAreTakenOnlyFromASoundAnswer) {
    struct Case {
        const char* name;
        BOOL result;
        int min_w, min_h, max_w, max_h;
        bool taken;
    } cases[] = {
        {"sound", 1, 32, 16, 1920, 1080, true},
        {"one size only", 1, 64, 48, 64, 48, true},
        {"failed call", 0, 32, 16, 1920, 1080, false},
        {"nothing filled in", 1, 0, 0, 0, 0, false},
        {"no least width", 1, 0, 16, 1920, 1080, false},
        {"negative least height", 1, 32, -1, 1920, 1080, false},
        {"least above largest", 1, 32, 600, 1920, 480, false},
    };
    for (const Case& k : cases) {
        TestHost host;
        host.sys_info_result = k.result;
        host.sys.min_w = k.min_w;
        host.sys.min_h = k.min_h;
        host.sys.max_w = k.max_w;
        host.sys.max_h = k.max_h;
        host.ini["width"] = "9999";
        RecordingControls ui;
        host.send(ui, WM_FILTER_INIT);
        const int s[2] = {host.track_s[0], host.track_s[1]}, e[2] = {host.track_e[0], host.track_e[1]};
        if (k.taken) {
            EXPECT_TRUE(s[0] == k.min_w && s[1] == k.min_h && e[0] == k.max_w && e[1] == k.max_h) << k.name;
            EXPECT_EQ(ui.c[CONTROL_WIDTH_EDIT].text, std::to_string(k.max_w)) << k.name;
        } else {
            // The table's bounds stay, and a typed size still lands within them.
            EXPECT_TRUE(s[0] == 32 && s[1] == 32 && e[0] == 856 && e[1] == 576) << k.name;
            EXPECT_EQ(ui.c[CONTROL_WIDTH_EDIT].text, "856") << k.name;
            ui.set_text(CONTROL_HEIGHT_EDIT, "200");
            host.click(ui, CONTROL_APPLY);
            EXPECT_EQ(host.track[0], 856) << k.name;
            EXPECT_EQ(host.track[1], 200) << k.name;
        }
    }
}

TEST_F(Settings, WithoutSysInfoTheBoundsStay) {
    TestHost host(false);
    RecordingControls ui;
    host.ini["width"] = "9999";
    host.send(ui, WM_FILTER_INIT);
    EXPECT_EQ(host.track_e[0], 856);
    EXPECT_EQ(host.window_updates, 0);
    EXPECT_EQ(ui.c[CONTROL_WIDTH_EDIT].text, "856");
}

TEST_F(Settings, StoredSizesAreClampedToTheHostsLimits) {
    struct Case {
        const char* width;
        const char* height;
        const char* shown_width;
        const char* shown_height;
    } cases[] = {
        {"10", "9999", "32", "1080"},
        {"9999", "10", "1920", "16"},
        {"-5", "0", "32", "16"},
        {"800", "600", "800", "600"},
    };
    for (const Case& k : cases) {
        TestHost host;
        RecordingControls ui;
        host.ini["width"] = k.width;
        host.ini["height"] = k.height;
        host.send(ui, WM_FILTER_INIT);
        EXPECT_EQ(ui.c[CONTROL_WIDTH_EDIT].text, k.shown_width) << k.width;
        EXPECT_EQ(ui.c[CONTROL_HEIGHT_EDIT].text, k.shown_height) << k.height;
    }
}

TEST_F(Settings, StoredPathIsCheckedInstalledAndWrittenBack) {
    for (int stored : {0, 1, 2, 3, 4, 5, 6, 7, 9999, -1}) {
        TestHost host;
        RecordingControls ui;
        host.ini["simd"] = std::to_string(stored);
        // A procedure other than the table's, to see that an unknown path leaves it.
        host.filter.func_proc = func_proc_mmx_int;
        host.send(ui, WM_FILTER_INIT);
        if (stored >= 0 && stored < simd_path_count) {
            EXPECT_EQ(ui.checked_buttons(), std::vector<SettingsControl>{path_button(stored)}) << stored;
            EXPECT_EQ(host.filter.func_proc, path_procedure(stored)) << stored;
        } else {
            EXPECT_TRUE(ui.checked_buttons().empty()) << stored;
            EXPECT_EQ(host.filter.func_proc, &func_proc_mmx_int) << stored;
        }
        EXPECT_EQ(host.send(ui, WM_FILTER_EXIT), 0);
        // Saved back, not merely left in place.
        EXPECT_EQ(host.saves.back(), "simd=" + std::to_string(stored));
    }
}

TEST_F(Settings, ButtonsFollowTheProcessorsFeatures) {
    struct Case {
        unsigned features;
        bool enabled[simd_path_count];  // plain, SSE2 int, SSE float, SSE2 float, MMX int, AVX2 int
    } cases[] = {
        {all_features, {true, true, true, true, true, true}},
        {CPU_FEATURE_MMX | CPU_FEATURE_SSE | CPU_FEATURE_SSE2, {true, true, true, true, true, false}},
        {CPU_FEATURE_MMX | CPU_FEATURE_SSE, {true, false, true, false, true, false}},
        {CPU_FEATURE_MMX, {true, false, false, false, true, false}},
        {0, {true, false, false, false, false, false}},
    };
    for (const Case& k : cases) {
        set_cpu_feature_override(k.features);
        TestHost host;
        RecordingControls ui;
        host.send(ui, WM_FILTER_INIT);
        for (int p = 0; p < simd_path_count; ++p) {
            EXPECT_EQ(ui.c[path_button(p)].enabled, k.enabled[p]) << "features " << k.features << " path " << p;
            // Whoever enables it, a subclassed button asks its test again.
            ui.send_enable(path_button(p), true);
            EXPECT_EQ(ui.c[path_button(p)].enabled, k.enabled[p]) << "features " << k.features << " path " << p;
        }
    }
}

TEST_F(Settings, StoredPathTheProcessorLacksIsCheckedButThePlainPathRuns) {
    set_cpu_feature_override(CPU_FEATURE_MMX | CPU_FEATURE_SSE);
    TestHost host;
    RecordingControls ui;
    host.ini["simd"] = "3";
    host.filter.func_proc = func_proc_mmx_int;
    host.send(ui, WM_FILTER_INIT);
    EXPECT_EQ(ui.checked_buttons(), std::vector<SettingsControl>{path_button(SIMD_PATH_SSE2_FLOAT)});
    EXPECT_FALSE(ui.c[path_button(SIMD_PATH_SSE2_FLOAT)].enabled);
    EXPECT_EQ(host.filter.func_proc, &func_proc_plain);
    // A command for it (not a click: the button is disabled) cannot install it either.
    host.command(ui, COMMAND_PATH_FIRST + SIMD_PATH_SSE2_INT);
    EXPECT_EQ(host.filter.func_proc, &func_proc_plain);
    host.send(ui, WM_FILTER_EXIT);
    EXPECT_EQ(host.ini["simd"], "1");
}

TEST_F(Settings, SelectingAPathMovesTheCheckAndInstallsItsProcedure) {
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    for (int p : {4, 2, 5, 0, 3, 1}) {
        host.click(ui, path_button(p));
        EXPECT_EQ(ui.checked_buttons(), std::vector<SettingsControl>{path_button(p)}) << p;
        EXPECT_EQ(host.filter.func_proc, path_procedure(p)) << p;
        EXPECT_EQ(current_path, p);
    }
    host.send(ui, WM_FILTER_EXIT);
    EXPECT_EQ(host.ini["simd"], "1");
}

TEST_F(Settings, TypedSizesAreClampedAndTheEditsKeepTheText) {
    struct Case {
        const char* width;
        const char* height;
        int track_w;
        int track_h;
    } cases[] = {
        {"5000", "100", 1920, 100},
        {"", "240", 32, 240},
        {"0", "0", 32, 16},
        {"123456", "77x", 1234, 77},  // at most four characters are read
    };
    for (const Case& k : cases) {
        TestHost host;
        RecordingControls ui;
        host.send(ui, WM_FILTER_INIT);
        ui.set_text(CONTROL_WIDTH_EDIT, k.width);
        ui.set_text(CONTROL_HEIGHT_EDIT, k.height);
        const int updates = host.window_updates;
        host.click(ui, CONTROL_APPLY);
        EXPECT_EQ(host.track[0], k.track_w) << k.width;
        EXPECT_EQ(host.track[1], k.track_h) << k.height;
        EXPECT_EQ(ui.c[CONTROL_WIDTH_EDIT].text, k.width);
        EXPECT_EQ(ui.c[CONTROL_HEIGHT_EDIT].text, k.height);
        EXPECT_EQ(host.window_updates, updates + 1);
    }
}

TEST_F(Settings, PresetsSetTheTrackbarsWithinTheLimitsAndLeaveTheEdits) {
    struct Case {
        SettingsControl button;
        int max_w, max_h;
        int track_w, track_h;
    } cases[] = {
        {CONTROL_PRESET_640, 1920, 1080, 640, 480},
        {CONTROL_PRESET_352, 1920, 1080, 352, 240},
        {CONTROL_PRESET_320, 1920, 1080, 320, 240},
        // A host whose frames are smaller than the preset.
        {CONTROL_PRESET_640, 400, 300, 400, 300},
    };
    for (const Case& k : cases) {
        TestHost host;
        host.sys.max_w = k.max_w;
        host.sys.max_h = k.max_h;
        RecordingControls ui;
        host.send(ui, WM_FILTER_INIT);
        ui.set_text(CONTROL_WIDTH_EDIT, "111");
        host.click(ui, k.button);
        EXPECT_EQ(host.track[0], k.track_w) << k.button;
        EXPECT_EQ(host.track[1], k.track_h) << k.button;
        EXPECT_EQ(ui.c[CONTROL_WIDTH_EDIT].text, "111");
        EXPECT_EQ(host.window_updates, 2);  // the limits, then the preset
    }
}

TEST_F(Settings, CommandResultsAreTheFiltersActivityOrZero) {
    for (BOOL active : {0, 1}) {
        TestHost host;
        host.active = active;
        RecordingControls ui;
        host.send(ui, WM_FILTER_INIT);
        for (int id = COMMAND_PRESET_640; id <= COMMAND_PATH_LAST; ++id) EXPECT_EQ(host.command(ui, id), active) << id;
        // The high word (notification code) is not looked at.
        EXPECT_EQ(host.command(ui, (1 << 16) | COMMAND_PATH_FIRST), active);
        EXPECT_EQ(current_path, 0);
    }
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    const int track_w = host.track[0];
    const auto checked = ui.checked_buttons();
    ui.focus = CONTROL_WIDTH_EDIT;
    for (int id : {0, 1, 40000, 40011, 40012, 65535}) {
        EXPECT_EQ(host.command(ui, id), 0) << id;
    }
    EXPECT_EQ(host.track[0], track_w);
    EXPECT_EQ(ui.checked_buttons(), checked);
    EXPECT_EQ(ui.focus, CONTROL_WIDTH_EDIT);
    EXPECT_EQ(host.filter.func_proc, &func_proc_plain);
}

TEST_F(Settings, KeysAndWheelGoToTheOwnerUnchanged) {
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    const std::vector<Forwarded> sent = {
        {MESSAGE_KEYDOWN, 0x25, 0x014B0001},
        {MESSAGE_KEYUP, 0x25, static_cast<LPARAM>(0xC14B0001u)},
        {MESSAGE_MOUSEWHEEL, static_cast<WPARAM>(0xFF880000u), 0x00640032},
    };
    for (const Forwarded& f : sent) EXPECT_EQ(host.send(ui, f.message, f.wparam, f.lparam), 0);
    EXPECT_EQ(ui.forwarded, sent);
    // Anything else does nothing.
    EXPECT_EQ(host.send(ui, 0x000F /* WM_PAINT */, 1, 2), 0);
    EXPECT_EQ(ui.forwarded.size(), sent.size());
}

// The editor's Alt shortcuts and menu keys arrive as system keys; the two
// that act on the filter window itself stay there.
TEST_F(Settings, SystemKeysGoToTheOwnerExceptTheWindowsOwn) {
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    constexpr LPARAM alt = 0x20000000;  // the context code: Alt is down
    const struct {
        const char* name;
        std::vector<Forwarded> sent;
        bool reaches_owner;
    } cases[] = {
        {"Alt+F",
         {{MESSAGE_SYSKEYDOWN, 0x12, alt | 0x00380001},
          {MESSAGE_SYSKEYDOWN, 'F', alt | 0x00210001},
          {MESSAGE_SYSCHAR, 'f', alt | 0x00210001},
          {MESSAGE_SYSKEYUP, 'F', static_cast<LPARAM>(0xE0210001u)},
          {MESSAGE_SYSKEYUP, 0x12, static_cast<LPARAM>(0xC0380001u)}},
         true},
        {"F10",
         {{MESSAGE_SYSKEYDOWN, 0x79, 0x00440001}, {MESSAGE_SYSKEYUP, 0x79, static_cast<LPARAM>(0xC0440001u)}},
         true},
        {"Alt+F4",
         {{MESSAGE_SYSKEYDOWN, 0x73, alt | 0x003E0001}, {MESSAGE_SYSKEYUP, 0x73, static_cast<LPARAM>(0xE03E0001u)}},
         false},
        {"Alt+Space",
         {{MESSAGE_SYSKEYDOWN, 0x20, alt | 0x00390001},
          {MESSAGE_SYSCHAR, ' ', alt | 0x00390001},
          {MESSAGE_SYSKEYUP, 0x20, static_cast<LPARAM>(0xE0390001u)}},
         false},
    };
    for (const auto& k : cases) {
        ui.forwarded.clear();
        for (const Forwarded& f : k.sent) EXPECT_EQ(host.send(ui, f.message, f.wparam, f.lparam), 0) << k.name;
        EXPECT_EQ(ui.forwarded, k.reaches_owner ? k.sent : std::vector<Forwarded>{}) << k.name;
    }
}

// Keys go to whichever window has the focus. A click puts it on the button,
// whose keys would go nowhere (and Space would click it again).
TEST_F(Settings, KeysReachTheOwnerAfterAClickOnAnyButton) {
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    std::vector<SettingsControl> buttons = {CONTROL_PRESET_640, CONTROL_PRESET_352, CONTROL_PRESET_320, CONTROL_APPLY};
    for (int p = 0; p < simd_path_count; ++p) buttons.push_back(path_button(p));
    for (SettingsControl button : buttons) {
        ui.forwarded.clear();
        host.click(ui, button);
        host.press_key(ui, 0x41);
        EXPECT_EQ(ui.forwarded, (std::vector<Forwarded>{{MESSAGE_KEYDOWN, 0x41, 1}})) << button;
    }
    // A command that no click brought leaves the focus where it is: in a
    // size box, typing goes on there.
    ui.focus = CONTROL_WIDTH_EDIT;
    host.command(ui, COMMAND_PRESET_352);
    EXPECT_EQ(ui.focus, CONTROL_WIDTH_EDIT);
}

// A host that hands a forwarded key back to the filter window must not make
// it go round again.
TEST_F(Settings, ForwardingToTheOwnerIsNotReentered) {
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    int handed_back = 0;
    ui.owner = [&](const Forwarded& f) {
        if (handed_back++ < 8) host.send(ui, f.message, f.wparam, f.lparam);
    };
    for (UINT message : {MESSAGE_KEYDOWN, MESSAGE_KEYUP, MESSAGE_SYSKEYDOWN, MESSAGE_SYSKEYUP, MESSAGE_SYSCHAR,
                         MESSAGE_MOUSEWHEEL}) {
        ui.forwarded.clear();
        handed_back = 0;
        host.send(ui, message, 0x46, 0x00210001);
        EXPECT_EQ(ui.forwarded, (std::vector<Forwarded>{{message, 0x46, 0x00210001}})) << message;
    }
}

// Saved at the end: what the window holds while it lives, the path always;
// after an end, or with the boxes gone with the host's window, the stored
// sizes stay as they are.
TEST_F(Settings, ExitSavesOnlyWhatALiveWindowHolds) {
    struct Case {
        const char* name;
        std::function<void(TestHost&, RecordingControls&)> before_exit;
        std::vector<std::string> saves;
    } cases[] = {
        {"window open",
         [](TestHost&, RecordingControls& ui) {
             ui.set_text(CONTROL_WIDTH_EDIT, "1000");
             ui.set_text(CONTROL_HEIGHT_EDIT, "700");
         },
         {"width=1000", "height=700", "simd=3"}},
        {"boxes destroyed with the host's window",
         [](TestHost&, RecordingControls& ui) {
             for (RecordedControl& control : ui.c) control = RecordedControl{};
         },
         {"simd=3"}},
        {"no start since the last end",
         [](TestHost& host, RecordingControls& ui) {
             host.send(ui, WM_FILTER_EXIT);
             host.saves.clear();
         },
         {}},
    };
    for (const Case& k : cases) {
        TestHost host;
        host.ini = {{"width", "800"}, {"height", "600"}, {"simd", "3"}};
        RecordingControls ui;
        host.send(ui, WM_FILTER_INIT);
        k.before_exit(host, ui);
        EXPECT_EQ(host.send(ui, WM_FILTER_EXIT), 0) << k.name;
        EXPECT_EQ(host.saves, k.saves) << k.name;
        if (k.saves.size() < 3) {
            EXPECT_EQ(host.ini["width"], "800") << k.name;
            EXPECT_EQ(host.ini["height"], "600") << k.name;
        }
    }
}

// The controls live from the start to the end: a second start replaces the
// set (the older one would stay on top, talking to nothing), and the font
// goes only after every control that uses it.
TEST_F(Settings, ControlsAndFontLiveFromStartToEnd) {
    auto destroyed_set = [] {
        std::vector<std::string> events;
        for (int i = 0; i < CONTROL_COUNT; ++i) events.push_back("-" + std::to_string(i));
        events.push_back("font-");
        return events;
    };
    std::vector<std::string> replaced = destroyed_set();
    replaced.push_back("font+");
    for (int i = 0; i < CONTROL_COUNT; ++i) replaced.push_back("+" + std::to_string(i));

    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    ui.lifecycle.clear();
    host.send(ui, WM_FILTER_INIT);
    EXPECT_EQ(ui.lifecycle, replaced);
    EXPECT_EQ(ui.fonts, 1);
    for (int p = 1; p < simd_path_count; ++p) EXPECT_TRUE(ui.c[path_button(p)].subclassed) << p;

    ui.lifecycle.clear();
    host.send(ui, WM_FILTER_EXIT);
    EXPECT_EQ(ui.lifecycle, destroyed_set());
    EXPECT_EQ(ui.fonts, 0);
}

TEST_F(Settings, ExitRestoresTheButtonsAndSavesTheEditsAsTyped) {
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    ui.set_text(CONTROL_WIDTH_EDIT, "");
    ui.set_text(CONTROL_HEIGHT_EDIT, "98765");
    host.command(ui, COMMAND_PATH_FIRST + SIMD_PATH_SSE_FLOAT);
    EXPECT_EQ(host.send(ui, WM_FILTER_EXIT), 0);
    EXPECT_EQ(ui.fonts, 0);
    EXPECT_EQ(host.ini["width"], "");
    EXPECT_EQ(host.ini["height"], "9876");
    EXPECT_EQ(host.ini["simd"], "2");

    // The next start reads them back.
    RecordingControls again;
    host.send(again, WM_FILTER_INIT);
    EXPECT_EQ(again.c[CONTROL_WIDTH_EDIT].text, "32");  // "" reads as 0, clamped
    EXPECT_EQ(again.c[CONTROL_HEIGHT_EDIT].text, "1080");
    EXPECT_EQ(again.checked_buttons(), std::vector<SettingsControl>{path_button(SIMD_PATH_SSE_FLOAT)});
}

// A path whose rebuild is counted, to see when the skeleton rebuilds, and
// that notes the sizes it built for.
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

TEST_F(Settings, ChoosingOrLoadingAPathMakesTheNextFrameRebuild) {
    TestHost host;
    host.track[0] = 48;
    host.track[1] = 32;
    GuardedFrames frames(64, 48);
    auto frame = [&] {
        frames.fill_random(48, 32, 1, -100, 100);  // the target's own size: no pass runs
        run_resize_frame(counting_path, &host.filter, &frames.info());
    };
    RecordingControls ui;
    counted_rebuilds = 0;
    frame();
    frame();
    EXPECT_EQ(counted_rebuilds, 1);
    host.ini["simd"] = "0";
    host.send(ui, WM_FILTER_INIT);
    frame();
    EXPECT_EQ(counted_rebuilds, 2);
    host.command(ui, COMMAND_PATH_FIRST + SIMD_PATH_PLAIN);
    frame();
    frame();
    EXPECT_EQ(counted_rebuilds, 3);
    // A preset or typed size alone leaves that to the sizes.
    host.command(ui, COMMAND_PRESET_640);
    host.track[0] = 48;
    host.track[1] = 32;
    frame();
    EXPECT_EQ(counted_rebuilds, 3);
}

// A preset clicked while a frame builds its tables: that frame is made
// whole at the size it began with, the next one at the new size.
TEST_F(Settings, AFrameTakesTheTargetSizeOnce) {
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    host.track[0] = 48;
    host.track[1] = 32;
    GuardedFrames frames(64, 48);
    during_rebuild = [&] { host.click(ui, CONTROL_PRESET_320); };  // 320x240, held to the 64x48 frames
    frames.fill_random(40, 30, 1, -100, 100);
    run_resize_frame(counting_path, &host.filter, &frames.info());
    during_rebuild = nullptr;
    EXPECT_EQ(rebuilt_for.target_w, 48);
    EXPECT_EQ(rebuilt_for.target_h, 32);
    EXPECT_EQ(frames.info().w, 48);
    EXPECT_EQ(frames.info().h, 32);

    frames.fill_random(40, 30, 1, -100, 100);
    run_resize_frame(counting_path, &host.filter, &frames.info());
    EXPECT_EQ(rebuilt_for.target_w, 64);
    EXPECT_EQ(rebuilt_for.target_h, 48);
    EXPECT_EQ(frames.info().w, 64);
    EXPECT_EQ(frames.info().h, 48);
}

// The window thread clicks presets while the filtering thread runs frames:
// every frame comes out at a size that was chosen, never the width of one
// preset with the height of another (640x240 after 320x240 and 640x480).
// Under ThreadSanitizer the trackbar values must also show no data race.
TEST_F(Settings, EveryFrameHasASizeThatWasChosen) {
    TestHost host;
    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    const std::vector<std::pair<int, int>> chosen = {{48, 32}, {640, 480}, {352, 240}, {320, 240}};
    host.track[0] = 48;
    host.track[1] = 32;
    GuardedFrames frames(640, 480);
    std::atomic<bool> done{false};
    std::thread window([&] {
        const int presets[] = {COMMAND_PRESET_640, COMMAND_PRESET_320, COMMAND_PRESET_352, COMMAND_PRESET_320};
        for (int i = 0; i < 1000000; ++i) host.command(ui, presets[i % 4]);
        done.store(true);
    });
    std::map<std::pair<int, int>, int> sizes_seen;
    while (!done.load()) {
        FILTER_PROC_INFO& info = frames.info();
        info.w = 40;  // no preset's size: every frame resizes (with passes that write nothing)
        info.h = 30;
        run_resize_frame(counting_path, &host.filter, &info);
        ++sizes_seen[{info.w, info.h}];
    }
    window.join();
    for (const auto& [size, count] : sizes_seen)
        EXPECT_NE(std::find(chosen.begin(), chosen.end(), size), chosen.end())
            << count << " frames at " << size.first << "x" << size.second;
}

// The window thread clicks path buttons while the filtering thread runs
// frames through whatever procedure is installed; every frame must come out
// exactly as that procedure makes it alone. Meaningful under ThreadSanitizer.
TEST_F(Settings, PathChangesTakeEffectBetweenFrames) {
    set_cpu_feature_override(CPU_FEATURE_MMX | CPU_FEATURE_SSE | CPU_FEATURE_SSE2 |
                             (__builtin_cpu_supports("avx2") ? CPU_FEATURE_AVX2 : 0u));
    std::vector<int> paths;
    for (int p = 0; p < simd_path_count; ++p)
        if (path_runnable(p)) paths.push_back(p);

    constexpr int src_w = 40, src_h = 30, dst_w = 27, dst_h = 44;
    TestHost host;
    host.track[0] = dst_w;
    host.track[1] = dst_h;
    GuardedFrames frames(64, 64);
    std::map<FuncProc, Picture> expected;
    for (int p : paths) {
        frames.fill_random(src_w, src_h, 7, -4096, 4096);
        path_procedure(p)(&host.filter, &frames.info());
        expected[path_procedure(p)] = frames.picture();
    }

    RecordingControls ui;
    host.send(ui, WM_FILTER_INIT);
    std::atomic<bool> done{false};
    std::thread window([&] {
        for (int i = 0; i < 200; ++i) host.command(ui, COMMAND_PATH_FIRST + paths[i % paths.size()]);
        done.store(true);
    });
    int frames_run = 0;
    while (!done.load() || frames_run < 20) {
        const FuncProc proc = __atomic_load_n(&host.filter.func_proc, __ATOMIC_ACQUIRE);
        frames.fill_random(src_w, src_h, 7, -4096, 4096);
        proc(&host.filter, &frames.info());
        ASSERT_TRUE(expected.count(proc));
        ASSERT_EQ(first_difference(expected[proc], frames.picture()), "") << "frame " << frames_run;
        ASSERT_EQ(frames.guard_damage(), "");
        ++frames_run;
    }
    window.join();
}

TEST(CpuFeatures, DecodingOfCpuid) {
    CpuidReport r{};
    r.max_leaf = 7;
    r.leaf1_edx = (1u << 23) | (1u << 25) | (1u << 26);
    r.leaf1_ecx = 1u << 27;
    r.leaf7_ebx = 1u << 5;
    r.xcr0 = 0x7;
    EXPECT_TRUE(cpuid_reports_mmx(r) && cpuid_reports_sse(r) && cpuid_reports_sse2(r) && cpuid_reports_avx2(r));
    CpuidReport no_ymm_state = r;
    no_ymm_state.xcr0 = 0x3;  // the OS saves XMM but not YMM
    EXPECT_FALSE(cpuid_reports_avx2(no_ymm_state));
    CpuidReport no_osxsave = r;
    no_osxsave.leaf1_ecx = 0;
    EXPECT_FALSE(cpuid_reports_avx2(no_osxsave));
    CpuidReport old_cpu = r;
    old_cpu.max_leaf = 6;
    EXPECT_FALSE(cpuid_reports_avx2(old_cpu));
    CpuidReport no_sse2 = r;
    no_sse2.leaf1_edx = 1u << 23 | 1u << 25;
    EXPECT_TRUE(cpuid_reports_sse(no_sse2));
    EXPECT_FALSE(cpuid_reports_sse2(no_sse2));
}

TEST(CpuFeatures, ProbesAgreeWithTheCompilersDetection) {
    clear_cpu_feature_override();
    __builtin_cpu_init();
    EXPECT_EQ(cpu_has_mmx(), static_cast<bool>(__builtin_cpu_supports("mmx")));
    EXPECT_EQ(cpu_has_sse(), static_cast<bool>(__builtin_cpu_supports("sse")));
    EXPECT_EQ(cpu_has_sse2(), static_cast<bool>(__builtin_cpu_supports("sse2")));
    EXPECT_EQ(cpu_has_avx2(), static_cast<bool>(__builtin_cpu_supports("avx2")));
}

TEST(CpuFeatures, AnIllegalTrialIsCaught) {
    EXPECT_FALSE(trial_instruction_runs(TrialInstruction::ud2));
    EXPECT_TRUE(trial_instruction_runs(TrialInstruction::pxor));
    EXPECT_FALSE(trial_instruction_runs(TrialInstruction::ud2));  // the handler is installed afresh
}

}  // namespace
