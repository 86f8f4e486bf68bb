// Plug-ins as DLLs (the Windows build).
#include <windows.h>

#include <string>

#include "tools/filterhost/plugin_library.h"

PluginLibrary::~PluginLibrary() { close(); }

bool PluginLibrary::open(const std::string& path, std::string& error) {
    // Any DLL this object already holds is freed first, so one object holds at most one module.
    close();
    // No error boxes for a missing or broken DLL: report on stderr instead.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    // The error code is read right after LoadLibraryA, before the error mode is put back, so the
    // message reports the load's own failure.
    const DWORD code = GetLastError();
    SetErrorMode(old_mode);
    if (module == nullptr) {
        error = "cannot load plug-in " + path + " (Windows error " + std::to_string(code) + ")";
        return false;
    }
    handle_ = module;
    return true;
}

GetFilterTableFunc PluginLibrary::get_filter_table() const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), "GetFilterTable")));
}

HINSTANCE PluginLibrary::instance() const { return static_cast<HINSTANCE>(handle_); }

void PluginLibrary::close() {
    // FreeLibrary runs only for a held module, and handle_ is cleared either way, so calling close
    // twice is harmless.
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

std::string plugin_file_name(const std::string& bare_name) { return bare_name + ".auf"; }

std::string program_directory() {
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A result of MAX_PATH means the name was cut short, so it is treated like a failure and the
    // current directory is used.
    if (n == 0 || n >= MAX_PATH) return ".\\";
    std::string path(buffer, n);
    // Either separator ends the directory: "C:\tools\filterhost.exe" gives "C:\tools\".
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}
