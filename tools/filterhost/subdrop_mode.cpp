// filterhost's subdrop mode: exedit's window, a real OLE drop of a text file's
// bytes on it, and a report of what exedit's window then received.
//   filterhost subdrop --drop-text FILE [--drop-point X,Y]
#include "tools/filterhost/subdrop_mode.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <ole2.h>

#include "tools/filterhost/drop_source_win32.h"
#include "tools/filterhost/exedit_window_win32.h"
#include "tools/filterhost/plugin_call.h"
#endif

namespace {

struct SubdropOptions {
    std::string text_file;
    int x = 40, y = 30;  // client coordinates of exedit's window
};

// One line on stderr for the first bad argument; false then.
bool parse_options(int argc, char** argv, SubdropOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--drop-text") == 0 || std::strcmp(arg, "--drop-point") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "filterhost: %s needs a value\n", arg);
                return false;
            }
            const char* value = argv[++i];
            if (std::strcmp(arg, "--drop-text") == 0) {
                options.text_file = value;
            } else {
                int consumed = 0;
                if (std::sscanf(value, "%d,%d%n", &options.x, &options.y, &consumed) != 2 ||
                    value[consumed] != '\0') {
                    std::fprintf(stderr, "filterhost: --drop-point wants X,Y, not \"%s\"\n", value);
                    return false;
                }
            }
        }
    }
    if (options.text_file.empty()) {
        std::fprintf(stderr, "filterhost: subdrop mode needs --drop-text FILE\n");
        return false;
    }
    return true;
}

#ifdef _WIN32
bool read_file(const std::string& path, std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

const char* kind_of(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
    if (extension == ".txt") return "plain text";
    if (extension == ".exa") return "alias";
    if (extension == ".exo") return "object file";
    return "unknown";
}

const char* drop_result_name(HRESULT result) {
    switch (result) {
    case DRAGDROP_S_DROP: return "DRAGDROP_S_DROP";
    case DRAGDROP_S_CANCEL: return "DRAGDROP_S_CANCEL";
    default: return "failed";
    }
}

// Handles messages until the drop block has arrived or the time is up.
void pump_until_dropped(const ExeditDrop& drop, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    MSG msg;
    while (!drop.arrived && GetTickCount() - start < timeout_ms) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!drop.arrived) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}
#endif

}  // namespace

#ifdef _WIN32
int run_subdrop_mode(HostRuntime& rt, int argc, char** argv) {
    SubdropOptions options;
    if (!parse_options(argc, argv, options)) return 2;
    std::string bytes;
    if (!read_file(options.text_file, bytes)) {
        std::fprintf(stderr, "filterhost: cannot read %s\n", options.text_file.c_str());
        return 2;
    }
    if (rt.filter.func_init == nullptr || rt.filter.func_exit == nullptr) {
        std::fprintf(stderr, "filterhost: %s has no func_init/func_exit\n", rt.plugin_path.c_str());
        return 2;
    }

    ExeditDrop received;
    HWND exedit_window = create_exedit_window(&received, 100, 100, 640, 480);
    if (exedit_window == nullptr) {
        std::fprintf(stderr, "filterhost: cannot create exedit's window\n");
        return 2;
    }
    static char exedit_name[] = "\x8a\x67\x92\xa3\x95\xd2\x8f\x57";
    static FILTER exedit{};
    exedit.name = exedit_name;
    exedit.hwnd = exedit_window;
    exedit.exfunc = &rt.exfunc;
    exedit.dll_hinst = GetModuleHandleA(nullptr);
    // exedit comes before the plug-in, as the editor lists it.
    rt.host_filters.insert(rt.host_filters.begin(), &exedit);

    int status = 0;
    const BOOL started = host_call(rt.filter.func_init, &rt.filter);
    std::printf("func_init: %d\n", started);
    if (!started) status = 1;

    HRESULT dropped = E_FAIL;
    DWORD effect = DROPEFFECT_NONE;
    if (started) {
        // The plug-in has initialised OLE on this thread; ours is balanced on its own.
        const HRESULT ole = OleInitialize(nullptr);
        POINT point = {options.x, options.y};
        ClientToScreen(exedit_window, &point);
        dropped = drop_text_at(bytes, point, &effect);
        pump_until_dropped(received, 5000);
        if (SUCCEEDED(ole)) OleUninitialize();
        std::printf("drop: %s, effect %lu\n", drop_result_name(dropped), static_cast<unsigned long>(effect));
    }

    if (received.arrived) {
        const std::size_t path_length = received.path.size();
        std::printf("file: %s\n", received.path.c_str());
        std::printf("kind: %s\n", kind_of(received.path));
        std::printf("files in block: %u\n", received.file_count);
        std::printf("point: %ld,%ld\n", static_cast<long>(received.point.x), static_cast<long>(received.point.y));
        std::printf("block: path + %ld bytes, list ends in two NULs: %s\n",
                    static_cast<long>(received.block_size) - static_cast<long>(path_length),
                    received.list_ends_in_two_nuls ? "yes" : "no");
        if (!received.readable)
            std::printf("bytes: unreadable\n");
        else
            std::printf("bytes: %s (%lu dropped, %lu in the file)\n", received.bytes == bytes ? "match" : "differ",
                        static_cast<unsigned long>(bytes.size()), static_cast<unsigned long>(received.bytes.size()));
    } else if (started) {
        std::printf("nothing arrived\n");
        status = 1;
    }
    if (started && dropped != DRAGDROP_S_DROP) status = 1;

    host_call(rt.filter.func_exit, &rt.filter);
    if (received.arrived) {
        const std::size_t slash = received.path.rfind('\\');
        const std::string dir = slash == std::string::npos ? std::string() : received.path.substr(0, slash);
        std::printf("temp dir: %s\n", dir.c_str());
        std::printf("temp dir after exit: %s\n",
                    GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES ? "removed" : "still there");
    }
    rt.host_filters.erase(rt.host_filters.begin());
    DestroyWindow(exedit_window);
    std::fflush(stdout);
    return status;
}
#else
int run_subdrop_mode(HostRuntime&, int argc, char** argv) {
    SubdropOptions options;
    if (!parse_options(argc, argv, options)) return 2;
    std::fprintf(stderr, "filterhost: subdrop mode needs the Windows build (OLE drops)\n");
    return 2;
}
#endif
