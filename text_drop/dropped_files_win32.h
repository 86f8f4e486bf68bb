// subdrop's Windows side for pictures and virtual files: the formats a drag
// offers, the folder the files go to, the files written under a temporary
// name and renamed when whole, and the one file drop posted to exedit.
// Paths and names live in MAX_PATH buffers: nothing here allocates but the
// drop's list of written files, and nothing can throw.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstddef>

#include "host/filter.h"
#include "text_drop/dropped_files.h"

// The registered clipboard formats of virtual files and pictures.
struct DropFormats {
    CLIPFORMAT descriptor_w;  // "FileGroupDescriptorW"
    CLIPFORMAT descriptor_a;  // "FileGroupDescriptor"
    CLIPFORMAT contents;      // "FileContents"
    CLIPFORMAT png;           // "PNG"
};
const DropFormats& drop_formats();

// A FORMATETC for a format's content in the given media (index -1: the
// whole of it; a FileContents index names one file of a descriptor list).
inline FORMATETC format_of(CLIPFORMAT format, DWORD media, LONG index = -1) {
    return FORMATETC{format, nullptr, DVASPECT_CONTENT, index, media};
}

// What the data object answers QueryGetData for; files only when wanted.
OfferedFormats offered_formats(IDataObject* data, bool want_files);

// Reads the folder key of the editor's configuration (empty: the Pictures
// folder's "subdrop"). Nothing is made until a drop needs the folder.
void load_drop_folder_setting(FILTER* fp);
void clear_drop_folder_setting();

// The folder for this drop (MAX_PATH bytes), made when missing; false (with
// the reason reported) when it cannot be made or its path leaves no room
// for names.
bool prepare_drop_folder(char* folder);

// The longest safe name a file in that folder may take, before a collision
// number: its whole path stays within MAX_PATH.
std::size_t name_room_in(const char* folder);

// A file written under a temporary name in its folder, named when whole:
// a drop never leaves a partial file under a name exedit could be given.
struct PendingFile {
    HANDLE handle;
    char temp_path[MAX_PATH];
};
bool begin_pending_file(const char* folder, PendingFile& file);
bool write_pending_file(PendingFile& file, const void* bytes, std::size_t size);
// Closes and removes it.
void abandon_pending_file(PendingFile& file);
// Closes it and renames it to the first free one of safe_name, "safe_name
// (2)", ...; never replaces a file. The final path goes to path (MAX_PATH
// bytes).
bool finish_pending_file(PendingFile& file, const char* folder, const char* safe_name, char* path);

// The calls that names and paths go to the ANSI code page with; tests put
// stand-ins here that keep Windows' documented rules where Wine is lenient.
struct AnsiConversion {
    UINT(WINAPI* get_acp)();
    int(WINAPI* wide_char_to_multi_byte)(UINT code_page, DWORD flags, LPCWCH text, int length, LPSTR out,
                                         int capacity, LPCCH default_char, LPBOOL used_default);
};
extern AnsiConversion ansi_conversion;

// UTF-16 text in the ANSI code page, into out (capacity bytes, with its
// NUL): never a best-fit look-alike. With exact, a character the code page
// lacks fails the conversion; else it becomes '_'. Returns the length; 0
// when it does not convert or fit.
std::size_t wide_to_ansi(const WCHAR* text, std::size_t length, char* out, std::size_t capacity, bool exact);

// A name from a drag (UTF-16) in the ANSI code page: wide_to_ansi, not exact.
inline std::size_t ansi_name(const WCHAR* name, std::size_t length, char* out, std::size_t capacity) {
    return wide_to_ansi(name, length, out, capacity, false);
}
// The ANSI code page as names see it: its lead bytes, its characters and
// its superscript digits.
AnsiCodePage ansi_code_page();

// One line "subdrop: ..." to the debugger output (OutputDebugString), where
// a failed picture or virtual-file drop says why.
void report_drop_failure(const char* format, ...);

// Writes the virtual files or the picture the data object offers as
// source says, and posts them to window as one file drop at the screen
// point. TRUE when at least one file was written.
BOOL drop_data_as_files(IDataObject* data, DropSource source, HWND window, POINTL screen_point);

// The drop target's callback for them: context is the BridgeState.
BOOL on_data_dropped(IDataObject* data, DropSource source, DWORD key_state, POINTL* point, void* context);
