// subdrop's start and end: find exedit, make the temporary directory,
// register the drop target on exedit's window; and undo all of it.
#include <shlwapi.h>

#include <cstring>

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
    state->session_lock = INVALID_HANDLE_VALUE;
    state->exedit_filter = find_filter_by_name(fp, exedit_filter_name);
    if (state->exedit_filter == nullptr) return 0;
    remove_stale_temp_dirs();
    // Two editors started within one tick still begin at different names.
    const std::uint32_t seed = GetTickCount() ^ (GetCurrentProcessId() * 2654435761u);
    state->temp_dir = create_temp_dir(seed, &state->session_lock);
    if (state->temp_dir == nullptr) {
        state->exedit_filter = nullptr;
        return 0;
    }
    return 1;
}

void bridge_teardown(BridgeState* state) {
    if (state == nullptr) return;
    // The lock first: an open file cannot be deleted with the rest.
    if (state->session_lock != nullptr && state->session_lock != INVALID_HANDLE_VALUE)
        CloseHandle(state->session_lock);
    if (state->temp_dir != nullptr) {
        remove_temp_dir(state->temp_dir);
        LocalFree(state->temp_dir);
    }
    state->exedit_filter = nullptr;
    state->temp_dir = nullptr;
    state->session_lock = INVALID_HANDLE_VALUE;
}

namespace {
// A path in the ANSI code page exactly, or false: a character it lacks
// would become '?' or a look-alike, naming another folder or none.
bool to_ansi_exactly(const WCHAR* path, char* out) {
    return wide_to_ansi(path, wcsnlen(path, MAX_PATH), out, MAX_PATH, true) != 0;
}
}  // namespace

bool ansi_path_exactly(const WCHAR* path, char* out) {
    if (to_ansi_exactly(path, out)) return true;
    // Without short names (switched off on the volume) there is no such path.
    WCHAR short_form[MAX_PATH + 1];
    const DWORD length = GetShortPathNameW(path, short_form, MAX_PATH + 1);
    return length != 0 && length <= MAX_PATH && to_ansi_exactly(short_form, out);
}

namespace {
// The temporary path in the ANSI code page (its short form when the long one
// holds characters the code page lacks, as a profile folder may) when it
// leaves room for our folder and its files, else false: GetTempFileNameA may
// overrun past MAX_PATH - 14, and a drop whose path does not fit would fail.
bool get_temp_path(char (&temp_path)[MAX_PATH]) {
    WCHAR wide[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, wide);
    if (length == 0 || length > MAX_PATH) return false;
    return ansi_path_exactly(wide, temp_path) && temp_path_leaves_room(std::strlen(temp_path));
}

// Opens the session's lock in a new folder: kept open, not shared for
// deletion, so that only a session that has ended lets it go.
HANDLE open_session_lock(const char* dir) {
    char path[MAX_PATH];
    if (PathCombineA(path, dir, session_lock_name) == nullptr) return INVALID_HANDLE_VALUE;
    return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

char* create_temp_dir(std::uint32_t seed, HANDLE* session_lock) {
    *session_lock = INVALID_HANDLE_VALUE;
    char temp_path[MAX_PATH];
    if (!get_temp_path(temp_path)) return nullptr;
    char name[MAX_PATH];
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A nonzero unique number only forms the name; the folder is ours to make.
        if (GetTempFileNameA(temp_path, "sub", temp_folder_number(seed, attempt), name) == 0) continue;
        if (!CreateDirectoryA(name, nullptr)) continue;
        HANDLE lock = open_session_lock(name);
        char* copy = lock != INVALID_HANDLE_VALUE ? StrDupA(name) : nullptr;
        if (copy == nullptr) {
            if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
            remove_temp_dir(name);
            continue;
        }
        *session_lock = lock;
        return copy;
    }
    return nullptr;
}

void remove_stale_temp_dirs() {
    char temp_path[MAX_PATH];
    char pattern[MAX_PATH];
    if (!get_temp_path(temp_path) || PathCombineA(pattern, temp_path, "sub*.tmp") == nullptr) return;
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !is_temp_folder_name(entry.cFileName)) continue;
        char dir[MAX_PATH], lock[MAX_PATH];
        if (PathCombineA(dir, temp_path, entry.cFileName) == nullptr ||
            PathCombineA(lock, dir, session_lock_name) == nullptr)
            continue;
        // A live session holds its lock open: deleting it fails there.
        if (DeleteFileA(lock)) remove_temp_dir(dir);
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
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
