// subdrop's lifecycle and its Windows side: the bridge state, the temporary
// directory, the drop target's registration, MLang and the posted file drop.
#pragma once

#include <windows.h>
#include <mlang.h>

#include "host/filter.h"
#include "text_drop/text_drop_core.h"
#include "text_drop/drop_target.h"

struct BridgeState {
    FILTER* exedit_filter;  // its hwnd receives the drops
    char* temp_dir;         // StrDupA copy, freed with LocalFree
    HANDLE session_lock;    // session_lock_name in temp_dir, open while it lives
};

extern BridgeState bridge_state;
extern TextDropTarget* registered_drop_target;

BOOL HOST_CDECL func_init(FILTER* fp);
BOOL HOST_CDECL func_exit(FILTER* fp);

// Finds exedit, then makes the folder; 1 with both set, else 0 with neither.
int bridge_setup(FILTER* fp, BridgeState* state);
void bridge_teardown(BridgeState* state);
// Makes a new folder in the temporary path, trying up to 100 names from the
// seed, with the session's lock file open in it (*session_lock); its path as
// a StrDupA copy, or null.
char* create_temp_dir(std::uint32_t seed, HANDLE* session_lock);
// A path in the ANSI code page (MAX_PATH bytes at out), or its short form
// when the long one has characters the code page lacks; false when neither
// converts exactly.
bool ansi_path_exactly(const WCHAR* path, char* out);
BOOL remove_temp_dir(const char* path);
// Removes our folders in the temporary path that no running session holds:
// those whose lock file can be deleted. Folders without one are not ours.
void remove_stale_temp_dirs();
// Initialises OLE on this thread and registers a new target on the window;
// null, with OLE as it was, when either fails. Records the window and thread.
TextDropTarget* register_text_drop(HWND window, DropTextCallback on_text, DropFilesCallback on_files, void* context);
// Revokes *target from the window it was registered on and releases it, and
// ends OLE's use, when called on the registering thread. Where OLE may still
// hold the target (another thread, a failed revoke) this DLL stays loaded for
// the rest of the process. Clears *target; a null one does nothing.
void unregister_text_drop(TextDropTarget** target);

// The drop callbacks: context is the BridgeState. Nonzero only when exedit's
// window was handed the file: a file written but not posted is shown to the
// user (show_undelivered_drop) and the drop fails, so that the drag source
// never takes its data as delivered.
BOOL on_text_dropped(const char* text, DroppedTextForm form, DWORD key_state, POINTL* point, void* context);
// Hands a dropped file list to exedit's window as the system would have
// without our target: WM_DROPFILES with a copy of the block, the point in
// client coordinates, fNC 0. A block whose list does not end inside it is
// refused. Nonzero when posted.
BOOL on_files_dropped(const unsigned char* block, SIZE_T size, DWORD key_state, POINTL* point, void* context);
// CF_TEXT bytes in Shift-JIS: *converted gets a new GlobalAlloc'd copy with
// SHIFT_JIS_CONVERTED; the bytes are kept as they are, or the drop fails.
ShiftJisOutcome convert_to_shift_jis(const char* text, char** converted);
// MLang's best candidate for the text, the ANSI code page preferred, and its
// confidence; 0 when it cannot tell.
UINT detect_code_page(IMultiLanguage2* mlang, const char* text, int* confidence);
BOOL post_file_drop(HWND window, const char* path, POINTL point);
// Posts WM_DROPFILES with the block; a block that is not delivered is freed.
BOOL post_drop_block(HWND window, HGLOBAL block);

// Tells the user that a drop's files were written but could not be handed
// to exedit (the post failed), and where they are: a drop is never lost
// silently. Tests record it instead of showing a message box.
extern void (*show_undelivered_drop)(HWND window, const char* const* paths, std::size_t count);

// Where posted drop blocks come from and go back to when a post fails; tests
// count the live blocks through it.
struct DropBlockMemory {
    HGLOBAL(WINAPI* alloc)(UINT flags, SIZE_T size);
    HGLOBAL(WINAPI* free)(HGLOBAL block);
};
extern DropBlockMemory drop_block_memory;

// The conversion as a codec around an existing MLang object (or none: then
// nothing is detected); tests swap the detector to reach the converter,
// which Wine's MLang cannot detect for.
ShiftJisCodec mlang_codec(IMultiLanguage2* mlang);

extern "C" const CLSID CLSID_CMultiLanguage;
extern "C" const IID IID_IMultiLanguage2;
