// The dragging side of filterhost's subdrop mode: a data object offering
// text, files or a picture in global memory, and a drop source that drops
// immediately.
#include "tools/filterhost/drop_source_win32.h"

#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>

namespace {

// A stream over a copy of the bytes, freed by its last Release (the
// receiver's ReleaseStgMedium). A broken one fails every read that would
// pass the middle of the bytes, as a source whose network or disk fails.
struct BytesStream : IStream {
    // Starts at 1 for the reference GetData hands the receiver in the STGMEDIUM; the Release that
    // brings it to 0 deletes the stream.
    LONG refs = 1;
    std::string bytes;
    // Read position, kept within 0..bytes.size() by Read and Seek.
    std::size_t at = 0;
    bool broken;
    BytesStream(const std::string& b, bool fails) : bytes(b), broken(fails) {}
    virtual ~BytesStream() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ISequentialStream) && !IsEqualIID(iid, IID_IStream))
            return E_NOINTERFACE;
        *out = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = InterlockedDecrement(&refs);
        if (count == 0) delete this;
        return count;
    }
    // n is clamped to the bytes left. For example, with 10 bytes and broken set, the middle is 5:
    // a first Read of 8 gives 5 bytes and S_FALSE, and the next Read finds at 5 >= 5 and fails
    // with 0 bytes read.
    HRESULT STDMETHODCALLTYPE Read(void* out, ULONG size, ULONG* got) override {
        std::size_t n = std::min<std::size_t>(size, bytes.size() - at);
        if (broken) {
            // Up to the middle, then an error: part of the file has been read.
            if (at >= bytes.size() / 2) {
                if (got != nullptr) *got = 0;
                return STG_E_READFAULT;
            }
            n = std::min(n, bytes.size() / 2 - at);
        }
        std::memcpy(out, bytes.data() + at, n);
        at += n;
        if (got != nullptr) *got = static_cast<ULONG>(n);
        // S_FALSE marks a short read, at the end of the bytes or at the broken stream's stop.
        return n < size ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        // The base is chosen before the origin is checked; this is harmless, because an invalid
        // origin returns before the target is used.
        const LONGLONG base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(at)
                                                                                          : static_cast<LONGLONG>(bytes.size());
        const LONGLONG target = base + move.QuadPart;
        if (origin > STREAM_SEEK_END || target < 0) return STG_E_INVALIDFUNCTION;
        // A target past the end lands on the end, so position reports the clamped offset, not the
        // one asked for.
        at = std::min<std::size_t>(static_cast<std::size_t>(target), bytes.size());
        if (position != nullptr) position->QuadPart = at;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    // Only the type and size are filled. The zeroed STATSTG leaves pwcsName null, so the caller
    // has no name to free.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return E_POINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = bytes.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

// Both objects live on the stack for the length of DoDragDrop: counting is
// kept for COM's rules, never frees.
struct OfferedData : IDataObject {
    // Held by reference: the caller's vector must outlive the drag and every GetData call.
    const std::vector<OfferedFormat>& formats;
    LONG refs = 1;
    explicit OfferedData(const std::vector<OfferedFormat>& f) : formats(f) {}

    // Only DVASPECT_CONTENT is answered. The first offered format matches if it has the same
    // clipboard format, a medium the request's tymed mask allows, and a matching index, where -1
    // on either side matches anything. For example, offered index 2 matches a request for lindex 2
    // or -1, but not lindex 0.
    const OfferedFormat* find(const FORMATETC* format) const {
        if (format == nullptr || format->dwAspect != DVASPECT_CONTENT) return nullptr;
        for (const OfferedFormat& offered : formats) {
            const DWORD medium = offered.medium == OfferedMedium::hglobal ? TYMED_HGLOBAL : TYMED_ISTREAM;
            const bool index_matches = offered.index == -1 || format->lindex == -1 || format->lindex == offered.index;
            if (offered.format == format->cfFormat && (format->tymed & medium) && index_matches) return &offered;
        }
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
    // Never deletes, even at 0, since the object lives on the caller's stack.
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&refs); }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        return find(format) != nullptr ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        const OfferedFormat* offered = find(format);
        if (offered == nullptr) return DV_E_FORMATETC;
        // Each stream request gets a fresh BytesStream that reads from the start. With
        // pUnkForRelease null, the receiver's ReleaseStgMedium releases it.
        if (offered->medium != OfferedMedium::hglobal) {
            medium->tymed = TYMED_ISTREAM;
            medium->pstm = new BytesStream(offered->bytes, offered->medium == OfferedMedium::broken_stream);
            medium->pUnkForRelease = nullptr;
            return S_OK;
        }
        // For example, 10 bytes with block_padding 6 give a 16-byte block whose last 6 bytes are
        // 0xEE.
        const std::size_t size = offered->bytes.size() + offered->block_padding;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
        if (block == nullptr) return E_OUTOFMEMORY;
        // A zero-byte block cannot be locked (GlobalLock answers null).
        if (size != 0) {
            char* bytes = static_cast<char*>(GlobalLock(block));
            std::memcpy(bytes, offered->bytes.data(), offered->bytes.size());
            std::memset(bytes + offered->bytes.size(), 0xEE, offered->block_padding);
            GlobalUnlock(block);
        }
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        // With no pUnkForRelease, the receiver owns the block and frees it.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        // ptd is cleared before the refusal so a caller never reads a stale device pointer.
        if (out != nullptr) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    // There is no enumerator, so a receiver has to probe with QueryGetData or GetData.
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
    // The number of QueryContinueDrag calls that keep dragging.
    int steps_left;
    // Must point to a live vector for the whole drag; GiveFeedback appends to it without a check.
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
    // Escape and the key state are ignored, so only the count ends the drag. Because of the
    // post-decrement, steps 3 answers S_OK three times and drops on the fourth query; 0 or less
    // drops on the first.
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
    // DoDragDrop tracks the real cursor to find the target window, so the cursor is moved to the
    // point first.
    SetCursorPos(screen_point.x, screen_point.y);
    OfferedData data(formats);
    DropAfterSteps source(drag_steps, feedback);
    *effect = DROPEFFECT_NONE;
    return DoDragDrop(&data, &source, DROPEFFECT_COPY, effect);
}

// *effect is reset to allowed_effects before each call because the target narrows it in place.
HRESULT drop_formats_on(IDropTarget* target, const std::vector<OfferedFormat>& formats, POINTL screen_point,
                        DWORD allowed_effects, DWORD* effect) {
    OfferedData data(formats);
    *effect = allowed_effects;
    const HRESULT entered = target->DragEnter(&data, MK_LBUTTON, screen_point, effect);
    if (FAILED(entered)) return entered;
    *effect = allowed_effects;
    // DragOver's result is not checked; only the effect it leaves decides whether the drop goes
    // on.
    target->DragOver(MK_LBUTTON, screen_point, effect);
    // A refusal in DragOver ends as OLE's loop would end it: DragLeave and a cancel, with Drop
    // never called.
    if (*effect == DROPEFFECT_NONE) {
        target->DragLeave();
        return DRAGDROP_S_CANCEL;
    }
    *effect = allowed_effects;
    // The key state is 0 at Drop: the button has been released.
    return target->Drop(&data, 0, screen_point, effect);
}

std::string file_list_block(const std::vector<std::wstring>& paths, bool wide) {
    DROPFILES header = {};
    // The names start right after the 20-byte header; pt and fNC stay zero from the zeroed header.
    header.pFiles = sizeof header;
    header.fWide = wide;
    std::string block(reinterpret_cast<const char*>(&header), sizeof header);
    for (const std::wstring& path : paths) {
        if (wide) {
            // size + 1 units, so each name keeps its terminating NUL.
            block.append(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * sizeof(wchar_t));
            continue;
        }
        // With length -1, the size counts the NUL. If the size query fails, the name becomes a
        // lone NUL.
        const int size = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string narrow(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        if (size > 0) WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, &narrow[0], size, nullptr, nullptr);
        block += narrow;  // with its NUL
    }
    // The extra NUL closes the list. For example, wide with the single name "a" gives 20 + 4 + 2 =
    // 26 bytes.
    block.append(wide ? sizeof(wchar_t) : 1, '\0');
    return block;
}

std::string file_group_descriptor(const std::vector<VirtualFile>& files) {
    const UINT count = static_cast<UINT>(files.size());
    // The block follows the FILEGROUPDESCRIPTORW layout: a UINT count, then the descriptors back
    // to back.
    std::string block(reinterpret_cast<const char*>(&count), sizeof count);
    for (const VirtualFile& file : files) {
        FILEDESCRIPTORW entry = {};
        entry.dwFlags = FD_ATTRIBUTES | FD_UNICODE | (file.size_given ? FD_FILESIZE : 0);
        entry.dwFileAttributes = file.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        entry.nFileSizeLow = static_cast<DWORD>(file.size);
        // The 64-bit size is split into two halves; for example, 0x100000005 gives high 1 and low
        // 5.
        entry.nFileSizeHigh = static_cast<DWORD>(file.size >> 32);
        // The name is cut to MAX_PATH - 1 units, so the zeroed cFileName always keeps a NUL.
        const std::size_t length = std::min<std::size_t>(file.name.size(), MAX_PATH - 1);
        std::memcpy(entry.cFileName, file.name.data(), length * sizeof(WCHAR));
        block.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return block;
}
