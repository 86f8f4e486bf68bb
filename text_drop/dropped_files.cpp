// Dropped pictures and virtual files, the parts that need no Windows.
#include "text_drop/dropped_files.h"

#include <cstdio>
#include <cstring>
#include <vector>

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
    std::size_t size;
};

// A trail byte of a two-byte character may be '\\' or '|': names are
// looked at character by character. A lead byte without its trail is dropped.
std::vector<NameChar> split_chars(const std::string& name, LeadByteTest is_lead_byte) {
    std::vector<NameChar> chars;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (is_lead_byte(byte)) {
            if (i + 1 < name.size()) chars.push_back({{name[i], name[i + 1]}, 2});
            ++i;
        } else {
            chars.push_back({{name[i], 0}, 1});
        }
    }
    return chars;
}

bool is_single(const NameChar& c, char byte) { return c.size == 1 && c.bytes[0] == byte; }

bool forbidden_in_names(const NameChar& c) {
    if (c.size != 1) return false;
    const unsigned char byte = static_cast<unsigned char>(c.bytes[0]);
    return byte < 0x20 || std::strchr("<>:\"/\\|?*", byte) != nullptr;
}

std::string join(const std::vector<NameChar>& chars, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text.append(chars[i].bytes, chars[i].size);
    return text;
}

// The extension starts at the last dot that is not the name's first character.
std::size_t extension_start(const std::vector<NameChar>& chars) {
    for (std::size_t i = chars.size(); i > 1; --i)
        if (is_single(chars[i - 1], '.')) return i - 1;
    return chars.size();
}

std::size_t byte_count(const std::vector<NameChar>& chars, std::size_t from, std::size_t to) {
    std::size_t bytes = 0;
    for (std::size_t i = from; i < to; ++i) bytes += chars[i].size;
    return bytes;
}

// Cuts the stem (and, when the extension alone is too long, the extension)
// so that the name takes at most max_bytes.
void cut_to(std::vector<NameChar>& chars, std::size_t max_bytes) {
    if (byte_count(chars, 0, chars.size()) <= max_bytes) return;
    const std::size_t ext = extension_start(chars);
    const std::size_t ext_bytes = byte_count(chars, ext, chars.size());
    // An extension that leaves no room for a stem is cut with the name.
    if (ext_bytes >= max_bytes) {
        while (byte_count(chars, 0, chars.size()) > max_bytes) chars.pop_back();
        return;
    }
    std::size_t stem_end = ext;
    while (byte_count(chars, 0, stem_end) + ext_bytes > max_bytes) --stem_end;
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(stem_end), chars.begin() + static_cast<std::ptrdiff_t>(ext));
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 and the console's names open devices,
// also with an extension and with spaces before it.
bool is_reserved_device_name(const std::vector<NameChar>& chars) {
    std::string base;
    for (const NameChar& c : chars) {
        if (is_single(c, '.')) break;
        if (c.size != 1) return false;
        base += static_cast<char>(c.bytes[0] >= 'a' && c.bytes[0] <= 'z' ? c.bytes[0] - 'a' + 'A' : c.bytes[0]);
    }
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* name : reserved)
        if (base == name) return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}
}  // namespace

std::string safe_file_name(const std::string& name, std::size_t max_bytes, LeadByteTest is_lead_byte) {
    std::vector<NameChar> chars = split_chars(name, is_lead_byte);
    // Only the last component: a name never reaches outside the folder.
    std::size_t last = 0;
    for (std::size_t i = 0; i < chars.size(); ++i)
        if (is_single(chars[i], '\\') || is_single(chars[i], '/')) last = i + 1;
    chars.erase(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(last));
    for (NameChar& c : chars)
        if (forbidden_in_names(c)) c = {{'_', 0}, 1};
    if (chars.empty()) chars = split_chars("file", is_lead_byte);
    cut_to(chars, max_bytes);
    if (is_reserved_device_name(chars)) {
        cut_to(chars, max_bytes - 1);
        chars.insert(chars.begin(), NameChar{{'_', 0}, 1});
    }
    // Windows drops trailing dots and spaces, which would make another name.
    for (std::size_t i = chars.size(); i > 0 && (is_single(chars[i - 1], '.') || is_single(chars[i - 1], ' ')); --i)
        chars[i - 1] = {{'_', 0}, 1};
    return join(chars, 0, chars.size());
}

std::string numbered_file_name(const std::string& name, unsigned number) {
    if (number <= 1) return name;
    // '.' is never a trail byte, so the last one is a real dot.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    return name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
}

std::string picture_file_name(int year, int month, int day, int hour, int minute, int second, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "subdrop-%04d%02d%02d-%02d%02d%02d%s", year, month, day, hour, minute, second,
                  extension);
    return name;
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

    std::uint64_t pixel_bytes = 0;
    if (compression == bi_rgb || compression == bi_bitfields || compression == bi_alphabitfields) {
        const bool rgb_depth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        if (compression == bi_rgb ? !rgb_depth : bits != 16 && bits != 32) return false;
        const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
        pixel_bytes = stride * static_cast<std::uint64_t>(height);
    } else if (compression == bi_rle8 || compression == bi_rle4 || compression == bi_jpeg || compression == bi_png) {
        if (image_size == 0) return false;
        pixel_bytes = image_size;
    } else {
        return false;
    }
    std::uint64_t palette_entries = colours_used;
    if (palette_entries == 0 && bits >= 1 && bits <= 8) palette_entries = std::uint64_t{1} << bits;

    const std::uint64_t pixels_at = header_size + masks + palette_entries * palette_entry;
    std::uint64_t end = pixels_at + pixel_bytes;
    if (header_size == 124) {
        const std::uint32_t colour_space = read_le32(dib + 56);
        if (colour_space == profile_linked || colour_space == profile_embedded) {
            const std::uint64_t profile_end =
                static_cast<std::uint64_t>(read_le32(dib + 112)) + read_le32(dib + 116);
            if (profile_end > end) end = profile_end;
        }
    }
    if (end > size || end + bmp_file_header_size > 0xFFFFFFFFu) return false;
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

std::string drop_folder_path(const std::string& configured, const std::string& pictures_folder) {
    if (!configured.empty()) return configured;
    if (pictures_folder.empty()) return std::string();
    // The known folder never ends in a backslash; one more would do no harm.
    return pictures_folder + "\\" + default_drop_folder_name;
}
