// sincscale's filter table, start and end.
#include "host/filter.h"
#include "resample/paths.h"
#include "resample/resize_driver.h"
#include "resample/tap_tables.h"
#include "resize_filter/settings_window.h"

namespace {

// "Sincscale 拡大縮小" in Shift-JIS, the host's code page.
char filter_name[] = "Sincscale \x8a\x67\x91\xe5\x8f\x6b\x8f\xac";
char track_x[] = "X";
char track_y[] = "Y";
char* track_names[] = {track_x, track_y};
int track_defaults[] = {320, 240};
// Writable: the settings window replaces them (through fp) with the host's size limits.
int track_s[] = {32, 32};
int track_e[] = {856, 576};

}  // namespace

BOOL HOST_CDECL func_init(FILTER* fp);
BOOL HOST_CDECL func_exit(FILTER* fp);

namespace {

constexpr FILTER_DLL make_filter_table() {
    FILTER_DLL t{};
    t.flag = FILTER_FLAG_INFORMATION | FILTER_FLAG_WINDOW_SIZE;
    t.x = 320;
    t.y = 176;
    t.name = filter_name;
    t.track_n = 2;
    t.track_name = track_names;
    t.track_default = track_defaults;
    t.track_s = track_s;
    t.track_e = track_e;
    t.check_n = 0;
    t.func_proc = func_proc_plain;
    t.func_init = func_init;
    t.func_exit = func_exit;
    t.func_update = nullptr;
    t.func_WndProc = settings_wnd_proc;
    return t;
}

// Constant-initialised: valid before any constructor of the DLL has run.
FILTER_DLL filter_table = make_filter_table();

}  // namespace

extern "C" FILTER_DLL* HOST_STDCALL GetFilterTable(void) { return &filter_table; }

BOOL HOST_CDECL func_init(FILTER*) {
    for (const PathCode& path : path_code) path.start_tables();

    // No frame runs yet, so the record may be zeroed here directly; the request
    // also makes the next frame forget which path built the tables.
    invalidate_built_sizes();
    built_sizes = BuiltSizes{0, 0, 0, 0};

    for (float& bias : round_bias_single) bias = 0.5f;
    for (double& bias : round_bias_double) bias = 0.5;
    return 1;
}

BOOL HOST_CDECL func_exit(FILTER*) {
    for (const PathCode& path : path_code) path.free_tables();
    // The tables are empty now; a frame after a new start must rebuild them.
    invalidate_built_sizes();
    return 1;
}
