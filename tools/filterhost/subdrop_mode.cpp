// filterhost's subdrop mode: exedit's window, a real OLE drop of text, files
// or a picture on it, and a report of what exedit's window then received,
// checked against what was dropped.
#include "tools/filterhost/subdrop_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <ole2.h>

#include "text_drop/text_drop_core.h"
#include "tools/filterhost/drop_source_win32.h"
#include "tools/filterhost/exedit_window_win32.h"
#include "tools/filterhost/folder_listing_win32.h"
#include "tools/filterhost/plugin_call.h"
#endif

// Both builds print this one text for --help, though the modes it lists run only in the Windows
// build.
const char* subdrop_mode_help() {
    return "Subdrop mode (a plug-in without func_proc, or a first option --drop-text,\n"
           "--drop-files, --drop-virtual, --drop-image, --drop-picture or --drop-other), Windows build:\n"
           "  filterhost PLUGIN --drop-text FILE [--as text|unicode|both] [options]\n"
           "  filterhost PLUGIN --drop-files PATH... [--file-names wide|narrow] [options]\n"
           "  filterhost PLUGIN --drop-virtual NAME=FILE... [--medium hglobal|stream|broken-stream] [options]\n"
           "  filterhost PLUGIN --drop-image FILE [--image-format dib|png] [options]\n"
           "  filterhost PLUGIN --drop-picture|--drop-other [options]\n"
           "  --drop-text FILE        drag the file's bytes onto exedit's window as text\n"
           "  --as text|unicode|both  offer CF_TEXT (the bytes), CF_UNICODETEXT (FILE read as\n"
           "                          UTF-8) or both (default: text)\n"
           "  --drop-files PATH...    drag these files (CF_HDROP) onto exedit's window; each\n"
           "                          must exist\n"
           "  --file-names wide|narrow  the file list's form (default: wide)\n"
           "  --drop-virtual NAME=FILE...  drag virtual files: a file group descriptor with\n"
           "                          these names and FILE's bytes as each one's contents;\n"
           "                          a NAME ending in / is a folder entry (no FILE)\n"
           "  --medium hglobal|stream|broken-stream  how the contents are handed out\n"
           "                          (default: hglobal); a broken stream fails halfway\n"
           "  --drop-image FILE       drag a picture only, by the file's signature: a BMP as\n"
           "                          CF_DIB (its file header taken off), a PNG as \"PNG\"\n"
           "  --image-format dib|png  offer FILE in this form whatever its signature\n"
           "  --drop-picture          drag a 1x1 picture only (CF_DIB)\n"
           "  --drop-other            drag a sound only (CF_WAVE): it must be refused\n"
           "  --ini FILE              the host's configuration (subdrop reads drop_folder)\n"
           "  --drop-point X,Y        client point in exedit's window (default 40,30)\n"
           "  --save-dropped FILE     copy the file exedit's window received to FILE\n"
           "  --skip-init             load the plug-in but do not start it: no drop target\n"
           "  --without-exedit        list no exedit among the host's filters: the start\n"
           "                          must fail and, with no func_exit after it, leave nothing\n"
           "  --help                  this text\n"
           "Exit status: 0 when what arrived matches what was dropped, 1 when not, 2 for\n"
           "bad arguments.\n";
}

// Only the six options that choose what is dragged are recognised here; the others, such as --as
// or --ini, give false.
bool is_subdrop_option(const char* option) {
    return std::strcmp(option, "--drop-text") == 0 || std::strcmp(option, "--drop-files") == 0 ||
           std::strcmp(option, "--drop-virtual") == 0 || std::strcmp(option, "--drop-image") == 0 ||
           std::strcmp(option, "--drop-picture") == 0 || std::strcmp(option, "--drop-other") == 0;
}

namespace {

// none lasts only until one of the six drag options is seen; parse_options refuses a run that ends
// with it, unless --help was given.
enum class DropWhat { none, text, files, virtual_files, image, picture, other };
enum class TextForm { text, unicode, both };

// Each default is the one the help text names, so a left-out option acts as described, for example
// the point 40,30 and the medium hglobal.
struct SubdropOptions {
    DropWhat what = DropWhat::none;
    std::string text_file;
    TextForm form = TextForm::text;
    std::vector<std::string> files;
    bool wide_names = true;
    std::vector<std::pair<std::string, std::string>> virtual_files;  // name, file ("" for a folder)
    std::string medium = "hglobal";
    std::string image_file;
    std::string image_format;  // "dib" or "png"; empty: by the file's signature
    std::string ini;
    int x = 40, y = 30;  // client coordinates of exedit's window
    std::string save_dropped;
    bool skip_init = false;
    bool without_exedit = false;
    bool help = false;
};

// A whole number within [low, high]; false for anything else.
bool parse_coordinate(const std::string& text, long low, long high, int& value) {
    // strtol would skip leading white space, so the first character must already be a sign or a
    // digit: " 5" is refused.
    if (text.empty() || std::strchr("+-0123456789", text[0]) == nullptr) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // end == text.c_str() catches a lone sign such as "-", *end != '\0' refuses trailing text such
    // as "12x", and errno catches values beyond long.
    if (errno != 0 || *end != '\0' || end == text.c_str() || parsed < low || parsed > high) return false;
    value = static_cast<int>(parsed);
    return true;
}

// The split is at the first comma: "40,30" gives 40 and 30, "40,30,5" fails because "30,5" is not
// a whole number, and "40" with no comma fails at once.
bool parse_point(const char* text, int& x, int& y) {
    const std::string value = text;
    const std::size_t comma = value.find(',');
    // Screen coordinates are 16-bit on the way through the window system.
    return comma != std::string::npos && parse_coordinate(value.substr(0, comma), -32768, 32767, x) &&
           parse_coordinate(value.substr(comma + 1), -32768, 32767, y);
}

// Repeating the same kind, such as two --drop-files groups, is accepted and their lists add up;
// only a second, different kind is an error.
bool choose(DropWhat& what, DropWhat chosen) {
    if (what != DropWhat::none && what != chosen) {
        std::fprintf(stderr, "filterhost: give one of --drop-text, --drop-files, --drop-virtual, --drop-image, "
                             "--drop-picture, --drop-other\n");
        return false;
    }
    what = chosen;
    return true;
}

// One line on stderr for the first bad argument; false then. argv[1] is the plug-in.
bool parse_options(int argc, char** argv, SubdropOptions& options) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // The missing-value test runs before the dispatch, which is what lets every branch below
        // take argv[++i] without a bounds check.
        const bool takes_value = arg == "--drop-text" || arg == "--as" || arg == "--file-names" ||
                                 arg == "--drop-point" || arg == "--save-dropped" || arg == "--medium" ||
                                 arg == "--drop-image" || arg == "--image-format" || arg == "--ini";
        if (takes_value && i + 1 >= argc) {
            std::fprintf(stderr, "filterhost: %s needs a value\n", arg.c_str());
            return false;
        }
        // --help only sets a flag and parsing goes on, so "--help --bogus" still fails with an
        // unknown option.
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--drop-text") {
            if (!choose(options.what, DropWhat::text)) return false;
            // A later --drop-text replaces the file named first.
            options.text_file = argv[++i];
        } else if (arg == "--as") {
            const std::string value = argv[++i];
            if (value == "text") {
                options.form = TextForm::text;
            } else if (value == "unicode") {
                options.form = TextForm::unicode;
            } else if (value == "both") {
                options.form = TextForm::both;
            } else {
                std::fprintf(stderr, "filterhost: --as wants text, unicode or both, not \"%s\"\n", value.c_str());
                return false;
            }
        } else if (arg == "--drop-files") {
            if (!choose(options.what, DropWhat::files)) return false;
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) options.files.push_back(argv[++i]);
            if (options.files.empty()) {
                std::fprintf(stderr, "filterhost: --drop-files needs at least one path\n");
                return false;
            }
        } else if (arg == "--file-names") {
            const std::string value = argv[++i];
            if (value != "wide" && value != "narrow") {
                std::fprintf(stderr, "filterhost: --file-names wants wide or narrow, not \"%s\"\n", value.c_str());
                return false;
            }
            options.wide_names = value == "wide";
        } else if (arg == "--drop-virtual") {
            if (!choose(options.what, DropWhat::virtual_files)) return false;
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
                const std::string entry = argv[++i];
                // The last '=' splits the name from the file, so "a=b=c.txt" gives the name "a=b"
                // and the file "c.txt"; a trailing '/' or '\' with no '=' makes a folder entry
                // with an empty file.
                const std::size_t equals = entry.rfind('=');
                const bool folder = !entry.empty() && (entry.back() == '/' || entry.back() == '\\');
                if (folder && equals == std::string::npos) {
                    options.virtual_files.emplace_back(entry, std::string());
                } else if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size()) {
                    std::fprintf(stderr, "filterhost: --drop-virtual wants NAME=FILE or FOLDER/, not \"%s\"\n",
                                 entry.c_str());
                    return false;
                } else {
                    options.virtual_files.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
                }
            }
            if (options.virtual_files.empty()) {
                std::fprintf(stderr, "filterhost: --drop-virtual needs at least one NAME=FILE\n");
                return false;
            }
        } else if (arg == "--medium") {
            options.medium = argv[++i];
            if (options.medium != "hglobal" && options.medium != "stream" && options.medium != "broken-stream") {
                std::fprintf(stderr, "filterhost: --medium wants hglobal, stream or broken-stream, not \"%s\"\n",
                             options.medium.c_str());
                return false;
            }
        } else if (arg == "--drop-image") {
            if (!choose(options.what, DropWhat::image)) return false;
            options.image_file = argv[++i];
        } else if (arg == "--image-format") {
            const std::string value = argv[++i];
            if (value != "dib" && value != "png") {
                std::fprintf(stderr, "filterhost: --image-format wants dib or png, not \"%s\"\n", value.c_str());
                return false;
            }
            options.image_format = value;
        } else if (arg == "--ini") {
            options.ini = argv[++i];
        } else if (arg == "--drop-picture") {
            if (!choose(options.what, DropWhat::picture)) return false;
        } else if (arg == "--drop-other") {
            if (!choose(options.what, DropWhat::other)) return false;
        } else if (arg == "--drop-point") {
            // argv[i] is now the value, since ++i has already run.
            if (!parse_point(argv[++i], options.x, options.y)) {
                std::fprintf(stderr, "filterhost: --drop-point wants X,Y, whole numbers from -32768 to 32767, not \"%s\"\n",
                             argv[i]);
                return false;
            }
        } else if (arg == "--save-dropped") {
            options.save_dropped = argv[++i];
        } else if (arg == "--skip-init") {
            options.skip_init = true;
        } else if (arg == "--without-exedit") {
            options.without_exedit = true;
        } else {
            std::fprintf(stderr, "filterhost: unknown subdrop option \"%s\" (--help lists them)\n", arg.c_str());
            return false;
        }
    }
    // Help is answered before the check below, so "--help" alone needs no drag option.
    if (options.help) return true;
    if (options.what == DropWhat::none) {
        std::fprintf(stderr, "filterhost: subdrop mode needs --drop-text FILE, --drop-files PATH..., --drop-virtual "
                             "NAME=FILE..., --drop-image FILE, --drop-picture or --drop-other\n");
        return false;
    }
    return true;
}

#ifdef _WIN32
// Appends to bytes rather than replacing them, reading 64 KiB at a time; a read error gives false,
// and whatever was read before it stays in bytes.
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

// A short write or a failing fclose, where buffered data is flushed, both give false; the file is
// closed in both cases.
bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// The first call only measures the result in UTF-16 units; a conversion failure returns 0 and so
// gives an empty string rather than an error.
std::wstring widen(const std::string& text, UINT code_page) {
    if (text.empty()) return std::wstring();
    const int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
    return wide;
}

// Uses the same measure-then-convert pattern as widen; report_arrival calls it with CP_UTF8 and no
// flags, only to print names.
std::string narrow(const std::wstring& text, UINT code_page, DWORD flags) {
    if (text.empty()) return std::string();
    const int size =
        WideCharToMultiByte(code_page, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(code_page, flags, text.data(), static_cast<int>(text.size()), &bytes[0], size, nullptr,
                            nullptr);
    return bytes;
}

// What subdrop makes of Unicode text: code page 932, one '?' for each
// character that it lacks (also for a surrogate pair), no best fit.
std::string shift_jis_of(const std::wstring& text) {
    // When out is null the capacity is forced to 0, which makes WideCharToMultiByte return the
    // size it needs instead of writing.
    const auto convert = [](const wchar_t* run, int units, char* out, int capacity) {
        return WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, run, units, out, out != nullptr ? capacity : 0, nullptr,
                                   nullptr);
    };
    const int length = static_cast<int>(text.size());
    // The first pass measures and the second fills a buffer of exactly that size; a size of 0 or
    // less leaves the result empty.
    const int size = utf16_to_code_page_932(text.data(), length, nullptr, 0, convert);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) utf16_to_code_page_932(text.data(), length, &bytes[0], size, convert);
    return bytes;
}

// The terminating NUL is kept, as in CF_UNICODETEXT data: "ab" becomes three UTF-16 units, six
// bytes.
std::string bytes_of(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

// The extension is whatever follows the last dot anywhere in the path, so "C:\x.d\file" gives
// ".d\file" and "unknown"; the names match kind_name's, so the two are compared as strings.
const char* kind_of(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
    if (extension == ".txt") return "plain text";
    if (extension == ".exa") return "alias";
    if (extension == ".exo") return "object file";
    return "unknown";
}

// Any kind other than object or alias counts as plain text.
const char* kind_name(DropKind kind) {
    return kind == DROP_KIND_OBJECT ? "object file" : kind == DROP_KIND_ALIAS ? "alias" : "plain text";
}

// Only the two success codes have names; every other HRESULT prints as "failed".
const char* drop_result_name(HRESULT result) {
    switch (result) {
    case DRAGDROP_S_DROP: return "DRAGDROP_S_DROP";
    case DRAGDROP_S_CANCEL: return "DRAGDROP_S_CANCEL";
    default: return "failed";  // the target's Drop failed (Wine hands its answer on)
    }
}

// The lines the plug-in wrote with OutputDebugStringA during the drop: it
// raises DBG_PRINTEXCEPTION_C (length, text) before a debugger or the
// system-wide listener sees it; the handler looks and lets it go on.
std::vector<std::string> debug_output;

// Only debug-print exceptions that carry a non-null text are kept; returning
// EXCEPTION_CONTINUE_SEARCH leaves the exception to go on as if it had not been seen.
LONG CALLBACK record_debug_output(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 &&
        record->ExceptionInformation[1] != 0) {
        // The text is read up to its NUL; the length in ExceptionInformation[0] is not used.
        std::string line(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        debug_output.push_back(line);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Makes an empty folder of this process in the temporary path and makes it
// the temporary path (TMP, which GetTempPathA reads first); "" on failure.
std::string private_temp_path() {
    char base[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, base);
    // A temporary path that does not fit in MAX_PATH gives up at once, without cutting it short.
    if (length == 0 || length >= MAX_PATH) return std::string();
    // Wine reuses process ids: a folder a failed run left is passed over.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = std::string(base) + "filterhost-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(attempt);
        // CreateDirectoryA fails on an existing folder, so each attempt takes the next suffix:
        // filterhost-1234-0, then filterhost-1234-1; after 1000 taken names the result is empty.
        if (CreateDirectoryA(path.c_str(), nullptr))
            return SetEnvironmentVariableA("TMP", path.c_str()) ? path : std::string();
    }
    return std::string();
}


// Handles messages until the drop block has arrived or the time is up.
void pump_until_dropped(const ExeditDrop& drop, DWORD timeout_ms) {
    // Unsigned subtraction of tick counts stays correct when GetTickCount wraps around.
    const DWORD start = GetTickCount();
    MSG msg;
    while (!drop.arrived && GetTickCount() - start < timeout_ms) {
        // Every queued message is dispatched, since drop.arrived is set only while exedit's window
        // handles its messages.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The wait ends on new input or after 20 ms, so the time limit is checked at least that
        // often without spinning.
        if (!drop.arrived) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// What is dragged, and what exedit's window should then receive.
struct Dragged {
    // Offered in this order; for virtual files the group descriptor comes first.
    std::vector<OfferedFormat> formats;
    std::string expected_bytes;            // text: the file's expected content
    std::vector<std::wstring> file_names;  // files: the names
    std::vector<std::string> expected_files;  // virtual files and pictures: each file's content
};

// A drag source of virtual files: the descriptors, and each file's
// contents at its index, in the medium asked for.
bool prepare_virtual_files(const SubdropOptions& options, Dragged& dragged) {
    // Any other value would map to hglobal, though parse_options lets only the three names
    // through.
    const OfferedMedium medium = options.medium == "stream"          ? OfferedMedium::stream
                                 : options.medium == "broken-stream" ? OfferedMedium::broken_stream
                                                                     : OfferedMedium::hglobal;
    std::vector<VirtualFile> entries;
    // Registering the same name again gives the same id, so the target matches this format by its
    // name.
    const CLIPFORMAT contents = static_cast<CLIPFORMAT>(RegisterClipboardFormatA("FileContents"));
    for (const auto& [name, file] : options.virtual_files) {
        std::string bytes;
        // A folder entry names no file, reads nothing and goes in with size 0.
        if (!file.empty() && !read_file(file, bytes)) {
            std::fprintf(stderr, "filterhost: cannot read %s\n", file.c_str());
            return false;
        }
        // The index counts every entry, folders included, so each file's contents carry the
        // position of its own descriptor: with "d/" and then "a=x.txt", a's contents are offered
        // at index 1.
        const LONG index = static_cast<LONG>(entries.size());
        entries.push_back({widen(name, CP_ACP), file.empty(), bytes.size()});
        // Folders get neither a contents format nor an expected file, so expected_files holds only
        // real files, in order.
        if (file.empty()) continue;
        dragged.formats.push_back({contents, bytes, index, medium});
        dragged.expected_files.push_back(bytes);
    }
    // The descriptor is added after the loop because it needs every entry, and put at the front so
    // that it is offered before all the contents.
    dragged.formats.insert(dragged.formats.begin(), OfferedFormat{static_cast<CLIPFORMAT>(RegisterClipboardFormatA(
                                                                      "FileGroupDescriptorW")),
                                                                  file_group_descriptor(entries)});
    return true;
}

// A 1x1 24-bit DIB (a header and one padded pixel row) as CF_DIB, or a
// picture file as CF_DIB or "PNG". A DIB arrives as a .bmp: the 14-byte
// file header, then the DIB.
bool prepare_picture(const SubdropOptions& options, Dragged& dragged) {
    std::string bytes;
    // With the 40-byte info header and one pixel row of 3 bytes padded to 4, the DIB is 44 bytes;
    // with the 14-byte file header, bfSize is 58 and bfOffBits 54.
    if (options.what == DropWhat::picture) {
        BITMAPINFOHEADER header = {};
        header.biSize = sizeof header;
        header.biWidth = header.biHeight = 1;
        header.biPlanes = 1;
        header.biBitCount = 24;
        const std::string dib =
            std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string("\x20\x40\x60\x00", 4);
        BITMAPFILEHEADER file = {};
        file.bfType = 0x4D42;
        file.bfSize = static_cast<DWORD>(sizeof file + dib.size());
        file.bfOffBits = static_cast<DWORD>(sizeof file + sizeof header);
        bytes = std::string(reinterpret_cast<const char*>(&file), sizeof file) + dib;
    } else if (!read_file(options.image_file, bytes)) {
        std::fprintf(stderr, "filterhost: cannot read %s\n", options.image_file.c_str());
        return false;
    }
    // The whole file, header included, is expected whichever form is offered, since a DIB also
    // arrives as a .bmp.
    dragged.expected_files.push_back(bytes);
    // The form is the file's own, by its first bytes; --image-format overrides it.
    static const char png_signature[] = "\x89PNG\r\n\x1a\n";
    // A file shorter than the eight signature bytes compares unequal and so is not taken for a
    // PNG.
    const bool is_png = bytes.compare(0, sizeof png_signature - 1, png_signature) == 0;
    // A BMP is recognised only when the whole file header is there, since that header is cut off
    // below.
    const bool is_bmp = bytes.size() >= sizeof(BITMAPFILEHEADER) && bytes.compare(0, 2, "BM") == 0;
    std::string format = options.image_format;
    // --drop-picture leaves format empty and skips this test, going on to the DIB path with its
    // own BMP; only --drop-image needs a signature.
    if (format.empty() && options.what == DropWhat::image) {
        if (!is_png && !is_bmp) {
            std::fprintf(stderr, "filterhost: %s is neither a PNG nor a BMP file (by its first bytes)\n",
                         options.image_file.c_str());
            return false;
        }
        format = is_png ? "png" : "dib";
    }
    // "png" offers the file unchanged, whatever its first bytes.
    if (format == "png") {
        dragged.formats.push_back({static_cast<CLIPFORMAT>(RegisterClipboardFormatA("PNG")), bytes});
        return true;
    }
    // Reached for "dib", whether given or chosen from the signature; --image-format dib on a PNG
    // file stops here.
    if (!is_bmp) {
        std::fprintf(stderr, "filterhost: %s is not a BMP file: --image-format dib needs one\n",
                     options.image_file.c_str());
        return false;
    }
    // CF_DIB receives everything after the 14-byte file header.
    dragged.formats.push_back({CF_DIB, bytes.substr(sizeof(BITMAPFILEHEADER))});
    return true;
}

bool prepare_drag(const SubdropOptions& options, Dragged& dragged) {
    // The sound is offered so that the drop can be checked as refused later.
    if (options.what == DropWhat::other) {
        // A few bytes of a RIFF header: what it holds does not matter.
        dragged.formats.push_back({CF_WAVE, std::string("RIFF\0\0\0\0WAVE", 12)});
        return true;
    }
    if (options.what == DropWhat::picture || options.what == DropWhat::image) return prepare_picture(options, dragged);
    if (options.what == DropWhat::virtual_files) return prepare_virtual_files(options, dragged);
    if (options.what == DropWhat::files) {
        for (const std::string& path : options.files) {
            // A drop of names that lead nowhere would pass as a good one.
            if (GetFileAttributesW(widen(path, CP_ACP).c_str()) == INVALID_FILE_ATTRIBUTES) {
                std::fprintf(stderr, "filterhost: %s does not exist\n", path.c_str());
                return false;
            }
            dragged.file_names.push_back(widen(path, CP_ACP));
        }
        // The CF_HDROP block holds the names in the wide or narrow form chosen by --file-names.
        dragged.formats.push_back({CF_HDROP, file_list_block(dragged.file_names, options.wide_names)});
        return true;
    }
    std::string bytes;
    if (!read_file(options.text_file, bytes)) {
        std::fprintf(stderr, "filterhost: cannot read %s\n", options.text_file.c_str());
        return false;
    }
    // The test uses bytes.c_str() and strlen, so only the part before the first NUL byte is
    // checked as UTF-8 and converted.
    if (options.form == TextForm::text) {
        // UTF-8 is converted as such; other bytes stay as they are unless
        // MLang is sure of another encoding (never under Wine).
        dragged.expected_bytes = is_utf8_with_non_ascii(bytes.c_str(), std::strlen(bytes.c_str()))
                                     ? shift_jis_of(widen(bytes.c_str(), CP_UTF8))
                                     : bytes;
        // CF_TEXT carries the file's bytes unchanged, plus a terminating NUL.
        dragged.formats.push_back({CF_TEXT, bytes + '\0'});
        return true;
    }
    const std::wstring text = widen(bytes, CP_UTF8);
    // What Shift-JIS lacks becomes '?'.
    dragged.expected_bytes = shift_jis_of(text);
    // The Unicode form is the file decoded as UTF-8, so invalid UTF-8 changes what is offered and
    // also what is expected.
    dragged.formats.push_back({CF_UNICODETEXT, bytes_of(text)});
    // Beside Unicode, programs put their ANSI form (or UTF-8) into CF_TEXT.
    if (options.form == TextForm::both) dragged.formats.push_back({CF_TEXT, bytes + '\0'});
    return true;
}

// Prints what arrived and whether it matches; true when it does.
bool report_arrival(const SubdropOptions& options, const Dragged& dragged, const ExeditDrop& received) {
    // Each check prints one line and clears matches on a difference; every check still runs, so
    // the report is complete.
    bool matches = true;
    auto check = [&matches](const char* what, bool ok) {
        std::printf("%s: %s\n", what, ok ? "match" : "differ");
        matches = matches && ok;
    };
    std::printf("files in block: %u\n", received.file_count);
    std::printf("point: %ld,%ld\n", static_cast<long>(received.point.x), static_cast<long>(received.point.y));
    std::printf("fNC: %d\n", received.non_client ? 1 : 0);
    // The point must come back as the same client coordinates and be marked as client area.
    check("point", received.point.x == options.x && received.point.y == options.y && !received.non_client);
    if (options.what == DropWhat::files) {
        std::printf("names: %s\n", received.wide ? "wide" : "narrow");
        for (std::size_t i = 0; i < received.names.size(); ++i)
            std::printf("file %u: %s\n", static_cast<unsigned>(i + 1), narrow(received.names[i], CP_UTF8, 0).c_str());
        check("names form", received.wide == options.wide_names);
        // The paths are compared exactly as they were widened, so any difference in case or
        // separators counts.
        check("paths", received.names == dragged.file_names);
        return matches;
    }
    // Virtual files and pictures end here; a text drop goes on to the single-file checks below.
    if (!dragged.expected_files.empty()) {
        // Written files: names are the test's to check, contents are compared here.
        for (std::size_t i = 0; i < received.names.size(); ++i) {
            std::printf("file %u: %s\n", static_cast<unsigned>(i + 1), narrow(received.names[i], CP_UTF8, 0).c_str());
            // Each arrived file is compared with the expected one at the same position; names
            // beyond the expected ones count as different.
            const bool same = i < dragged.expected_files.size() && received.contents[i] == dragged.expected_files[i];
            std::printf("bytes %u: %s\n", static_cast<unsigned>(i + 1), same ? "match" : "differ");
            matches = matches && same;
        }
        check("files", received.file_count == dragged.expected_files.size());
        return matches;
    }
    const std::size_t path_length = received.path.size();
    std::printf("file: %s\n", received.path.c_str());
    const char* kind = kind_of(received.path);
    std::printf("kind: %s\n", kind);
    // The size beyond the path and the two-NUL flag are only printed for the test to read; they
    // take no part in the result.
    std::printf("block: path + %ld bytes, list ends in two NULs: %s\n",
                static_cast<long>(received.block_size) - static_cast<long>(path_length),
                received.list_ends_in_two_nuls ? "yes" : "no");
    // The kind comes from the received path's extension and is compared with how
    // classify_dropped_text sorts the expected bytes, so a .txt file for object-file text differs.
    check("kind", std::strcmp(kind, kind_name(classify_dropped_text(dragged.expected_bytes.c_str()))) == 0);
    check("files", received.file_count == 1);
    // An unreadable file fails at once, after the kind and count checks have been printed.
    if (!received.readable) {
        std::printf("bytes: unreadable\n");
        return false;
    }
    const std::string& bytes = received.contents[0];
    std::printf("bytes: %s (%lu expected, %lu in the file)\n", bytes == dragged.expected_bytes ? "match" : "differ",
                static_cast<unsigned long>(dragged.expected_bytes.size()), static_cast<unsigned long>(bytes.size()));
    return matches && bytes == dragged.expected_bytes;
}
#endif

}  // namespace

#ifdef _WIN32
// Returns 0, 1 or 2 as the help text says; arguments, drag data and the ini file are all checked
// before func_init, so a bad argument ends with 2 before the plug-in starts.
int run_subdrop_mode(HostRuntime& rt, int argc, char** argv) {
    SubdropOptions options;
    if (!parse_options(argc, argv, options)) return 2;
    if (options.help) {
        std::printf("%s", subdrop_mode_help());
        return 0;
    }
    Dragged dragged;
    if (!prepare_drag(options, dragged)) return 2;
    std::string ini_error;
    if (!options.ini.empty() && !rt.ini.open(options.ini, ini_error)) {
        std::fprintf(stderr, "filterhost: %s\n", ini_error.c_str());
        return 2;
    }
    // Both entry points are needed, since a successful func_init is always followed by func_exit
    // below.
    if (rt.filter.func_init == nullptr || rt.filter.func_exit == nullptr) {
        std::fprintf(stderr, "filterhost: %s has no func_init/func_exit\n", rt.plugin_path.c_str());
        return 2;
    }

    ExeditDrop received;
    // received is filled in through the window, so it stays alive until DestroyWindow at the end.
    HWND exedit_window = create_exedit_window(&received, 100, 100, 640, 480);
    if (exedit_window == nullptr) {
        std::fprintf(stderr, "filterhost: cannot create exedit's window\n");
        return 2;
    }
    // Static, so the name and the FILTER stay valid after this function returns while host_filters
    // points at them.
    static char exedit_name[] = "\x8a\x67\x92\xa3\x95\xd2\x8f\x57";
    static FILTER exedit{};
    exedit.name = exedit_name;
    exedit.hwnd = exedit_window;
    // Through exfunc the plug-in reaches the host's functions, and it sees the program itself as
    // exedit's module.
    exedit.exfunc = &rt.exfunc;
    exedit.dll_hinst = GetModuleHandleA(nullptr);
    // exedit comes before the plug-in, as the editor lists it.
    if (!options.without_exedit) rt.host_filters.insert(rt.host_filters.begin(), &exedit);
    // A temporary path of this run's own, so that what the plug-in leaves in
    // it shows whatever else runs beside it.
    const std::string temp_path = private_temp_path();
    // Failing here still returns 2, so no plug-in code has run yet.
    if (temp_path.empty()) {
        std::fprintf(stderr, "filterhost: cannot make a private temporary folder\n");
        return 2;
    }

    int status = 0;
    BOOL started = FALSE;
    if (options.skip_init) {
        std::printf("func_init: not called\n");
    } else {
        // host_call runs func_init with the stack alignment a host built with Microsoft's compiler
        // may leave.
        started = host_call(rt.filter.func_init, &rt.filter);
        // Worked through: with exedit listed, without_exedit is false, so a start of 0 equals it
        // and sets status 1; without exedit, a start of 1 does.
        std::printf("func_init: %d\n", started);
        // Without exedit the start must fail.
        if (started == options.without_exedit) status = 1;
    }

    HRESULT dropped = E_FAIL;
    DWORD effect = DROPEFFECT_NONE;
    // With --skip-init the drag still runs, to show that the plug-in, never started, set up no
    // drop target.
    if (started || options.skip_init) {
        // The plug-in has initialised OLE on this thread; ours is balanced on its own.
        const HRESULT ole = OleInitialize(nullptr);
        POINT point = {options.x, options.y};
        // The drag works in screen coordinates, so the client point is converted here;
        // report_arrival expects the same client point back.
        ClientToScreen(exedit_window, &point);
        // Some steps of tracking before the drop, so that the answers of
        // DragOver reach the source as well as the drop's.
        std::vector<DWORD> feedback;
        // The handler is first in line and registered only around the drop, so only output written
        // during the drag is collected.
        void* listening = AddVectoredExceptionHandler(1, record_debug_output);
        // 3 is the number of tracking steps before the drop, and the effect each one showed is
        // collected in feedback.
        dropped = drop_formats_at(dragged.formats, point, 3, &feedback, &effect);
        if (listening != nullptr) RemoveVectoredExceptionHandler(listening);
        std::printf("feedback:");
        for (DWORD shown : feedback) std::printf(" %lu", static_cast<unsigned long>(shown));
        std::printf("\n");
        // The cursor over exedit's window promises a copy exactly when the
        // drag is taken.
        const DWORD promised = options.what == DropWhat::other ? DROPEFFECT_NONE : DROPEFFECT_COPY;
        // The feedback is judged only after a real start; with --skip-init no target is expected
        // to answer.
        if (started)
            for (DWORD shown : feedback)
                if (shown != promised) status = 1;
        // A refused drag posts nothing; a short wait shows that it stays so.
        pump_until_dropped(received, options.what == DropWhat::other ? 500 : 5000);
        // Balances only this function's own successful OleInitialize.
        if (SUCCEEDED(ole)) OleUninitialize();
        std::printf("drop: %s, effect %lu\n", drop_result_name(dropped), static_cast<unsigned long>(effect));
        for (const std::string& line : debug_output) std::printf("debug output: %s\n", line.c_str());
    }

    if (received.arrived) {
        if (!report_arrival(options, dragged, received)) status = 1;
        // Only the first received file is saved, and only when it was readable.
        if (!options.save_dropped.empty() && received.readable && !write_file(options.save_dropped, received.contents[0])) {
            std::fprintf(stderr, "filterhost: cannot write %s\n", options.save_dropped.c_str());
            status = 1;
        }
    } else if (started || options.skip_init) {
        std::printf("nothing arrived\n");
        if (options.what != DropWhat::other) status = 1;
    }
    // A refused drag ends with effect 0. OLE may answer it with
    // DRAGDROP_S_CANCEL, or with DRAGDROP_S_DROP as Wine's DoDragDrop does
    // (it calls the target's DragLeave instead of Drop).
    const bool refused = dropped == DRAGDROP_S_CANCEL || (dropped == DRAGDROP_S_DROP && effect == DROPEFFECT_NONE);
    // Worked through: a sound answered with DRAGDROP_S_DROP and effect 0 counts as refused and
    // passes; any other drag needs DRAGDROP_S_DROP, whatever its effect.
    const bool drop_answer_ok = options.what == DropWhat::other ? refused : dropped == DRAGDROP_S_DROP;
    if ((started || options.skip_init) && !drop_answer_ok) status = 1;

    // Like the editor, no func_exit after a failed func_init.
    if (started) host_call(rt.filter.func_exit, &rt.filter);
    // The folder is listed after func_exit, so anything the plug-in left in the private TMP folder
    // at its end shows here.
    const std::vector<std::string> left = folder_entries(temp_path);
    std::printf("temp path after the end: %s\n", left.empty() ? "as it was" : "not as it was");
    for (const std::string& name : left) std::printf("left: %s\n", name.c_str());
    if (!left.empty()) status = 1;
    // The plug-in's OLE is ended with it, or was never begun.
    const HRESULT ole_after = OleInitialize(nullptr);
    // S_OK means this thread had no OLE still open; S_FALSE means some initialisation is still
    // outstanding, and that sets status 1 below.
    if (SUCCEEDED(ole_after)) OleUninitialize();
    std::printf("OLE after the end: %s\n", ole_after == S_OK ? "balanced" : "still initialised");
    if (ole_after != S_OK) status = 1;
    // For a text drop the folder of the received file must be gone after func_exit; a path without
    // '\' gives an empty folder name.
    if (started && received.arrived && options.what == DropWhat::text) {
        const std::size_t slash = received.path.rfind('\\');
        const std::string dir = slash == std::string::npos ? std::string() : received.path.substr(0, slash);
        std::printf("temp dir: %s\n", dir.c_str());
        const bool removed = GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES;
        std::printf("temp dir after exit: %s\n", removed ? "removed" : "still there");
        if (!removed) status = 1;
    }
    // Taken out only if it was put in, so the list is back as the caller had it.
    if (!options.without_exedit) rt.host_filters.erase(rt.host_filters.begin());
    // RemoveDirectoryA deletes only an empty folder, so anything left in it stays in place after
    // the run.
    RemoveDirectoryA(temp_path.c_str());
    DestroyWindow(exedit_window);
    std::fflush(stdout);
    return status;
}
#else
// Parses the same options as the Windows build, so bad arguments still give 2 and --help gives 0,
// then it refuses to run.
int run_subdrop_mode(HostRuntime&, int argc, char** argv) {
    SubdropOptions options;
    if (!parse_options(argc, argv, options)) return 2;
    if (options.help) {
        std::printf("%s", subdrop_mode_help());
        return 0;
    }
    std::fprintf(stderr, "filterhost: subdrop mode needs the Windows build (OLE drops)\n");
    return 2;
}
#endif
