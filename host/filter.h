// The editor's filter plug-in records, functions and messages, as our two
// plug-ins and our host program use them. Layouts follow the editor's 32-bit
// binary interface; on that target every offset is pinned below. Natively the
// same records compile with native pointer sizes so that the portable code
// and the native host program can share them.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
// Microsoft calling-convention keywords for the 32-bit interface; on other platforms both macros
// are empty and the native convention applies.
#define HOST_CDECL __cdecl
#define HOST_STDCALL __stdcall
#else
// Stand-ins for the few Windows types that appear in the records.
using HWND = void*;
using HINSTANCE = void*;
using HFONT = void*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using BOOL = int;
#define HOST_CDECL
#define HOST_STDCALL
#endif

// Every entry point the host calls may get a stack aligned to 4 bytes only
// (32-bit hosts built with Microsoft's compiler); realign where SSE code may
// spill. A no-op on x86-64, where the ABI keeps 16 bytes.
#if defined(__i386__)
#define HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define HOST_ENTRY
#endif

// Three int16 components and no padding, 6 bytes on the pinned target, which is why row strides
// elsewhere are max_w * 6 bytes.
struct PIXEL_YC {
    std::int16_t y;
    std::int16_t cb;
    std::int16_t cr;
};

// Handed to func_proc for each frame. Both pixel buffers hold max_w x max_h pixels, and row r
// begins at pixel r * max_w whatever w is: with max_w 1920, row 2 starts at pixel 3840, byte
// 23040.
struct FILTER_PROC_INFO {
    int flag;
    PIXEL_YC* ycp_edit;  // frame in, and frame out on return
    PIXEL_YC* ycp_temp;  // scratch of the same capacity
    int w, h;            // current size
    int max_w, max_h;    // capacity; max_w is the row stride in pixels
    int frame;           // number of the frame, counting from 0
    int frame_n;
    int org_w, org_h;
    std::int16_t* audiop;
    int audio_n;
    int audio_ch;
    void* pixelp;
    void* editp;
    int yc_size;
    int line_size;
    // The reserve brings the record to 26 four-byte members, the 104 bytes pinned below.
    int reserve[8];
};

// Filled by EXFUNC::get_sys_info; 17 members and two reserve ints, 76 bytes on the pinned target.
struct SYS_INFO {
    int flag;
    char* info;
    int filter_n;
    int min_w, min_h;
    int max_w, max_h;
    int max_frame;
    char* edit_name;
    char* project_name;
    char* output_name;
    int vram_w, vram_h;
    int vram_yc_size;
    int vram_line_size;
    HFONT hfont;
    int build;
    int reserve[2];
};

// Declared ahead because the records refer to each other: the function types take FILTER*, FILTER
// holds EXFUNC*, and EXFUNC's entries take FILTER* again.
struct FILTER;
struct EXFUNC;

using MULTI_THREAD_FUNC = void(HOST_CDECL*)(int thread_id, int thread_num, void* param1, void* param2);

using FuncProc = BOOL(HOST_CDECL*)(FILTER* fp, FILTER_PROC_INFO* fpip);
using FuncInit = BOOL(HOST_CDECL*)(FILTER* fp);
using FuncExit = BOOL(HOST_CDECL*)(FILTER* fp);
using FuncUpdate = BOOL(HOST_CDECL*)(FILTER* fp, int status);
using FuncWndProc = BOOL(HOST_CDECL*)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                                      FILTER* fp);
using FuncSaveStart = BOOL(HOST_CDECL*)(FILTER* fp, int s, int e, void* editp);
using FuncSaveEnd = BOOL(HOST_CDECL*)(FILTER* fp, void* editp);
using FuncIsSaveframe = BOOL(HOST_CDECL*)(FILTER* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                                          int inter);
using FuncProjectLoad = BOOL(HOST_CDECL*)(FILTER* fp, void* editp, void* data, int size);
using FuncProjectSave = BOOL(HOST_CDECL*)(FILTER* fp, void* editp, void* data, int* size);
using FuncModifyTitle = BOOL(HOST_CDECL*)(FILTER* fp, void* editp, int frame, char* title, int max_title);

// The plug-in's static table and the host's live copy share one layout.
#define HOST_FILTER_MEMBERS                  \
    int flag;                                \
    int x, y;                                \
    char* name;                              \
    int track_n;                             \
    char** track_name;                       \
    int* track_default;                      \
    int* track_s;                            \
    int* track_e;                            \
    int check_n;                             \
    char** check_name;                       \
    int* check_default;                      \
    FuncProc func_proc;                      \
    FuncInit func_init;                      \
    FuncExit func_exit;                      \
    FuncUpdate func_update;                  \
    FuncWndProc func_WndProc;                \
    int* track;                              \
    int* check;                              \
    void* ex_data_ptr;                       \
    int ex_data_size;                        \
    char* information;                       \
    FuncSaveStart func_save_start;           \
    FuncSaveEnd func_save_end;               \
    EXFUNC* exfunc;                          \
    HWND hwnd;                               \
    HINSTANCE dll_hinst;                     \
    void* ex_data_def;                       \
    FuncIsSaveframe func_is_saveframe;       \
    FuncProjectLoad func_project_load;       \
    FuncProjectSave func_project_save;       \
    FuncModifyTitle func_modify_title;       \
    char* dll_path;                          \
    int reserve[2];

// Both structs expand the same member list, so their offsets agree; as distinct types, a plug-in's
// table and the host's copy cannot be passed for one another without a cast.
struct FILTER {
    HOST_FILTER_MEMBERS
};

// The type that GetFilterTable returns.
struct FILTER_DLL {
    HOST_FILTER_MEMBERS
};

#undef HOST_FILTER_MEMBERS

// Members the plug-ins or our host do not use are kept as untyped slots so
// that every used member sits at its published offset.
using ExfuncSlot = void*;

// Host function table addressed by slot: each ExfuncSlot or function pointer fills one
// pointer-sized slot, and the numbers in the untyped names give the slots they cover, so a typed
// member's slot is the count of all slots before it. On the 32-bit target a slot is 4 bytes;
// natively it is pointer-sized, so offsets differ but the order does not.
struct EXFUNC {
    // Slots 0 to 20, putting filter_window_update in slot 21.
    ExfuncSlot unused_0_20[21];  // get_ycp_ofs .. is_recompress
    BOOL(HOST_CDECL* filter_window_update)(FILTER* fp);
    ExfuncSlot is_filter_window_disp;
    ExfuncSlot get_file_info;
    ExfuncSlot get_config_name;
    BOOL(HOST_CDECL* is_filter_active)(FILTER* fp);
    // Slots 26 to 33; is_filter_active before them is slot 25 and ini_load_int after them slot 34.
    ExfuncSlot unused_26_33[8];  // get_pixel_filtered .. dlg_get_save_name
    int(HOST_CDECL* ini_load_int)(FILTER* fp, char* key, int default_value);
    int(HOST_CDECL* ini_save_int)(FILTER* fp, char* key, int value);
    BOOL(HOST_CDECL* ini_load_str)(FILTER* fp, char* key, char* str, char* default_str);
    BOOL(HOST_CDECL* ini_save_str)(FILTER* fp, char* key, char* str);
    ExfuncSlot get_source_file_info;
    ExfuncSlot get_source_video_number;
    BOOL(HOST_CDECL* get_sys_info)(void* editp, SYS_INFO* sip);
    void*(HOST_CDECL* get_filterp)(int filter_id);
    // Slots 42 to 50, so exec_multi_thread_func lands in slot 51.
    ExfuncSlot unused_42_50[9];  // get_ycp_filtering .. get_ycp_filtering_cache_ex
    // Calls func with a thread index and the thread count, passing param1 and param2 through; the
    // bench's timed_exec hands them on unchanged, and avx2_int_hv_frame calls its worker directly
    // as thread 0 of 1 when this entry is null.
    BOOL(HOST_CDECL* exec_multi_thread_func)(MULTI_THREAD_FUNC func, void* param1, void* param2);
    // Slots 52 to 72; reserve then starts at slot 73, and 73 + 7 slots of 4 bytes make the 320
    // bytes pinned below.
    ExfuncSlot unused_52_72[21];  // create_yc .. set_config
    int reserve[7];
};

// Filter flag bits used here.
enum : int {
    // Each value is one bit of FILTER::flag.
    FILTER_FLAG_ACTIVE = 0x1,
    FILTER_FLAG_ALWAYS_ACTIVE = 0x4,
    FILTER_FLAG_DISP_FILTER = 0x8000,
    FILTER_FLAG_WINDOW_SIZE = 0x4000,
    FILTER_FLAG_EX_INFORMATION = 0x40000,
    FILTER_FLAG_INFORMATION = 0x80000,
    FILTER_FLAG_NO_CONFIG = 0x100000,
};

// Messages to func_WndProc (WM_USER = 0x400).
enum : UINT {
    // Consecutive codes from WM_USER + 0x64; func_WndProc receives them as its message argument.
    WM_FILTER_UPDATE = 0x464,
    WM_FILTER_FILE_OPEN = 0x465,
    WM_FILTER_FILE_CLOSE = 0x466,
    WM_FILTER_INIT = 0x467,
    WM_FILTER_EXIT = 0x468,
    WM_FILTER_SAVE_START = 0x469,
    WM_FILTER_SAVE_END = 0x46A,
    WM_FILTER_IMPORT = 0x46B,
    WM_FILTER_EXPORT = 0x46C,
    WM_FILTER_CHANGE_ACTIVE = 0x46D,
    WM_FILTER_CHANGE_WINDOW = 0x46E,
    WM_FILTER_CHANGE_PARAM = 0x46F,
    WM_FILTER_CHANGE_EDIT = 0x470,
    WM_FILTER_COMMAND = 0x471,
    WM_FILTER_FILE_UPDATE = 0x472,
};

#if defined(_WIN32) && defined(__i386__)
#include <cstddef>
// Checked only on 32-bit Windows, where every pointer is 4 bytes; native builds widen the pointers
// and skip the checks.
static_assert(sizeof(PIXEL_YC) == 6 && alignof(PIXEL_YC) == 2, "PIXEL_YC");
// 18 members and 8 reserve ints, all 4 bytes: 26 x 4 = 104.
static_assert(sizeof(FILTER_PROC_INFO) == 104, "FILTER_PROC_INFO size");
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 4 && offsetof(FILTER_PROC_INFO, ycp_temp) == 8 &&
                  offsetof(FILTER_PROC_INFO, w) == 12 && offsetof(FILTER_PROC_INFO, h) == 16 &&
                  offsetof(FILTER_PROC_INFO, max_w) == 20 && offsetof(FILTER_PROC_INFO, max_h) == 24 &&
                  offsetof(FILTER_PROC_INFO, frame) == 28 && offsetof(FILTER_PROC_INFO, frame_n) == 32 &&
                  offsetof(FILTER_PROC_INFO, org_w) == 36 && offsetof(FILTER_PROC_INFO, org_h) == 40 &&
                  offsetof(FILTER_PROC_INFO, audiop) == 44 && offsetof(FILTER_PROC_INFO, audio_n) == 48 &&
                  offsetof(FILTER_PROC_INFO, audio_ch) == 52 && offsetof(FILTER_PROC_INFO, pixelp) == 56 &&
                  offsetof(FILTER_PROC_INFO, editp) == 60 && offsetof(FILTER_PROC_INFO, yc_size) == 64 &&
                  offsetof(FILTER_PROC_INFO, line_size) == 68 && offsetof(FILTER_PROC_INFO, reserve) == 72,
              "FILTER_PROC_INFO offsets");
// 17 members and 2 reserve ints: 19 x 4 = 76.
static_assert(sizeof(SYS_INFO) == 76, "SYS_INFO size");
static_assert(offsetof(SYS_INFO, info) == 4 && offsetof(SYS_INFO, filter_n) == 8 && offsetof(SYS_INFO, min_w) == 12 &&
                  offsetof(SYS_INFO, min_h) == 16 && offsetof(SYS_INFO, max_w) == 20 &&
                  offsetof(SYS_INFO, max_h) == 24 && offsetof(SYS_INFO, max_frame) == 28 &&
                  offsetof(SYS_INFO, edit_name) == 32 && offsetof(SYS_INFO, project_name) == 36 &&
                  offsetof(SYS_INFO, output_name) == 40 && offsetof(SYS_INFO, vram_w) == 44 &&
                  offsetof(SYS_INFO, vram_h) == 48 && offsetof(SYS_INFO, vram_yc_size) == 52 &&
                  offsetof(SYS_INFO, vram_line_size) == 56 && offsetof(SYS_INFO, hfont) == 60 &&
                  offsetof(SYS_INFO, build) == 64 && offsetof(SYS_INFO, reserve) == 68,
              "SYS_INFO offsets");
// One macro for both FILTER and FILTER_DLL, so their layouts are checked alike: 33 four-byte
// members and 2 reserve ints make 35 x 4 = 140 bytes, each member 4 bytes after the one before.
#define HOST_PIN_FILTER(T)                                                                                           \
    static_assert(sizeof(T) == 140, #T " size");                                                                     \
    static_assert(offsetof(T, x) == 4 && offsetof(T, y) == 8 && offsetof(T, name) == 12 &&                          \
                      offsetof(T, track_n) == 16 && offsetof(T, track_name) == 20 &&                                 \
                      offsetof(T, track_default) == 24 && offsetof(T, track_s) == 28 &&                              \
                      offsetof(T, track_e) == 32 && offsetof(T, check_n) == 36 && offsetof(T, check_name) == 40 &&   \
                      offsetof(T, check_default) == 44 && offsetof(T, func_proc) == 48 &&                            \
                      offsetof(T, func_init) == 52 && offsetof(T, func_exit) == 56 &&                                \
                      offsetof(T, func_update) == 60 && offsetof(T, func_WndProc) == 64 &&                           \
                      offsetof(T, track) == 68 && offsetof(T, check) == 72 && offsetof(T, ex_data_ptr) == 76 &&      \
                      offsetof(T, ex_data_size) == 80 && offsetof(T, information) == 84 &&                           \
                      offsetof(T, func_save_start) == 88 && offsetof(T, func_save_end) == 92 &&                      \
                      offsetof(T, exfunc) == 96 && offsetof(T, hwnd) == 100 && offsetof(T, dll_hinst) == 104 &&      \
                      offsetof(T, ex_data_def) == 108 && offsetof(T, func_is_saveframe) == 112 &&                    \
                      offsetof(T, func_project_load) == 116 && offsetof(T, func_project_save) == 120 &&              \
                      offsetof(T, func_modify_title) == 124 && offsetof(T, dll_path) == 128 &&                       \
                      offsetof(T, reserve) == 132,                                                                   \
                  #T " offsets");
HOST_PIN_FILTER(FILTER)
HOST_PIN_FILTER(FILTER_DLL)
#undef HOST_PIN_FILTER
static_assert(sizeof(EXFUNC) == 320, "EXFUNC size");
// Each offset is 4 bytes times the slot number that the untyped ranges above imply, e.g.
// exec_multi_thread_func at 4 x 51 = 204.
static_assert(offsetof(EXFUNC, filter_window_update) == 4 * 21 && offsetof(EXFUNC, is_filter_active) == 4 * 25 &&
                  offsetof(EXFUNC, ini_load_int) == 4 * 34 && offsetof(EXFUNC, ini_save_int) == 4 * 35 &&
                  offsetof(EXFUNC, ini_load_str) == 4 * 36 && offsetof(EXFUNC, ini_save_str) == 4 * 37 &&
                  offsetof(EXFUNC, get_sys_info) == 4 * 40 && offsetof(EXFUNC, get_filterp) == 4 * 41 &&
                  offsetof(EXFUNC, exec_multi_thread_func) == 4 * 51 && offsetof(EXFUNC, reserve) == 4 * 73,
              "EXFUNC offsets");
#endif

// The one export of every plug-in, undecorated (see the .def files).
extern "C" FILTER_DLL* HOST_STDCALL GetFilterTable(void);
