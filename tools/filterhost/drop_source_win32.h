// A real OLE drag without a mouse: the cursor is put at the point, the drag
// source lets OLE track it for a few steps, then drops.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One format the dragged data object offers, in global memory: its bytes as
// GetData hands them out (a fresh block on every call).
struct OfferedFormat {
    CLIPFORMAT format;
    std::string bytes;
};

// Drags a data object offering these formats onto whatever lies under
// screen_point and drops it there after drag_steps queries that continue the
// drag, allowing the copy effect only. feedback gets every effect OLE showed
// the source (GiveFeedback) on the way. Returns DoDragDrop's result.
HRESULT drop_formats_at(const std::vector<OfferedFormat>& formats, POINT screen_point, int drag_steps,
                        std::vector<DWORD>* feedback, DWORD* effect);

// The CF_HDROP block of a file list: DROPFILES header (point 0,0, fNC 0),
// the names as UTF-16 (wide) or in the ANSI code page, and the empty name.
std::string file_list_block(const std::vector<std::wstring>& paths, bool wide);
