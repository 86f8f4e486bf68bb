// The dragging side of filterhost's subdrop mode: a data object offering
// text, files or a picture in global memory, and a drop source that drops
// immediately.
#include "tools/filterhost/drop_source_win32.h"

#include <ole2.h>
#include <shlobj.h>

#include <cstring>

namespace {

// Both objects live on the stack for the length of DoDragDrop: counting is
// kept for COM's rules, never frees.
struct OfferedData : IDataObject {
    const std::vector<OfferedFormat>& formats;
    LONG refs = 1;
    explicit OfferedData(const std::vector<OfferedFormat>& f) : formats(f) {}

    const OfferedFormat* find(const FORMATETC* format) const {
        if (format == nullptr || !(format->tymed & TYMED_HGLOBAL) || format->dwAspect != DVASPECT_CONTENT)
            return nullptr;
        for (const OfferedFormat& offered : formats)
            if (offered.format == format->cfFormat) return &offered;
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDataObject)) return E_NOINTERFACE;
        *out = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&refs); }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        return find(format) != nullptr ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        const OfferedFormat* offered = find(format);
        if (offered == nullptr) return DV_E_FORMATETC;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, offered->bytes.size());
        if (block == nullptr) return E_OUTOFMEMORY;
        std::memcpy(GlobalLock(block), offered->bytes.data(), offered->bytes.size());
        GlobalUnlock(block);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out != nullptr) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
        if (out != nullptr) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

struct DropAfterSteps : IDropSource {
    LONG refs = 1;
    int steps_left;
    std::vector<DWORD>* feedback;
    DropAfterSteps(int steps, std::vector<DWORD>* f) : steps_left(steps), feedback(f) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDropSource)) return E_NOINTERFACE;
        *out = static_cast<IDropSource*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&refs); }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
        return steps_left-- > 0 ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
        feedback->push_back(effect);
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }
};

}  // namespace

HRESULT drop_formats_at(const std::vector<OfferedFormat>& formats, POINT screen_point, int drag_steps,
                        std::vector<DWORD>* feedback, DWORD* effect) {
    SetCursorPos(screen_point.x, screen_point.y);
    OfferedData data(formats);
    DropAfterSteps source(drag_steps, feedback);
    *effect = DROPEFFECT_NONE;
    return DoDragDrop(&data, &source, DROPEFFECT_COPY, effect);
}

std::string file_list_block(const std::vector<std::wstring>& paths, bool wide) {
    DROPFILES header = {};
    header.pFiles = sizeof header;
    header.fWide = wide;
    std::string block(reinterpret_cast<const char*>(&header), sizeof header);
    for (const std::wstring& path : paths) {
        if (wide) {
            block.append(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * sizeof(wchar_t));
            continue;
        }
        const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string narrow(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        if (size > 0) WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, &narrow[0], size, nullptr, nullptr);
        block += narrow;  // with its NUL
    }
    block.append(wide ? sizeof(wchar_t) : 1, '\0');
    return block;
}
