// Plug-ins as shared objects (the native build).
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tools/filterhost/plugin_library.h"

// The destructor releases the library through close, so a PluginLibrary that goes out of scope
// never keeps a plug-in loaded.
PluginLibrary::~PluginLibrary() { close(); }

bool PluginLibrary::open(const std::string& path, std::string& error) {
    // Any library this object already holds is released first, so one object holds at most one
    // handle at a time.
    close();
    // A path without a slash would be searched for on the library path.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol while loading, so a plug-in with an unresolved import fails
    // here and not at its first call; RTLD_LOCAL keeps its symbols out of later lookups.
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error = "cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    return true;
}

GetFilterTableFunc PluginLibrary::get_filter_table() const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<GetFilterTableFunc>(dlsym(handle_, "GetFilterTable"));
}

HINSTANCE PluginLibrary::instance() const { return handle_; }

void PluginLibrary::close() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

std::string plugin_file_name(const std::string& bare_name) { return bare_name + ".so"; }

std::string program_directory() {
    char buffer[PATH_MAX];
    // readlink does not terminate the buffer, hence the byte held back and the length-taking
    // string; an error or empty result falls back to "./".
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "./";
    std::string path(buffer, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    // For example "/opt/x/filterhost" gives "/opt/x/".
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}
