// The portable part of subdrop: what a dropped text becomes (kind, file name,
// Shift-JIS conversion decision), the drop block handed to exedit, the order
// of one drop's steps, and the search for exedit among the host's filters.
// Windows calls (MLang, files, PathCombineA, PostMessageA) come in through the
// small records of function pointers below, so all of this runs natively.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "host/filter.h"

// What a dropped text is, by its first bytes.
enum DropKind : std::int32_t {
    DROP_KIND_TEXT = 0,
    DROP_KIND_ALIAS = 1,
    DROP_KIND_OBJECT = 2,
};

// Whether the text begins with exedit's alias header: "[", "v" or "a", an
// optional "o", an optional ".0", "]".
bool starts_with_alias_header(const char* text);
// Whether the text begins with exedit's object file header "[exedit]".
bool starts_with_object_header(const char* text);

// The object header wins over the alias header; anything else is plain text.
DropKind classify_dropped_text(const char* text);

// "subdrop.txt", "subdrop.exa", "subdrop.exo"; any other kind gives the first.
const char* drop_file_name(int kind);

// The DROPFILES block for one ANSI path: a 20-byte header (file list offset,
// point, fNC = 0, fWide = 0), the path, its NUL and the NUL ending the list.
constexpr std::size_t drop_block_header_size = 20;
inline std::size_t drop_block_size(std::size_t path_length) { return drop_block_header_size + path_length + 2; }
// Fills a zero-filled block of drop_block_size(strlen(path)) bytes.
void fill_drop_block(unsigned char* block, const char* path, std::int32_t x, std::int32_t y);
// The same for several paths, one after the other: a zero-filled block of
// file_list_drop_block_size bytes.
std::size_t file_list_drop_block_size(const char* const* paths, std::size_t count);
void fill_file_list_drop_block(unsigned char* block, const char* const* paths, std::size_t count, std::int32_t x,
                               std::int32_t y);

// A DROPFILES block as a drag source hands it over (CF_HDROP): true when it
// holds the 20-byte header and its file list, narrow or wide as fWide says,
// starts at pFiles within the block and ends there (an empty name) before
// the block's end.
bool file_drop_block_is_sound(const unsigned char* block, std::size_t size);
// Puts the drop point (client coordinates) into a sound block and clears fNC.
void place_file_drop_block(unsigned char* block, std::int32_t x, std::int32_t y);

// What a converter answers. Out of memory is told apart: it fails the drop,
// where a conversion that cannot be made keeps the dropped bytes.
enum CodecAnswer : std::int32_t {
    CODEC_DONE = 0,
    CODEC_FAILED = 1,
    CODEC_OUT_OF_MEMORY = 2,
};

// The platform's side of turning CF_TEXT bytes into Shift-JIS (Windows:
// MultiByteToWideChar for code page 932 and UTF-8, MLang for the rest), for
// one drop.
struct ShiftJisCodec {
    void* self;
    // Whether length bytes are valid code page 932 as they stand.
    bool (*is_code_page_932)(void* self, const char* text, std::size_t length);
    // The best candidate code page of length bytes of text and its confidence
    // (0 to 100), or 0 when unknown or not sure.
    std::uint32_t (*detect)(void* self, const char* text, std::size_t length, int* confidence);
    // Converts length bytes from code_page to 932, characters without a
    // Shift-JIS form becoming '?'. With out null it only measures: *written
    // gets the bytes the whole conversion needs (without NUL). Otherwise it
    // writes at most capacity bytes into out and stores the count written.
    CodecAnswer (*convert)(void* self, std::uint32_t code_page, const char* text, std::size_t length, char* out,
                           std::size_t capacity, std::size_t* written);
    void* (*alloc_zeroed)(std::size_t size);
    void (*free)(void* block);
};

constexpr std::uint32_t code_page_shift_jis = 932;
constexpr std::uint32_t code_page_us_ascii = 20127;
constexpr std::uint32_t code_page_utf8 = 65001;
// Below this the detector's guess is not taken: a wrong guess turns kanji
// into other characters without a word, keeping the bytes does not.
constexpr int detector_min_confidence = 50;

// Whether length bytes are well-formed UTF-8 (no overlong forms, surrogates
// or values above U+10FFFF) with at least one non-ASCII sequence.
bool is_utf8_with_non_ascii(const char* text, std::size_t length);

enum ShiftJisOutcome : std::int32_t {
    SHIFT_JIS_KEPT = 0,       // use the dropped bytes
    SHIFT_JIS_CONVERTED = 1,  // use *converted
    SHIFT_JIS_FAILED = 2,     // out of memory: the drop fails
};

// Whether a UTF-16 unit is a half of a surrogate pair (high or low).
inline bool is_utf16_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// UTF-16 text in code page 932, with one '?' for each character that
// Shift-JIS lacks. Code page 932 has no character beyond the Basic
// Multilingual Plane, so each surrogate pair (an emoji, a rare kanji) is one
// '?' here, as is a lone surrogate: the system's converter would write one
// per unit, two for one character. The runs between them go to convert_run
// (text, units, out, capacity), which converts BMP characters as
// WideCharToMultiByte with '?' and no best fit does: into out, at most
// capacity bytes, or with out null only measuring; it returns the bytes
// written or needed, 0 on failure. The result is the same for the whole
// text (0 for none, or when out cannot hold it all).
template <typename Unit, typename ConvertRun>
int utf16_to_code_page_932(const Unit* text, int length, char* out, int capacity, ConvertRun convert_run) {
    int total = 0;
    int run_start = 0;
    // Converts the units from run_start to end; false on failure.
    auto convert_up_to = [&](int end) {
        if (end == run_start) return true;
        if (out != nullptr && total >= capacity) return false;
        const int bytes =
            convert_run(text + run_start, end - run_start, out != nullptr ? out + total : nullptr,
                        out != nullptr ? capacity - total : 0);
        if (bytes <= 0 || bytes > INT_MAX - total) return false;
        total += bytes;
        return true;
    };
    for (int at = 0; at < length;) {
        const auto unit = static_cast<std::uint32_t>(text[at]);
        if (!is_utf16_surrogate(unit)) {
            ++at;
            continue;
        }
        if (!convert_up_to(at)) return 0;
        const bool pair = unit <= 0xDBFF && at + 1 < length && static_cast<std::uint32_t>(text[at + 1]) >= 0xDC00 &&
                          static_cast<std::uint32_t>(text[at + 1]) <= 0xDFFF;
        at += pair ? 2 : 1;
        if (out != nullptr) {
            if (total >= capacity) return 0;
            out[total] = '?';
        }
        if (total == INT_MAX) return 0;
        ++total;
        run_start = at;
    }
    return convert_up_to(length) ? total : 0;
}

// CF_TEXT on a Japanese system is code page 932 by definition, so no guess
// overrides it: UTF-8 (some programs put it there) is converted from UTF-8;
// other bytes valid in 932 are kept; only the rest goes to the detector,
// whose unsure or Shift-JIS/ASCII answers keep the bytes. A converted text
// is a new NUL-terminated buffer (freed with codec.free), sized by a
// measuring call first; a conversion that then writes another count than
// measured keeps the bytes, so the text is never cut short.
ShiftJisOutcome shift_jis_with_codec(const ShiftJisCodec& codec, const char* text, char** converted);

// How a dropped text came: bytes of an unknown ANSI encoding (CF_TEXT), whose
// encoding is guessed, or text already converted to Shift-JIS from Unicode.
enum DroppedTextForm : std::int32_t {
    DROPPED_ANSI_TEXT = 0,
    DROPPED_SHIFT_JIS_TEXT = 1,
};

struct DropPoint {
    std::int32_t x, y;
};

// The platform steps of one drop (Windows: MLang, PathCombineA, ScreenToClient,
// PostMessageA to exedit's window).
struct ReplayPlatform {
    void* self;
    // *converted is set only with SHIFT_JIS_CONVERTED.
    ShiftJisOutcome (*convert_to_shift_jis)(void* self, const char* text, char** converted);
    void (*free_converted)(void* self, char* converted);
    // Combines into out (max_path_bytes); false when the path would not fit.
    bool (*combine_path)(void* self, char* out, const char* dir, const char* name);
    void (*screen_to_client)(void* self, DropPoint* point);
    int (*post_file_drop)(void* self, const char* path, DropPoint point);
};

constexpr std::size_t max_path_bytes = 260;

// The private folder is the temporary path plus "subXXXX.tmp" (at most 11
// characters), and its files add "\subdrop.txt" (12, as long as the other
// two names).
constexpr std::size_t temp_folder_name_max = 11;
constexpr std::size_t drop_file_name_length = 11;
// Whether a temporary path of that many characters (with its final
// backslash) can hold the folder and its files: GetTempFileNameA takes at
// most MAX_PATH - 14 characters, and every file's path must fit in MAX_PATH
// with its NUL.
inline bool temp_path_leaves_room(std::size_t length) {
    return length <= max_path_bytes - 14 && length + temp_folder_name_max + 1 + drop_file_name_length < max_path_bytes;
}

// The unique number GetTempFileNameA forms the folder's name from on the
// given attempt (0 to 99): a different one on every attempt, so that a name
// taken by a crashed or concurrent editor is passed over, and never 0, with
// which it would create a file instead of only forming the name.
inline std::uint32_t temp_folder_number(std::uint32_t seed, int attempt) {
    // Reduced first: seed + attempt could wrap past 2^32 onto a number used.
    return (seed % 0xFFFFu + static_cast<std::uint32_t>(attempt)) % 0xFFFFu + 1;
}
// Whether a name is one our folders have: "sub", one to four hexadecimal
// digits, ".tmp" in any case (Windows writes four uppercase digits, Wine
// lowercase ones without padding).
bool is_temp_folder_name(const char* name);
// The file each session holds open inside its folder; a folder whose lock
// can be deleted is left from a session that has ended without its end.
constexpr char session_lock_name[] = "subdrop.lck";
static_assert(sizeof session_lock_name - 1 == drop_file_name_length, "fits where the drop files fit");

// Writes size bytes to path ("wb": created or truncated, untranslated); true
// only when every byte was written and the file closed cleanly.
bool write_whole_file(const char* path, const char* data, std::size_t size);

// What became of a dropped text.
enum ReplayOutcome : int {
    REPLAY_NOT_WRITTEN = 0,    // no file (also when the conversion ran out of memory)
    REPLAY_DELIVERED = 1,      // written and posted to exedit's window
    REPLAY_NOT_DELIVERED = 2,  // written, but the post failed: the file stays
};

// One drop: convert (ANSI text only), classify, write the kind's file in
// temp_dir, turn the point into client coordinates and post the file.
ReplayOutcome replay_dropped_text(const char* text, DroppedTextForm form, DropPoint* point, const char* temp_dir,
                        const ReplayPlatform& platform);

// The host's number of filters (get_sys_info's filter_n), 0 without the call.
int get_filter_count(FILTER* fp);
// The filter of that exact name, searched from the last index down; a null
// get_filterp answer ends the search.
FILTER* find_filter_by_name(FILTER* fp, const char* name);

// exedit's name, "拡張編集" in Shift-JIS.
extern const char exedit_filter_name[];
