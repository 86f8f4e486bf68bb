// The host's side of the plug-in contract, shared by every mode of filterhost:
// the loaded plug-in and its live FILTER, the EXFUNC table the plug-ins call,
// the list of the host's filters, the ini file and the worker pool.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/filter.h"
#include "tools/filterhost/ini_file.h"
#include "tools/filterhost/plugin_library.h"
#include "tools/filterhost/thread_pool.h"

struct HostRuntime {
    // The plug-in as loaded: its library, its static table and the host's
    // live copy of it (what every fp points at).
    std::string plugin_path;
    PluginLibrary library;
    FILTER_DLL* table = nullptr;
    FILTER filter{};
    std::vector<int> track;  // backing store of filter.track
    std::vector<int> check;  // backing store of filter.check
    std::string dll_path;    // backing store of filter.dll_path

    EXFUNC exfunc{};

    // The host's filters in the editor's order; get_sys_info's filter_n is
    // its size and get_filterp(i) returns its element i. Holds &filter once
    // the plug-in is loaded; other modes may add records of their own.
    std::vector<FILTER*> host_filters;

    // The host's frame limits (SYS_INFO min/max, FILTER_PROC_INFO max_w/max_h).
    int min_w = 1, min_h = 1;
    int max_w = 0, max_h = 0;

    // The settings window handed to func_WndProc (null before it exists), and
    // the opaque edit handle passed as editp.
    HWND window = nullptr;
    void* editp = nullptr;

    // Whether is_filter_active answers nonzero.
    bool filter_active = true;
    // Count of filter_window_update calls, and what shows the new track
    // values in the window (null natively: there is no window).
    int window_updates = 0;
    void (*on_window_update)(HostRuntime& rt, FILTER* fp) = nullptr;

    IniFile ini;
    // Print every ini_save_int and ini_save_str call as "key=value" on stderr:
    // what the plug-in asked to save, whether or not the file changed.
    bool show_saves = false;
    // The last value the plug-in read for "simd" with ini_load_int, and
    // whether the file held it (else the plug-in's default was returned):
    // which path a run without --path takes, and why.
    bool simd_read = false;
    bool simd_stored = false;
    int simd_value = 0;
    // Workers of exec_multi_thread_func; null: the member is not offered.
    std::unique_ptr<ThreadPool> pool;
};

// The one runtime of the process, which the EXFUNC members reach.
HostRuntime& host_runtime();

// Loads the plug-in, calls GetFilterTable, copies the table into the live
// FILTER (tracks at their defaults, exfunc, dll_hinst, dll_path) and puts it
// into host_filters. func_init is not called. On failure returns false with
// one line in `error`.
bool load_plugin(HostRuntime& rt, const std::string& path, std::string& error);

// Offers exec_multi_thread_func on a pool of `threads` workers, or, with 0,
// leaves the member null so that plug-ins run their passes directly.
void set_worker_threads(HostRuntime& rt, int threads);

// Whether the plug-in's func_WndProc is there (subdrop has none).
inline bool has_window_proc(const HostRuntime& rt) { return rt.filter.func_WndProc != nullptr; }
