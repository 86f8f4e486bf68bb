// The Windows side of a drop: MLang detection and conversion, the file path,
// the client point and the WM_DROPFILES post to exedit's window.
#include <shlwapi.h>

#include <climits>
#include <cstring>

#include "text_drop/bridge.h"

// mingw's import libraries lack these two.
extern "C" const CLSID CLSID_CMultiLanguage = {0x275c23e2, 0x3747, 0x11d0, {0x9f, 0xea, 0x00, 0xaa, 0x00, 0x3f, 0x86, 0x46}};
extern "C" const IID IID_IMultiLanguage2 = {0xdccfc164, 0x2b38, 0x11d2, {0xb7, 0xec, 0x00, 0xc0, 0x4f, 0x8f, 0x5d, 0x9a}};

UINT detect_code_page(IMultiLanguage2* mlang, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > INT_MAX) return 0;
    INT size = static_cast<INT>(length);
    DetectEncodingInfo candidates[2] = {};
    INT count = 2;
    // S_FALSE: MLang could not tell. A guess then would garble the text.
    if (mlang->DetectInputCodepage(0, 0, const_cast<CHAR*>(text), &size, candidates, &count) != S_OK || count < 1)
        return 0;
    return candidates[0].nCodePage;
}

namespace {
std::uint32_t mlang_detect(void* self, const char* text, std::size_t) {
    return detect_code_page(static_cast<IMultiLanguage2*>(self), text);
}

bool mlang_convert(void* self, std::uint32_t code_page, const char* text, std::size_t length, char* out,
                   std::size_t capacity, std::size_t* written) {
    if (length > UINT_MAX || capacity > UINT_MAX) return false;
    // Each call converts from the start of the text.
    DWORD mode = 0;
    UINT source_size = static_cast<UINT>(length);
    UINT out_size = static_cast<UINT>(capacity);
    const HRESULT result =
        static_cast<IMultiLanguage2*>(self)->ConvertString(&mode, code_page, code_page_shift_jis,
                                                           reinterpret_cast<BYTE*>(const_cast<char*>(text)),
                                                           &source_size, reinterpret_cast<BYTE*>(out), &out_size);
    *written = out_size;
    // S_FALSE: this conversion is not supported.
    return result == S_OK;
}

void* global_alloc_zeroed(std::size_t size) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size); }
void global_free(void* block) { GlobalFree(block); }
}  // namespace

ShiftJisCodec mlang_codec(IMultiLanguage2* mlang) {
    return ShiftJisCodec{mlang, mlang_detect, mlang_convert, global_alloc_zeroed, global_free};
}

char* convert_to_shift_jis(const char* text) {
    IMultiLanguage2* mlang = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage2,
                                reinterpret_cast<void**>(&mlang))) ||
        mlang == nullptr)
        return nullptr;
    char* converted = shift_jis_with_codec(mlang_codec(mlang), text);
    mlang->Release();
    return converted;
}

DropBlockMemory drop_block_memory = {GlobalAlloc, GlobalFree};

BOOL post_drop_block(HWND window, HGLOBAL block) {
    const BOOL posted = PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
    // Only a delivered block belongs to the receiver.
    if (!posted) drop_block_memory.free(block);
    return posted;
}

BOOL post_file_drop(HWND window, const char* path, POINTL point) {
    const std::size_t size = drop_block_size(std::strlen(path));
    HGLOBAL block = drop_block_memory.alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (block == nullptr) return FALSE;
    void* bytes = GlobalLock(block);
    if (bytes == nullptr) {
        drop_block_memory.free(block);
        return FALSE;
    }
    fill_drop_block(static_cast<unsigned char*>(bytes), path, point.x, point.y);
    GlobalUnlock(block);
    return post_drop_block(window, block);
}

namespace {
char* platform_convert(void*, const char* text) { return convert_to_shift_jis(text); }
void platform_free_converted(void*, char* converted) { GlobalFree(converted); }
bool platform_combine(void*, char* out, const char* dir, const char* name) {
    return PathCombineA(out, dir, name) != nullptr;
}
void platform_screen_to_client(void* self, DropPoint* point) {
    POINT client = {point->x, point->y};
    ScreenToClient(static_cast<HWND>(self), &client);
    point->x = client.x;
    point->y = client.y;
}
int platform_post(void* self, const char* path, DropPoint point) {
    return post_file_drop(static_cast<HWND>(self), path, POINTL{point.x, point.y});
}
}  // namespace

BOOL on_text_dropped(const char* text, DroppedTextForm form, DWORD, POINTL* point, void* context) {
    const BridgeState* state = static_cast<const BridgeState*>(context);
    if (state == nullptr || state->exedit_filter == nullptr || state->temp_dir == nullptr) return FALSE;
    const ReplayPlatform platform = {state->exedit_filter->hwnd, platform_convert,       platform_free_converted,
                                     platform_combine,           platform_screen_to_client, platform_post};
    DropPoint drop_point = {point->x, point->y};
    const int result = replay_dropped_text(text, form, &drop_point, state->temp_dir, platform);
    point->x = drop_point.x;
    point->y = drop_point.y;
    return result;
}

BOOL on_files_dropped(const unsigned char* block, SIZE_T size, DWORD, POINTL* point, void* context) {
    const BridgeState* state = static_cast<const BridgeState*>(context);
    if (state == nullptr || state->exedit_filter == nullptr || !file_drop_block_is_sound(block, size)) return FALSE;
    const HWND window = state->exedit_filter->hwnd;
    POINT client = {point->x, point->y};
    ScreenToClient(window, &client);
    HGLOBAL copy = drop_block_memory.alloc(GMEM_MOVEABLE, size);
    if (copy == nullptr) return FALSE;
    unsigned char* bytes = static_cast<unsigned char*>(GlobalLock(copy));
    if (bytes == nullptr) {
        drop_block_memory.free(copy);
        return FALSE;
    }
    std::memcpy(bytes, block, size);
    place_file_drop_block(bytes, client.x, client.y);
    GlobalUnlock(copy);
    return post_drop_block(window, copy);
}
