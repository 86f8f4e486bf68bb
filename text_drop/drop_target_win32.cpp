// The OLE drop target on exedit's window.
#include "text_drop/drop_target.h"

#include <cstring>
#include <new>

TextDropTarget* text_drop_target_create(CLIPFORMAT format, DWORD medium, DropTextCallback callback, void* context) {
    void* block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(TextDropTarget));
    if (block == nullptr) return nullptr;
    TextDropTarget* target = new (block) TextDropTarget;
    target->ref_count = 0;
    target->accepted_format.cfFormat = format;
    target->accepted_format.ptd = nullptr;
    target->accepted_format.dwAspect = DVASPECT_CONTENT;
    target->accepted_format.lindex = -1;
    target->accepted_format.tymed = medium;
    target->on_drop = callback;
    target->context = context;
    target->AddRef();
    return target;
}

HRESULT STDMETHODCALLTYPE TextDropTarget::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (std::memcmp(&iid, &IID_IUnknown, sizeof(IID)) != 0 && std::memcmp(&iid, &IID_IDropTarget, sizeof(IID)) != 0)
        return E_NOINTERFACE;
    *out = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE TextDropTarget::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&ref_count)); }

ULONG STDMETHODCALLTYPE TextDropTarget::Release() {
    const LONG count = InterlockedDecrement(&ref_count);
    if (count == 0) {
        this->~TextDropTarget();
        GlobalFree(this);
    }
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE TextDropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
    const bool accepted = data != nullptr && SUCCEEDED(data->QueryGetData(&accepted_format));
    if (effect != nullptr) *effect = accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return accepted ? S_OK : DRAGDROP_S_CANCEL;
}

HRESULT STDMETHODCALLTYPE TextDropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
    if (effect != nullptr) *effect = DROPEFFECT_COPY;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TextDropTarget::DragLeave() { return S_OK; }

namespace {
// Calls back with the text of a locked block. A block without a NUL is read
// only within its size, through a terminated copy.
BOOL call_back_with_block(const TextDropTarget& target, const char* text, SIZE_T size, DWORD key_state,
                          POINTL* point) {
    if (std::memchr(text, 0, size) != nullptr) return target.on_drop(text, key_state, point, target.context);
    char* copy = static_cast<char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size + 1));
    if (copy == nullptr) return FALSE;
    std::memcpy(copy, text, size);
    const BOOL result = target.on_drop(copy, key_state, point, target.context);
    GlobalFree(copy);
    return result;
}
}  // namespace

HRESULT STDMETHODCALLTYPE TextDropTarget::Drop(IDataObject* data, DWORD key_state, POINTL point, DWORD* effect) {
    if (effect != nullptr) *effect = DROPEFFECT_COPY;
    HRESULT result = E_FAIL;
    STGMEDIUM medium = {};
    if (on_drop != nullptr && data != nullptr && SUCCEEDED(data->QueryGetData(&accepted_format)) &&
        SUCCEEDED(data->GetData(&accepted_format, &medium))) {
        // GetData may answer with another medium than the one asked for.
        const void* text = medium.tymed == TYMED_HGLOBAL ? GlobalLock(medium.hGlobal) : nullptr;
        if (text != nullptr) {
            if (call_back_with_block(*this, static_cast<const char*>(text), GlobalSize(medium.hGlobal), key_state,
                                     &point))
                result = S_OK;
            GlobalUnlock(medium.hGlobal);
        }
        ReleaseStgMedium(&medium);
    }
    // The source never deletes dragged text, whatever became of it.
    if (effect != nullptr) *effect = DROPEFFECT_NONE;
    return result;
}
