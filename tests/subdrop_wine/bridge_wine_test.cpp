// subdrop's Windows side under Wine with real OLE, MLang and files: the drop
// target, its registration, the posted drop block, the start and end of the
// bridge, and the failures a drop or a start can meet.
//   bridge_wine_test.exe SUBDROP.AUF
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text_drop/bridge.h"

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
enum class Offer { text, files_only, unlockable, text_without_nul };

struct TestData : IDataObject {
    Offer offer;
    std::string bytes;
    int query_calls = 0, get_calls = 0;
    IUnknown* release_witness = nullptr;

    HGLOBAL handed_out = nullptr;  // a witnessed release leaves the block to us

    explicit TestData(Offer o, std::string b = "") : offer(o), bytes(std::move(b)) {}
    virtual ~TestData() {
        if (handed_out) GlobalFree(handed_out);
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
    bool offers(const FORMATETC* format) const {
        const CLIPFORMAT offered = offer == Offer::files_only ? CF_HDROP : CF_TEXT;
        return format->cfFormat == offered && (format->tymed & TYMED_HGLOBAL);
    }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        ++query_calls;
        return offers(format) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        ++get_calls;
        if (!offers(format)) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        medium->pUnkForRelease = release_witness;
        if (offer == Offer::unlockable) {
            medium->hGlobal = nullptr;
            return S_OK;
        }
        const std::size_t size = bytes.size() + (offer == Offer::text_without_nul ? 0 : 1);
        medium->hGlobal = GlobalAlloc(GMEM_MOVEABLE, size);
        std::memcpy(GlobalLock(medium->hGlobal), bytes.c_str(), size);
        GlobalUnlock(medium->hGlobal);
        if (release_witness) handed_out = medium->hGlobal;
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
    int calls = 0;
    std::string text;
    POINTL point = {};
    void* context = nullptr;
    BOOL answer = TRUE;
};
CallbackLog callback_log;

BOOL record_drop(const char* text, DWORD, POINTL* point, void* context) {
    ++callback_log.calls;
    callback_log.text = text;
    callback_log.point = *point;
    callback_log.context = context;
    point->x = -1;  // the target's own copy: reaches nobody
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
    TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, nullptr);
    CHECK(target != nullptr);
    CHECK_EQ(target->ref_count, 1);
    CHECK_EQ(target->accepted_format.cfFormat, CF_TEXT);
    CHECK_EQ(target->accepted_format.dwAspect, DVASPECT_CONTENT);
    CHECK_EQ(target->accepted_format.lindex, -1);
    CHECK_EQ(target->accepted_format.tymed, TYMED_HGLOBAL);
    CHECK(target->accepted_format.ptd == nullptr);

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
    TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, nullptr);
    CHECK_EQ(RegisterDragDrop(window, target), S_OK);
    CHECK_EQ(target->ref_count, 2);
    // A second target on the same window is refused and freed by its owner.
    TextDropTarget* second = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, nullptr);
    CHECK_EQ(RegisterDragDrop(window, second), DRAGDROP_E_ALREADYREGISTERED);
    CHECK_EQ(second->ref_count, 1);
    CHECK_EQ(second->Release(), 0);
    CHECK_EQ(RevokeDragDrop(window), S_OK);
    CHECK_EQ(target->ref_count, 1);
    CHECK_EQ(target->Release(), 0);
}

struct DragCase {
    const char* name;
    Offer offer;
    std::string bytes;
    bool null_callback;
    BOOL callback_answer;
    HRESULT enter_result;
    DWORD enter_effect;
    HRESULT drop_result;
    int callbacks;
    int data_calls_at_drop;  // QueryGetData + GetData during Drop
    int medium_releases;
};

void test_drag_cases() {
    const DragCase cases[] = {
        {"text", Offer::text, "hello", false, TRUE, S_OK, DROPEFFECT_COPY, S_OK, 1, 2, 1},
        {"callback refuses", Offer::text, "x", false, FALSE, S_OK, DROPEFFECT_COPY, E_FAIL, 1, 2, 1},
        {"files only", Offer::files_only, "", false, TRUE, DRAGDROP_S_CANCEL, DROPEFFECT_NONE, E_FAIL, 0, 1, 0},
        {"unlockable medium", Offer::unlockable, "", false, TRUE, S_OK, DROPEFFECT_COPY, E_FAIL, 0, 2, 1},
        {"no callback", Offer::text, "x", true, TRUE, S_OK, DROPEFFECT_COPY, E_FAIL, 0, 0, 0},
        // A block without a NUL is read within its size only.
        {"text without NUL", Offer::text_without_nul, "abcde", false, TRUE, S_OK, DROPEFFECT_COPY, S_OK, 1, 2, 1},
    };
    int context_marker = 0;
    for (const DragCase& c : cases) {
        std::printf("drag case: %s\n", c.name);
        TextDropTarget* target = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL,
                                                         c.null_callback ? nullptr : record_drop, &context_marker);
        TestData data(c.offer, c.bytes);
        ReleaseWitness witness;
        data.release_witness = &witness;
        callback_log = CallbackLog{};
        callback_log.answer = c.callback_answer;
        DWORD effect = 77;
        POINTL point = {150, 160};
        CHECK_EQ(target->DragEnter(&data, MK_LBUTTON, point, &effect), c.enter_result);
        CHECK_EQ(effect, c.enter_effect);
        effect = 77;
        CHECK_EQ(target->DragOver(MK_LBUTTON, point, &effect), S_OK);
        CHECK_EQ(effect, DROPEFFECT_COPY);
        CHECK_EQ(target->DragLeave(), S_OK);
        const int calls_before = data.query_calls + data.get_calls;
        effect = 77;
        CHECK_EQ(target->Drop(&data, MK_LBUTTON, point, &effect), c.drop_result);
        CHECK_EQ(effect, DROPEFFECT_NONE);
        CHECK_EQ(callback_log.calls, c.callbacks);
        CHECK_EQ(data.query_calls + data.get_calls - calls_before, c.data_calls_at_drop);
        CHECK_EQ(witness.releases, c.medium_releases);
        if (c.callbacks) {
            CHECK(callback_log.text == c.bytes);
            CHECK_EQ(callback_log.point.x, 150);
            CHECK_EQ(callback_log.point.y, 160);
            CHECK(callback_log.context == &context_marker);
        }
        CHECK_EQ(target->Release(), 0);
    }
}

// ---- MLang as Wine has it.

void test_mlang() {
    const char utf8[] = "\xE3\x81\x82\xE3\x81\x84 abc";  // "あい abc"
    const char sjis[] = "\x82\xA0\x82\xA2 abc";
    // Wine's MLang does not detect: the text is used as dropped.
    CHECK(convert_to_shift_jis(utf8) == nullptr);
    IMultiLanguage2* mlang = nullptr;
    CHECK_EQ(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage2,
                              reinterpret_cast<void**>(&mlang)),
             S_OK);
    if (mlang == nullptr) return;
    CHECK_EQ(detect_code_page(mlang, utf8), 0);
    // Its converter works: a detector stand-in reaches it.
    struct DetectorCase {
        std::uint32_t code_page;
        const char* text;
        const char* expected;  // null: not converted
    };
    const DetectorCase cases[] = {
        {65001, utf8, sjis},
        {51932, "\xA4\xA2\xA4\xA4 abc", sjis},  // EUC-JP
        {932, sjis, nullptr},
        {20127, "abc", nullptr},
        {0, utf8, nullptr},
    };
    for (const DetectorCase& c : cases) {
        static std::uint32_t named;
        named = c.code_page;
        ShiftJisCodec codec = mlang_codec(mlang);
        codec.detect = [](void*, const char*, std::size_t) { return named; };
        char* converted = shift_jis_with_codec(codec, c.text);
        if (c.expected == nullptr) {
            CHECK(converted == nullptr);
        } else {
            CHECK(converted != nullptr && std::strcmp(converted, c.expected) == 0);
            CHECK(GlobalSize(converted) >= std::strlen(c.text) + 1);
        }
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
        GlobalUnlock(drop);
        DragFinish(drop);
    }
    return got;
}

void test_post_file_drop(HWND window) {
    const char path[] = "C:\\some dir\\subdrop.exa";
    CHECK(post_file_drop(window, path, POINTL{12, -3}));
    ReceivedDrop got = take_drop(window);
    CHECK(got.arrived);
    CHECK_EQ(got.count, 1);
    CHECK(got.path == path);
    CHECK_EQ(got.point.x, 12);
    CHECK_EQ(got.point.y, -3);
    CHECK_EQ(got.block_size, std::strlen(path) + 22);
    CHECK(got.double_nul);
    // A window that is gone: the post fails and the block is ours to free.
    HWND gone = make_window("gone");
    DestroyWindow(gone);
    CHECK(!post_file_drop(gone, path, POINTL{0, 0}));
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
        CHECK(on_text_dropped("[exedit]\r\n", 0, &point, &bridge_state));
        CHECK_EQ(point.x, 33);
        CHECK_EQ(point.y, 44);
        ReceivedDrop got = take_drop(exedit_window);
        CHECK(got.arrived && got.path == dir + "\\subdrop.exo" && got.point.x == 33 && got.point.y == 44);
        CHECK(read_file(dir + "\\subdrop.exo") == "[exedit]\r\n");

        // A file locked by another opener: no file written, nothing posted, failure.
        HANDLE lock = CreateFileA((dir + "\\subdrop.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        CHECK(lock != INVALID_HANDLE_VALUE);
        CHECK(!on_text_dropped("plain", 0, &point, &bridge_state));
        CHECK(!take_drop(exedit_window).arrived);
        CloseHandle(lock);

        CHECK(func_exit(&host.self));
        CHECK(!exists(dir));
        CHECK(registered_drop_target == nullptr && bridge_state.temp_dir == nullptr &&
              bridge_state.exedit_filter == nullptr);
        CHECK(!thread_has_ole());
        // The window takes a target again: the old one was revoked.
        TextDropTarget* probe = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, nullptr);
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
        CHECK(on_text_dropped("text", 0, &point, &bridge_state));
        take_drop(exedit_window);
        CHECK(CreateDirectoryA((dir + "\\inner").c_str(), nullptr));
        CHECK(func_exit(&host.self));
        CHECK(exists(dir) && exists(dir + "\\inner") && !exists(dir + "\\subdrop.txt"));
        RemoveDirectoryA((dir + "\\inner").c_str());
        RemoveDirectoryA(dir.c_str());
    }
    // exedit missing: the start fails before OLE; the directory still goes at the end,
    // and the end leaves the caller's own OLE alone.
    {
        Host host(exedit_window, false);
        OleInitialize(nullptr);
        CHECK(!func_init(&host.self));
        CHECK(registered_drop_target == nullptr);
        const std::string dir = bridge_state.temp_dir ? bridge_state.temp_dir : "";
        CHECK(!dir.empty() && exists(dir));
        CHECK(func_exit(&host.self));
        CHECK(!exists(dir));
        CHECK(thread_has_ole());
        OleUninitialize();
        CHECK(!thread_has_ole());
    }
    // exedit's window already has a drop target: registration fails, the start fails.
    {
        Host host(exedit_window, true);
        OleInitialize(nullptr);
        TextDropTarget* other = text_drop_target_create(CF_TEXT, TYMED_HGLOBAL, record_drop, nullptr);
        CHECK_EQ(RegisterDragDrop(exedit_window, other), S_OK);
        CHECK(!func_init(&host.self));
        CHECK(registered_drop_target == nullptr);
        CHECK_EQ(other->ref_count, 2);
        const std::string dir = bridge_state.temp_dir ? bridge_state.temp_dir : "";
        CHECK(func_exit(&host.self));
        CHECK(!exists(dir));
        CHECK(thread_has_ole());  // ours, still held
        RevokeDragDrop(exedit_window);
        CHECK_EQ(other->Release(), 0);
        OleUninitialize();
    }
    // Temporary paths that do not fit in 260 bytes.
    {
        char saved[MAX_PATH * 4] = {};
        const DWORD had = GetEnvironmentVariableA("TMP", saved, sizeof saved);
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        // Longer than 260 bytes: no temporary path at all.
        std::string too_long = std::string(base) + std::string(120, 'a') + "\\" + std::string(150, 'b');
        SetEnvironmentVariableA("TMP", too_long.c_str());
        Host host(exedit_window, true);
        CHECK(!func_init(&host.self));
        CHECK(bridge_state.temp_dir == nullptr);
        CHECK(func_exit(&host.self));
        // A path that leaves room for the directory but not for its files.
        std::string nested = std::string(base) + std::string(120, 'c');
        CHECK(CreateDirectoryA(nested.c_str(), nullptr));
        nested += "\\" + std::string(240 - nested.size(), 'd');
        CHECK(CreateDirectoryA(nested.c_str(), nullptr));
        SetEnvironmentVariableA("TMP", (nested + "\\").c_str());
        CHECK(func_init(&host.self));
        POINTL point = {0, 0};
        CHECK(!on_text_dropped("x", 0, &point, &bridge_state));
        CHECK(!take_drop(exedit_window).arrived);
        CHECK(func_exit(&host.self));
        RemoveDirectoryA(nested.c_str());
        RemoveDirectoryA((std::string(base) + std::string(120, 'c')).c_str());
        SetEnvironmentVariableA("TMP", had ? saved : nullptr);
    }
    // A directory that is not there: no file, no post, failure.
    {
        BridgeState state = {nullptr, const_cast<char*>("C:\\no such dir\\deeper")};
        Host host(exedit_window, true);
        state.exedit_filter = &host.exedit;
        POINTL point = {0, 0};
        CHECK(!on_text_dropped("x", 0, &point, &state));
        CHECK(!take_drop(exedit_window).arrived);
    }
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
    test_post_file_drop(make_window("receiver"));
    HWND exedit_window = make_window("exedit");
    OleInitialize(nullptr);
    test_registration_counts(exedit_window);
    test_mlang();
    OleUninitialize();
    test_start_and_end(exedit_window);
    test_filter_table(argv[1]);
    std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
