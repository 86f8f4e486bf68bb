// A real OLE drag without a mouse: the cursor is put at the point, the drag
// source lets OLE track it for a few steps, then drops.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// How GetData hands a format out: a fresh global-memory block, a fresh
// stream over the bytes, or a stream whose reads fail halfway through.
enum class OfferedMedium { hglobal, stream, broken_stream };

// One format the dragged data object offers: its bytes as GetData hands
// them out. An index of 0 or more answers that lindex only (the contents of
// one virtual file); -1 answers any.
struct OfferedFormat {
    CLIPFORMAT format;
    std::string bytes;
    LONG index = -1;
    OfferedMedium medium = OfferedMedium::hglobal;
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

// One entry of a file group descriptor: a file of that size, or a folder.
struct VirtualFile {
    std::wstring name;
    bool folder;
    std::uint64_t size;
};
// The "FileGroupDescriptorW" block of these entries (sizes and attributes given).
std::string file_group_descriptor(const std::vector<VirtualFile>& files);
