// A stand-in for exedit's window in filterhost: it accepts WM_DROPFILES as
// exedit does and records what each drop block held.
#pragma once

#include <windows.h>

#include <string>

struct ExeditDrop {
    bool arrived = false;
    UINT file_count = 0;
    std::string path;
    POINT point = {};
    SIZE_T block_size = 0;
    bool list_ends_in_two_nuls = false;
    bool readable = false;
    std::string bytes;  // the file's content when the message was handled
};

// A visible top-level window at the given screen rectangle; every WM_DROPFILES
// it handles overwrites *sink and releases the block with DragFinish.
HWND create_exedit_window(ExeditDrop* sink, int x, int y, int width, int height);
