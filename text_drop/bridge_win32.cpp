// subdrop's start and end: find exedit, make the temporary directory,
// register the drop target on exedit's window; and undo all of it.
#include <shlwapi.h>

#include "text_drop/bridge.h"
#include "text_drop/dropped_files_win32.h"

BridgeState bridge_state;
TextDropTarget* registered_drop_target;

namespace {
// Whether register_text_drop's OleInitialize succeeded and still needs its
// OleUninitialize: an end after an early failed start must not uninitialise
// what it never initialised.
bool ole_initialized;
}  // namespace

int bridge_setup(FILTER* fp, BridgeState* state) {
    if (state == nullptr) return 0;
    state->exedit_filter = find_filter_by_name(fp, exedit_filter_name);
    state->temp_dir = create_temp_dir();
    return state->exedit_filter != nullptr && state->temp_dir != nullptr ? 1 : 0;
}

void bridge_teardown(BridgeState* state) {
    if (state == nullptr) return;
    if (state->temp_dir != nullptr) {
        remove_temp_dir(state->temp_dir);
        LocalFree(state->temp_dir);
    }
    state->exedit_filter = nullptr;
    state->temp_dir = nullptr;
}

char* create_temp_dir() {
    char temp_path[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temp_path);
    // A path without room for the folder and its files would fail every drop
    // (and GetTempFileNameA may overrun past MAX_PATH - 14).
    if (length == 0 || length >= MAX_PATH || !temp_path_leaves_room(length)) return nullptr;
    char name[MAX_PATH];
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A nonzero unique number only forms the name; the directory is ours to make.
        if (GetTempFileNameA(temp_path, "sub", GetTickCount(), name) == 0) continue;
        if (!CreateDirectoryA(name, nullptr)) continue;
        return StrDupA(name);
    }
    return nullptr;
}

BOOL remove_temp_dir(const char* path) {
    char pattern[MAX_PATH];
    if (PathCombineA(pattern, path, "*") == nullptr) return FALSE;
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE) return FALSE;
    do {
        // ".", ".." and subdirectories stay; a subdirectory keeps the directory too.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char file[MAX_PATH];
        if (PathCombineA(file, path, entry.cFileName) != nullptr) DeleteFileA(file);
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    return RemoveDirectoryA(path);
}

TextDropTarget* register_text_drop(HWND window, DropTextCallback on_text, DropFilesCallback on_files, void* context) {
    if (!ole_initialized) ole_initialized = SUCCEEDED(OleInitialize(nullptr));
    TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, on_text, on_files, context);
    if (target == nullptr) return nullptr;
    target->on_data = on_data_dropped;
    if (FAILED(RegisterDragDrop(window, target))) {
        target->Release();
        return nullptr;
    }
    return target;
}

void unregister_text_drop(HWND window, TextDropTarget** target) {
    if (*target != nullptr) {
        RevokeDragDrop(window);
        (*target)->Release();
        *target = nullptr;
    }
    if (ole_initialized) {
        OleUninitialize();
        ole_initialized = false;
    }
}

BOOL HOST_CDECL func_init(FILTER* fp) {
    if (!bridge_setup(fp, &bridge_state)) return FALSE;
    load_drop_folder_setting(fp);
    registered_drop_target = register_text_drop(bridge_state.exedit_filter->hwnd, on_text_dropped, on_files_dropped,
                                                &bridge_state);
    return registered_drop_target != nullptr;
}

BOOL HOST_CDECL func_exit(FILTER*) {
    const HWND window = bridge_state.exedit_filter != nullptr ? bridge_state.exedit_filter->hwnd : nullptr;
    unregister_text_drop(window, &registered_drop_target);
    bridge_teardown(&bridge_state);
    clear_drop_folder_setting();
    return TRUE;
}

namespace {
char filter_name[] = "Mojidrop";

// Members not named stay zero: no trackbars, no window, no per-frame procedure.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
FILTER_DLL filter_table = {
    .flag = FILTER_FLAG_NO_CONFIG | FILTER_FLAG_EX_INFORMATION | FILTER_FLAG_DISP_FILTER | FILTER_FLAG_ALWAYS_ACTIVE,
    .name = filter_name,
    .func_init = func_init,
    .func_exit = func_exit,
};
#pragma GCC diagnostic pop
static_assert((FILTER_FLAG_NO_CONFIG | FILTER_FLAG_EX_INFORMATION | FILTER_FLAG_DISP_FILTER |
               FILTER_FLAG_ALWAYS_ACTIVE) == 0x148004,
              "flag word");
}  // namespace

extern "C" FILTER_DLL* HOST_STDCALL GetFilterTable(void) { return &filter_table; }
