// Dropped pictures and virtual files, portable part: which form a drag is
// taken as, safe names from a drag (code page 932's two-byte characters),
// collision numbers, the BMP header of a DIB with its size checks, the
// folder, and the file list handed to exedit.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "text_drop/dropped_files.h"
#include "text_drop/text_drop_core.h"

namespace {

TEST(ChooseDropSource, OrderOfPreference) {
    struct Case {
        OfferedFormats offered;
        DropSource expected;
    };
    // files, descriptors, contents, png, dib_v5, dib, unicode, ansi
    const Case cases[] = {
        {{true, true, true, true, true, true, true, true}, DROP_FILES},
        {{false, true, true, true, true, true, true, true}, DROP_VIRTUAL_FILES},
        {{false, true, false, true, false, false, true, false}, DROP_PNG},  // descriptors without contents
        {{false, false, true, false, true, true, true, true}, DROP_DIB_V5},
        {{false, false, false, false, false, true, true, true}, DROP_DIB},
        {{false, false, false, false, false, false, true, true}, DROP_UNICODE_TEXT},
        {{false, false, false, false, false, false, false, true}, DROP_ANSI_TEXT},
        {{true, false, false, false, false, false, true, false}, DROP_FILES},  // files win over text
        {{false, false, false, false, false, false, false, false}, DROP_NOTHING},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_drop_source(c.offered), c.expected) << &c - cases;
}

// Code page 932: its lead bytes and trail bytes; it has no superscript digits.
bool sjis_lead_byte(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool sjis_pair(unsigned char, unsigned char trail) {
    return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
}
const AnsiCodePage code_page_932 = {sjis_lead_byte, sjis_pair, {"", "", ""}};
// Single-byte code pages with the superscripts of Windows-1252, and UTF-8.
bool no_lead_byte(unsigned char) { return false; }
const AnsiCodePage code_page_1252 = {no_lead_byte, sjis_pair, {"\xB9", "\xB2", "\xB3"}};
const AnsiCodePage code_page_utf8 = {no_lead_byte, sjis_pair, {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}};

// The name functions with guard bytes around their output.
constexpr std::size_t guard_bytes = 8;
constexpr unsigned char guard = 0xA5;

std::string checked_output(const std::vector<char>& buffer, std::size_t capacity) {
    for (std::size_t i = 0; i < guard_bytes; ++i) {
        EXPECT_EQ(static_cast<unsigned char>(buffer[i]), guard);
        EXPECT_EQ(static_cast<unsigned char>(buffer[guard_bytes + capacity + i]), guard);
    }
    return std::string(buffer.data() + guard_bytes);
}

std::string safe(const std::string& name, std::size_t max_bytes, const AnsiCodePage& code_page = code_page_932) {
    std::vector<char> buffer(max_bytes + 1 + 2 * guard_bytes, static_cast<char>(guard));
    const std::size_t length =
        safe_file_name(name.data(), name.size(), max_bytes, code_page, buffer.data() + guard_bytes);
    const std::string result = checked_output(buffer, max_bytes + 1);
    EXPECT_EQ(length, result.size());
    return result;
}

std::string numbered(const std::string& name, unsigned number, std::size_t capacity = 64) {
    std::vector<char> buffer(capacity + 2 * guard_bytes, static_cast<char>(guard));
    if (!numbered_file_name(name.c_str(), number, buffer.data() + guard_bytes, capacity)) return "(does not fit)";
    return checked_output(buffer, capacity);
}

TEST(SafeFileName, NamesFromADrag) {
    struct Case {
        const char* name;
        std::size_t max_bytes;
        const char* expected;
    };
    const std::string long_name = std::string(300, 'a') + ".png";
    std::string long_japanese;  // 20 x 動 (0x93 0xAE)
    for (int i = 0; i < 20; ++i) long_japanese += "\x93\xae";
    const std::string long_japanese_png = long_japanese + ".png";
    const std::string long_extension = "a." + std::string(50, 'x');
    const std::string beyond_what_is_read = std::string(3000, 'b') + ".png";  // descriptors hold far less
    const Case cases[] = {
        {"..\\..\\evil:name?.png", 200, "evil_name_.png"},
        {"dir/sub/clip.mp4", 200, "clip.mp4"},
        {"C:evil.png", 200, "C_evil.png"},
        {"\x93\xae\x89\xe6.png", 200, "\x93\xae\x89\xe6.png"},  // 動画.png
        // 表 and ソ end in 0x5C, the byte of '\\': a character, not a separator.
        {"\x95\x5c.png", 200, "\x95\x5c.png"},
        {"a\\\x83\x5c|b.txt", 200, "\x83\x5c_b.txt"},
        {"a\x01" "b\tc<d>e\"f*g.txt", 200, "a_b_c_d_e_f_g.txt"},
        {"ab\x93", 200, "ab"},  // a lead byte without its trail
        // A trail byte that makes no character takes its lead byte with it.
        {"\x93/b.png", 200, "_b.png"},
        {"a\x93\x01.txt", 200, "a_.txt"},
        {"a\x93\x7f\x93\xae", 200, "a_\x93\xae"},
        {"name. . .", 200, "name_____"},
        {"", 200, "file"},
        {"folder\\", 200, "file"},
        {".", 200, "_"},
        {"..", 200, "__"},
        {"CON", 200, "_CON"},
        {"nul.txt", 200, "_nul.txt"},
        {"com1.tar.gz", 200, "_com1.tar.gz"},
        {"LPT9 .log", 200, "_LPT9 .log"},
        {"CONOUT$", 200, "_CONOUT$"},
        // Spaces before the extension are not part of the device's name.
        {"NUL     .png", 200, "_NUL     .png"},
        {"CONOUT$ .txt", 200, "_CONOUT$ .txt"},
        {"com9    ", 200, "_com9____"},
        {"CONOUT$X.txt", 200, "CONOUT$X.txt"},
        {"NUL X.png", 200, "NUL X.png"},
        {"COM10.txt", 200, "COM10.txt"},
        {"console.txt", 200, "console.txt"},
        {long_name.c_str(), 20, "aaaaaaaaaaaaaaaa.png"},
        {long_japanese_png.c_str(), 21, "\x93\xae\x93\xae\x93\xae\x93\xae\x93\xae\x93\xae\x93\xae\x93\xae.png"},
        {long_extension.c_str(), 20, "a.xxxxxxxxxxxxxxxxxx"},
        {beyond_what_is_read.c_str(), 30, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {"abcdefg  xyz", 8, "abcdefg_"},  // the cut leaves a trailing space
        {"COM1234.png", 8, "_COM.png"},   // the cut makes no device name
        {"COM1xyz.png", 8, "_COM.png"},   // nor does a cut after the prefix
    };
    for (const Case& c : cases) {
        const std::string result = safe(c.name, c.max_bytes);
        EXPECT_EQ(result, c.expected) << "name " << &c - cases;
        EXPECT_LE(result.size(), c.max_bytes) << "name " << &c - cases;
    }
}

// COM and LPT with a superscript 1, 2 or 3 are devices too, in whatever
// bytes the code page writes the digit; code page 932 has none (0xB9 is a
// katakana there).
TEST(SafeFileName, SuperscriptDeviceNames) {
    struct Case {
        const char* name;
        const AnsiCodePage* code_page;
        const char* expected;
    };
    const Case cases[] = {
        {"COM\xB9.txt", &code_page_1252, "_COM\xB9.txt"},
        {"lpt\xB2", &code_page_1252, "_lpt\xB2"},
        {"LPT\xB3  .log", &code_page_1252, "_LPT\xB3  .log"},
        {"COM\xB9\xB9.txt", &code_page_1252, "COM\xB9\xB9.txt"},
        {"COM\xB4.txt", &code_page_1252, "COM\xB4.txt"},
        {"COM\xC2\xB9.png", &code_page_utf8, "_COM\xC2\xB9.png"},
        {"LPT\xC2\xB3", &code_page_utf8, "_LPT\xC2\xB3"},
        {"COM\xB9.txt", &code_page_932, "COM\xB9.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(safe(c.name, 200, *c.code_page), c.expected) << "name " << &c - cases;
}

TEST(NumberedFileName, SuffixBeforeTheExtension) {
    EXPECT_EQ(numbered("a.png", 1), "a.png");
    EXPECT_EQ(numbered("a.png", 2), "a (2).png");
    EXPECT_EQ(numbered("a.tar.gz", 3), "a.tar (3).gz");
    EXPECT_EQ(numbered(".hidden", 2), ".hidden (2)");
    EXPECT_EQ(numbered("noext", 10), "noext (10)");
    EXPECT_EQ(numbered("\x95\x5c.png", 2), "\x95\x5c (2).png");
    // The room kept for the number holds the largest one, with the NUL.
    EXPECT_EQ(numbered("a", max_collision_number, 1 + collision_suffix_room + 1), "a (9999)");
    EXPECT_EQ(numbered("a", max_collision_number, 1 + collision_suffix_room), "(does not fit)");
    EXPECT_EQ(numbered("abc", 1, 3), "(does not fit)");
    std::vector<char> picture(picture_file_name_capacity + 2 * guard_bytes, static_cast<char>(guard));
    picture_file_name(2026, 1, 5, 7, 8, 9, ".bmp", picture.data() + guard_bytes);
    EXPECT_EQ(checked_output(picture, picture_file_name_capacity), "subdrop-20260105-070809.bmp");
}

// A DIB in memory: a header of header_size bytes with the given fields,
// then extra bytes; what the layout must say of it.
struct DibCase {
    const char* what;
    std::uint32_t header_size;
    std::int32_t width, height;
    std::uint16_t bits;
    std::uint32_t compression, image_size, colours_used;
    std::size_t block_size;     // bytes of the memory block
    bool sound;
    std::uint32_t pixel_offset;  // of the file
    std::size_t dib_bytes;
};

void put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

std::vector<unsigned char> make_dib(const DibCase& c) {
    std::vector<unsigned char> block(c.block_size < 4 ? 4 : c.block_size, 0);
    put32(block, 0, c.header_size);
    if (c.header_size == 12 && c.block_size >= 12) {
        put16(block, 4, static_cast<std::uint32_t>(c.width));
        put16(block, 6, static_cast<std::uint32_t>(c.height));
        put16(block, 8, 1);
        put16(block, 10, c.bits);
    } else if (c.block_size >= 40) {
        put32(block, 4, static_cast<std::uint32_t>(c.width));
        put32(block, 8, static_cast<std::uint32_t>(c.height));
        put16(block, 12, 1);
        put16(block, 14, c.bits);
        put32(block, 16, c.compression);
        put32(block, 20, c.image_size);
        put32(block, 32, c.colours_used);
    }
    block.resize(c.block_size);
    return block;
}

TEST(BmpLayoutOfDib, SizesMustFitTheBlock) {
    const DibCase cases[] = {
        // 2x2 at 24 bits: rows of 8 bytes.
        {"rgb24", 40, 2, 2, 24, 0, 0, 0, 56, true, 54, 56},
        {"rgb24 in a rounded-up block", 40, 2, 2, 24, 0, 0, 0, 64, true, 54, 56},
        {"rgb24 one byte short", 40, 2, 2, 24, 0, 0, 0, 55, false, 0, 0},
        {"top-down", 40, 2, -2, 24, 0, 0, 0, 56, true, 54, 56},
        {"8 bits, full palette", 40, 3, 1, 8, 0, 0, 0, 40 + 1024 + 4, true, 14 + 40 + 1024, 40 + 1024 + 4},
        {"8 bits, 2 colours used", 40, 3, 1, 8, 0, 0, 2, 40 + 8 + 4, true, 14 + 48, 52},
        {"1 bit, palette of 2", 40, 9, 2, 1, 0, 0, 0, 40 + 8 + 8, true, 14 + 48, 56},
        {"bitfields after a 40-byte header", 40, 1, 1, 32, 3, 0, 0, 40 + 12 + 4, true, 14 + 52, 56},
        {"bitfields inside a V5 header", 124, 1, 1, 32, 3, 0, 0, 124 + 4, true, 14 + 124, 128},
        {"core header, 8 bits", 12, 1, 1, 8, 0, 0, 0, 12 + 768 + 4, true, 14 + 12 + 768, 12 + 768 + 4},
        {"compressed, size given", 40, 4, 4, 0, 5, 10, 0, 50, true, 54, 50},
        {"compressed, no size", 40, 4, 4, 0, 5, 0, 0, 50, false, 0, 0},
        {"height beyond the block", 40, 2, 0x7FFFFFFF, 24, 0, 0, 0, 56, false, 0, 0},
        {"height INT_MIN", 40, 2, INT_MIN, 24, 0, 0, 0, 56, false, 0, 0},
        {"width 0", 40, 0, 2, 24, 0, 0, 0, 56, false, 0, 0},
        {"colours used beyond the block", 40, 1, 1, 8, 0, 0, 0xFFFFFFFF, 56, false, 0, 0},
        {"unknown depth", 40, 1, 1, 7, 0, 0, 0, 56, false, 0, 0},
        {"bitfields at 24 bits", 40, 1, 1, 24, 3, 0, 0, 56, false, 0, 0},
        {"unknown compression", 40, 1, 1, 24, 9, 4, 0, 56, false, 0, 0},
        {"unknown header size", 64, 1, 1, 24, 0, 0, 0, 80, false, 0, 0},
        {"header larger than the block", 124, 1, 1, 24, 0, 0, 0, 100, false, 0, 0},
        {"no header", 40, 1, 1, 24, 0, 0, 0, 3, false, 0, 0},
        // Found by fuzzing: palette and pixel sizes whose 64-bit sum wraps to 56.
        {"sum that wraps", 40, 0x7FFFFFFF, INT_MIN, 32, 0, 0, 0x80000004, 56, false, 0, 0},
        {"rows that wrap", 40, 0x7FFFFFFF, INT_MIN, 32, 3, 0, 0, 56, false, 0, 0},
        {"palette that wraps", 40, 1, 1, 8, 0, 0, 0xFFFFFFFF, 1 << 16, false, 0, 0},
    };
    for (const DibCase& c : cases) {
        const std::vector<unsigned char> dib = make_dib(c);
        BmpLayout layout{};
        ASSERT_EQ(bmp_layout_of_dib(dib.data(), dib.size(), &layout), c.sound) << c.what;
        if (!c.sound) continue;
        EXPECT_EQ(layout.pixel_offset, c.pixel_offset) << c.what;
        EXPECT_EQ(layout.dib_bytes, c.dib_bytes) << c.what;
        EXPECT_EQ(layout.file_size, 14 + c.dib_bytes) << c.what;
    }
}

TEST(BmpLayoutOfDib, V5ProfileMustFitAndIsKept) {
    DibCase v5{"v5", 124, 1, 1, 32, 0, 0, 0, 124 + 4 + 16, true, 0, 0};
    std::vector<unsigned char> dib = make_dib(v5);
    put32(dib, 56, 0x4D424544);  // an embedded profile
    put32(dib, 112, 128);        // right after the pixels, from the header's start
    put32(dib, 116, 16);
    BmpLayout layout{};
    ASSERT_TRUE(bmp_layout_of_dib(dib.data(), dib.size(), &layout));
    EXPECT_EQ(layout.dib_bytes, 144u);
    EXPECT_EQ(layout.pixel_offset, 14u + 124);
    put32(dib, 116, 17);  // one byte beyond the block
    EXPECT_FALSE(bmp_layout_of_dib(dib.data(), dib.size(), &layout));
    put32(dib, 112, 0xFFFFFFFF);  // no wrap-around
    EXPECT_FALSE(bmp_layout_of_dib(dib.data(), dib.size(), &layout));

    unsigned char header[bmp_file_header_size + 2];
    std::memset(header, 0xA5, sizeof header);
    fill_bmp_file_header(header, BmpLayout{0x01020304, 0x0A0B0C0D, 0});
    const unsigned char expected[] = {'B', 'M', 4, 3, 2, 1, 0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0xA5, 0xA5};
    EXPECT_EQ(std::memcmp(header, expected, sizeof header), 0);
}

// A PNG ends after its IEND chunk, whatever follows in the block.
TEST(PngFileSize, EndsAfterIend) {
    using namespace std::string_literals;
    const std::string signature = "\x89PNG\r\n\x1a\n"s;
    const std::string ihdr = "\0\0\0\x0dIHDR"s + std::string(13, '\1') + "CRC!";
    const std::string iend = "\0\0\0\0IEND\xae\x42\x60\x82"s;
    const std::string png = signature + ihdr + iend;
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t expected;
    };
    const Case cases[] = {
        {"exact", png, png.size()},
        {"in a rounded-up block", png + std::string(13, '\xEE'), png.size()},
        {"IEND cut short", png.substr(0, png.size() - 1), 0},
        {"no IEND", signature + ihdr + std::string(40, '\0'), 0},
        {"a chunk longer than the block", signature + "\xff\xff\xff\xf8IDAT"s + std::string(40, '\0') + iend, 0},
        {"not a PNG", "GIF89a" + ihdr + iend, 0},
        {"signature only", signature, 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(png_file_size(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.expected)
            << c.what;
}

TEST(DropFolderPath, ConfiguredOrInPictures) {
    char out[32];
    ASSERT_TRUE(drop_folder_path("", "C:\\Users\\u\\Pictures", out, sizeof out));
    EXPECT_STREQ(out, "C:\\Users\\u\\Pictures\\subdrop");
    ASSERT_TRUE(drop_folder_path("D:\\drops", "C:\\Users\\u\\Pictures", out, sizeof out));
    EXPECT_STREQ(out, "D:\\drops");
    EXPECT_FALSE(drop_folder_path("", "", out, sizeof out));
    EXPECT_FALSE(drop_folder_path("", "C:\\Users\\someone\\Pictures", out, sizeof out));  // 32 bytes with the NUL
}

TEST(FileListDropBlock, TwoPathsWithinGuards) {
    const char* paths[] = {"C:\\d\\a.png", "C:\\d\\\x93\xae.bmp"};
    const std::size_t size = file_list_drop_block_size(paths, 2), guard = 16;
    EXPECT_EQ(size, 20 + std::strlen(paths[0]) + 1 + std::strlen(paths[1]) + 1 + 1);
    std::vector<unsigned char> buffer(guard + size + guard, 0xA5);
    std::fill(buffer.begin() + guard, buffer.begin() + guard + size, 0);
    unsigned char* block = buffer.data() + guard;
    fill_file_list_drop_block(block, paths, 2, 12, -3);
    EXPECT_TRUE(file_drop_block_is_sound(block, size));
    const std::string list(reinterpret_cast<const char*>(block + 20), size - 20);
    EXPECT_EQ(list, std::string(paths[0]) + '\0' + paths[1] + '\0' + '\0');
    EXPECT_EQ(block[4], 12);
    EXPECT_EQ(block[8], 0xFD);
    for (std::size_t i = 0; i < guard; ++i) {
        EXPECT_EQ(buffer[i], 0xA5);
        EXPECT_EQ(buffer[guard + size + i], 0xA5);
    }
}

}  // namespace
