// The processing paths, one row each. Everything that names or counts the
// paths derives from this list: the per-frame procedure and table hooks
// (paths.h), the processor test behind each button, the settings window's
// buttons and commands, filterhost's --path names and --list-paths, and the
// paths the tests and the benchmark walk. Header-only and free of code, so
// that filterhost, which does not link the engine, reads it too.
//
// A path's source file defines, for its `symbol` s:
//   BOOL HOST_CDECL func_proc_s(FILTER*, FILTER_PROC_INFO*);  the per-frame procedure
//   void s_start_tables();  empties its tables (the plug-in's start)
//   void s_free_tables();   frees them (the plug-in's end)
//
// Columns: the path's enumerator (SIMD_PATH_...), its function stem, its
// command-line name, button text (Shift-JIS) and button command id, and what
// the processor must have. A row's position is the number persisted under
// "simd", so rows are only ever added at the end.
#pragma once

#define SINCSCALE_PATH_LIST(PATH)                                                       \
    PATH(PLAIN, plain, "plain", "\x94\xf1 SIMD", 40005, none) /* "non-SIMD" */           \
    PATH(SSE2_INT, sse2_int, "sse2-int", "SSE2 \x90\xae\x90\x94", 40006, sse2)          \
    PATH(SSE_FLOAT, sse_float, "sse-float", "SSE \x8e\xc0\x90\x94", 40007, sse)         \
    PATH(SSE2_FLOAT, sse2_float, "sse2-float", "SSE2 \x8e\xc0\x90\x94", 40008, sse2)    \
    PATH(MMX_INT, mmx_int, "mmx-int", "MMX \x90\xae\x90\x94", 40009, mmx)               \
    PATH(AVX2_INT, avx2_int, "avx2-int", "AVX2 \x90\xae\x90\x94", 40010, avx2)
// (Labels: "integer" is \x90\xae\x90\x94, "float" \x8e\xc0\x90\x94.)

// What the processor (and operating system) must offer for a path to run.
enum class PathFeature { none, mmx, sse, sse2, avx2 };

// The feature's lowercase name ("" for none), as filterhost prints it.
constexpr const char* path_feature_name(PathFeature feature) {
    switch (feature) {
        case PathFeature::mmx: return "mmx";
        case PathFeature::sse: return "sse";
        case PathFeature::sse2: return "sse2";
        case PathFeature::avx2: return "avx2";
        default: return "";
    }
}

// What a row says about a path, without its code.
struct PathDescription {
    int id;               // number persisted under "simd"
    const char* symbol;   // stem of the path's function names
    const char* name;     // command-line name (filterhost --path)
    const char* label;    // button text, Shift-JIS
    int command_id;       // the button's WM_COMMAND id
    PathFeature feature;  // what the processor must have
};

// Paths by the number persisted under "simd": SIMD_PATH_PLAIN = 0, ...
#define SINCSCALE_PATH_ENUMERATOR(upper, symbol, name, label, command_id, feature) SIMD_PATH_##upper,
enum SimdPath : int { SINCSCALE_PATH_LIST(SINCSCALE_PATH_ENUMERATOR) };
#undef SINCSCALE_PATH_ENUMERATOR

#define SINCSCALE_PATH_DESCRIPTION(upper, symbol, name, label, command_id, feature) \
    PathDescription{SIMD_PATH_##upper, #symbol, name, label, command_id, PathFeature::feature},
inline constexpr PathDescription path_descriptions[] = {SINCSCALE_PATH_LIST(SINCSCALE_PATH_DESCRIPTION)};
#undef SINCSCALE_PATH_DESCRIPTION

constexpr int simd_path_count = static_cast<int>(sizeof path_descriptions / sizeof path_descriptions[0]);

// The window tells path buttons by a range of command ids.
constexpr bool path_command_ids_consecutive() {
    for (int i = 0; i < simd_path_count; ++i)
        if (path_descriptions[i].command_id != path_descriptions[0].command_id + i) return false;
    return true;
}
static_assert(path_command_ids_consecutive(), "path buttons need consecutive command ids");
