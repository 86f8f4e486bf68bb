// Dropped pictures and virtual files, the parts that need no Windows.
#include "text_drop/dropped_files.h"

#include <cstring>

DropSource choose_drop_source(const OfferedFormats& offered) {
    if (offered.files) return DROP_FILES;
    if (offered.file_descriptors && offered.file_contents) return DROP_VIRTUAL_FILES;
    if (offered.png) return DROP_PNG;
    if (offered.dib_v5) return DROP_DIB_V5;
    if (offered.dib) return DROP_DIB;
    if (offered.unicode_text) return DROP_UNICODE_TEXT;
    if (offered.ansi_text) return DROP_ANSI_TEXT;
    return DROP_NOTHING;
}

namespace {
// One character of a name: one byte, or a lead byte and its trail byte.
struct NameChar {
    char bytes[2];
    unsigned char size;
};

// A name as characters, within a fixed capacity: no allocation, nothing to
// fail.
struct NameChars {
    NameChar at[max_drag_name_bytes];
    std::size_t count;

    std::size_t bytes(std::size_t from, std::size_t to) const {
        std::size_t n = 0;
        for (std::size_t i = from; i < to; ++i) n += at[i].size;
        return n;
    }
    void erase(std::size_t from, std::size_t to) {
        std::memmove(at + from, at + to, (count - to) * sizeof(NameChar));
        count -= to - from;
    }
};

const NameChar underscore = {{'_', 0}, 1};

// A trail byte of a two-byte character may be '\\' or '|': names are
// looked at character by character. A lead byte without its trail is
// dropped; a pair that is no character is '_', or Windows would decode it
// as it sees fit, its trail byte perhaps as a separator.
void split_chars(const char* name, std::size_t length, const AnsiCodePage& code_page, NameChars& chars) {
    chars.count = 0;
    if (length > max_drag_name_bytes) length = max_drag_name_bytes;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (code_page.is_lead_byte(byte)) {
            if (i + 1 < length)
                chars.at[chars.count++] = code_page.is_valid_pair(byte, static_cast<unsigned char>(name[i + 1]))
                                              ? NameChar{{name[i], name[i + 1]}, 2}
                                              : underscore;
            ++i;
        } else {
            chars.at[chars.count++] = {{name[i], 0}, 1};
        }
    }
}

bool is_single(const NameChar& c, char byte) { return c.size == 1 && c.bytes[0] == byte; }

bool forbidden_in_names(const NameChar& c) {
    if (c.size != 1) return false;
    const unsigned char byte = static_cast<unsigned char>(c.bytes[0]);
    return byte < 0x20 || std::strchr("<>:\"/\\|?*", byte) != nullptr;
}

// The extension starts at the last dot that is not the name's first character.
std::size_t extension_start(const NameChars& chars) {
    for (std::size_t i = chars.count; i > 1; --i)
        if (is_single(chars.at[i - 1], '.')) return i - 1;
    return chars.count;
}

// Cuts the stem (and, when the extension alone is too long, the extension)
// so that the name takes at most max_bytes.
void cut_to(NameChars& chars, std::size_t max_bytes) {
    if (chars.bytes(0, chars.count) <= max_bytes) return;
    const std::size_t ext = extension_start(chars);
    const std::size_t ext_bytes = chars.bytes(ext, chars.count);
    // An extension that leaves no room for a stem is cut with the name.
    if (ext_bytes >= max_bytes) {
        while (chars.bytes(0, chars.count) > max_bytes) --chars.count;
        return;
    }
    std::size_t stem_end = ext;
    while (chars.bytes(0, stem_end) + ext_bytes > max_bytes) --stem_end;
    chars.erase(stem_end, ext);
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with a superscript 1 to 3) and
// the console's names open devices, also with an extension and with spaces
// before it.
bool is_reserved_device_name(const NameChars& chars, const AnsiCodePage& code_page) {
    std::size_t end = 0;
    while (end < chars.count && !is_single(chars.at[end], '.')) ++end;
    while (end > 0 && is_single(chars.at[end - 1], ' ')) --end;
    // The longest reserved name, "CONOUT$", takes 7 bytes.
    char base[8];
    std::size_t length = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (length + chars.at[i].size > sizeof base - 1) return false;
        for (unsigned b = 0; b < chars.at[i].size; ++b) {
            const char c = chars.at[i].bytes[b];
            base[length++] = chars.at[i].size == 1 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    base[length] = '\0';
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* name : reserved)
        if (std::strcmp(base, name) == 0) return true;
    if (length < 4 || (std::strncmp(base, "COM", 3) != 0 && std::strncmp(base, "LPT", 3) != 0)) return false;
    if (length == 4 && base[3] >= '1' && base[3] <= '9') return true;
    for (const char* digit : code_page.superscript_digits)
        if (digit[0] != '\0' && std::strcmp(base + 3, digit) == 0) return true;
    return false;
}

// Writes the decimal digits of value; returns the count.
std::size_t put_decimal(char* out, unsigned value, std::size_t min_digits) {
    char digits[12];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < min_digits);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}
}  // namespace

std::size_t safe_file_name(const char* name, std::size_t length, std::size_t max_bytes, const AnsiCodePage& code_page,
                           char* out) {
    if (max_bytes >= max_drag_name_bytes) max_bytes = max_drag_name_bytes - 1;
    NameChars chars;
    split_chars(name, length, code_page, chars);
    // Only the last component: a name never reaches outside the folder.
    std::size_t last = 0;
    for (std::size_t i = 0; i < chars.count; ++i)
        if (is_single(chars.at[i], '\\') || is_single(chars.at[i], '/')) last = i + 1;
    chars.erase(0, last);
    for (std::size_t i = 0; i < chars.count; ++i)
        if (forbidden_in_names(chars.at[i])) chars.at[i] = underscore;
    if (chars.count == 0) split_chars("file", 4, code_page, chars);
    cut_to(chars, max_bytes);
    if (is_reserved_device_name(chars, code_page)) {
        cut_to(chars, max_bytes - 1);
        std::memmove(chars.at + 1, chars.at, chars.count * sizeof(NameChar));
        chars.at[0] = underscore;
        ++chars.count;
    }
    // Windows drops trailing dots and spaces, which would make another name.
    for (std::size_t i = chars.count; i > 0 && (is_single(chars.at[i - 1], '.') || is_single(chars.at[i - 1], ' '));
         --i)
        chars.at[i - 1] = underscore;
    std::size_t written = 0;
    for (std::size_t i = 0; i < chars.count; ++i) {
        std::memcpy(out + written, chars.at[i].bytes, chars.at[i].size);
        written += chars.at[i].size;
    }
    out[written] = '\0';
    return written;
}

bool numbered_file_name(const char* name, unsigned number, char* out, std::size_t capacity) {
    const std::size_t length = std::strlen(name);
    if (number <= 1) {
        if (length >= capacity) return false;
        std::memcpy(out, name, length + 1);
        return true;
    }
    // '.' is never a trail byte, so the last one is a real dot.
    const char* last_dot = std::strrchr(name, '.');
    const std::size_t dot = last_dot == nullptr || last_dot == name ? length : static_cast<std::size_t>(last_dot - name);
    char suffix[16] = " (";
    std::size_t suffix_length = 2 + put_decimal(suffix + 2, number, 1);
    suffix[suffix_length++] = ')';
    if (length + suffix_length >= capacity) return false;
    std::memcpy(out, name, dot);
    std::memcpy(out + dot, suffix, suffix_length);
    std::memcpy(out + dot + suffix_length, name + dot, length - dot + 1);
    return true;
}

void picture_file_name(int year, int month, int day, int hour, int minute, int second, const char* extension,
                       char* out) {
    std::size_t n = 0;
    std::memcpy(out, "subdrop-", 8);
    n = 8;
    n += put_decimal(out + n, static_cast<unsigned>(year) % 10000, 4);
    n += put_decimal(out + n, static_cast<unsigned>(month) % 100, 2);
    n += put_decimal(out + n, static_cast<unsigned>(day) % 100, 2);
    out[n++] = '-';
    n += put_decimal(out + n, static_cast<unsigned>(hour) % 100, 2);
    n += put_decimal(out + n, static_cast<unsigned>(minute) % 100, 2);
    n += put_decimal(out + n, static_cast<unsigned>(second) % 100, 2);
    std::strcpy(out + n, extension);
}

namespace {
std::uint32_t read_le16(const unsigned char* at) { return static_cast<std::uint32_t>(at[0] | at[1] << 8); }
std::uint32_t read_le32(const unsigned char* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
std::int32_t read_le32_signed(const unsigned char* at) {
    const std::uint32_t value = read_le32(at);
    return value <= 0x7FFFFFFFu ? static_cast<std::int32_t>(value) : -static_cast<std::int32_t>(~value) - 1;
}
void write_le16(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}
void write_le32(unsigned char* at, std::uint32_t value) {
    write_le16(at, value);
    write_le16(at + 2, value >> 16);
}

// Compression values of a bitmap header.
constexpr std::uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_jpeg = 4, bi_png = 5,
                        bi_alphabitfields = 6;
// Colour space types of a V5 header that carry a profile.
constexpr std::uint32_t profile_linked = 0x4C494E4B, profile_embedded = 0x4D424544;
}  // namespace

bool bmp_layout_of_dib(const unsigned char* dib, std::size_t size, BmpLayout* layout) {
    if (dib == nullptr || size < 4) return false;
    const std::uint64_t header_size = read_le32(dib);
    if (header_size > size) return false;
    std::int64_t width = 0, height = 0;
    std::uint32_t planes = 0, bits = 0, compression = bi_rgb, image_size = 0, colours_used = 0;
    std::uint64_t palette_entry = 4, masks = 0;
    if (header_size == 12) {  // the old core header: 16-bit sizes, 3-byte palette entries
        width = read_le16(dib + 4);
        height = read_le16(dib + 6);
        planes = read_le16(dib + 8);
        bits = read_le16(dib + 10);
        palette_entry = 3;
    } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 108 ||
               header_size == 124) {
        width = read_le32_signed(dib + 4);
        height = read_le32_signed(dib + 8);
        planes = read_le16(dib + 12);
        bits = read_le16(dib + 14);
        compression = read_le32(dib + 16);
        image_size = read_le32(dib + 20);
        colours_used = read_le32(dib + 32);
        // Masks follow the 40-byte header; the longer headers hold them.
        if (header_size == 40 && compression == bi_bitfields) masks = 12;
        if (header_size == 40 && compression == bi_alphabitfields) masks = 16;
    } else {
        return false;
    }
    if (height < 0) height = -height;  // top-down rows
    if (width <= 0 || height == 0 || planes != 1) return false;

    // Each part is checked against what the block has left before it is
    // counted: a header's fields cannot make a sum wrap.
    std::uint64_t left = size - header_size;
    const auto take = [&left](std::uint64_t bytes) {
        if (bytes > left) return false;
        left -= bytes;
        return true;
    };
    if (!take(masks)) return false;
    std::uint64_t palette_entries = colours_used;
    if (palette_entries == 0 && bits >= 1 && bits <= 8) palette_entries = std::uint64_t{1} << bits;
    // At most 2^32 entries of 4 bytes: the product cannot wrap.
    if (!take(palette_entries * palette_entry)) return false;
    const std::uint64_t pixels_at = size - left;

    if (compression == bi_rgb || compression == bi_bitfields || compression == bi_alphabitfields) {
        const bool rgb_depth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        if (compression == bi_rgb ? !rgb_depth : bits != 16 && bits != 32) return false;
        // Below 2^31 x 32 bits: the stride cannot wrap, the rows could.
        const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
        if (static_cast<std::uint64_t>(height) > left / stride || !take(stride * static_cast<std::uint64_t>(height)))
            return false;
    } else if (compression == bi_rle8 || compression == bi_rle4 || compression == bi_jpeg || compression == bi_png) {
        if (image_size == 0 || !take(image_size)) return false;
    } else {
        return false;
    }
    std::uint64_t end = size - left;
    if (header_size == 124) {
        const std::uint32_t colour_space = read_le32(dib + 56);
        if (colour_space == profile_linked || colour_space == profile_embedded) {
            const std::uint64_t profile_at = read_le32(dib + 112), profile_size = read_le32(dib + 116);
            if (profile_at > size || profile_size > size - profile_at) return false;
            if (profile_at + profile_size > end) end = profile_at + profile_size;
        }
    }
    if (end > 0xFFFFFFFFu - bmp_file_header_size) return false;
    layout->file_size = static_cast<std::uint32_t>(bmp_file_header_size + end);
    layout->pixel_offset = static_cast<std::uint32_t>(bmp_file_header_size + pixels_at);
    layout->dib_bytes = static_cast<std::size_t>(end);
    return true;
}

void fill_bmp_file_header(unsigned char* header, const BmpLayout& layout) {
    header[0] = 'B';
    header[1] = 'M';
    write_le32(header + 2, layout.file_size);
    write_le32(header + 6, 0);  // two reserved words
    write_le32(header + 10, layout.pixel_offset);
}

std::size_t png_file_size(const unsigned char* bytes, std::size_t size) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes == nullptr || size < sizeof signature || std::memcmp(bytes, signature, sizeof signature) != 0) return 0;
    // Chunks: a 4-byte big-endian data length, a 4-byte type, the data, a 4-byte CRC.
    std::size_t at = sizeof signature;
    while (size - at >= 12) {
        const std::uint32_t length = static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 |
                                     bytes[at + 2] << 8 | bytes[at + 3];
        if (length > size - at - 12) return 0;
        const bool end = std::memcmp(bytes + at + 4, "IEND", 4) == 0;
        at += 12 + static_cast<std::size_t>(length);
        if (end) return at;
    }
    return 0;
}

bool drop_folder_path(const char* configured, const char* pictures_folder, char* out, std::size_t capacity) {
    out[0] = '\0';
    if (configured[0] != '\0') {
        if (std::strlen(configured) >= capacity) return false;
        std::strcpy(out, configured);
        return true;
    }
    const std::size_t length = std::strlen(pictures_folder);
    // The known folder never ends in a backslash; one more would do no harm.
    if (length == 0 || length + 1 + std::strlen(default_drop_folder_name) >= capacity) return false;
    std::memcpy(out, pictures_folder, length);
    out[length] = '\\';
    std::strcpy(out + length + 1, default_drop_folder_name);
    return true;
}
