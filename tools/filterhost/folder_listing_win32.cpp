/*
 * Lists a folder's entries through FindFirstFileA and FindNextFileA, leaves out the "." and ".."
 * entries, and returns the names sorted byte by byte; a folder that cannot be opened gives an
 * empty list.
 */
#include "tools/filterhost/folder_listing_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        if (std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0)
            names.push_back(entry.cFileName);
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    std::sort(names.begin(), names.end());
    return names;
}
