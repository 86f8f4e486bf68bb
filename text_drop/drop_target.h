// TextDropTarget: an OLE drop target that hands dropped text in global
// memory to a callback. It knows nothing of files, encodings or exedit.
#pragma once

#include <windows.h>
#include <ole2.h>

// Text (NUL-terminated, valid during the call), key state, drop point in
// screen coordinates (the callee may change it), context. Nonzero: success.
using DropTextCallback = BOOL (*)(const char* text, DWORD key_state, POINTL* point, void* context);

// One zero-filled block from the global-memory allocator; freed by the
// Release that brings the count to 0.
struct TextDropTarget : IDropTarget {
    LONG ref_count;
    FORMATETC accepted_format;
    DropTextCallback on_drop;
    void* context;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD key_state, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragOver(DWORD key_state, POINTL point, DWORD* effect) override;
    HRESULT STDMETHODCALLTYPE DragLeave() override;
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD key_state, POINTL point, DWORD* effect) override;
};

// A target holding the caller's reference (count 1), or null without memory.
TextDropTarget* text_drop_target_create(CLIPFORMAT format, DWORD medium, DropTextCallback callback, void* context);
