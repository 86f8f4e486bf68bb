// A real OLE drag without a mouse: the cursor is put at the point, the drag
// source lets OLE track it for a few steps, then drops.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstddef>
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
    // Bytes (0xEE) after the data in a global-memory block: a block Windows
    // has rounded up, or a source that hands out more than it describes.
    std::size_t block_padding = 0;
};

// Drags a data object offering these formats onto whatever lies under
// screen_point and drops it there after drag_steps queries that continue the
// drag, allowing the copy effect only. feedback gets every effect OLE showed
// the source (GiveFeedback) on the way. Returns DoDragDrop's result.
HRESULT drop_formats_at(const std::vector<OfferedFormat>& formats, POINT screen_point, int drag_steps,
                        std::vector<DWORD>* feedback, DWORD* effect);

// The same data object dropped on a target by calling it as OLE's drag loop
// does (DragEnter, one DragOver, Drop), with the effects the source allows;
// *effect gets the target's answer to Drop. Returns Drop's result, or
// DragEnter's when that fails.
HRESULT drop_formats_on(IDropTarget* target, const std::vector<OfferedFormat>& formats, POINTL screen_point,
                        DWORD allowed_effects, DWORD* effect);

// The CF_HDROP block of a file list: DROPFILES header (point 0,0, fNC 0),
// the names as UTF-16 (wide) or in the ANSI code page, and the empty name.
std::string file_list_block(const std::vector<std::wstring>& paths, bool wide);

// One entry of a file group descriptor: a file of that size, or a folder.
struct VirtualFile {
    std::wstring name;
    bool folder;
    std::uint64_t size;
    bool size_given = true;  // FD_FILESIZE: without it the size is not to be read
};
// The "FileGroupDescriptorW" block of these entries (attributes given, and
// sizes where size_given).
std::string file_group_descriptor(const std::vector<VirtualFile>& files);
