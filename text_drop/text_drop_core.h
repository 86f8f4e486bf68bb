// The portable part of subdrop: what a dropped text becomes (kind, file name,
// Shift-JIS conversion decision), the drop block handed to exedit, the order
// of one drop's steps, and the search for exedit among the host's filters.
// Windows calls (MLang, files, PathCombineA, PostMessageA) come in through the
// small records of function pointers below, so all of this runs natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/filter.h"

// What a dropped text is, by its first bytes.
enum DropKind : std::int32_t {
    DROP_KIND_TEXT = 0,
    DROP_KIND_ALIAS = 1,
    DROP_KIND_OBJECT = 2,
};

extern const char alias_header_pattern[];   // "^\[(vo?(\.0)?|ao?(\.0)?)\]"
extern const char object_header_pattern[];  // "^\[exedit\]"

// Compiles an egrep-style pattern, matches it once against the whole text
// ("^" is the first byte of the text) and frees it. A pattern that does not
// compile prints "regerror: <message>" on stderr and matches nothing.
bool header_matches(const char* pattern, const char* text);

DropKind classify_dropped_text(const char* text);

// "subdrop.txt", "subdrop.exa", "subdrop.exo"; any other kind gives the first.
const char* drop_file_name(int kind);

// The DROPFILES block for one ANSI path: a 20-byte header (file list offset,
// point, fNC = 0, fWide = 0), the path, its NUL and the NUL ending the list.
constexpr std::size_t drop_block_header_size = 20;
inline std::size_t drop_block_size(std::size_t path_length) { return drop_block_header_size + path_length + 2; }
// Fills a zero-filled block of drop_block_size(strlen(path)) bytes.
void fill_drop_block(unsigned char* block, const char* path, std::int32_t x, std::int32_t y);

// An encoding detector and converter (MLang on Windows), for one drop.
struct ShiftJisCodec {
    void* self;
    // The best candidate code page of length bytes of text, or 0 when unknown.
    std::uint32_t (*detect)(void* self, const char* text, std::size_t length);
    // Converts length bytes from code_page to 932 into out (capacity bytes),
    // storing the byte count written (without NUL) in *written. False on failure.
    bool (*convert)(void* self, std::uint32_t code_page, const char* text, std::size_t length, char* out,
                    std::size_t capacity, std::size_t* written);
    void* (*alloc_zeroed)(std::size_t size);
    void (*free)(void* block);
};

constexpr std::uint32_t code_page_shift_jis = 932;
constexpr std::uint32_t code_page_us_ascii = 20127;

// A new NUL-terminated Shift-JIS copy of the text (freed with codec.free), or
// null when the text needs no conversion, the detector does not know it, or
// the conversion fails or would not fit in strlen(text) + 1 bytes with its NUL.
char* shift_jis_with_codec(const ShiftJisCodec& codec, const char* text);

struct DropPoint {
    std::int32_t x, y;
};

// The platform steps of one drop (Windows: MLang, PathCombineA, ScreenToClient,
// PostMessageA to exedit's window).
struct ReplayPlatform {
    void* self;
    char* (*convert_to_shift_jis)(void* self, const char* text);  // null: keep the text
    void (*free_converted)(void* self, char* converted);
    // Combines into out (max_path_bytes); false when the path would not fit.
    bool (*combine_path)(void* self, char* out, const char* dir, const char* name);
    void (*screen_to_client)(void* self, DropPoint* point);
    int (*post_file_drop)(void* self, const char* path, DropPoint point);
};

constexpr std::size_t max_path_bytes = 260;

// Writes size bytes to path ("wb": created or truncated, untranslated); true
// only when every byte was written and the file closed cleanly.
bool write_whole_file(const char* path, const char* data, std::size_t size);

// One drop: convert, classify, write the kind's file in temp_dir, turn the
// point into client coordinates and post the file. 1 once the file is
// written (whether or not the post succeeds), 0 when no file was written.
int replay_dropped_text(const char* text, DropPoint* point, const char* temp_dir, const ReplayPlatform& platform);

// The host's number of filters (get_sys_info's filter_n), 0 without the call.
int get_filter_count(FILTER* fp);
// The filter of that exact name, searched from the last index down; a null
// get_filterp answer ends the search.
FILTER* find_filter_by_name(FILTER* fp, const char* name);

// exedit's name, "拡張編集" in Shift-JIS.
extern const char exedit_filter_name[];
