// A stand-in for exedit's window in filterhost: it accepts WM_DROPFILES as
// exedit does and records what each drop block held.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ExeditDrop {
    bool arrived = false;
    UINT file_count = 0;
    std::string path;                 // the first name as DragQueryFileA gives it
    std::vector<std::wstring> names;  // every name as DragQueryFileW gives it
    POINT point = {};
    bool non_client = false;  // DragQueryPoint's answer: fNC
    bool wide = false;        // the block's fWide
    SIZE_T block_size = 0;
    bool list_ends_in_two_nuls = false;
    bool readable = false;              // the first file could be read
    std::vector<std::string> contents;  // every file's content when the message was handled
};

// A visible top-level window at the given screen rectangle that takes file
// drops (DragAcceptFiles, as exedit); every WM_DROPFILES it handles
// overwrites *sink and releases the block with DragFinish.
HWND create_exedit_window(ExeditDrop* sink, int x, int y, int width, int height);
