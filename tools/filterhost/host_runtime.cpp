// The host's EXFUNC members and the loading of a plug-in.
#include "tools/filterhost/host_runtime.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/filterhost/plugin_call.h"

// load_plugin fills the live FILTER with one memcpy of sizeof(FILTER) bytes from the table, which
// covers exactly the table only when both sizes match.
static_assert(sizeof(FILTER) == sizeof(FILTER_DLL), "the live copy shares the table's layout");

// Constructed on the first call; the EXFUNC members get no runtime pointer and reach the state
// only through this.
HostRuntime& host_runtime() {
    static HostRuntime runtime;
    return runtime;
}

namespace {

// The ini section of a filter: its name, as the editor keeps it.
std::string section_of(const FILTER* fp) { return fp != nullptr && fp->name != nullptr ? fp->name : ""; }

// The longest text ini_load_str copies, terminator included: the caller's
// buffer size is not passed, so stay within what the editor's callers assume.
constexpr std::size_t ini_str_capacity = 256;

BOOL HOST_CDECL filter_window_update(FILTER* fp) {
    HostRuntime& rt = host_runtime();
    ++rt.window_updates;
    if (rt.on_window_update != nullptr) rt.on_window_update(rt, fp);
    return 1;
}

BOOL HOST_CDECL is_filter_active(FILTER*) { return host_runtime().filter_active ? 1 : 0; }

// The number a stored text reads as: its leading digits, as the editor reads
// its own settings, held to the int range. False when there are none.
bool stored_int(const std::string& text, int& value) {
    // strtoll skips leading blanks and takes a sign: "12abc" gives 12, "abc" gives false,
    // "99999999999" is held to INT_MAX.
    const char* begin = text.c_str();
    char* end = nullptr;
    const long long v = std::strtoll(begin, &end, 10);
    if (end == begin) return false;
    value = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    return true;
}

int HOST_CDECL ini_load_int(FILTER* fp, char* key, int default_value) {
    if (key == nullptr) return default_value;
    std::string text;
    int value = 0;
    const bool stored = host_runtime().ini.lookup(section_of(fp), key, text) && stored_int(text, value);
    // A null key returned above without touching this record, and a stored text without digits
    // counts as not stored.
    if (std::strcmp(key, "simd") == 0) {
        HostRuntime& rt = host_runtime();
        rt.simd_read = true;
        rt.simd_stored = stored;
        rt.simd_value = stored ? value : default_value;
    }
    return stored ? value : default_value;
}

void show_save(const char* key, const std::string& value) {
    if (host_runtime().show_saves) std::fprintf(stderr, "filterhost: the plug-in saves %s=%s\n", key, value.c_str());
}

int HOST_CDECL ini_save_int(FILTER* fp, char* key, int value) {
    if (key == nullptr) return 0;
    show_save(key, std::to_string(value));
    // A stored text that reads as this number stays as written: a number
    // beyond the int range, read as the nearest limit, is written back as is.
    std::string text;
    int stored = 0;
    // A stored "007" reads as 7, so saving 7 writes nothing and the file keeps "007".
    if (host_runtime().ini.lookup(section_of(fp), key, text) && stored_int(text, stored) && stored == value) return 1;
    // store refuses line breaks in key, value or section and fails when the file cannot be
    // written; both give 0 here.
    return host_runtime().ini.store(section_of(fp), key, std::to_string(value)) ? 1 : 0;
}

BOOL HOST_CDECL ini_load_str(FILTER* fp, char* key, char* str, char* default_str) {
    if (str == nullptr) return 0;
    std::string text;
    if (key == nullptr || !host_runtime().ini.lookup(section_of(fp), key, text))
        text = default_str != nullptr ? default_str : "";
    // At most 255 bytes plus a terminator: a 300-byte value arrives as its first 255 bytes with
    // str[255] set to 0.
    const std::size_t n = text.size() < ini_str_capacity - 1 ? text.size() : ini_str_capacity - 1;
    std::memcpy(str, text.data(), n);
    str[n] = '\0';
    return 1;
}

BOOL HOST_CDECL ini_save_str(FILTER* fp, char* key, char* str) {
    if (key == nullptr || str == nullptr) return 0;
    show_save(key, str);
    return host_runtime().ini.store(section_of(fp), key, str) ? 1 : 0;
}

// SYS_INFO flag bits: 1 editing, 4 SSE usable, 8 SSE2 usable.
int sys_info_flags() {
    // Bit 1 is always set; targets that are neither Windows nor x86 report no SSE bits.
    int flags = 1;
#if defined(_WIN32)
    if (IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE)) flags |= 4;
    if (IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE)) flags |= 8;
#elif defined(__i386__) || defined(__x86_64__)
    if (__builtin_cpu_supports("sse")) flags |= 4;
    if (__builtin_cpu_supports("sse2")) flags |= 8;
#endif
    return flags;
}

// Static storage, so the pointers get_sys_info hands out stay valid for the whole process.
char empty_text[] = "";
char host_info[] = "filterhost";

BOOL HOST_CDECL get_sys_info(void*, SYS_INFO* sip) {
    if (sip == nullptr) return 0;
    const HostRuntime& rt = host_runtime();
    // Fields not set below stay 0; the video memory is given as max_w x max_h with rows max_w
    // pixels apart.
    std::memset(sip, 0, sizeof *sip);
    sip->flag = sys_info_flags();
    sip->info = host_info;
    sip->filter_n = static_cast<int>(rt.host_filters.size());
    sip->min_w = rt.min_w;
    sip->min_h = rt.min_h;
    sip->max_w = rt.max_w;
    sip->max_h = rt.max_h;
    sip->max_frame = INT_MAX;
    sip->edit_name = empty_text;
    sip->project_name = empty_text;
    sip->output_name = empty_text;
    sip->vram_w = rt.max_w;
    sip->vram_h = rt.max_h;
    sip->vram_yc_size = static_cast<int>(sizeof(PIXEL_YC));
    sip->vram_line_size = rt.max_w * static_cast<int>(sizeof(PIXEL_YC));
    return 1;
}

void* HOST_CDECL get_filterp(int filter_id) {
    const HostRuntime& rt = host_runtime();
    if (filter_id < 0 || filter_id >= static_cast<int>(rt.host_filters.size())) return nullptr;
    return rt.host_filters[static_cast<std::size_t>(filter_id)];
}

BOOL HOST_CDECL exec_multi_thread_func(MULTI_THREAD_FUNC func, void* param1, void* param2) {
    if (func == nullptr) return 0;
    HostRuntime& rt = host_runtime();
    // Without a pool the function runs once on the calling thread, through host_call with 0 and 1
    // ahead of the two parameters.
    if (rt.pool == nullptr) {
        host_call(func, 0, 1, param1, param2);
        return 1;
    }
    rt.pool->run(func, param1, param2);
    return 1;
}

bool is_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

// A path as given, or a bare name looked up beside the program.
std::string resolve_plugin_path(const std::string& name) {
    if (is_file(name)) return name;
    // Only a bare name, with no slash or backslash, is tried beside the program; anything else not
    // a file yields an empty string, which load_plugin reports.
    if (name.find_first_of("/\\") == std::string::npos) {
        const std::string beside = program_directory() + plugin_file_name(name);
        if (is_file(beside)) return beside;
    }
    return std::string();
}

}  // namespace

bool load_plugin(HostRuntime& rt, const std::string& name, std::string& error) {
    const std::string path = resolve_plugin_path(name);
    if (path.empty()) {
        error = "no plug-in " + name + " (not a file, nor " + plugin_file_name(name) + " beside filterhost)";
        return false;
    }
    rt.plugin_path = path;
    if (!rt.library.open(path, error)) return false;
    const GetFilterTableFunc get_table = rt.library.get_filter_table();
    if (get_table == nullptr) {
        error = path + " is not a filter plug-in: it has no export GetFilterTable";
        return false;
    }
    rt.table = host_call(get_table);
    if (rt.table == nullptr) {
        error = path + ": GetFilterTable returned no table";
        return false;
    }
    const FILTER_DLL& table = *rt.table;
    constexpr int most_items = 256;
    // These counts size the arrays below and index the default arrays, so they are bounded before
    // any copy.
    if (table.track_n < 0 || table.track_n > most_items || table.check_n < 0 || table.check_n > most_items) {
        error = path + ": the filter table has an impossible number of trackbars or checkboxes";
        return false;
    }

    // Copies every field of the table; the lines below then replace the pointers and handles that
    // must lead into the host's own storage.
    std::memcpy(static_cast<void*>(&rt.filter), &table, sizeof rt.filter);
    // One element more than track_n, so track.data() points at storage even with no trackbars;
    // missing defaults read as 0.
    rt.track.assign(static_cast<std::size_t>(table.track_n) + 1, 0);
    for (int i = 0; i < table.track_n; ++i)
        rt.track[static_cast<std::size_t>(i)] = table.track_default != nullptr ? table.track_default[i] : 0;
    rt.check.assign(static_cast<std::size_t>(table.check_n) + 1, 0);
    for (int i = 0; i < table.check_n; ++i)
        rt.check[static_cast<std::size_t>(i)] = table.check_default != nullptr ? table.check_default[i] : 0;
    rt.dll_path = path;

    rt.filter.flag |= FILTER_FLAG_ACTIVE;
    rt.filter.track = rt.track.data();
    rt.filter.check = rt.check.data();
    rt.filter.exfunc = &rt.exfunc;
    rt.filter.hwnd = nullptr;
    rt.filter.dll_hinst = rt.library.instance();
    // Points into rt.dll_path's own characters, so that string must stay unchanged while the
    // plug-in may read filter.dll_path.
    rt.filter.dll_path = &rt.dll_path[0];

    // Members not set below stay null; exec_multi_thread_func is offered only if a pool exists
    // now, which set_worker_threads can change later.
    rt.exfunc = EXFUNC{};
    rt.exfunc.filter_window_update = filter_window_update;
    rt.exfunc.is_filter_active = is_filter_active;
    rt.exfunc.ini_load_int = ini_load_int;
    rt.exfunc.ini_save_int = ini_save_int;
    rt.exfunc.ini_load_str = ini_load_str;
    rt.exfunc.ini_save_str = ini_save_str;
    rt.exfunc.get_sys_info = get_sys_info;
    rt.exfunc.get_filterp = get_filterp;
    rt.exfunc.exec_multi_thread_func = nullptr;
    if (rt.pool != nullptr) rt.exfunc.exec_multi_thread_func = exec_multi_thread_func;

    rt.host_filters.push_back(&rt.filter);
    return true;
}

void set_worker_threads(HostRuntime& rt, int threads) {
    // The old pool goes first and the member is cleared, so a count of 0 or less leaves no pool
    // and the member null.
    rt.pool.reset();
    rt.exfunc.exec_multi_thread_func = nullptr;
    if (threads > 0) {
        rt.pool = std::make_unique<ThreadPool>(threads);
        rt.exfunc.exec_multi_thread_func = exec_multi_thread_func;
    }
}
