// Client-area capture through a 32-bit top-down DIB section.
#include "tools/filterhost/window_capture_win32.h"

#include <cstring>

bool capture_client_area(HWND window, WindowPicture& picture) {
    // Cleared first, so that every early return of false leaves an empty picture and not an
    // earlier capture.
    picture = WindowPicture{};
    RECT client;
    if (!GetClientRect(window, &client)) return false;
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    if (w <= 0 || h <= 0) return false;
    HDC window_dc = GetDC(window);
    if (window_dc == nullptr) return false;
    HDC memory_dc = CreateCompatibleDC(window_dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height makes the DIB top-down, the row order WindowPicture keeps, so the copy
    // below needs no row flip.
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(window_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // A failed memory DC is checked here rather than earlier, so that one cleanup path below frees
    // whatever was created.
    bool ok = memory_dc != nullptr && bitmap != nullptr && bits != nullptr;
    if (ok) {
        HGDIOBJ old = SelectObject(memory_dc, bitmap);
        ok = BitBlt(memory_dc, 0, 0, w, h, window_dc, 0, 0, SRCCOPY) != 0;
        // Flushes the batched BitBlt so that its pixels are in `bits` before the CPU reads them.
        GdiFlush();
        SelectObject(memory_dc, old);
    }
    if (ok) {
        picture.w = w;
        picture.h = h;
        picture.pixels.resize(static_cast<std::size_t>(w) * h);
        // Rows of 32-bit pixels need no padding, so the rows lie packed and copy as one block.
        std::memcpy(picture.pixels.data(), bits, picture.pixels.size() * sizeof(std::uint32_t));
        for (std::uint32_t& p : picture.pixels) p &= 0x00FFFFFFu;  // BI_RGB leaves the top byte unused
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memory_dc != nullptr) DeleteDC(memory_dc);
    ReleaseDC(window, window_dc);
    return ok;
}
