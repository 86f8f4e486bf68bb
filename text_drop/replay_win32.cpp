// The Windows side of a drop: MLang detection and conversion, the file path,
// the client point and the WM_DROPFILES post to exedit's window.
#include <shlwapi.h>

#include <climits>
#include <cstring>

#include "text_drop/bridge.h"

// mingw's import libraries lack these two.
extern "C" const CLSID CLSID_CMultiLanguage = {0x275c23e2, 0x3747, 0x11d0, {0x9f, 0xea, 0x00, 0xaa, 0x00, 0x3f, 0x86, 0x46}};
extern "C" const IID IID_IMultiLanguage2 = {0xdccfc164, 0x2b38, 0x11d2, {0xb7, 0xec, 0x00, 0xc0, 0x4f, 0x8f, 0x5d, 0x9a}};

// Returns MLang's top candidate and its confidence. It returns 0 with confidence 0 when there is
// no MLang, the text exceeds INT_MAX bytes, or detection gives no S_OK with a candidate.
UINT detect_code_page(IMultiLanguage2* mlang, const char* text, int* confidence) {
    *confidence = 0;
    const std::size_t length = std::strlen(text);
    if (mlang == nullptr || length > INT_MAX) return 0;
    INT size = static_cast<INT>(length);
    // Only the first of the two slots is read. count goes in as the room and comes back as the
    // number of candidates found.
    DetectEncodingInfo candidates[2] = {};
    INT count = 2;
    // The ANSI code page is preferred where the text allows it. S_FALSE:
    // MLang could not tell; a guess then would garble the text.
    if (mlang->DetectInputCodepage(0, GetACP(), const_cast<CHAR*>(text), &size, candidates, &count) != S_OK ||
        count < 1)
        return 0;
    *confidence = candidates[0].nConfidence;
    return candidates[0].nCodePage;
}

namespace {
// Empty text counts as valid, because MultiByteToWideChar returns 0 for zero bytes.
// MB_ERR_INVALID_CHARS makes any invalid sequence return 0 as well.
bool is_valid_code_page_932(void*, const char* text, std::size_t length) {
    if (length == 0) return true;
    return length <= INT_MAX &&
           MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0) > 0;
}

// self is the MLang object, possibly null, in which case detect_code_page answers 0.
std::uint32_t mlang_detect(void* self, const char* text, std::size_t, int* confidence) {
    return detect_code_page(static_cast<IMultiLanguage2*>(self), text, confidence);
}

// To UTF-16 (MultiByteToWideChar for UTF-8, MLang for what it detected),
// then to 932 as the Unicode drop does, so that both give '?' for the same
// characters and no look-alikes.
CodecAnswer convert_to_code_page_932(void* self, std::uint32_t code_page, const char* text, std::size_t length,
                                     char* out, std::size_t capacity, std::size_t* written) {
    *written = 0;
    // Using >= for length keeps length + 1, used as a buffer size below, within an int.
    if (length == 0 || length >= INT_MAX || capacity > INT_MAX) return CODEC_FAILED;
    // No encoding gives more UTF-16 units than bytes.
    WCHAR* wide = static_cast<WCHAR*>(GlobalAlloc(GMEM_FIXED, (length + 1) * sizeof(WCHAR)));
    if (wide == nullptr) return CODEC_OUT_OF_MEMORY;
    int units = 0;
    // For UTF-8, MB_ERR_INVALID_CHARS makes a malformed sequence fail the call, leaving units at
    // 0.
    if (code_page == code_page_utf8) {
        units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide,
                                    static_cast<int>(length + 1));
    } else if (auto* mlang = static_cast<IMultiLanguage2*>(self)) {
        DWORD mode = 0;
        // Both sizes go in as limits and come back as what MLang consumed and wrote. A wide_size
        // beyond the buffer is not taken.
        UINT source_size = static_cast<UINT>(length);
        UINT wide_size = static_cast<UINT>(length + 1);
        // S_FALSE: this conversion is not supported.
        if (mlang->ConvertStringToUnicode(&mode, code_page, const_cast<CHAR*>(text), &source_size, wide,
                                          &wide_size) == S_OK &&
            wide_size <= length + 1)
            units = static_cast<int>(wide_size);
    }
    // out is null on the measuring call, so both calls redo the whole conversion and must agree on
    // the count, or convert_with_codec keeps the bytes.
    const int bytes = units > 0 ? unicode_to_code_page_932_into(wide, units, out, static_cast<int>(capacity)) : 0;
    // The UTF-16 buffer is freed on every path after its allocation.
    GlobalFree(wide);
    if (bytes <= 0) return CODEC_FAILED;
    *written = static_cast<std::size_t>(bytes);
    return CODEC_DONE;
}

// Converted texts come from here, which is why platform_free_converted releases them with
// GlobalFree.
void* global_alloc_zeroed(std::size_t size) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size); }
void global_free(void* block) { GlobalFree(block); }
}  // namespace

// The record borrows mlang, which may be null. It neither adds a reference nor releases one.
ShiftJisCodec mlang_codec(IMultiLanguage2* mlang) {
    return ShiftJisCodec{mlang, is_valid_code_page_932, mlang_detect, convert_to_code_page_932, global_alloc_zeroed,
                         global_free};
}

ShiftJisOutcome convert_to_shift_jis(const char* text, char** converted) {
    // Without MLang the UTF-8 and code page 932 decisions still hold.
    IMultiLanguage2* mlang = nullptr;
    // A failed creation is treated as no MLang. The instance lives for this one conversion and is
    // released right after it.
    if (FAILED(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage2,
                                reinterpret_cast<void**>(&mlang))))
        mlang = nullptr;
    const ShiftJisOutcome outcome = shift_jis_with_codec(mlang_codec(mlang), text, converted);
    if (mlang != nullptr) mlang->Release();
    return outcome;
}

// Every drop block is allocated and freed through this record, including the free after a failed
// post.
DropBlockMemory drop_block_memory = {GlobalAlloc, GlobalFree};

namespace {
// Shows nothing for an empty list. With several paths, only the first is printed and the rest are
// counted, so three paths read "and 2 more files".
void undelivered_drop_box(HWND window, const char* const* paths, std::size_t count) {
    if (count == 0) return;
    // wsprintfA writes at most 1024 bytes; a path takes at most MAX_PATH.
    char text[1024 + 1];
    if (count == 1)
        wsprintfA(text, "subdrop wrote what was dropped to\n\n%s\n\nbut could not hand it to exedit. "
                        "Drag it from there onto the timeline.",
                  paths[0]);
    else
        wsprintfA(text, "subdrop wrote what was dropped to\n\n%s\nand %lu more files in the same folder,\n\n"
                        "but could not hand them to exedit. Drag them from there onto the timeline.",
                  paths[0], static_cast<unsigned long>(count - 1));
    // A window that no longer exists is not used as the owner; the box then has none.
    MessageBoxA(IsWindow(window) ? window : nullptr, text, "subdrop", MB_OK | MB_ICONWARNING);
}
}  // namespace

// Failed posts are reported through this pointer, which starts as the message box.
void (*show_undelivered_drop)(HWND window, const char* const* paths, std::size_t count) = undelivered_drop_box;

// Either way the caller must not touch block afterwards: a posted block belongs to the receiver,
// and an unposted one is freed here.
BOOL post_drop_block(HWND window, HGLOBAL block) {
    const BOOL posted = PostMessageA(window, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
    // Only a delivered block belongs to the receiver.
    if (!posted) drop_block_memory.free(block);
    return posted;
}

BOOL post_file_drop(HWND window, const char* path, POINTL point) {
    // A path of n characters needs 20 + n + 2 bytes, so a 30-character path gives a 52-byte block.
    const std::size_t size = drop_block_size(std::strlen(path));
    // Zero-initialised because fill_drop_block expects a zero-filled block.
    HGLOBAL block = drop_block_memory.alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (block == nullptr) return FALSE;
    void* bytes = GlobalLock(block);
    if (bytes == nullptr) {
        drop_block_memory.free(block);
        return FALSE;
    }
    fill_drop_block(static_cast<unsigned char*>(bytes), path, point.x, point.y);
    // Unlocked before the post hands the block over.
    GlobalUnlock(block);
    return post_drop_block(window, block);
}

namespace {
ShiftJisOutcome platform_convert(void*, const char* text, char** converted) {
    return convert_to_shift_jis(text, converted);
}
void platform_free_converted(void*, char* converted) { GlobalFree(converted); }
// PathCombineA returns null when it fails, which is reported as a path that does not fit.
bool platform_combine(void*, char* out, const char* dir, const char* name) {
    return PathCombineA(out, dir, name) != nullptr;
}
// The replay's platform: exedit's window, and what became of the post.
struct ReplayTarget {
    HWND window;
    // Keeps the posted path, so a failed post can still name the file that was written.
    char path[max_path_bytes];  // the file posted, or not
};
void platform_screen_to_client(void* self, DropPoint* point) {
    POINT client = {point->x, point->y};
    ScreenToClient(static_cast<ReplayTarget*>(self)->window, &client);
    point->x = client.x;
    point->y = client.y;
}
int platform_post(void* self, const char* path, DropPoint point) {
    ReplayTarget* target = static_cast<ReplayTarget*>(self);
    // lstrcpynA cuts to the buffer and always writes the NUL.
    lstrcpynA(target->path, path, sizeof target->path);
    return post_file_drop(target->window, path, POINTL{point.x, point.y});
}
}  // namespace

BOOL on_text_dropped(const char* text, DroppedTextForm form, DWORD, POINTL* point, void* context) {
    const BridgeState* state = static_cast<const BridgeState*>(context);
    // Without exedit's filter or a temporary folder, nothing is written and the drop is refused.
    if (state == nullptr || state->exedit_filter == nullptr || state->temp_dir == nullptr) return FALSE;
    ReplayTarget target = {state->exedit_filter->hwnd, ""};
    const ReplayPlatform platform = {&target,         platform_convert,          platform_free_converted,
                                     platform_combine, platform_screen_to_client, platform_post};
    DropPoint drop_point = {point->x, point->y};
    const ReplayOutcome outcome = replay_dropped_text(text, form, &drop_point, state->temp_dir, platform);
    // Writes the point back: client coordinates when a file was written, the screen point
    // otherwise.
    point->x = drop_point.x;
    point->y = drop_point.y;
    // Only a file that was written but not posted is reported; it stays where it was written.
    if (outcome == REPLAY_NOT_DELIVERED) {
        const char* written = target.path;
        show_undelivered_drop(target.window, &written, 1);
    }
    return outcome == REPLAY_DELIVERED;
}

BOOL on_files_dropped(const unsigned char* block, SIZE_T size, DWORD, POINTL* point, void* context) {
    const BridgeState* state = static_cast<const BridgeState*>(context);
    // The source's block is checked before any use; an unsound one is refused without a copy.
    if (state == nullptr || state->exedit_filter == nullptr || !file_drop_block_is_sound(block, size)) return FALSE;
    const HWND window = state->exedit_filter->hwnd;
    POINT client = {point->x, point->y};
    // WM_DROPFILES carries client coordinates of exedit's window, so the screen point is converted
    // against that window.
    ScreenToClient(window, &client);
    // Not zero-initialised, because the memcpy below fills all size bytes. The source's own memory
    // is never posted.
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
