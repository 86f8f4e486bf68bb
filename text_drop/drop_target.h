// TextDropTarget: an OLE drop target that hands dropped text in global
// memory to a callback, and a dropped file list to another. It knows nothing
// of files on disk, MLang or exedit.
#pragma once

#include <windows.h>
#include <ole2.h>

#include "text_drop/dropped_files.h"
#include "text_drop/text_drop_core.h"

// Text (NUL-terminated, valid during the call), the form it came in, key
// state, drop point in screen coordinates (the callee may change it),
// context. Nonzero: success.
using DropTextCallback = BOOL (*)(const char* text, DroppedTextForm form, DWORD key_state, POINTL* point,
                                  void* context);
// A dropped file list: the DROPFILES block as the drag source gave it (size
// bytes, valid during the call, not checked), key state, drop point in screen
// coordinates, context. Nonzero: success.
using DropFilesCallback = BOOL (*)(const unsigned char* block, SIZE_T size, DWORD key_state, POINTL* point,
                                   void* context);

// Virtual files or a picture: the data object (valid during the call), the
// form chosen for it, key state, drop point in screen coordinates, context.
// Nonzero: success.
using DropDataCallback = BOOL (*)(IDataObject* data, DropSource source, DWORD key_state, POINTL* point,
                                  void* context);

// One zero-filled block from the global-memory allocator; freed by the
// Release that brings the count to 0.
struct TextDropTarget : IDropTarget {
    LONG ref_count;
    FORMATETC accepted_format;  // the text format given at creation (CF_TEXT)
    DropTextCallback on_drop;
    void* context;
    // Asked before accepted_format: the same text as Unicode (CF_UNICODETEXT).
    FORMATETC unicode_format;
    // Asked before any text when on_files is set: a file list (CF_HDROP).
    FORMATETC files_format;
    DropFilesCallback on_files;
    // Whether the drag under way offers what we take: DragEnter decides it,
    // DragOver answers by it, DragLeave and Drop end it.
    bool drag_accepted;
    // Virtual files and pictures are taken only when set (after creation).
    DropDataCallback on_data;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD key_state, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD key_state, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD key_state, POINTL point, DWORD* effect) override;
};

// The effect a target answers during a drag: copy when it takes what is
// dragged and the source allows copying, else none.
DWORD drag_feedback(bool accepted, DWORD allowed_effects);

// A target holding the caller's reference (count 1), or null without memory.
// Files are taken only with a files callback; either callback may be null.
TextDropTarget* text_drop_target_create(CLIPFORMAT format, DWORD medium, DropTextCallback on_text,
                                        DropFilesCallback on_files, void* context);

// UTF-16 text of a block of size bytes, up to its first NUL or the block's
// end, in code page 932: a NUL-terminated GlobalAlloc'd copy sized by a first
// call, or null when the conversion fails. Characters without a Shift-JIS
// form become '?' (no best-fit look-alikes).
char* unicode_to_code_page_932(const WCHAR* text, SIZE_T size);
// The same for length units of text into out (capacity bytes, no NUL
// written); with out null it measures. The bytes written or needed, 0 on
// failure.
int unicode_to_code_page_932_into(const WCHAR* text, int length, char* out, int capacity);
