// The portable part of dropping pictures and virtual files: which of the
// offered forms a drag is taken as, the safe file name of a name that came
// with the drag, collision numbering, picture names, the BMP file of a DIB,
// and the folder the files go to.
#pragma once

#include <cstddef>
#include <cstdint>

// What a drag offers, as the drop target finds it.
struct OfferedFormats {
    bool files;             // CF_HDROP (and the target takes files)
    bool file_descriptors;  // a file group descriptor, wide or ANSI
    bool file_contents;     // the contents of the described files
    bool png;               // the registered "PNG" format
    bool dib_v5;            // CF_DIBV5
    bool dib;               // CF_DIB
    bool unicode_text;      // CF_UNICODETEXT
    bool ansi_text;         // CF_TEXT
};

// The one form a drag is taken as.
enum DropSource : std::int32_t {
    DROP_NOTHING = 0,
    DROP_FILES,
    DROP_VIRTUAL_FILES,
    DROP_PNG,
    DROP_DIB_V5,
    DROP_DIB,
    DROP_UNICODE_TEXT,
    DROP_ANSI_TEXT,
};

// Real files, then virtual files (descriptors with contents), then a picture
// (PNG, then the DIB with a V5 header, then the plain DIB), then text
// (Unicode before ANSI).
DropSource choose_drop_source(const OfferedFormats& offered);

// What names need of the ANSI code page: which bytes start a two-byte
// character, which byte pairs are characters, and how it writes the
// superscript digits 1 to 3, which Windows reserves after COM and LPT as it
// does the digits (empty where the code page lacks them).
struct AnsiCodePage {
    bool (*is_lead_byte)(unsigned char byte);
    bool (*is_valid_pair)(unsigned char lead, unsigned char trail);
    char superscript_digits[3][4];
};

// The longest name from a drag that is looked at, in bytes: a descriptor
// holds at most 260 UTF-16 units, 520 bytes in a two-byte code page.
constexpr std::size_t max_drag_name_bytes = 1024;

// Room a name keeps for a collision number " (NNNN)".
constexpr unsigned max_collision_number = 9999;
constexpr std::size_t collision_suffix_room = 7;

// A name from a drag, in the ANSI code page, as a file name Windows takes
// as it stands: only its last path component; characters Windows forbids
// in names, control characters and a lead byte with a trail byte that makes
// no character (the pair) as '_'; an empty name as "file"; a reserved
// device name (CON, NUL, COM1, COM¹, ...; also with an extension and with
// spaces before it) prefixed with '_'; cut to max_bytes (keeping the
// extension, never inside a two-byte character); trailing dots and spaces
// as '_'. max_bytes must be at least 8 and below max_drag_name_bytes.
// Writes it with its NUL to out (max_bytes + 1 bytes) and returns its
// length. Only the first max_drag_name_bytes of a longer name are looked at.
std::size_t safe_file_name(const char* name, std::size_t length, std::size_t max_bytes, const AnsiCodePage& code_page,
                           char* out);

// Where a PNG file in a block of size bytes ends: just after its IEND
// chunk. 0 when the bytes are not a PNG whose chunks lead to an IEND within
// the block.
std::size_t png_file_size(const unsigned char* bytes, std::size_t size);

// The name for the number-th try: the name itself for 1, else " (number)"
// before its extension ("a.png" -> "a (2).png"). False when it would not fit
// in capacity bytes with its NUL.
bool numbered_file_name(const char* name, unsigned number, char* out, std::size_t capacity);

// "subdrop-YYYYMMDD-HHMMSS" and the extension given (".png", ".bmp"), into
// out (picture_file_name_capacity bytes).
constexpr std::size_t picture_file_name_capacity = 32;
void picture_file_name(int year, int month, int day, int hour, int minute, int second, const char* extension,
                       char* out);

// How a clipboard DIB (a bitmap header, colour masks, palette, pixels and,
// for a V5 header, an embedded or linked colour profile) becomes a BMP
// file: the 14-byte file header, then the first dib_bytes of the DIB.
struct BmpLayout {
    std::uint32_t file_size;     // bfSize
    std::uint32_t pixel_offset;  // bfOffBits
    std::size_t dib_bytes;       // of the DIB, written after the file header
};
constexpr std::size_t bmp_file_header_size = 14;

// False when the DIB's header is not one of the known sizes, describes a
// picture it cannot be (no width, no height, an unknown depth or
// compression), or its header, masks, palette, pixels or profile do not all
// fit in the size bytes of its memory block.
bool bmp_layout_of_dib(const unsigned char* dib, std::size_t size, BmpLayout* layout);
void fill_bmp_file_header(unsigned char* header, const BmpLayout& layout);

// The key of the editor's configuration that names the folder for dropped
// pictures and virtual files, and the folder made for them in the user's
// Pictures folder when the key is empty.
inline constexpr char drop_folder_key[] = "drop_folder";
inline constexpr char default_drop_folder_name[] = "subdrop";

// The configured folder, or pictures_folder\subdrop when none is
// configured, into out; false when neither is known or it does not fit.
bool drop_folder_path(const char* configured, const char* pictures_folder, char* out, std::size_t capacity);
