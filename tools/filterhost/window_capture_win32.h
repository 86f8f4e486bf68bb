// A window's client area as it is drawn at this moment: filterhost's
// screenshots and the Wine tests that look at pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

struct WindowPicture {
    int w = 0;
    int h = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom
    bool operator==(const WindowPicture& o) const { return w == o.w && h == o.h && pixels == o.pixels; }
    bool operator!=(const WindowPicture& o) const { return !(*this == o); }
};

// Copies the pixels from the window's device context; asks nothing to paint,
// so a control that did not redraw shows as it was last drawn. False when
// the copy failed.
bool capture_client_area(HWND window, WindowPicture& picture);
