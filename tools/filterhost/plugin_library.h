// A loaded plug-in library: dlopen natively, LoadLibraryA on Windows.
#pragma once

#include <string>

#include "host/filter.h"

using GetFilterTableFunc = FILTER_DLL*(HOST_STDCALL*)();

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    // False with one line in `error` when the file cannot be loaded.
    bool open(const std::string& path, std::string& error);
    // The export GetFilterTable, or null.
    GetFilterTableFunc get_filter_table() const;
    // What the plug-in sees as dll_hinst.
    HINSTANCE instance() const;
    void close();

private:
    void* handle_ = nullptr;
};

// The file name a bare plug-in name stands for beside the program
// ("sincscale" -> "sincscale.so" natively, "sincscale.auf" on Windows).
std::string plugin_file_name(const std::string& bare_name);
// The directory of the running program, with a trailing separator.
std::string program_directory();
