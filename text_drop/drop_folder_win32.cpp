// The folder for dropped pictures and virtual files, and how a file gets
// there: written under a temporary name, renamed to a free name when whole.
#include <shlobj.h>

#include <climits>
#include <cstdarg>
#include <cstring>

#include "text_drop/bridge.h"
#include "text_drop/dropped_files_win32.h"

namespace {
// The configured folder, read at start; the host copies at most a few
// hundred bytes, the rest stays zero.
char configured_folder[1024];

// {33E28130-4E1E-4676-835A-98395C3BC3BB}
const GUID folder_id_pictures = {0x33e28130, 0x4e1e, 0x4676, {0x83, 0x5a, 0x98, 0x39, 0x5c, 0x3b, 0xc3, 0xbb}};

// The user's Pictures folder (MAX_PATH bytes): the known folder where
// Windows has it (Vista and later), else the shell folder of older systems.
bool pictures_folder(char* out) {
    using GetKnownFolderPath = HRESULT(WINAPI*)(REFGUID, DWORD, HANDLE, PWSTR*);
    HMODULE shell = GetModuleHandleA("shell32.dll");
    const auto get_known_folder_path =
        shell == nullptr ? nullptr
                         : reinterpret_cast<GetKnownFolderPath>(
                               reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
    if (get_known_folder_path != nullptr) {
        PWSTR path = nullptr;
        const bool found = SUCCEEDED(get_known_folder_path(folder_id_pictures, 0, nullptr, &path)) &&
                           path != nullptr && ansi_path_exactly(path, out);
        CoTaskMemFree(path);
        return found;
    }
    return SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, 0, out));
}

// The shortest name room worth making a folder for: "sdpXXXX.tmp" fits.
constexpr std::size_t min_name_room = 12;
}  // namespace

void load_drop_folder_setting(FILTER* fp) {
    clear_drop_folder_setting();
    if (fp == nullptr || fp->exfunc == nullptr || fp->exfunc->ini_load_str == nullptr) return;
    static char key[sizeof drop_folder_key];
    static char none[] = "";
    std::memcpy(key, drop_folder_key, sizeof key);
    fp->exfunc->ini_load_str(fp, key, configured_folder, none);
    configured_folder[sizeof configured_folder - 1] = '\0';
}

void clear_drop_folder_setting() { std::memset(configured_folder, 0, sizeof configured_folder); }

std::size_t name_room_in(const char* folder) {
    // folder, backslash, name, collision number and the NUL within MAX_PATH.
    const std::size_t used = std::strlen(folder) + 1 + collision_suffix_room + 1;
    return used >= MAX_PATH ? 0 : MAX_PATH - used;
}

bool prepare_drop_folder(char* folder) {
    char pictures[MAX_PATH] = "";
    if (configured_folder[0] == '\0' && !pictures_folder(pictures)) {
        report_drop_failure("no Pictures folder to put dropped files in; set %s", drop_folder_key);
        return false;
    }
    if (!drop_folder_path(configured_folder, pictures, folder, MAX_PATH) || name_room_in(folder) < min_name_room) {
        report_drop_failure("the folder for dropped files has too long a path: %s", configured_folder);
        return false;
    }
    // Made with its parents; one that exists is used as it is.
    const int made = SHCreateDirectoryExA(nullptr, folder, nullptr);
    const DWORD attributes = GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        report_drop_failure("cannot create the folder for dropped files %s (error %d)", folder, made);
        return false;
    }
    return true;
}

bool begin_pending_file(const char* folder, PendingFile& file) {
    file.handle = INVALID_HANDLE_VALUE;
    // With 0, GetTempFileNameA makes the file: a name no one else takes.
    if (GetTempFileNameA(folder, "sdp", 0, file.temp_path) == 0) {
        report_drop_failure("cannot create a file in %s (error %lu)", folder, GetLastError());
        return false;
    }
    file.handle = CreateFileA(file.temp_path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) {
        report_drop_failure("cannot write %s (error %lu)", file.temp_path, GetLastError());
        DeleteFileA(file.temp_path);
        return false;
    }
    return true;
}

bool write_pending_file(PendingFile& file, const void* bytes, std::size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const DWORD part = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file.handle, at, part, &written, nullptr) || written != part) {
            report_drop_failure("cannot write %s (error %lu)", file.temp_path, GetLastError());
            return false;
        }
        at += part;
        size -= part;
    }
    return true;
}

void abandon_pending_file(PendingFile& file) {
    if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;
    DeleteFileA(file.temp_path);
}

bool finish_pending_file(PendingFile& file, const char* folder, const char* safe_name, char* path) {
    const bool closed = CloseHandle(file.handle) != 0;
    file.handle = INVALID_HANDLE_VALUE;
    if (!closed) {
        report_drop_failure("cannot write %s (error %lu)", file.temp_path, GetLastError());
        abandon_pending_file(file);
        return false;
    }
    const std::size_t folder_length = std::strlen(folder);
    std::memcpy(path, folder, folder_length);
    path[folder_length] = '\\';
    char* name = path + folder_length + 1;
    for (unsigned number = 1; number <= max_collision_number; ++number) {
        if (!numbered_file_name(safe_name, number, name, MAX_PATH - folder_length - 1)) break;
        // Without MOVEFILE_REPLACE_EXISTING an existing file is never replaced.
        if (MoveFileExA(file.temp_path, path, 0)) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
            report_drop_failure("cannot name %s as %s (error %lu)", file.temp_path, path, error);
            break;
        }
    }
    abandon_pending_file(file);
    return false;
}

AnsiConversion ansi_conversion = {GetACP, WideCharToMultiByte};

std::size_t wide_to_ansi(const WCHAR* text, std::size_t length, char* out, std::size_t capacity, bool exact) {
    out[0] = '\0';
    if (length == 0 || length > 32767 || capacity < 2 || capacity > INT_MAX) return 0;
    const UINT code_page = ansi_conversion.get_acp();
    int size = 0;
    if (code_page == CP_UTF8) {
        // UTF-8 takes no other flag and no default character (the call
        // fails with them); it lacks no character, and only a lone surrogate
        // does not convert (U+FFFD unless exact).
        size = ansi_conversion.wide_char_to_multi_byte(CP_UTF8, exact ? WC_ERR_INVALID_CHARS : 0, text,
                                                       static_cast<int>(length), out, static_cast<int>(capacity - 1),
                                                       nullptr, nullptr);
    } else {
        // No best fit: a look-alike such as '\\' for the yen sign would change the name.
        BOOL lossy = FALSE;
        size = ansi_conversion.wide_char_to_multi_byte(code_page, WC_NO_BEST_FIT_CHARS, text,
                                                       static_cast<int>(length), out, static_cast<int>(capacity - 1),
                                                       exact ? nullptr : "_", exact ? &lossy : nullptr);
        if (lossy) size = 0;
    }
    if (size <= 0) {
        out[0] = '\0';
        return 0;
    }
    out[size] = '\0';
    return static_cast<std::size_t>(size);
}

namespace {
bool ansi_lead_byte(unsigned char byte) { return IsDBCSLeadByteEx(ansi_conversion.get_acp(), byte) != 0; }

bool ansi_pair(unsigned char lead, unsigned char trail) {
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    WCHAR wide[2];
    return MultiByteToWideChar(ansi_conversion.get_acp(), MB_ERR_INVALID_CHARS, pair, 2, wide, 2) == 1;
}
}  // namespace

AnsiCodePage ansi_code_page() {
    AnsiCodePage code_page = {ansi_lead_byte, ansi_pair, {}};
    static const WCHAR superscripts[3] = {0x00B9, 0x00B2, 0x00B3};
    for (int i = 0; i < 3; ++i)
        wide_to_ansi(&superscripts[i], 1, code_page.superscript_digits[i], sizeof code_page.superscript_digits[i], true);
    return code_page;
}

void report_drop_failure(const char* format, ...) {
    // wvsprintfA writes at most 1024 bytes and needs no C runtime.
    char line[1024 + 16] = "subdrop: ";
    const std::size_t prefix = std::strlen(line);
    va_list args;
    va_start(args, format);
    const int length = wvsprintfA(line + prefix, format, args);
    va_end(args);
    std::strcpy(line + prefix + (length > 0 ? length : 0), "\n");
    OutputDebugStringA(line);
}
