// The OLE drop target on exedit's window.
#include "text_drop/drop_target.h"

#include "text_drop/dropped_files_win32.h"

#include <climits>
#include <cstring>
#include <new>

TextDropTarget* text_drop_target_create(CLIPFORMAT format, DWORD medium, DropTextCallback on_text,
                                        DropFilesCallback on_files, void* context) {
    void* block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(TextDropTarget));
    if (block == nullptr) return nullptr;
    TextDropTarget* target = new (block) TextDropTarget;
    target->ref_count = 0;
    target->accepted_format = format_of(format, medium);
    target->unicode_format = format_of(CF_UNICODETEXT, medium);
    target->files_format = format_of(CF_HDROP, medium);
    target->on_drop = on_text;
    target->on_files = on_files;
    target->context = context;
    target->drag_accepted = false;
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

namespace {
// The form the drag is taken as, among those this target has callbacks for.
DropSource chosen_source(const TextDropTarget& target, IDataObject* data) {
    OfferedFormats offered = offered_formats(data, target.on_files != nullptr);
    if (target.on_data == nullptr)
        offered.file_descriptors = offered.png = offered.dib_v5 = offered.dib = false;
    return choose_drop_source(offered);
}
}  // namespace

DWORD drag_feedback(bool accepted, DWORD allowed_effects) {
    return accepted && (allowed_effects & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

// A refusal is an effect of none with S_OK: an error answer here is not a
// refusal to OLE, and the cursor must not promise a copy that Drop would not do.
HRESULT STDMETHODCALLTYPE TextDropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
    drag_accepted = false;
    if (data == nullptr || effect == nullptr) return E_INVALIDARG;
    drag_accepted = chosen_source(*this, data) != DROP_NOTHING;
    *effect = drag_feedback(drag_accepted, *effect);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TextDropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
    if (effect == nullptr) return E_INVALIDARG;
    *effect = drag_feedback(drag_accepted, *effect);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TextDropTarget::DragLeave() {
    drag_accepted = false;
    return S_OK;
}

int unicode_to_code_page_932_into(const WCHAR* text, int length, char* out, int capacity) {
    // '?' for what Shift-JIS lacks: a look-alike could change what the text
    // says. Characters beyond the BMP are decided in the portable core.
    return utf16_to_code_page_932(text, length, out, capacity, [](const WCHAR* run, int units, char* to, int room) {
        return WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, run, units, to, to != nullptr ? room : 0, nullptr,
                                   nullptr);
    });
}

char* unicode_to_code_page_932(const WCHAR* text, SIZE_T size) {
    const SIZE_T units = size / sizeof(WCHAR);
    SIZE_T length = 0;
    while (length < units && text[length] != 0) ++length;
    if (length > INT_MAX) return nullptr;
    const int needed = length == 0 ? 0 : unicode_to_code_page_932_into(text, static_cast<int>(length), nullptr, 0);
    if (length != 0 && needed <= 0) return nullptr;
    char* converted = static_cast<char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(needed) + 1));
    if (converted == nullptr) return nullptr;
    if (length != 0 && unicode_to_code_page_932_into(text, static_cast<int>(length), converted, needed) != needed) {
        GlobalFree(converted);
        return nullptr;
    }
    converted[needed] = '\0';
    return converted;
}

namespace {
// Gets the format's global-memory block and locks it; false when the data
// object does not give it or it cannot be locked (the medium is then released).
bool take_block(IDataObject* data, FORMATETC format, STGMEDIUM* medium, const void** bytes) {
    *medium = STGMEDIUM{};
    *bytes = nullptr;
    if (FAILED(data->QueryGetData(&format)) || FAILED(data->GetData(&format, medium))) return false;
    // GetData may answer with another medium than the one asked for.
    if (medium->tymed == TYMED_HGLOBAL) *bytes = GlobalLock(medium->hGlobal);
    if (*bytes == nullptr) ReleaseStgMedium(medium);
    return *bytes != nullptr;
}

void give_back_block(STGMEDIUM* medium) {
    GlobalUnlock(medium->hGlobal);
    ReleaseStgMedium(medium);
}

// Calls back with the text of a locked block. A block without a NUL is read
// only within its size, through a terminated copy.
BOOL call_back_with_block(const TextDropTarget& target, const char* text, SIZE_T size, DWORD key_state,
                          POINTL* point) {
    if (std::memchr(text, 0, size) != nullptr)
        return target.on_drop(text, DROPPED_ANSI_TEXT, key_state, point, target.context);
    char* copy = static_cast<char*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size + 1));
    if (copy == nullptr) return FALSE;
    std::memcpy(copy, text, size);
    const BOOL result = target.on_drop(copy, DROPPED_ANSI_TEXT, key_state, point, target.context);
    GlobalFree(copy);
    return result;
}

BOOL call_back_with_unicode(const TextDropTarget& target, const WCHAR* text, SIZE_T size, DWORD key_state,
                            POINTL* point) {
    char* converted = unicode_to_code_page_932(text, size);
    if (converted == nullptr) return FALSE;
    const BOOL result = target.on_drop(converted, DROPPED_SHIFT_JIS_TEXT, key_state, point, target.context);
    GlobalFree(converted);
    return result;
}
}  // namespace

HRESULT STDMETHODCALLTYPE TextDropTarget::Drop(IDataObject* data, DWORD key_state, POINTL point, DWORD* effect) {
    drag_accepted = false;
    if (data == nullptr || effect == nullptr) return E_INVALIDARG;
    // A source that does not allow copying gets nothing done with its data.
    const bool copy_allowed = (*effect & DROPEFFECT_COPY) != 0;
    HRESULT result = E_FAIL;
    STGMEDIUM medium;
    const void* bytes = nullptr;
    if (copy_allowed) {
        // Files win over text: a user dragging files means the files. Among
        // text forms Unicode comes first, as it needs no encoding guess.
        if (on_files != nullptr && take_block(data, files_format, &medium, &bytes)) {
            if (on_files(static_cast<const unsigned char*>(bytes), GlobalSize(medium.hGlobal), key_state, &point,
                         context))
                result = S_OK;
            give_back_block(&medium);
        } else if (const DropSource source = on_data != nullptr ? chosen_source(*this, data) : DROP_NOTHING;
                   source == DROP_VIRTUAL_FILES || source == DROP_PNG || source == DROP_DIB_V5 || source == DROP_DIB) {
            // Virtual files and pictures come before text.
            if (on_data(data, source, key_state, &point, context)) result = S_OK;
        } else if (on_drop != nullptr && take_block(data, unicode_format, &medium, &bytes)) {
            if (call_back_with_unicode(*this, static_cast<const WCHAR*>(bytes), GlobalSize(medium.hGlobal), key_state,
                                       &point))
                result = S_OK;
            give_back_block(&medium);
        } else if (on_drop != nullptr && take_block(data, accepted_format, &medium, &bytes)) {
            if (call_back_with_block(*this, static_cast<const char*>(bytes), GlobalSize(medium.hGlobal), key_state,
                                     &point))
                result = S_OK;
            give_back_block(&medium);
        }
    }
    // Copy only once exedit has been handed the drop: the source keeps what
    // was dragged either way. Anything short of that is none, so that no
    // source takes a drop that never arrived for one done; where a file was
    // written but not handed on, the callback has told the user where it is.
    *effect = result == S_OK ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return result;
}
