// subdrop's Windows side under Wine with real OLE, MLang and files: the drop
// target, its registration, the posted drop block, the start and end of the
// bridge, and the failures a drop or a start can meet.
//   bridge_wine_test.exe SUBDROP.AUF
//
// Wine reproduces RegisterDragDrop's reference counting, ReleaseStgMedium,
// WM_DROPFILES with DragQueryFile*, GlobalReAlloc shrinking a fixed block in
// place, GetTempPathA/GetTempFileNameA on long TMP values and code page 932's
// WideCharToMultiByte. It does not reproduce MLang's detection (E_NOTIMPL),
// so a stand-in object answers for MLang where its answers matter; nor the
// uppercase, zero-padded names Windows gives temporary folders.
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text_drop/bridge.h"
#include "text_drop/dropped_files_win32.h"
#include "tools/filterhost/drop_source_win32.h"
#include "tools/filterhost/folder_listing_win32.h"

namespace {

int failures;
#define CHECK(cond)                                                                 \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond);    \
            ++failures;                                                             \
        }                                                                           \
    } while (0)
#define CHECK_EQ(a, b)                                                                          \
    do {                                                                                        \
        const long long check_a = (long long)(a), check_b = (long long)(b);                    \
        if (check_a != check_b) {                                                               \
            std::printf("%s:%d: CHECK failed: %s == %s (0x%llx vs 0x%llx)\n", __FILE__, __LINE__, #a, #b, \
                        check_a, check_b);                                                      \
            ++failures;                                                                         \
        }                                                                                       \
    } while (0)

// ---- A data object with a chosen behaviour, counting what it is asked.
enum class Blocks {
    terminated,    // as offered
    unlockable,    // a null handle
    unterminated,  // no NUL, and non-zero bytes right after the block
};

struct TestData : IDataObject {
    std::vector<std::pair<CLIPFORMAT, std::string>> offered;
    Blocks blocks;
    int query_calls = 0, get_calls = 0;
    IUnknown* release_witness = nullptr;
    bool tail_was_non_zero = false;  // an unterminated block had bytes after it

    std::vector<HGLOBAL> handed_out;  // a witnessed release leaves the blocks to us

    explicit TestData(std::vector<std::pair<CLIPFORMAT, std::string>> o, Blocks b = Blocks::terminated)
        : offered(std::move(o)), blocks(b) {}
    virtual ~TestData() {
        for (HGLOBAL block : handed_out) GlobalFree(block);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *out = static_cast<IDataObject*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    const std::string* find(const FORMATETC* format) const {
        if (!(format->tymed & TYMED_HGLOBAL)) return nullptr;
        for (const auto& [cf, bytes] : offered)
            if (cf == format->cfFormat) return &bytes;
        return nullptr;
    }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        ++query_calls;
        return find(format) ? S_OK : DV_E_FORMATETC;
    }
    HGLOBAL unterminated_block(const std::string& bytes) {
        // Shrunk in place from a larger block full of non-zero bytes: what
        // follows the block is not zero, so a read past it shows.
        HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes.size() + 256);
        std::memset(block, 'Z', bytes.size() + 256);
        HGLOBAL shrunk = GlobalReAlloc(block, bytes.size(), 0);
        if (shrunk != block) return shrunk;
        std::memcpy(block, bytes.data(), bytes.size());
        tail_was_non_zero = GlobalSize(block) == bytes.size() && static_cast<const char*>(block)[bytes.size()] != 0;
        return block;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        ++get_calls;
        const std::string* bytes = find(format);
        if (bytes == nullptr) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->pUnkForRelease = release_witness;
        if (blocks == Blocks::unlockable) {
            medium->hGlobal = nullptr;
            return S_OK;
        }
        if (blocks == Blocks::unterminated) {
            medium->hGlobal = unterminated_block(*bytes);
        } else {
            medium->hGlobal = GlobalAlloc(GMEM_MOVEABLE, bytes->size());
            std::memcpy(GlobalLock(medium->hGlobal), bytes->data(), bytes->size());
            GlobalUnlock(medium->hGlobal);
        }
        if (release_witness) handed_out.push_back(medium->hGlobal);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
};

// Bytes of a UTF-16 text, with or without its NUL.
std::string utf16(const std::wstring& text, bool with_nul = true) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + (with_nul ? 1 : 0)) * 2);
}

// A DROPFILES block with the point (7, 8), fNC set, and the names.
std::string file_list(const std::string& names, bool wide) {
    DROPFILES header = {};
    header.pFiles = sizeof header;
    header.pt = {7, 8};
    header.fNC = TRUE;
    header.fWide = wide;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + names;
}

// Counts ReleaseStgMedium's releases of a medium.
struct ReleaseWitness : IUnknown {
    int releases = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override {
        ++releases;
        return 1;
    }
};

struct CallbackLog {
    int calls = 0, file_calls = 0;
    std::string text;
    DroppedTextForm form = DROPPED_ANSI_TEXT;
    std::string block;
    POINTL point = {};
    void* context = nullptr;
    BOOL answer = TRUE;
};
CallbackLog callback_log;

BOOL record_drop(const char* text, DroppedTextForm form, DWORD, POINTL* point, void* context) {
    ++callback_log.calls;
    callback_log.text = text;
    callback_log.form = form;
    callback_log.point = *point;
    callback_log.context = context;
    point->x = -1;  // the target's own copy: reaches nobody
    return callback_log.answer;
}

BOOL record_files(const unsigned char* block, SIZE_T size, DWORD, POINTL* point, void* context) {
    ++callback_log.file_calls;
    callback_log.block.assign(reinterpret_cast<const char*>(block), size);
    callback_log.point = *point;
    callback_log.context = context;
    return callback_log.answer;
}

HWND make_window(const char* title) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "SubdropTestWindow";
        RegisterClassA(&wc);
        registered = true;
    }
    return CreateWindowA("SubdropTestWindow", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// While it lives, the bridge's exedit has a window that is gone, so that
// every post to it fails; the real filter comes back at the end.
struct ExeditWindowGone {
    FILTER* exedit = bridge_state.exedit_filter;
    FILTER gone_filter = *exedit;
    ExeditWindowGone() {
        gone_filter.hwnd = make_window("gone");
        DestroyWindow(gone_filter.hwnd);
        bridge_state.exedit_filter = &gone_filter;
    }
    ~ExeditWindowGone() { bridge_state.exedit_filter = exedit; }
    ExeditWindowGone(const ExeditWindowGone&) = delete;
    ExeditWindowGone& operator=(const ExeditWindowGone&) = delete;
};

std::string read_file(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// ---- The drop target alone.

void test_target_identity_and_counts() {
    TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
    CHECK(target != nullptr);
    CHECK_EQ(target->ref_count, 1);
    CHECK_EQ(target->accepted_format.cfFormat, CF_TEXT);
    CHECK_EQ(target->accepted_format.dwAspect, DVASPECT_CONTENT);
    CHECK_EQ(target->accepted_format.lindex, -1);
    CHECK_EQ(target->accepted_format.tymed, TYMED_HGLOBAL);
    CHECK(target->accepted_format.ptd == nullptr);
    CHECK_EQ(target->unicode_format.cfFormat, CF_UNICODETEXT);
    CHECK_EQ(target->unicode_format.tymed, TYMED_HGLOBAL);
    CHECK_EQ(target->files_format.cfFormat, CF_HDROP);
    CHECK_EQ(target->files_format.lindex, -1);

    void* out = reinterpret_cast<void*>(1);
    CHECK_EQ(target->QueryInterface(IID_IUnknown, &out), S_OK);
    CHECK(out == static_cast<IDropTarget*>(target));
    CHECK_EQ(target->ref_count, 2);
    CHECK_EQ(target->QueryInterface(IID_IDropTarget, &out), S_OK);
    CHECK_EQ(target->ref_count, 3);
    out = reinterpret_cast<void*>(1);
    CHECK_EQ(target->QueryInterface(IID_IDataObject, &out), E_NOINTERFACE);
    CHECK(out == nullptr);
    CHECK_EQ(target->ref_count, 3);
    CHECK_EQ(target->Release(), 2);
    CHECK_EQ(target->Release(), 1);
    CHECK_EQ(target->AddRef(), 2);
    CHECK_EQ(target->Release(), 1);
    CHECK_EQ(target->Release(), 0);
}

void test_registration_counts(HWND window) {
    TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
    CHECK_EQ(RegisterDragDrop(window, target), S_OK);
    CHECK_EQ(target->ref_count, 2);
    // A second target on the same window is refused and freed by its owner.
    TextDropTarget* second = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
    CHECK_EQ(RegisterDragDrop(window, second), DRAGDROP_E_ALREADYREGISTERED);
    CHECK_EQ(second->ref_count, 1);
    CHECK_EQ(second->Release(), 0);
    CHECK_EQ(RevokeDragDrop(window), S_OK);
    CHECK_EQ(target->ref_count, 1);
    CHECK_EQ(target->Release(), 0);
}

struct DragCase {
    const char* name;
    std::vector<std::pair<CLIPFORMAT, std::string>> offered;
    Blocks blocks;
    bool text_callback, files_callback;
    BOOL callback_answer;
    bool accepted;  // DragEnter's verdict
    HRESULT drop_result;
    int text_calls, file_calls;
    std::string text;  // what the text callback gets
    DroppedTextForm form;
    int data_calls_at_drop;  // QueryGetData + GetData during Drop
    int medium_releases;
};

void test_drag_cases() {
    using namespace std::string_literals;
    const std::string aiu_sjis = "\x82\xa0\x82\xa2\x82\xa4";  // あいう
    const std::string names = "C:\\a.mp4\0C:\\b.png\0\0"s;
    const std::string files = file_list(names, false);
    const DragCase cases[] = {
        {"text", {{CF_TEXT, "hello\0"s}}, Blocks::terminated, true, true, TRUE, true, S_OK, 1, 0, "hello",
         DROPPED_ANSI_TEXT, 4, 1},
        {"callback refuses", {{CF_TEXT, "x\0"s}}, Blocks::terminated, true, true, FALSE, true, E_FAIL, 1, 0, "x",
         DROPPED_ANSI_TEXT, 4, 1},
        {"Unicode only", {{CF_UNICODETEXT, utf16(L"\u3042\u3044\u3046")}}, Blocks::terminated, true, true, TRUE, true,
         S_OK, 1, 0, aiu_sjis, DROPPED_SHIFT_JIS_TEXT, 3, 1},
        // Unicode wins over the ANSI form, which the guess could garble.
        {"Unicode and text", {{CF_TEXT, "\xE3\x81\x82\0"s}, {CF_UNICODETEXT, utf16(L"\u3042\u3044\u3046")}},
         Blocks::terminated, true, true, TRUE, true, S_OK, 1, 0, aiu_sjis, DROPPED_SHIFT_JIS_TEXT, 3, 1},
        {"files only", {{CF_HDROP, files}}, Blocks::terminated, true, true, TRUE, true, S_OK, 0, 1, "",
         DROPPED_ANSI_TEXT, 2, 1},
        {"files, target without a files callback", {{CF_HDROP, files}}, Blocks::terminated, true, false, TRUE,
         false, E_FAIL, 0, 0, "", DROPPED_ANSI_TEXT, 2, 0},
        // Files win over text: dragging files means the files.
        {"files and text", {{CF_TEXT, "C:\\a.mp4\0"s}, {CF_UNICODETEXT, utf16(L"C:\\a.mp4")}, {CF_HDROP, files}},
         Blocks::terminated, true, true, TRUE, true, S_OK, 0, 1, "", DROPPED_ANSI_TEXT, 2, 1},
        {"picture only", {{CF_DIB, std::string(44, '\1')}}, Blocks::terminated, true, true, TRUE, false,
         E_FAIL, 0, 0, "", DROPPED_ANSI_TEXT, 3, 0},
        {"unlockable medium", {{CF_TEXT, ""}}, Blocks::unlockable, true, true, TRUE, true, E_FAIL, 0, 0, "",
         DROPPED_ANSI_TEXT, 4, 1},
        {"no callbacks", {{CF_TEXT, "x\0"s}}, Blocks::terminated, false, false, TRUE, true, E_FAIL, 0, 0, "",
         DROPPED_ANSI_TEXT, 0, 0},
        // Blocks without a NUL are read within their size only.
        {"text without NUL", {{CF_TEXT, "abcde"}}, Blocks::unterminated, true, true, TRUE, true, S_OK, 1, 0, "abcde",
         DROPPED_ANSI_TEXT, 4, 1},
        {"Unicode without NUL", {{CF_UNICODETEXT, utf16(L"\u3042\u3044", false)}}, Blocks::unterminated, true, true,
         TRUE, true, S_OK, 1, 0, "\x82\xa0\x82\xa2", DROPPED_SHIFT_JIS_TEXT, 3, 1},
    };
    int context_marker = 0;
    for (const DragCase& c : cases) {
        std::printf("drag case: %s\n", c.name);
        TextDropTarget* target =
            text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, c.text_callback ? record_drop : nullptr,
                                    c.files_callback ? record_files : nullptr, &context_marker);
        TestData data(c.offered, c.blocks);
        ReleaseWitness witness;
        data.release_witness = &witness;
        callback_log = CallbackLog{};
        callback_log.answer = c.callback_answer;
        DWORD effect = 77;
        POINTL point = {150, 160};
        // A refusal is S_OK with no effect, in DragEnter and every DragOver after it.
        CHECK_EQ(target->DragEnter(&data, MK_LBUTTON, point, &effect), S_OK);
        CHECK_EQ(effect, c.accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE);
        for (int step = 0; step < 3; ++step) {
            effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
            CHECK_EQ(target->DragOver(MK_LBUTTON, point, &effect), S_OK);
            CHECK_EQ(effect, c.accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE);
        }
        const int calls_before = data.query_calls + data.get_calls;
        effect = 77;
        CHECK_EQ(target->Drop(&data, MK_LBUTTON, point, &effect), c.drop_result);
        // Copy when handed on: the source keeps its data either way.
        CHECK_EQ(effect, c.drop_result == S_OK ? DROPEFFECT_COPY : DROPEFFECT_NONE);
        CHECK_EQ(callback_log.calls, c.text_calls);
        CHECK_EQ(callback_log.file_calls, c.file_calls);
        CHECK_EQ(data.query_calls + data.get_calls - calls_before, c.data_calls_at_drop);
        CHECK_EQ(witness.releases, c.medium_releases);
        if (c.blocks == Blocks::unterminated) CHECK(data.tail_was_non_zero);
        if (c.text_calls) {
            // Exactly the block's bytes, terminated: nothing of what follows it.
            CHECK(callback_log.text == c.text);
            CHECK_EQ(callback_log.form, c.form);
        }
        if (c.file_calls) CHECK(callback_log.block == files);
        if (c.text_calls || c.file_calls) {
            CHECK_EQ(callback_log.point.x, 150);
            CHECK_EQ(callback_log.point.y, 160);
            CHECK(callback_log.context == &context_marker);
        }
        CHECK_EQ(target->Release(), 0);
    }
}

// The effects the source allows bound the answer, and each drag is judged
// on its own: a refusal is remembered until the drag ends, an acceptance no
// longer. Called directly: Wine's drag loop cannot vary the allowed effects
// of one drag, and its cursor never shows the answer.
void test_drag_feedback() {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        DWORD allowed;
        DWORD answer;  // for text, during the drag and after the drop
        HRESULT drop_result;
    };
    const Case cases[] = {
        {"copy", DROPEFFECT_COPY, DROPEFFECT_COPY, S_OK},
        {"copy, move or link", DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, DROPEFFECT_COPY, S_OK},
        {"move only", DROPEFFECT_MOVE, DROPEFFECT_NONE, E_FAIL},
        {"link only", DROPEFFECT_LINK, DROPEFFECT_NONE, E_FAIL},
        {"nothing", DROPEFFECT_NONE, DROPEFFECT_NONE, E_FAIL},
    };
    TestData text({{CF_TEXT, "x\0"s}});
    TestData picture({{CF_DIB, std::string(44, '\1')}});
    for (const Case& c : cases) {
        std::printf("drag feedback: source allows %s\n", c.name);
        TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
        callback_log = CallbackLog{};
        const POINTL point = {1, 2};
        DWORD effect = c.allowed;
        CHECK_EQ(target->DragEnter(&text, 0, point, &effect), S_OK);
        CHECK_EQ(effect, c.answer);
        effect = c.allowed;
        CHECK_EQ(target->DragOver(0, point, &effect), S_OK);
        CHECK_EQ(effect, c.answer);
        effect = c.allowed;
        CHECK_EQ(target->Drop(&text, 0, point, &effect), c.drop_result);
        CHECK_EQ(effect, c.answer);
        CHECK_EQ(callback_log.calls, c.drop_result == S_OK ? 1 : 0);
        CHECK_EQ(target->Release(), 0);
    }
    // Text accepted, then a picture refused over the same target: the refusal
    // holds in DragOver; after a drag has left, DragOver promises nothing.
    TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
    DWORD effect = DROPEFFECT_COPY;
    CHECK_EQ(target->DragEnter(&text, 0, POINTL{}, &effect), S_OK);
    CHECK_EQ(effect, DROPEFFECT_COPY);
    CHECK_EQ(target->DragLeave(), S_OK);
    effect = DROPEFFECT_COPY;
    CHECK_EQ(target->DragOver(0, POINTL{}, &effect), S_OK);
    CHECK_EQ(effect, DROPEFFECT_NONE);
    effect = DROPEFFECT_COPY;
    CHECK_EQ(target->DragEnter(&picture, 0, POINTL{}, &effect), S_OK);
    CHECK_EQ(effect, DROPEFFECT_NONE);
    effect = DROPEFFECT_COPY;
    CHECK_EQ(target->DragOver(0, POINTL{}, &effect), S_OK);
    CHECK_EQ(effect, DROPEFFECT_NONE);
    CHECK_EQ(target->Release(), 0);
}

// Virtual files and pictures reach the data callback as the form the order
// of preference chooses: real files first, text last. Wine answers the
// target's QueryGetData for registered formats as Windows does; the calls
// are made directly, as OLE's drag loop would make them.
int data_calls;
DropSource data_source;
BOOL record_data(IDataObject*, DropSource source, DWORD, POINTL*, void*) {
    ++data_calls;
    data_source = source;
    return TRUE;
}

void test_data_drag_choices() {
    using namespace std::string_literals;
    const DropFormats& f = drop_formats();
    const std::string files = file_list("C:\\a.mp4\0\0"s, false);
    const std::string dib(44, '\1'), text = "x\0"s, descriptor(4 + sizeof(FILEDESCRIPTORW), '\0');
    struct Case {
        const char* name;
        std::vector<std::pair<CLIPFORMAT, std::string>> offered;
        bool data_callback;
        bool accepted;
        DropSource data_source;  // DROP_NOTHING: the callback is not called
        int text_calls, file_calls;
    };
    const Case cases[] = {
        {"picture and text", {{CF_TEXT, text}, {CF_DIB, dib}}, true, true, DROP_DIB, 0, 0},
        {"virtual files, picture and text",
         {{CF_UNICODETEXT, utf16(L"x")}, {f.descriptor_w, descriptor}, {f.contents, "abc"}, {CF_DIB, dib}}, true, true,
         DROP_VIRTUAL_FILES, 0, 0},
        {"ANSI descriptors", {{f.descriptor_a, descriptor}, {f.contents, "abc"}}, true, true, DROP_VIRTUAL_FILES, 0, 0},
        {"descriptors without contents", {{f.descriptor_w, descriptor}, {CF_TEXT, text}}, true, true, DROP_NOTHING, 1,
         0},
        {"files and virtual files", {{f.descriptor_w, descriptor}, {f.contents, "abc"}, {CF_HDROP, files}}, true, true,
         DROP_NOTHING, 0, 1},
        {"PNG before the DIBs", {{CF_DIB, dib}, {CF_DIBV5, dib}, {f.png, "png"}}, true, true, DROP_PNG, 0, 0},
        {"DIBV5 before DIB", {{CF_DIB, dib}, {CF_DIBV5, dib}}, true, true, DROP_DIB_V5, 0, 0},
        {"picture, no data callback", {{CF_DIB, dib}}, false, false, DROP_NOTHING, 0, 0},
        {"picture and text, no data callback", {{CF_DIB, dib}, {CF_TEXT, text}}, false, true, DROP_NOTHING, 1, 0},
    };
    for (const Case& c : cases) {
        std::printf("data drag case: %s\n", c.name);
        TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
        if (c.data_callback) target->on_data = record_data;
        TestData data(c.offered);
        callback_log = CallbackLog{};
        data_calls = 0;
        DWORD effect = DROPEFFECT_COPY;
        CHECK_EQ(target->DragEnter(&data, 0, POINTL{}, &effect), S_OK);
        CHECK_EQ(effect, c.accepted ? DROPEFFECT_COPY : DROPEFFECT_NONE);
        effect = DROPEFFECT_COPY;
        CHECK_EQ(target->Drop(&data, 0, POINTL{}, &effect), c.accepted ? S_OK : E_FAIL);
        CHECK_EQ(data_calls, c.data_source != DROP_NOTHING ? 1 : 0);
        if (data_calls) CHECK_EQ(data_source, c.data_source);
        CHECK_EQ(callback_log.calls, c.text_calls);
        CHECK_EQ(callback_log.file_calls, c.file_calls);
        CHECK_EQ(target->Release(), 0);
    }
}

// ---- Unicode to code page 932, as Wine's WideCharToMultiByte does it.

void test_unicode_to_code_page_932() {
    struct Case {
        const char* name;
        std::wstring text;
        std::string expected;
    };
    const Case cases[] = {
        {"kana", L"\u3042\u30a2", "\x82\xa0\x83\x41"},
        {"kanji", L"\u6f22\u5b57", "\x8a\xbf\x8e\x9a"},
        {"half-width katakana", L"\uff71\uff9e", "\xb1\xde"},
        // Code page 932 maps 0x8160 and 0x817C to the full-width forms; JIS
        // tables give WAVE DASH and MINUS SIGN there instead.
        {"full-width tilde", L"\uff5e", "\x81\x60"},
        {"full-width hyphen-minus", L"\uff0d", "\x81\x7c"},
        {"wave dash has no form: '?'", L"\u301c", "?"},
        {"minus sign has no form: '?'", L"\u2212", "?"},
        // No best fit: not 'e', not 'A'.
        {"accented letters", L"caf\u00e9 \u0100", "caf? ?"},
        // One '?' per character, also for one of two UTF-16 units.
        {"emoji", L"a\U0001F600b", "a?b"},
        {"two emoji, then kana", L"\U0001F600\U0001F44D\u3042", "??\x82\xa0"},
        {"a kanji beyond the BMP", L"\U00020B9F", "?"},
        {"lone high surrogate", std::wstring(L"a") + wchar_t(0xD83D) + L"b", "a?b"},
        {"lone low surrogate", std::wstring(L"a") + wchar_t(0xDE00), "a?"},
        {"high surrogate at the end", std::wstring(L"\u3042") + wchar_t(0xD83D), "\x82\xa0?"},
        {"[exedit] header", L"[exedit]\r\n", "[exedit]\r\n"},
        {"empty", L"", ""},
    };
    for (const Case& c : cases) {
        std::printf("Unicode case: %s\n", c.name);
        const std::string bytes = utf16(c.text);
        char* converted = unicode_to_code_page_932(reinterpret_cast<const WCHAR*>(bytes.data()), bytes.size());
        CHECK(converted != nullptr);
        if (converted == nullptr) continue;
        if (std::string(converted) != c.expected) {
            std::printf("    got:");
            for (const char* at = converted; *at; ++at) std::printf(" %02x", static_cast<unsigned char>(*at));
            std::printf("\n");
        }
        CHECK(std::string(converted) == c.expected);
        CHECK_EQ(GlobalSize(converted), c.expected.size() + 1);
        GlobalFree(converted);
    }
    // The block's size bounds the text: a NUL beyond it is not looked for.
    const std::string two = utf16(L"\u3042\u3044", false) + "\x42\x30";  // a third あ outside the size
    char* converted = unicode_to_code_page_932(reinterpret_cast<const WCHAR*>(two.data()), 4);
    CHECK(converted != nullptr && std::string(converted) == "\x82\xa0\x82\xa2");
    if (converted) GlobalFree(converted);
    // An odd byte at the end is not half a character.
    converted = unicode_to_code_page_932(reinterpret_cast<const WCHAR*>(two.data()), 5);
    CHECK(converted != nullptr && std::string(converted) == "\x82\xa0\x82\xa2");
    if (converted) GlobalFree(converted);
}

// ---- A stand-in for MLang's object: the detector and converter answer as
// told; every other method is unused.
struct MlangStandIn : IMultiLanguage2 {
    HRESULT detect_result = S_OK;
    UINT code_page = 1252;
    INT confidence = 100;
    DWORD preferred = 0;  // the preferred code page it was given
    HRESULT convert_result = S_OK;
    std::wstring output;
    int converts = 0;

    HRESULT WINAPI DetectInputCodepage(DWORD, DWORD preferred_code_page, CHAR*, INT*, DetectEncodingInfo* found,
                                       INT* count) override {
        preferred = preferred_code_page;
        found[0].nCodePage = code_page;
        found[0].nConfidence = confidence;
        *count = 1;
        return detect_result;
    }
    HRESULT WINAPI ConvertString(DWORD*, DWORD, DWORD, BYTE*, UINT*, BYTE*, UINT*) override { return E_NOTIMPL; }
    HRESULT WINAPI ConvertStringToUnicode(DWORD*, DWORD, CHAR*, UINT*, WCHAR* out, UINT* out_size) override {
        ++converts;
        const UINT count = std::min(static_cast<UINT>(output.size()), *out_size);
        std::memcpy(out, output.data(), count * sizeof(WCHAR));
        *out_size = count;
        return convert_result;
    }

    HRESULT WINAPI QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return 2; }
    ULONG WINAPI Release() override { return 1; }
    HRESULT WINAPI GetNumberOfCodePageInfo(UINT*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetCodePageInfo(UINT, LANGID, PMIMECPINFO) override { return E_NOTIMPL; }
    HRESULT WINAPI GetFamilyCodePage(UINT, UINT*) override { return E_NOTIMPL; }
    HRESULT WINAPI EnumCodePages(DWORD, LANGID, IEnumCodePage**) override { return E_NOTIMPL; }
    HRESULT WINAPI GetCharsetInfo(BSTR, PMIMECSETINFO) override { return E_NOTIMPL; }
    HRESULT WINAPI IsConvertible(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT WINAPI ConvertStringFromUnicode(DWORD*, DWORD, WCHAR*, UINT*, CHAR*, UINT*) override { return E_NOTIMPL; }
    HRESULT WINAPI ConvertStringReset() override { return E_NOTIMPL; }
    HRESULT WINAPI GetRfc1766FromLcid(LCID, BSTR*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetLcidFromRfc1766(LCID*, BSTR) override { return E_NOTIMPL; }
    HRESULT WINAPI EnumRfc1766(LANGID, IEnumRfc1766**) override { return E_NOTIMPL; }
    HRESULT WINAPI GetRfc1766Info(LCID, LANGID, PRFC1766INFO) override { return E_NOTIMPL; }
    HRESULT WINAPI CreateConvertCharset(UINT, UINT, DWORD, IMLangConvertCharset**) override { return E_NOTIMPL; }
    HRESULT WINAPI ConvertStringInIStream(DWORD*, DWORD, WCHAR*, DWORD, DWORD, IStream*, IStream*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ConvertStringToUnicodeEx(DWORD*, DWORD, CHAR*, UINT*, WCHAR*, UINT*, DWORD, WCHAR*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ConvertStringFromUnicodeEx(DWORD*, DWORD, WCHAR*, UINT*, CHAR*, UINT*, DWORD, WCHAR*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI DetectCodepageInIStream(DWORD, DWORD, IStream*, DetectEncodingInfo*, INT*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI ValidateCodePage(UINT, HWND) override { return E_NOTIMPL; }
    HRESULT WINAPI GetCodePageDescription(UINT, LCID, LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT WINAPI IsCodePageInstallable(UINT) override { return E_NOTIMPL; }
    HRESULT WINAPI SetMimeDBSource(MIMECONTF) override { return E_NOTIMPL; }
    HRESULT WINAPI GetNumberOfScripts(UINT*) override { return E_NOTIMPL; }
    HRESULT WINAPI EnumScripts(DWORD, LANGID, IEnumScript**) override { return E_NOTIMPL; }
    HRESULT WINAPI ValidateCodePageEx(UINT, HWND, DWORD) override { return E_NOTIMPL; }
};

// Bytes that are neither UTF-8 nor code page 932 go to MLang, the ANSI code
// page preferred; only its sure answers are taken, and what it converts
// agrees with the Unicode drop: '?' for what Shift-JIS lacks, no look-alikes.
void test_mlang_answers() {
    struct Case {
        const char* name;
        HRESULT detect_result;
        INT confidence;
        HRESULT convert_result;
        std::wstring output;
        bool converted;
    };
    const Case cases[] = {
        {"detected and converted", S_OK, 100, S_OK, L"caf\u00e9", true},
        {"kana, kanji, wave dash, emoji", S_OK, 80, S_OK, L"\u3042\u6f22\u301c\U0001F600\uff5e", true},
        {"detector not sure", S_FALSE, 100, S_OK, L"x", false},
        {"detector's confidence too low", S_OK, detector_min_confidence - 1, S_OK, L"x", false},
        {"conversion not supported", S_OK, 100, S_FALSE, L"x", false},
    };
    // A lead byte at the end: not code page 932.
    const char* latin1 = "caf\xe9 cr\xe8me br\xfbl\xe9";
    for (const Case& c : cases) {
        std::printf("MLang answer case: %s\n", c.name);
        MlangStandIn mlang;
        mlang.detect_result = c.detect_result;
        mlang.confidence = c.confidence;
        mlang.convert_result = c.convert_result;
        mlang.output = c.output;
        char* converted = nullptr;
        const ShiftJisOutcome outcome = shift_jis_with_codec(mlang_codec(&mlang), latin1, &converted);
        CHECK_EQ(mlang.preferred, GetACP());
        CHECK_EQ(outcome, c.converted ? SHIFT_JIS_CONVERTED : SHIFT_JIS_KEPT);
        if (c.converted) {
            const std::string bytes = utf16(c.output);
            char* unicode_drop = unicode_to_code_page_932(reinterpret_cast<const WCHAR*>(bytes.data()), bytes.size());
            CHECK(converted != nullptr && unicode_drop != nullptr && std::strcmp(converted, unicode_drop) == 0);
            GlobalFree(unicode_drop);
        } else {
            CHECK(converted == nullptr);
        }
        if (converted) GlobalFree(converted);
    }
}

// ---- MLang as Wine has it: no detection, a working converter.

void test_mlang() {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;  // null: kept as dropped
    };
    // Decided before MLang is asked, so the same on Windows.
    const Case decided[] = {
        {"UTF-8", "\xE3\x81\x82\xE3\x81\x84 abc", "\x82\xA0\x82\xA2 abc"},
        {"UTF-8 without a Shift-JIS form", "caf\xC3\xA9 \xE3\x80\x9C", "caf? ?"},
        {"one kanji in 932", "\x8a\xbf", nullptr},
        {"kana and kanji in 932", "\x82\xA0\x83\x41\x8a\xbf abc", nullptr},
        {"ASCII", "[exedit]", nullptr},
        // Neither: Wine's MLang cannot tell (E_NOTIMPL), so the bytes stay.
        {"Latin-1", "caf\xe9", nullptr},
    };
    for (const Case& c : decided) {
        std::printf("CF_TEXT decision: %s\n", c.name);
        char* converted = nullptr;
        const ShiftJisOutcome outcome = convert_to_shift_jis(c.text, &converted);
        CHECK_EQ(outcome, c.expected ? SHIFT_JIS_CONVERTED : SHIFT_JIS_KEPT);
        CHECK(c.expected ? converted != nullptr && std::strcmp(converted, c.expected) == 0 : converted == nullptr);
        if (converted) GlobalFree(converted);
    }
    IMultiLanguage2* mlang = nullptr;
    CHECK_EQ(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage2,
                              reinterpret_cast<void**>(&mlang)),
             S_OK);
    if (mlang == nullptr) return;
    int confidence = -1;
    CHECK_EQ(detect_code_page(mlang, "caf\xe9", &confidence), 0);
    // Its converter works: a detector stand-in reaches it.
    struct DetectorCase {
        std::uint32_t code_page;
        const char* text;
        const char* expected;
    };
    const DetectorCase cases[] = {
        {51932, "\xB4\xC1\xBB\xFA", "\x8a\xbf\x8e\x9a"},  // 漢字 in EUC-JP, not valid 932
        {1252, "caf\xe9", "caf?"},                       // no best fit: not 'e'
    };
    for (const DetectorCase& c : cases) {
        static std::uint32_t named;
        named = c.code_page;
        ShiftJisCodec codec = mlang_codec(mlang);
        codec.detect = [](void*, const char*, std::size_t, int* sure) {
            *sure = 100;
            return named;
        };
        char* converted = nullptr;
        CHECK_EQ(shift_jis_with_codec(codec, c.text, &converted), SHIFT_JIS_CONVERTED);
        CHECK(converted != nullptr && std::strcmp(converted, c.expected) == 0);
        if (converted) GlobalFree(converted);
    }
    mlang->Release();
}

// ---- The posted drop block.

struct ReceivedDrop {
    bool arrived = false;
    std::string path;
    POINT point = {};
    SIZE_T block_size = 0;
    bool double_nul = false;
    UINT count = 0;
    std::string bytes;  // the whole block
};

ReceivedDrop take_drop(HWND window) {
    ReceivedDrop got;
    MSG msg;
    while (PeekMessageA(&msg, window, WM_DROPFILES, WM_DROPFILES, PM_REMOVE)) {
        HDROP drop = reinterpret_cast<HDROP>(msg.wParam);
        got.arrived = true;
        got.count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        char path[MAX_PATH] = {};
        DragQueryFileA(drop, 0, path, MAX_PATH);
        got.path = path;
        DragQueryPoint(drop, &got.point);
        got.block_size = GlobalSize(drop);
        const unsigned char* bytes = static_cast<const unsigned char*>(GlobalLock(drop));
        got.double_nul = bytes && got.block_size >= 2 && bytes[got.block_size - 1] == 0 && bytes[got.block_size - 2] == 0;
        if (bytes) got.bytes.assign(reinterpret_cast<const char*>(bytes), got.block_size);
        GlobalUnlock(drop);
        DragFinish(drop);
    }
    return got;
}

// Drop blocks taken from and given back through the bridge's allocator.
struct BlockCount {
    int made = 0, freed = 0;
    HGLOBAL last_made = nullptr, last_freed = nullptr;
};
BlockCount block_count;

HGLOBAL WINAPI counting_alloc(UINT flags, SIZE_T size) {
    ++block_count.made;
    return block_count.last_made = GlobalAlloc(flags, size);
}
HGLOBAL WINAPI counting_free(HGLOBAL block) {
    ++block_count.freed;
    block_count.last_freed = block;
    return GlobalFree(block);
}

void test_post_file_drop(HWND window) {
    const DropBlockMemory system_memory = drop_block_memory;
    drop_block_memory = {counting_alloc, counting_free};
    const char path[] = "C:\\some dir\\subdrop.exa";
    block_count = BlockCount{};
    CHECK(post_file_drop(window, path, POINTL{12, -3}));
    // Delivered: the block belongs to the receiver.
    CHECK_EQ(block_count.made, 1);
    CHECK_EQ(block_count.freed, 0);
    ReceivedDrop got = take_drop(window);
    CHECK(got.arrived);
    CHECK_EQ(got.count, 1);
    CHECK(got.path == path);
    CHECK_EQ(got.point.x, 12);
    CHECK_EQ(got.point.y, -3);
    CHECK_EQ(got.block_size, std::strlen(path) + 22);
    CHECK(got.double_nul);
    // A window that is gone: the post fails and the same block is freed.
    HWND gone = make_window("gone");
    DestroyWindow(gone);
    block_count = BlockCount{};
    CHECK(!post_file_drop(gone, path, POINTL{0, 0}));
    CHECK_EQ(block_count.made, 1);
    CHECK_EQ(block_count.freed, 1);
    CHECK(block_count.last_freed == block_count.last_made && block_count.last_made != nullptr);
    drop_block_memory = system_memory;
}

// ---- The bridge's start and end against a small host.

std::vector<FILTER*> host_filters;
BOOL HOST_CDECL host_get_sys_info(void*, SYS_INFO* info) {
    info->filter_n = static_cast<int>(host_filters.size());
    return TRUE;
}
void* HOST_CDECL host_get_filterp(int index) {
    return index >= 0 && index < static_cast<int>(host_filters.size()) ? host_filters[index] : nullptr;
}

struct Host {
    EXFUNC exfunc = {};
    FILTER self = {};
    FILTER exedit = {};
    char exedit_name[9];
    char self_name[9] = "Mojidrop";
    Host(HWND exedit_window, bool with_exedit) {
        exfunc.get_sys_info = host_get_sys_info;
        exfunc.get_filterp = host_get_filterp;
        self.exfunc = &exfunc;
        self.name = self_name;
        std::memcpy(exedit_name, exedit_filter_name, 9);
        exedit.name = exedit_name;
        exedit.hwnd = exedit_window;
        host_filters.clear();
        if (with_exedit) host_filters.push_back(&exedit);
        host_filters.push_back(&self);
    }
};

// Whether this thread still has OLE: a further OleInitialize answers S_FALSE.
bool thread_has_ole() {
    const HRESULT hr = OleInitialize(nullptr);
    OleUninitialize();
    return hr == S_FALSE;
}

bool temp_dir_name_has_form(const std::string& dir) {
    char temp_path[MAX_PATH];
    GetTempPathA(MAX_PATH, temp_path);
    const std::string prefix = std::string(temp_path) + "sub";
    if (dir.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = dir.substr(prefix.size());
    // Windows: four uppercase hexadecimal digits; Wine: lowercase, unpadded.
    const std::size_t dot = rest.find('.');
    if (dot == std::string::npos || dot < 1 || dot > 4 || lstrcmpiA(rest.c_str() + dot, ".tmp") != 0) return false;
    for (std::size_t i = 0; i < dot; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(rest[i]))) return false;
    return true;
}

void test_start_and_end(HWND exedit_window) {
    // A full start: exedit found, directory made, target registered (count 2).
    {
        Host host(exedit_window, true);
        CHECK(func_init(&host.self));
        CHECK(bridge_state.exedit_filter == &host.exedit);
        CHECK(bridge_state.temp_dir != nullptr);
        const std::string dir = bridge_state.temp_dir ? bridge_state.temp_dir : "";
        std::printf("temp dir: %s\n", dir.c_str());
        CHECK(temp_dir_name_has_form(dir));
        CHECK(GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
        CHECK(registered_drop_target != nullptr && registered_drop_target->ref_count == 2);

        // A drop through the bridge's callback: the file and the client point.
        POINT origin = {0, 0};
        ClientToScreen(exedit_window, &origin);
        POINTL point = {origin.x + 33, origin.y + 44};
        CHECK(on_text_dropped("[exedit]\r\n", DROPPED_ANSI_TEXT, 0, &point, &bridge_state));
        CHECK_EQ(point.x, 33);
        CHECK_EQ(point.y, 44);
        ReceivedDrop got = take_drop(exedit_window);
        CHECK(got.arrived && got.path == dir + "\\subdrop.exo" && got.point.x == 33 && got.point.y == 44);
        CHECK(read_file(dir + "\\subdrop.exo") == "[exedit]\r\n");

        // CF_TEXT through the bridge: UTF-8 becomes Shift-JIS, Shift-JIS too
        // short for a sure guess stays as it is.
        const std::pair<const char*, const char*> texts[] = {
            {"\xE6\xBC\xA2\xE5\xAD\x97", "\x8a\xbf\x8e\x9a"},  // 漢字 in UTF-8
            {"\x8a\xbf", "\x8a\xbf"},                          // 漢 in Shift-JIS
        };
        for (const auto& [text, written] : texts) {
            CHECK(on_text_dropped(text, DROPPED_ANSI_TEXT, 0, &point, &bridge_state));
            CHECK(take_drop(exedit_window).arrived);
            CHECK(read_file(dir + "\\subdrop.txt") == written);
        }

        // A file locked by another opener: no file written, nothing posted, failure.
        HANDLE lock = CreateFileA((dir + "\\subdrop.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        CHECK(lock != INVALID_HANDLE_VALUE);
        CHECK(!on_text_dropped("plain", DROPPED_ANSI_TEXT, 0, &point, &bridge_state));
        CHECK(!take_drop(exedit_window).arrived);
        CloseHandle(lock);

        CHECK(func_exit(&host.self));
        CHECK(!exists(dir));
        CHECK(registered_drop_target == nullptr && bridge_state.temp_dir == nullptr &&
              bridge_state.exedit_filter == nullptr);
        CHECK(!thread_has_ole());
        // The window takes a target again: the old one was revoked.
        TextDropTarget* probe = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
        OleInitialize(nullptr);
        CHECK_EQ(RegisterDragDrop(exedit_window, probe), S_OK);
        RevokeDragDrop(exedit_window);
        OleUninitialize();
        probe->Release();
    }
    // A subdirectory keeps the directory; the files in it still go.
    {
        Host host(exedit_window, true);
        CHECK(func_init(&host.self));
        const std::string dir = bridge_state.temp_dir ? bridge_state.temp_dir : "";
        POINTL point = {0, 0};
        CHECK(on_text_dropped("text", DROPPED_ANSI_TEXT, 0, &point, &bridge_state));
        take_drop(exedit_window);
        CHECK(CreateDirectoryA((dir + "\\inner").c_str(), nullptr));
        CHECK(func_exit(&host.self));
        CHECK(exists(dir) && exists(dir + "\\inner") && !exists(dir + "\\subdrop.txt"));
        RemoveDirectoryA((dir + "\\inner").c_str());
        RemoveDirectoryA(dir.c_str());
    }
    // Long temporary paths: 230 characters leave room for the folder and its
    // files; 246 and 258 do not, and the start fails cleanly, leaving nothing.
    {
        char saved[MAX_PATH * 4] = {};
        const DWORD had = GetEnvironmentVariableA("TMP", saved, sizeof saved);
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        const std::string root = std::string(base) + "long";
        CHECK(CreateDirectoryA(root.c_str(), nullptr));
        for (const std::size_t length : {230u, 246u, 258u}) {
            std::printf("TMP of %u characters\n", static_cast<unsigned>(length));
            // Two levels: one name may not exceed 255 characters.
            const std::string middle = root + "\\" + std::string(100, 'm');
            const std::string tmp = middle + "\\" + std::string(length - middle.size() - 1, 't');
            CHECK_EQ(tmp.size(), length);
            CreateDirectoryA(middle.c_str(), nullptr);
            CreateDirectoryA(tmp.c_str(), nullptr);
            SetEnvironmentVariableA("TMP", tmp.c_str());
            Host host(exedit_window, true);
            const bool fits = length == 230;
            CHECK_EQ(func_init(&host.self), fits ? TRUE : FALSE);
            CHECK_EQ(bridge_state.temp_dir != nullptr, fits);
            if (fits) {
                POINTL point = {0, 0};
                CHECK(on_text_dropped("[v]", DROPPED_ANSI_TEXT, 0, &point, &bridge_state));
                ReceivedDrop got = take_drop(exedit_window);
                CHECK(got.arrived && got.path.compare(0, length + 1, tmp + "\\") == 0);
                CHECK(got.path.size() > 12 && got.path.compare(got.path.size() - 12, 12, "\\subdrop.exa") == 0);
            }
            CHECK(func_exit(&host.self));
            // Nothing left behind (no folders with cut-off names): the folder is
            // empty, so it can be removed.
            CHECK(RemoveDirectoryA(tmp.c_str()));
            RemoveDirectoryA(middle.c_str());
        }
        RemoveDirectoryA(root.c_str());
        SetEnvironmentVariableA("TMP", had ? saved : nullptr);
    }
    // A directory that is not there: no file, no post, failure.
    {
        BridgeState state = {nullptr, const_cast<char*>("C:\\no such dir\\deeper"), INVALID_HANDLE_VALUE};
        Host host(exedit_window, true);
        state.exedit_filter = &host.exedit;
        POINTL point = {0, 0};
        CHECK(!on_text_dropped("x", DROPPED_ANSI_TEXT, 0, &point, &state));
        CHECK(!take_drop(exedit_window).arrived);
    }
}

// A temporary path of the test's own (TMP, which GetTempPathA reads first),
// so that what a start leaves in it can be seen.
struct PrivateTemp {
    std::string dir;
    char saved[MAX_PATH * 4] = {};
    DWORD had = 0;
    explicit PrivateTemp(const char* name) {
        had = GetEnvironmentVariableA("TMP", saved, sizeof saved);
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        dir = std::string(base) + name;
        CreateDirectoryA(dir.c_str(), nullptr);
        SetEnvironmentVariableA("TMP", dir.c_str());
    }
    ~PrivateTemp() {
        SetEnvironmentVariableA("TMP", had ? saved : nullptr);
        RemoveDirectoryA(dir.c_str());
    }
};

enum class StartFailure { no_exedit, taken_window, destroyed_window, no_folder, multithreaded_apartment };

// One failed start on this thread, with or without the end after it: the
// temporary path holds what it held, the thread's OLE is as it was (the
// caller's own initialisation kept, none of ours left), nothing registered.
void fail_a_start(StartFailure reason, bool with_exit) {
    PrivateTemp temp("failed-starts");
    if (reason == StartFailure::no_folder) SetEnvironmentVariableA("TMP", (temp.dir + "\\not there").c_str());
    // exedit's window, made on this thread as the host's is on its own.
    HWND window = make_window("exedit");
    if (reason == StartFailure::destroyed_window) DestroyWindow(window);
    TextDropTarget* other = nullptr;
    if (reason == StartFailure::taken_window) {
        OleInitialize(nullptr);
        other = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
        CHECK_EQ(RegisterDragDrop(window, other), S_OK);
    }
    if (reason == StartFailure::multithreaded_apartment) CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const bool had_ole = thread_has_ole();
    const std::vector<std::string> temp_before = folder_entries(temp.dir);
    Host host(window, reason != StartFailure::no_exedit);
    CHECK(!func_init(&host.self));
    CHECK(registered_drop_target == nullptr && bridge_state.exedit_filter == nullptr && bridge_state.temp_dir == nullptr);
    if (with_exit) {
        CHECK(func_exit(&host.self));
        CHECK(func_exit(&host.self));  // twice is harmless
    }
    CHECK(folder_entries(temp.dir) == temp_before);
    if (reason == StartFailure::multithreaded_apartment) {
        // Still the caller's multithreaded apartment, entered once.
        CHECK_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        CHECK_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
        DestroyWindow(window);
        return;
    }
    CHECK_EQ(thread_has_ole(), had_ole);
    if (other != nullptr) {
        CHECK_EQ(other->ref_count, 2);  // the window's own target untouched
        RevokeDragDrop(window);
        CHECK_EQ(other->Release(), 0);
        OleUninitialize();
    }
    CHECK(!thread_has_ole());
    DestroyWindow(window);
}

// A folder as a session leaves it: the lock, held open while it runs
// (live) or closed (a session that crashed), and a drop's file.
HANDLE make_session_folder(const std::string& dir, bool live) {
    CreateDirectoryA(dir.c_str(), nullptr);
    HANDLE lock = CreateFileA((dir + "\\" + session_lock_name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(lock != INVALID_HANDLE_VALUE);
    if (FILE* f = std::fopen((dir + "\\subdrop.txt").c_str(), "wb")) std::fclose(f);
    if (!live) {
        CloseHandle(lock);
        return INVALID_HANDLE_VALUE;
    }
    return lock;
}

void remove_folder(const std::string& dir) {
    for (const std::string& name : folder_entries(dir)) DeleteFileA((dir + "\\" + name).c_str());
    RemoveDirectoryA(dir.c_str());
}

// The folder's name varies per attempt and is never made from 0; at start,
// folders of sessions that ended without their end go, live ones and folders
// that are not ours stay. Wine reproduces GetTempFileNameA's forming of names
// (lowercase, unpadded, where Windows writes four uppercase digits) and the
// sharing rule that refuses to delete a file open without FILE_SHARE_DELETE;
// the other session is a handle of this process here, not another editor.
void test_temp_folders(HWND exedit_window) {
    PrivateTemp temp("folders");
    char temp_path[MAX_PATH];
    GetTempPathA(MAX_PATH, temp_path);
    auto name_of = [&](std::uint32_t number) {
        char name[MAX_PATH];
        GetTempFileNameA(temp_path, "sub", number, name);
        return std::string(name);
    };
    struct Case {
        const char* name;
        std::uint32_t seed;
        int taken;  // attempts whose names are held by live sessions
    };
    const Case cases[] = {
        {"first name free", 0x1230, 0},
        {"two names taken", 0x1230, 2},
        // 0xFFFF is followed by 1, never by 0.
        {"taken at the top of the range", 0xFFFE, 1},
    };
    const std::vector<std::string> initial = folder_entries(temp.dir);
    for (const Case& c : cases) {
        std::printf("temp folder: %s\n", c.name);
        std::vector<HANDLE> locks;
        for (int attempt = 0; attempt < c.taken; ++attempt)
            locks.push_back(make_session_folder(name_of(temp_folder_number(c.seed, attempt)), true));
        HANDLE lock = INVALID_HANDLE_VALUE;
        char* dir = create_temp_dir(c.seed, &lock);
        CHECK(dir != nullptr);
        const std::string expected = name_of(temp_folder_number(c.seed, c.taken));
        CHECK(dir != nullptr && dir == expected);
        CHECK(lock != INVALID_HANDLE_VALUE);
        CHECK(temp_dir_name_has_form(dir ? dir : ""));
        // Our lock cannot be deleted while we hold it.
        CHECK(!DeleteFileA((expected + "\\" + session_lock_name).c_str()));
        CloseHandle(lock);
        CHECK(remove_temp_dir(dir));
        LocalFree(dir);
        for (int attempt = 0; attempt < c.taken; ++attempt) {
            CloseHandle(locks[attempt]);
            remove_folder(name_of(temp_folder_number(c.seed, attempt)));
        }
    }
    CHECK(folder_entries(temp.dir) == initial);

    std::printf("temp folder: stale and live folders at start\n");
    const std::string stale = name_of(0x5a1e), live = name_of(0x11fe), not_ours = name_of(0xbeef),
                      file = name_of(0x42);
    make_session_folder(stale, false);
    HANDLE live_lock = make_session_folder(live, true);
    CreateDirectoryA(not_ours.c_str(), nullptr);
    if (FILE* f = std::fopen((not_ours + "\\subdrop.txt").c_str(), "wb")) std::fclose(f);
    if (FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
    const std::vector<std::string> before = folder_entries(temp.dir);
    Host host(exedit_window, true);
    CHECK(func_init(&host.self));
    const std::string session = bridge_state.temp_dir ? bridge_state.temp_dir : "";
    CHECK(!exists(stale));
    CHECK(exists(live + "\\subdrop.txt") && exists(not_ours + "\\subdrop.txt") && exists(file));
    CHECK(exists(session + "\\" + session_lock_name));
    CHECK(func_exit(&host.self));
    CHECK(!exists(session));
    std::vector<std::string> expected = before;
    expected.erase(std::remove(expected.begin(), expected.end(), stale.substr(temp.dir.size() + 1)), expected.end());
    CHECK(folder_entries(temp.dir) == expected);
    CloseHandle(live_lock);
    remove_folder(live);
    remove_folder(not_ours);
    DeleteFileA(file.c_str());
}

// A temporary path with a character code page 932 lacks (a profile folder
// named in another script): the start takes its short form, whose name is
// ANSI, and drops work. Wine reproduces GetTempPathW and GetShortPathNameW
// (its short names are mangled ASCII); it cannot show a volume with short
// names switched off, where the start fails and subdrop stays off.
void test_temp_path_outside_code_page(HWND exedit_window) {
    PrivateTemp temp("ansi");
    const std::wstring root(temp.dir.begin(), temp.dir.end());
    const std::wstring tmp = root + L"\\caf\u00e9 \u4e2d\uc790";
    CHECK(CreateDirectoryW(tmp.c_str(), nullptr));
    SetEnvironmentVariableW(L"TMP", tmp.c_str());
    Host host(exedit_window, true);
    CHECK(func_init(&host.self));
    const std::string dir = bridge_state.temp_dir ? bridge_state.temp_dir : "";
    std::printf("temp dir from the short form: %s\n", dir.c_str());
    CHECK(dir.find('?') == std::string::npos);
    POINTL point = {0, 0};
    CHECK(on_text_dropped("[exedit]", DROPPED_ANSI_TEXT, 0, &point, &bridge_state));
    ReceivedDrop got = take_drop(exedit_window);
    CHECK(got.arrived && read_file(got.path) == "[exedit]");
    // The same file under the long name.
    const std::wstring long_file = tmp + L"\\" + std::wstring(dir.begin() + dir.rfind('\\') + 1, dir.end()) +
                                   L"\\subdrop.exo";
    CHECK(GetFileAttributesW(long_file.c_str()) != INVALID_FILE_ATTRIBUTES);
    CHECK(func_exit(&host.self));
    CHECK(RemoveDirectoryW(tmp.c_str()));
}

struct FailedStartJob {
    StartFailure reason;
    bool with_exit;
};

DWORD WINAPI fail_a_start_on_thread(void* job) {
    const FailedStartJob& j = *static_cast<FailedStartJob*>(job);
    fail_a_start(j.reason, j.with_exit);
    return 0;
}

// Wine reproduces OleInitialize's RPC_E_CHANGED_MODE in a multithreaded
// apartment, RegisterDragDrop's refusal of a window that has a target or is
// gone, and the counting of OleInitialize (S_FALSE when already begun). It
// is lenient where Windows is not: it registers a target without
// OleInitialize, so only the start's own check refuses the multithreaded case.
void test_failed_starts_leave_nothing() {
    const std::pair<StartFailure, const char*> reasons[] = {
        {StartFailure::no_exedit, "no exedit"},
        {StartFailure::taken_window, "exedit's window has a drop target"},
        {StartFailure::destroyed_window, "exedit's window is gone"},
        {StartFailure::no_folder, "no folder can be made"},
        {StartFailure::multithreaded_apartment, "OLE refused: multithreaded apartment"},
    };
    for (const auto& [reason, name] : reasons) {
        for (const bool with_exit : {false, true}) {
            std::printf("failed start: %s, %s\n", name, with_exit ? "then func_exit" : "no func_exit");
            // On a thread of its own: the apartment must be fresh.
            FailedStartJob job = {reason, with_exit};
            HANDLE thread = CreateThread(nullptr, 0, fail_a_start_on_thread, &job, 0, nullptr);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
}

// A file list through the bridge: exedit's window gets a copy of the block
// as it came (narrow or wide), with the client point and fNC cleared.
void test_files_through_bridge(HWND exedit_window) {
    using namespace std::string_literals;
    Host host(exedit_window, true);
    CHECK(func_init(&host.self));
    POINT origin = {0, 0};
    ClientToScreen(exedit_window, &origin);
    const DropBlockMemory system_memory = drop_block_memory;
    drop_block_memory = {counting_alloc, counting_free};
    struct Case {
        const char* name;
        std::string block;
        const char* second_name_utf8;
    };
    // 動画.mp4: Shift-JIS in the narrow list, UTF-16 in the wide one.
    const Case cases[] = {
        {"narrow", file_list("C:\\clips\\a.mp4\0C:\\clips\\\x93\xae\x89\xe6.mp4\0\0"s, false),
         "C:\\clips\\\xe5\x8b\x95\xe7\x94\xbb.mp4"},
        {"wide", file_list(utf16(L"C:\\clips\\a.mp4") + utf16(L"C:\\clips\\\u52d5\u753b.mp4") + utf16(L""), true),
         "C:\\clips\\\xe5\x8b\x95\xe7\x94\xbb.mp4"},
    };
    for (const Case& c : cases) {
        std::printf("file list through the bridge: %s\n", c.name);
        block_count = BlockCount{};
        POINTL point = {origin.x + 21, origin.y + 34};
        CHECK(on_files_dropped(reinterpret_cast<const unsigned char*>(c.block.data()), c.block.size(), 0, &point,
                               &bridge_state));
        CHECK_EQ(block_count.made, 1);
        CHECK_EQ(block_count.freed, 0);
        MSG msg;
        CHECK(PeekMessageA(&msg, exedit_window, WM_DROPFILES, WM_DROPFILES, PM_NOREMOVE));
        HDROP drop = reinterpret_cast<HDROP>(msg.wParam);
        CHECK_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2);
        WCHAR name[MAX_PATH] = {};
        DragQueryFileW(drop, 1, name, MAX_PATH);
        char utf8[MAX_PATH * 3] = {};
        WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, nullptr, nullptr);
        CHECK(std::strcmp(utf8, c.second_name_utf8) == 0);
        ReceivedDrop got = take_drop(exedit_window);
        CHECK(got.arrived);
        CHECK_EQ(got.point.x, 21);
        CHECK_EQ(got.point.y, 34);
        // The same bytes but the point and fNC.
        std::string expected = c.block;
        const LONG client[3] = {21, 34, 0};
        std::memcpy(&expected[4], client, sizeof client);
        CHECK(got.bytes == expected);
    }
    // A list that does not end inside its block is not passed on.
    {
        block_count = BlockCount{};
        const std::string cut = file_list("C:\\clips\\a.mp4"s, false);
        POINTL point = {origin.x, origin.y};
        CHECK(!on_files_dropped(reinterpret_cast<const unsigned char*>(cut.data()), cut.size(), 0, &point,
                                &bridge_state));
        CHECK(!take_drop(exedit_window).arrived);
        CHECK_EQ(block_count.made, 0);
    }
    // A post that fails frees the copy.
    {
        const std::string list = file_list("C:\\a.mp4\0\0"s, false);
        const ExeditWindowGone gone;
        block_count = BlockCount{};
        POINTL point = {0, 0};
        CHECK(!on_files_dropped(reinterpret_cast<const unsigned char*>(list.data()), list.size(), 0, &point,
                                &bridge_state));
        CHECK_EQ(block_count.made, 1);
        CHECK_EQ(block_count.freed, 1);
        CHECK(block_count.last_freed == block_count.last_made);
    }
    drop_block_memory = system_memory;
    CHECK(func_exit(&host.self));
}

// ---- Virtual files and pictures through the bridge: the drop target that
// func_init registered, called as OLE's drag loop calls it, with filterhost's
// drag source, into a drop folder that the host's configuration names.

std::string drop_folder_for_tests;
BOOL HOST_CDECL host_ini_load_str(FILTER*, char* key, char* str, char*) {
    if (std::strcmp(key, drop_folder_key) != 0) return FALSE;
    std::strcpy(str, drop_folder_for_tests.c_str());
    return TRUE;
}

// Every path of the file drops posted to the window since the last call.
std::vector<std::string> take_dropped_paths(HWND window) {
    std::vector<std::string> paths;
    MSG msg;
    while (PeekMessageA(&msg, window, WM_DROPFILES, WM_DROPFILES, PM_REMOVE)) {
        HDROP drop = reinterpret_cast<HDROP>(msg.wParam);
        const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            char path[MAX_PATH] = {};
            DragQueryFileA(drop, i, path, MAX_PATH);
            paths.push_back(path);
        }
        DragFinish(drop);
    }
    return paths;
}

// The files of a folder with their contents, emptying it.
std::vector<std::pair<std::string, std::string>> take_folder(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : folder_entries(dir)) {
        const std::string path = dir + "\\" + name;
        files.emplace_back(name, read_file(path));
        DeleteFileA(path.c_str());
    }
    return files;
}

struct UndeliveredLog {
    int calls = 0;
    std::vector<std::string> paths;
};
UndeliveredLog undelivered;
void record_undelivered(HWND, const char* const* paths, std::size_t count) {
    ++undelivered.calls;
    for (std::size_t i = 0; i < count; ++i) undelivered.paths.push_back(paths[i]);
}

// The ANSI code page as UTF-8, with Windows' rule for it that Wine does not
// keep: no flag but WC_ERR_INVALID_CHARS and no default character, or the
// call fails.
UINT WINAPI utf8_acp() { return CP_UTF8; }
int WINAPI strict_utf8_wide_char_to_multi_byte(UINT code_page, DWORD flags, LPCWCH text, int length, LPSTR out,
                                               int capacity, LPCCH default_char, LPBOOL used_default) {
    if (code_page == CP_ACP) code_page = CP_UTF8;
    if (code_page == CP_UTF8 &&
        ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0 || default_char != nullptr || used_default != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return WideCharToMultiByte(code_page, flags, text, length, out, capacity, default_char, used_default);
}

// A "FileGroupDescriptor" (ANSI) block of files with names as bytes.
std::string ansi_file_group_descriptor(const std::vector<std::pair<std::string, std::uint32_t>>& files) {
    const UINT count = static_cast<UINT>(files.size());
    std::string block(reinterpret_cast<const char*>(&count), sizeof count);
    for (const auto& [name, size] : files) {
        FILEDESCRIPTORA entry = {};
        entry.dwFlags = FD_FILESIZE;
        entry.nFileSizeLow = size;
        std::memcpy(entry.cFileName, name.data(), std::min<std::size_t>(name.size(), MAX_PATH - 1));
        block.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    return block;
}

void test_virtual_files_through_bridge(HWND exedit_window) {
    using namespace std::string_literals;
    char temp_path[MAX_PATH];
    GetTempPathA(MAX_PATH, temp_path);
    drop_folder_for_tests = std::string(temp_path) + "subdrop-virtual-" + std::to_string(GetCurrentProcessId());
    Host host(exedit_window, true);
    host.exfunc.ini_load_str = host_ini_load_str;
    CHECK(func_init(&host.self));
    CHECK(registered_drop_target != nullptr);
    if (registered_drop_target == nullptr) return;
    void (*const show_system)(HWND, const char* const*, std::size_t) = show_undelivered_drop;
    show_undelivered_drop = record_undelivered;
    const DropFormats& f = drop_formats();
    const CLIPFORMAT contents = f.contents;
    const OfferedMedium hglobal = OfferedMedium::hglobal, stream = OfferedMedium::stream;
    const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s + std::string(13, '\1') + "CRC!" +
                            "\0\0\0\0IEND\xae\x42\x60\x82"s;
    using Files = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::vector<OfferedFormat> formats;
        Files expected;  // the folder afterwards, in name order; all of it handed to exedit
    };
    const auto descriptor = [&](const std::vector<VirtualFile>& entries) {
        return OfferedFormat{f.descriptor_w, file_group_descriptor(entries)};
    };
    const Case cases[] = {
        {"a block larger than described: the described size",
         {descriptor({{L"a.txt", false, 5}}), {contents, "hello world", 0, hglobal, 9}},
         {{"a.txt", "hello"}}},
        {"a block smaller than described: no file",
         {descriptor({{L"short.txt", false, 10}, {L"b.txt", false, 1}}), {contents, "short", 0}, {contents, "b", 1}},
         {{"b.txt", "b"}}},
        {"no FD_FILESIZE: the whole block",
         {descriptor({{L"whole.txt", false, 2, false}}), {contents, "whole block", 0}},
         {{"whole.txt", "whole block"}}},
        {"a folder entry is not a file, even with contents",
         {descriptor({{L"Album", true, 8}, {L"c.txt", false, 3}}), {contents, "not file", 0}, {contents, "xyz", 1}},
         {{"c.txt", "xyz"}}},
        {"a stream that ends early: no file",
         {descriptor({{L"early.bin", false, 100}, {L"d.bin", false, 9}}), {contents, "only this", 0, stream},
          {contents, "only this", 1, stream}},
         {{"d.bin", "only this"}}},
        {"empty files in global memory",
         {descriptor({{L"empty.txt", false, 0}, {L"unsized.txt", false, 7, false}}), {contents, "", 0},
          {contents, "", 1}},
         {{"empty.txt", ""}, {"unsized.txt", ""}}},
        {"padded device names",
         {descriptor({{L"NUL     .png", false, 1}, {L"CONOUT$ .txt", false, 1}}), {contents, "n", 0},
          {contents, "c", 1}},
         {{"_CONOUT$ .txt", "c"}, {"_NUL     .png", "n"}}},
        // 動.png stays; a lead byte before '/' is no character: the pair goes.
        {"ANSI names",
         {{f.descriptor_a, ansi_file_group_descriptor({{"\x93\xae.png", 1}, {"\x93/e.png", 1}})},
          {contents, "1", 0}, {contents, "2", 1}},
         {{"_e.png", "2"}, {"\x93\xae.png", "1"}}},
    };
    POINT origin = {0, 0};
    ClientToScreen(exedit_window, &origin);
    for (const Case& c : cases) {
        std::printf("virtual files through the bridge: %s\n", c.name);
        undelivered = UndeliveredLog{};
        DWORD effect = 0;
        const HRESULT dropped = drop_formats_on(registered_drop_target, c.formats, POINTL{origin.x + 5, origin.y + 6},
                                                DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
        CHECK_EQ(dropped, S_OK);
        // Handed on as a copy: a source that offered a move keeps its files.
        CHECK_EQ(effect, DROPEFFECT_COPY);
        std::vector<std::string> names;
        for (const std::string& path : take_dropped_paths(exedit_window)) names.push_back(path.substr(path.rfind('\\') + 1));
        std::sort(names.begin(), names.end());
        const Files got = take_folder(drop_folder_for_tests);
        CHECK(got == c.expected);
        for (const auto& [name, bytes] : got) std::printf("  got %s: %zu bytes\n", name.c_str(), bytes.size());
        CHECK_EQ(names.size(), c.expected.size());
        for (std::size_t i = 0; i < names.size() && i < c.expected.size(); ++i) CHECK(names[i] == c.expected[i].first);
        CHECK_EQ(undelivered.calls, 0);
    }

    // A PNG in a block longer than the picture ends at its IEND chunk; one
    // whose end cannot be found is kept whole.
    for (const std::string& picture : {png, png.substr(0, 20)}) {
        std::printf("PNG through the bridge: %zu bytes in a rounded-up block\n", picture.size());
        DWORD effect = 0;
        CHECK_EQ(drop_formats_on(registered_drop_target, {{f.png, picture, -1, hglobal, 11}},
                                 POINTL{origin.x, origin.y}, DROPEFFECT_COPY, &effect),
                 S_OK);
        CHECK_EQ(effect, DROPEFFECT_COPY);
        CHECK_EQ(take_dropped_paths(exedit_window).size(), 1);
        const Files got = take_folder(drop_folder_for_tests);
        CHECK_EQ(got.size(), 1);
        const std::string expected = picture.size() == png.size() ? png : picture + std::string(11, '\xEE');
        if (got.size() == 1) CHECK(got[0].second == expected);
    }

    // Nothing to write: no drop, no effect. The DIB is 56 bytes whose
    // palette and pixel sizes (width 2^31 - 1, height -2^31, 32 bits,
    // 0x80000004 colours) add up past 2^64 to 56.
    std::string wrapping_dib(56, '\0');
    const std::uint32_t dib_fields[] = {40, 0x7FFFFFFF, 0x80000000, 1 | 32 << 16, 0, 0, 0, 0, 0x80000004};
    std::memcpy(&wrapping_dib[0], dib_fields, sizeof dib_fields);
    const std::vector<OfferedFormat> nothing_to_write[] = {
        {descriptor({{L"short.txt", false, 10}}), {contents, "short", 0}},
        {{CF_DIB, wrapping_dib}},
    };
    for (const std::vector<OfferedFormat>& formats : nothing_to_write) {
        DWORD effect = 0;
        CHECK_EQ(drop_formats_on(registered_drop_target, formats, POINTL{origin.x, origin.y},
                                 DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect),
                 E_FAIL);
        CHECK_EQ(effect, DROPEFFECT_NONE);
        CHECK(take_dropped_paths(exedit_window).empty());
        CHECK(take_folder(drop_folder_for_tests).empty());
    }

    // Under the UTF-8 ANSI code page, names keep their characters (with
    // Windows' rule for that code page kept), superscript device names are
    // caught, and paths convert exactly or not at all.
    {
        const AnsiConversion system_conversion = ansi_conversion;
        ansi_conversion = {utf8_acp, strict_utf8_wide_char_to_multi_byte};
        DWORD effect = 0;
        CHECK_EQ(drop_formats_on(registered_drop_target,
                                 {descriptor({{L"\u52d5\u753b.png", false, 1}, {L"COM\u00b9.txt", false, 1}}),
                                  {contents, "1", 0}, {contents, "2", 1}},
                                 POINTL{origin.x, origin.y}, DROPEFFECT_COPY, &effect),
                 S_OK);
        take_dropped_paths(exedit_window);
        // The files' names are UTF-8 bytes, which this process reads as code page 932.
        const Files expected = {{"_COM\xc2\xb9.txt", "2"}, {"\xe5\x8b\x95\xe7\x94\xbb.png", "1"}};
        Files got = take_folder(drop_folder_for_tests);
        std::sort(got.begin(), got.end());
        CHECK(got == expected);
        char out[MAX_PATH];
        CHECK(ansi_path_exactly(L"C:\\\u5199\u771f", out) && std::strcmp(out, "C:\\\xe5\x86\x99\xe7\x9c\x9f") == 0);
        const WCHAR lone_surrogate[] = {L'C', L':', L'\\', 0xD800, L'x', 0};
        CHECK(!ansi_path_exactly(lone_surrogate, out));
        ansi_conversion = system_conversion;
    }

    // Written but not handed to exedit (its window is gone): the user is
    // told where the files are, and the source sees no effect, so that a
    // source that offered a move keeps what it believes was copied.
    {
        const ExeditWindowGone gone;
        struct Undelivered {
            const char* name;
            std::vector<OfferedFormat> formats;
            const char* file;  // ends the path shown
        };
        const Undelivered undelivered_cases[] = {
            {"virtual file", {descriptor({{L"kept.txt", false, 4}}), {contents, "kept", 0}}, "\\kept.txt"},
            {"text", {{CF_TEXT, "kept text\0"s}}, "\\subdrop.txt"},
        };
        for (const Undelivered& c : undelivered_cases) {
            std::printf("not delivered: %s\n", c.name);
            undelivered = UndeliveredLog{};
            DWORD effect = 0;
            CHECK_EQ(drop_formats_on(registered_drop_target, c.formats, POINTL{0, 0},
                                     DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect),
                     E_FAIL);
            CHECK_EQ(effect, DROPEFFECT_NONE);
            CHECK_EQ(undelivered.calls, 1);
            CHECK_EQ(undelivered.paths.size(), 1);
            if (undelivered.paths.size() == 1) {
                const std::string& path = undelivered.paths[0];
                const std::string end = c.file;
                CHECK(path.size() > end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0);
                CHECK(exists(path));
            }
        }
        take_folder(drop_folder_for_tests);
    }

    // A null data object or effect pointer is an invalid argument.
    {
        DWORD effect = DROPEFFECT_COPY;
        CHECK_EQ(registered_drop_target->DragEnter(nullptr, 0, POINTL{}, &effect), E_INVALIDARG);
        CHECK_EQ(registered_drop_target->DragOver(0, POINTL{}, nullptr), E_INVALIDARG);
        CHECK_EQ(registered_drop_target->Drop(nullptr, 0, POINTL{}, &effect), E_INVALIDARG);
        TestData data({{CF_TEXT, "x\0"s}});
        CHECK_EQ(registered_drop_target->DragEnter(&data, 0, POINTL{}, nullptr), E_INVALIDARG);
        CHECK_EQ(registered_drop_target->Drop(&data, 0, POINTL{}, nullptr), E_INVALIDARG);
        CHECK_EQ(data.get_calls, 0);
        CHECK(take_dropped_paths(exedit_window).empty());
    }
    show_undelivered_drop = show_system;
    CHECK(func_exit(&host.self));
    take_folder(drop_folder_for_tests);
    RemoveDirectoryA(drop_folder_for_tests.c_str());
}

// A private copy of the plug-in, loaded as a module of its own: whether its
// end keeps it loaded shows after FreeLibrary.
struct LoadedCopy {
    std::string path;
    HMODULE module = nullptr;
    FILTER_DLL* table = nullptr;
    LoadedCopy(const char* auf_path, const std::string& copy) : path(copy) {
        CHECK(CopyFileA(auf_path, path.c_str(), FALSE));
        module = LoadLibraryA(path.c_str());
        CHECK(module != nullptr);
        auto get_table = reinterpret_cast<FILTER_DLL*(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
        if (get_table != nullptr) table = get_table();
        CHECK(table != nullptr);
    }
    // FreeLibrary; true when the module stayed loaded.
    bool unload_stays() {
        FreeLibrary(module);
        return GetModuleHandleA(path.c_str()) != nullptr;
    }
};

struct ExitJob {
    FILTER_DLL* table;
    FILTER* fp;
    bool had_ole_after;
};

// The host's end on a thread of its own that has its own OLE.
DWORD WINAPI exit_on_thread(void* job) {
    ExitJob& j = *static_cast<ExitJob*>(job);
    OleInitialize(nullptr);
    j.table->func_exit(j.fp);
    j.had_ole_after = thread_has_ole();
    OleUninitialize();
    return 0;
}

// Whether a window takes a new target: it has none registered.
bool window_takes_a_target(HWND window) {
    TextDropTarget* probe = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
    OleInitialize(nullptr);
    const HRESULT hr = RegisterDragDrop(window, probe);
    if (hr == S_OK) RevokeDragDrop(window);
    OleUninitialize();
    probe->Release();
    return hr == S_OK;
}

// The end revokes the target from the window it was registered on, on the
// thread that registered it, and where OLE may still hold the target the
// plug-in stays loaded. Wine reproduces RevokeDragDrop failing on a
// destroyed window, module pinning (GetModuleHandleEx) and OLE's counting.
// It is lenient where Windows is not: it revokes from another thread, so an
// end there must not try; and a drop into unloaded code cannot be shown.
void test_unload(const char* auf_path) {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    const std::string dir = std::string(base) + "unload";
    CreateDirectoryA(dir.c_str(), nullptr);
    // Every end leaves the temporary path as it was.
    PrivateTemp temp("unload-temp");
    const std::vector<std::string> temp_before = folder_entries(temp.dir);
    // An orderly end: revoked, released, unloaded.
    {
        std::printf("unload: orderly end\n");
        LoadedCopy copy(auf_path, dir + "\\orderly.auf");
        HWND window = make_window("exedit");
        Host host(window, true);
        CHECK(copy.table->func_init(&host.self));
        CHECK(!window_takes_a_target(window));
        CHECK(copy.table->func_exit(&host.self));
        CHECK(window_takes_a_target(window));
        CHECK(!thread_has_ole());
        CHECK(folder_entries(temp.dir) == temp_before);
        CHECK(!copy.unload_stays());
        DestroyWindow(window);
    }
    // The host's record names another window by the end: the recorded one is
    // revoked, the other window's own target stays.
    {
        std::printf("unload: the host's record changed\n");
        LoadedCopy copy(auf_path, dir + "\\changed.auf");
        HWND window = make_window("exedit"), other_window = make_window("other");
        Host host(window, true);
        CHECK(copy.table->func_init(&host.self));
        OleInitialize(nullptr);
        TextDropTarget* other = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, record_files, nullptr);
        CHECK_EQ(RegisterDragDrop(other_window, other), S_OK);
        host.exedit.hwnd = other_window;
        CHECK(copy.table->func_exit(&host.self));
        CHECK_EQ(other->ref_count, 2);
        CHECK(window_takes_a_target(window));
        RevokeDragDrop(other_window);
        CHECK_EQ(other->Release(), 0);
        OleUninitialize();
        CHECK(!thread_has_ole());
        CHECK(!copy.unload_stays());
        DestroyWindow(window);
        DestroyWindow(other_window);
    }
    // exedit's window destroyed before the end: no revoke is possible; the end
    // still removes the folder and balances OLE.
    {
        std::printf("unload: window destroyed first\n");
        LoadedCopy copy(auf_path, dir + "\\destroyed.auf");
        HWND window = make_window("exedit");
        Host host(window, true);
        CHECK(copy.table->func_init(&host.self));
        DestroyWindow(window);
        CHECK(copy.table->func_exit(&host.self));
        CHECK(!thread_has_ole());
        CHECK(folder_entries(temp.dir) == temp_before);
        // OLE still counts its reference to the target of a window that is
        // gone (Wine never gives back the one its window property held).
        CHECK(copy.unload_stays());
    }
    // The end on another thread: no revoke and no OleUninitialize there (its
    // own OLE is kept), the target stays registered, the plug-in loaded.
    {
        std::printf("unload: end on another thread\n");
        LoadedCopy copy(auf_path, dir + "\\thread.auf");
        HWND window = make_window("exedit");
        Host host(window, true);
        CHECK(copy.table->func_init(&host.self));
        ExitJob job = {copy.table, &host.self, false};
        HANDLE thread = CreateThread(nullptr, 0, exit_on_thread, &job, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CHECK(job.had_ole_after);
        CHECK(folder_entries(temp.dir) == temp_before);
        CHECK(!window_takes_a_target(window));
        CHECK(copy.unload_stays());
        // The plug-in's OLE on this thread cannot be ended from there: end it
        // here, after the revoke, so that later tests start clean.
        RevokeDragDrop(window);
        OleUninitialize();
        CHECK(!thread_has_ole());
        DestroyWindow(window);
    }
    // Copies still loaded cannot be deleted; the folder may then stay.
    for (const char* name : {"orderly", "changed", "destroyed", "thread"}) DeleteFileA((dir + "\\" + name + ".auf").c_str());
    RemoveDirectoryA(dir.c_str());
}

void test_filter_table(const char* auf_path) {
    HMODULE library = LoadLibraryA(auf_path);
    CHECK(library != nullptr);
    if (library == nullptr) return;
    auto get_table = reinterpret_cast<FILTER_DLL*(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetFilterTable")));
    CHECK(get_table != nullptr);
    if (get_table != nullptr) {
        FILTER_DLL* table = get_table();
        CHECK_EQ(table->flag, 0x148004);
        CHECK(std::strcmp(table->name, "Mojidrop") == 0);
        CHECK(table->x == 0 && table->y == 0 && table->track_n == 0 && table->check_n == 0);
        CHECK(table->func_proc == nullptr && table->func_WndProc == nullptr);
        CHECK(table->func_init != nullptr && table->func_exit != nullptr);
    }
    FreeLibrary(library);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bridge_wine_test SUBDROP.AUF\n");
        return 2;
    }
    test_target_identity_and_counts();
    test_drag_cases();
    test_drag_feedback();
    test_data_drag_choices();
    test_unicode_to_code_page_932();
    test_mlang_answers();
    test_post_file_drop(make_window("receiver"));
    HWND exedit_window = make_window("exedit");
    OleInitialize(nullptr);
    test_registration_counts(exedit_window);
    test_mlang();
    OleUninitialize();
    test_start_and_end(exedit_window);
    test_failed_starts_leave_nothing();
    test_temp_folders(exedit_window);
    test_temp_path_outside_code_page(exedit_window);
    test_files_through_bridge(exedit_window);
    test_virtual_files_through_bridge(exedit_window);
    test_filter_table(argv[1]);
    test_unload(argv[1]);
    std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
