// subdrop's start and end: find exedit, make the temporary directory,
// register the drop target on exedit's window; and undo all of it.
#include <shlwapi.h>

#include "text_drop/bridge.h"
#include "text_drop/dropped_files_win32.h"

BridgeState bridge_state;
TextDropTarget* registered_drop_target;

namespace {
// What register_text_drop set up, so that the end undoes exactly that: the
// window the target went on and the thread (apartment) that registered it
// and initialised OLE, whatever the host's record says by then.
struct Registration {
    HWND window;
    DWORD thread_id;
};
Registration registration;

// Keeps this DLL loaded for the rest of the process: OLE may still call a
// target it holds, and that code must not be unloaded under it.
void keep_module_loaded() {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&keep_module_loaded), &self);
}
}  // namespace

// All or nothing: exedit first, so that a host without it leaves no folder.
int bridge_setup(FILTER* fp, BridgeState* state) {
    if (state == nullptr) return 0;
    state->temp_dir = nullptr;
    state->exedit_filter = find_filter_by_name(fp, exedit_filter_name);
    if (state->exedit_filter == nullptr) return 0;
    state->temp_dir = create_temp_dir();
    if (state->temp_dir == nullptr) {
        state->exedit_filter = nullptr;
        return 0;
    }
    return 1;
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
    // RPC_E_CHANGED_MODE (the thread is a multithreaded apartment): OLE's
    // drag and drop cannot run here.
    if (FAILED(OleInitialize(nullptr))) return nullptr;
    TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, on_text, on_files, context);
    if (target != nullptr) target->on_data = on_data_dropped;
    if (target != nullptr && FAILED(RegisterDragDrop(window, target))) {
        target->Release();
        target = nullptr;
    }
    if (target == nullptr) {
        OleUninitialize();
        return nullptr;
    }
    registration = Registration{window, GetCurrentThreadId()};
    return target;
}

void unregister_text_drop(TextDropTarget** target) {
    if (*target == nullptr) return;
    const bool on_registering_thread = GetCurrentThreadId() == registration.thread_id;
    // OLE keeps its pointer to the target when the revoke cannot be made here
    // (another apartment) or fails on a live window; then the target stays
    // alive with our reference too. A window already destroyed cannot be
    // revoked, yet OLE may hold the target until its apartment ends.
    bool ole_keeps_target = true;
    if (on_registering_thread &&
        (SUCCEEDED(RevokeDragDrop(registration.window)) || !IsWindow(registration.window)))
        ole_keeps_target = (*target)->Release() != 0;
    if (ole_keeps_target) keep_module_loaded();
    // OLE is ended only where register_text_drop began it.
    if (on_registering_thread) OleUninitialize();
    *target = nullptr;
    registration = Registration{};
}

BOOL HOST_CDECL func_init(FILTER* fp) {
    if (!bridge_setup(fp, &bridge_state)) return FALSE;
    registered_drop_target = register_text_drop(bridge_state.exedit_filter->hwnd, on_text_dropped, on_files_dropped,
                                                &bridge_state);
    // A failed start leaves nothing: the host may never call func_exit.
    if (registered_drop_target == nullptr) bridge_teardown(&bridge_state);
    // The folder for pictures and virtual files is only named here; a drop makes it.
    if (registered_drop_target != nullptr) load_drop_folder_setting(fp);
    return registered_drop_target != nullptr;
}

BOOL HOST_CDECL func_exit(FILTER*) {
    unregister_text_drop(&registered_drop_target);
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
