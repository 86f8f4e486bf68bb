// exedit's window as filterhost's subdrop mode needs it.
#include "tools/filterhost/exedit_window_win32.h"

#include <shellapi.h>

#include <cstdio>

namespace {
const char window_class[] = "FilterhostExedit";

// Reads in 64 KiB chunks until fread returns 0. readable only tells whether the open succeeded; a
// read error just shortens the bytes.
std::string read_whole_file(const wchar_t* path, bool* readable) {
    std::string bytes;
    std::FILE* file = _wfopen(path, L"rb");
    *readable = file != nullptr;
    if (file == nullptr) return bytes;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

void record_drop(ExeditDrop& drop, HDROP block) {
    // Reset first, so no field of an earlier drop survives into this one.
    drop = ExeditDrop{};
    drop.arrived = true;
    // The index 0xFFFFFFFF asks for the number of files, not a name.
    drop.file_count = DragQueryFileA(block, 0xFFFFFFFF, nullptr, 0);
    char path[MAX_PATH] = {};
    if (drop.file_count > 0 && DragQueryFileA(block, 0, path, MAX_PATH) > 0) drop.path = path;
    for (UINT i = 0; i < drop.file_count; ++i) {
        // The length query leaves out the NUL; the buffer size passed is one larger so the NUL
        // fits in the string's terminator slot.
        std::wstring name(DragQueryFileW(block, i, nullptr, 0), L'\0');
        DragQueryFileW(block, i, &name[0], static_cast<UINT>(name.size() + 1));
        drop.names.push_back(name);
    }
    // DragQueryPoint answers TRUE for a drop in the client area, so fNC is its negation.
    drop.non_client = !DragQueryPoint(block, &drop.point);
    drop.block_size = GlobalSize(block);
    if (const unsigned char* bytes = static_cast<const unsigned char*>(GlobalLock(block))) {
        // Bytes 16 to 19 of the block are DROPFILES' fWide field.
        drop.wide = drop.block_size >= 20 && (bytes[16] | bytes[17] | bytes[18] | bytes[19]) != 0;
        drop.list_ends_in_two_nuls =
            drop.block_size >= 2 && bytes[drop.block_size - 1] == 0 && bytes[drop.block_size - 2] == 0;
        GlobalUnlock(block);
    }
    // exedit reads the file while it handles the message.
    for (const std::wstring& name : drop.names) {
        bool readable = false;
        drop.contents.push_back(read_whole_file(name.c_str(), &readable));
        // Only the first file sets readable.
        if (drop.contents.size() == 1) drop.readable = readable;
    }
}

LRESULT CALLBACK exedit_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DROPFILES) {
        auto* sink = reinterpret_cast<ExeditDrop*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        HDROP block = reinterpret_cast<HDROP>(wparam);
        if (sink != nullptr) record_drop(*sink, block);
        // The block is released whether or not a sink is set.
        DragFinish(block);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
}  // namespace

HWND create_exedit_window(ExeditDrop* sink, int x, int y, int width, int height) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = exedit_window_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = window_class;
    RegisterClassA(&wc);  // a second call fails harmlessly
    HWND window = CreateWindowA(window_class, "\x8a\x67\x92\xa3\x95\xd2\x8f\x57", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                x, y, width, height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return nullptr;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(sink));
    DragAcceptFiles(window, TRUE);
    return window;
}
