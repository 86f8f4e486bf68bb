// A real OLE drag of text, without a mouse: the cursor is put at the point
// and the drag source drops at once (DRAGDROP_S_DROP on the first query).
#pragma once

#include <windows.h>

#include <string>

// Drops the bytes as CF_TEXT in global memory (with a terminating NUL) on
// the registered target under screen_point. Returns DoDragDrop's result.
HRESULT drop_text_at(const std::string& bytes, POINT screen_point, DWORD* effect);
