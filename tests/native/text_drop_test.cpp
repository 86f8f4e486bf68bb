// subdrop's portable core: classification, file names, the drop block, the
// Shift-JIS decision over a stand-in codec, one drop's steps over a stand-in
// platform (with real files), and the search for exedit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "text_drop/text_drop_core.h"

namespace {

struct KindCase {
    const char* text;
    DropKind kind;
};

const KindCase kind_cases[] = {
    {"[exedit]\r\nwidth=1280\r\n", DROP_KIND_OBJECT},
    {"[exedit]", DROP_KIND_OBJECT},
    {"[exedit]x", DROP_KIND_OBJECT},
    {"[v]\r\n_name=x", DROP_KIND_ALIAS},
    {"[vo]", DROP_KIND_ALIAS},
    {"[v.0]", DROP_KIND_ALIAS},
    {"[vo.0]\r\n", DROP_KIND_ALIAS},
    {"[a]", DROP_KIND_ALIAS},
    {"[ao]", DROP_KIND_ALIAS},
    {"[a.0]", DROP_KIND_ALIAS},
    {"[ao.0]tail", DROP_KIND_ALIAS},
    {" [exedit]", DROP_KIND_TEXT},
    {"\n[exedit]", DROP_KIND_TEXT},  // "^" is the text's first byte, not a line start
    {"\r\n[v]", DROP_KIND_TEXT},
    {"\xEF\xBB\xBF[exedit]", DROP_KIND_TEXT},
    {"[EXEDIT]", DROP_KIND_TEXT},
    {"[V]", DROP_KIND_TEXT},
    {"", DROP_KIND_TEXT},
    {"[vo.1]", DROP_KIND_TEXT},
    {"[v.0x]", DROP_KIND_TEXT},
    {"[vx0]", DROP_KIND_TEXT},  // the dot is literal
    {"[v.]", DROP_KIND_TEXT},
    {"[va]", DROP_KIND_TEXT},
    {"[o]", DROP_KIND_TEXT},
    {"[]", DROP_KIND_TEXT},
    {"[exedit", DROP_KIND_TEXT},
    {"[exeditx]", DROP_KIND_TEXT},
    {"exedit]", DROP_KIND_TEXT},
    {"\x8a\x67\x92\xa3[exedit]", DROP_KIND_TEXT},
};

TEST(ClassifyDroppedText, KindsByHeader) {
    for (const KindCase& c : kind_cases) EXPECT_EQ(classify_dropped_text(c.text), c.kind) << '"' << c.text << '"';
}

// The classification's definition: two egrep patterns, anchored at the
// text's first byte. The plug-in matches them by hand; here std::regex runs
// them on the table above and on thousands of near-misses of every header.
const char alias_header_pattern[] = "^\\[(vo?(\\.0)?|ao?(\\.0)?)\\]";
const char object_header_pattern[] = "^\\[exedit\\]";

bool egrep_matches(const std::regex& pattern, const std::string& text) {
    return std::regex_search(text, pattern, std::regex_constants::match_continuous);
}

std::vector<std::string> near_misses() {
    const std::vector<std::string> headers = {"[v]",   "[vo]",  "[v.0]",  "[vo.0]", "[a]",
                                              "[ao]",  "[a.0]", "[ao.0]", "[exedit]"};
    // Bytes that matter to the patterns, their neighbours and a few others.
    std::string bytes = "[]voae.0xdiVOAEXDIT1/-\\( )|?\r\n\t";
    for (int b : {0x01, 0x7f, 0x80, 0x82, 0x8a, 0x5b + 0x20, 0x5d + 0x20, 0xef, 0xff}) bytes += static_cast<char>(b);
    std::vector<std::string> texts;
    for (const std::string& header : headers) {
        for (const std::string& tail : {std::string(), std::string("\r\n_name=x"), std::string("]"), std::string("o]")}) {
            const std::string text = header + tail;
            texts.push_back(text);
            for (std::size_t i = 0; i < text.size(); ++i) {
                std::string dropped = text, doubled = text, flipped = text;
                dropped.erase(i, 1);
                doubled.insert(i, 1, text[i]);
                flipped[i] = static_cast<char>(std::isupper(static_cast<unsigned char>(text[i])) ? std::tolower(text[i])
                                                                                                   : std::toupper(text[i]));
                texts.insert(texts.end(), {dropped, doubled, flipped});
                for (char b : bytes) {
                    std::string changed = text;
                    changed[i] = b;
                    texts.push_back(changed);
                }
            }
            for (const char* lead : {" ", "\n", "\r\n", "\xEF\xBB\xBF", "x", "["}) texts.push_back(lead + text);
        }
    }
    return texts;
}

TEST(ClassifyDroppedText, MatcherAgreesWithTheEgrepPatterns) {
    const std::regex alias(alias_header_pattern, std::regex::egrep);
    const std::regex object(object_header_pattern, std::regex::egrep);
    std::vector<std::string> texts = near_misses();
    EXPECT_GT(texts.size(), 3000u);
    for (const KindCase& c : kind_cases) texts.push_back(c.text);
    int aliases = 0, objects = 0;
    for (const std::string& text : texts) {
        // A NUL ends the text the plug-in gets, so the patterns see that much.
        const std::string c_text = text.c_str();
        const bool is_alias = egrep_matches(alias, c_text), is_object = egrep_matches(object, c_text);
        aliases += is_alias;
        objects += is_object;
        EXPECT_EQ(starts_with_alias_header(text.c_str()), is_alias) << '"' << c_text << '"';
        EXPECT_EQ(starts_with_object_header(text.c_str()), is_object) << '"' << c_text << '"';
        const DropKind kind = is_object ? DROP_KIND_OBJECT : is_alias ? DROP_KIND_ALIAS : DROP_KIND_TEXT;
        EXPECT_EQ(classify_dropped_text(text.c_str()), kind) << '"' << c_text << '"';
    }
    // The generated set reaches both kinds and plain text.
    EXPECT_GT(aliases, 100);
    EXPECT_GT(objects, 20);
}

TEST(ClassifyDroppedText, LongTextIsOnlyLookedAtByItsStart) {
    std::string text(8 << 20, 'x');
    text.replace(text.size() - 8, 8, "[exedit]");
    EXPECT_EQ(classify_dropped_text(text.c_str()), DROP_KIND_TEXT);
    text.replace(0, 4, "[ao]");
    EXPECT_EQ(classify_dropped_text(text.c_str()), DROP_KIND_ALIAS);
}

TEST(DropFileName, TableAndFallback) {
    EXPECT_STREQ(drop_file_name(0), "subdrop.txt");
    EXPECT_STREQ(drop_file_name(1), "subdrop.exa");
    EXPECT_STREQ(drop_file_name(2), "subdrop.exo");
    EXPECT_STREQ(drop_file_name(3), "subdrop.txt");
    EXPECT_STREQ(drop_file_name(-1), "subdrop.txt");
}

std::uint32_t le32(const unsigned char* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

TEST(DropBlock, LayoutWithinGuards) {
    const char path[] = "C:\\Temp\\sub1a2b.tmp\\subdrop.exo";
    const std::size_t n = std::strlen(path), size = drop_block_size(n), guard = 16;
    EXPECT_EQ(size, n + 22);
    std::vector<unsigned char> buffer(guard + size + guard, 0xA5);
    std::fill(buffer.begin() + guard, buffer.begin() + guard + size, 0);
    unsigned char* block = buffer.data() + guard;
    fill_drop_block(block, path, -7, 300);
    EXPECT_EQ(le32(block + 0), 20u);
    EXPECT_EQ(static_cast<std::int32_t>(le32(block + 4)), -7);
    EXPECT_EQ(le32(block + 8), 300u);
    EXPECT_EQ(le32(block + 12), 0u);
    EXPECT_EQ(le32(block + 16), 0u);
    EXPECT_EQ(std::memcmp(block + 20, path, n), 0);
    EXPECT_EQ(block[20 + n], 0);
    EXPECT_EQ(block[21 + n], 0);
    for (std::size_t i = 0; i < guard; ++i) {
        EXPECT_EQ(buffer[i], 0xA5);
        EXPECT_EQ(buffer[guard + size + i], 0xA5);
    }
}

// A detector that names a fixed code page and a converter that measures and
// then writes a fixed output (no NUL, as Wine's MLang), or fails either step,
// or reports success one byte short of what it measured.
struct FakeCodec {
    std::uint32_t code_page = 0;
    std::string output;
    bool measure_ok = true;
    bool convert_ok = true;
    std::size_t short_by = 0;
    bool alloc_ok = true;
    int detect_calls = 0, measure_calls = 0, convert_calls = 0;
    std::size_t detected_length = 0, capacity_seen = 0;
    static int live_blocks;

    ShiftJisCodec codec() {
        return ShiftJisCodec{
            this,
            [](void* self, const char*, std::size_t length) {
                auto* fake = static_cast<FakeCodec*>(self);
                ++fake->detect_calls;
                fake->detected_length = length;
                return fake->code_page;
            },
            [](void* self, std::uint32_t, const char*, std::size_t, char* out, std::size_t capacity,
               std::size_t* written) {
                auto* fake = static_cast<FakeCodec*>(self);
                if (out == nullptr) {
                    ++fake->measure_calls;
                    *written = fake->output.size();
                    return fake->measure_ok;
                }
                ++fake->convert_calls;
                fake->capacity_seen = capacity;
                const std::size_t count = std::min(fake->output.size() - fake->short_by, capacity);
                std::memcpy(out, fake->output.data(), count);
                *written = count;
                return fake->convert_ok;
            },
            alloc_ok ? [](std::size_t size) -> void* {
                ++live_blocks;
                return std::calloc(size, 1);
            }
                     : [](std::size_t) -> void* { return nullptr; },
            [](void* block) {
                --live_blocks;
                std::free(block);
            },
        };
    }
};
int FakeCodec::live_blocks = 0;

struct CodecCase {
    const char* name;
    std::uint32_t code_page;
    const char* output;
    bool measure_ok, convert_ok;
    std::size_t short_by;
    bool alloc_ok;
    const char* expected;  // null: keep the dropped text
    int measure_calls, convert_calls;
};

TEST(ShiftJisWithCodec, Decisions) {
    const char* text = "\xE3\x81\x82\xE3\x81\x84xyz";  // UTF-8, 9 bytes
    const CodecCase cases[] = {
        {"not detected", 0, "", true, true, 0, true, nullptr, 0, 0},
        {"already Shift-JIS", 932, "", true, true, 0, true, nullptr, 0, 0},
        {"US-ASCII", 20127, "", true, true, 0, true, nullptr, 0, 0},
        {"UTF-8 converted", 65001, "\x82\xa0\x82\xa2xyz", true, true, 0, true, "\x82\xa0\x82\xa2xyz", 1, 1},
        {"EUC-JP converted", 51932, "\x82\xa0", true, true, 0, true, "\x82\xa0", 1, 1},
        {"measuring fails", 65001, "\x82\xa0", false, true, 0, true, nullptr, 1, 0},
        {"conversion fails", 65001, "\x82\xa0", true, false, 0, true, nullptr, 1, 1},
        {"no buffer", 65001, "\x82\xa0", true, true, 0, false, nullptr, 1, 0},
        // Sized first: an output longer than the dropped text is kept whole.
        {"longer than the text", 65001, "0123456789abcdef", true, true, 0, true, "0123456789abcdef", 1, 1},
        // Success reported with one byte less than measured: cut short, so not used.
        {"one byte short", 65001, "0123456789abcdef", true, true, 1, true, nullptr, 1, 1},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCodec fake;
        fake.code_page = c.code_page;
        fake.output = c.output;
        fake.measure_ok = c.measure_ok;
        fake.convert_ok = c.convert_ok;
        fake.short_by = c.short_by;
        fake.alloc_ok = c.alloc_ok;
        FakeCodec::live_blocks = 0;
        char* converted = shift_jis_with_codec(fake.codec(), text);
        EXPECT_EQ(fake.detect_calls, 1);
        EXPECT_EQ(fake.detected_length, 9u);
        EXPECT_EQ(fake.measure_calls, c.measure_calls);
        EXPECT_EQ(fake.convert_calls, c.convert_calls);
        if (c.convert_calls) {
            EXPECT_EQ(fake.capacity_seen, std::strlen(c.output) + 1);
        }
        if (c.expected == nullptr) {
            EXPECT_EQ(converted, nullptr);
            EXPECT_EQ(FakeCodec::live_blocks, 0);
        } else {
            ASSERT_NE(converted, nullptr);
            EXPECT_STREQ(converted, c.expected);
            std::free(converted);
        }
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stands in for MLang, PathCombineA, ScreenToClient and PostMessageA.
struct FakePlatform {
    const char* converted_text = nullptr;  // what the converter gives, null: keep
    bool post_ok = true;
    int convert_calls = 0, converted_live = 0, posts = 0;
    std::string posted_path;
    DropPoint posted_point = {};

    ReplayPlatform platform() {
        return ReplayPlatform{
            this,
            [](void* self, const char*) -> char* {
                auto* fake = static_cast<FakePlatform*>(self);
                ++fake->convert_calls;
                if (fake->converted_text == nullptr) return nullptr;
                ++fake->converted_live;
                return strdup(fake->converted_text);
            },
            [](void* self, char* converted) {
                --static_cast<FakePlatform*>(self)->converted_live;
                std::free(converted);
            },
            [](void*, char* out, const char* dir, const char* name) {
                const int n = std::snprintf(out, max_path_bytes, "%s/%s", dir, name);
                return n > 0 && static_cast<std::size_t>(n) < max_path_bytes;
            },
            [](void*, DropPoint* point) {
                point->x -= 100;  // a window whose client area starts at (100, 50)
                point->y -= 50;
            },
            [](void* self, const char* path, DropPoint point) {
                auto* fake = static_cast<FakePlatform*>(self);
                ++fake->posts;
                fake->posted_path = path;
                fake->posted_point = point;
                return fake->post_ok ? 1 : 0;
            },
        };
    }
};

class ReplayDroppedText : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/subdrop-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        for (const char* name : {"subdrop.txt", "subdrop.exa", "subdrop.exo"}) std::remove((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

struct ReplayCase {
    const char* name;
    std::string text;
    DroppedTextForm form;
    const char* converted;
    const char* file;
    std::string content;
};

TEST_F(ReplayDroppedText, WritesTheKindsFileAndPostsIt) {
    const ReplayCase cases[] = {
        {"plain", "hello\r\nworld\n", DROPPED_ANSI_TEXT, nullptr, "subdrop.txt", "hello\r\nworld\n"},
        {"empty", "", DROPPED_ANSI_TEXT, nullptr, "subdrop.txt", ""},
        {"object", "[exedit]\r\nwidth=1\r\n", DROPPED_ANSI_TEXT, nullptr, "subdrop.exo", "[exedit]\r\nwidth=1\r\n"},
        {"alias", "[vo.0]\r\n", DROPPED_ANSI_TEXT, nullptr, "subdrop.exa", "[vo.0]\r\n"},
        // The kind is decided on the converted text, and the converted text is written.
        {"converted", "\xEF\xBB\xBFx", DROPPED_ANSI_TEXT, "[exedit]\x82\xa0", "subdrop.exo", "[exedit]\x82\xa0"},
        {"second text of a kind replaces the first", "short", DROPPED_ANSI_TEXT, nullptr, "subdrop.txt", "short"},
        // Text that came as Unicode is Shift-JIS already: the converter is not asked.
        {"from Unicode", "[exedit]\x82\xa0", DROPPED_SHIFT_JIS_TEXT, "garbled", "subdrop.exo", "[exedit]\x82\xa0"},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        fake.converted_text = c.converted;
        DropPoint point = {130, 70};
        EXPECT_EQ(replay_dropped_text(c.text.c_str(), c.form, &point, dir.c_str(), fake.platform()), 1);
        EXPECT_EQ(read_file(dir + "/" + c.file), c.content);
        EXPECT_EQ(fake.convert_calls, c.form == DROPPED_ANSI_TEXT ? 1 : 0);
        EXPECT_EQ(fake.posts, 1);
        EXPECT_EQ(fake.posted_path, dir + "/" + c.file);
        EXPECT_EQ(fake.posted_point.x, 30);
        EXPECT_EQ(fake.posted_point.y, 20);
        EXPECT_EQ(point.x, 30);  // converted in place
        EXPECT_EQ(fake.converted_live, 0);
    }
}

TEST_F(ReplayDroppedText, FailedPostStillCountsAsWritten) {
    FakePlatform fake;
    fake.post_ok = false;
    DropPoint point = {0, 0};
    EXPECT_EQ(replay_dropped_text("x", DROPPED_ANSI_TEXT, &point, dir.c_str(), fake.platform()), 1);
    EXPECT_EQ(fake.posts, 1);
    EXPECT_EQ(read_file(dir + "/subdrop.txt"), "x");
}

TEST_F(ReplayDroppedText, NoFileMeansFailureAndNoPost) {
    const std::string too_long = dir + "/" + std::string(250, 'd');
    const std::string missing = dir + "/missing";
    for (const std::string& target : {too_long, missing}) {
        SCOPED_TRACE(target);
        FakePlatform fake;
        fake.converted_text = "converted";
        DropPoint point = {5, 5};
        EXPECT_EQ(replay_dropped_text("x", DROPPED_ANSI_TEXT, &point, target.c_str(), fake.platform()), 0);
        EXPECT_EQ(fake.posts, 0);
        EXPECT_EQ(fake.converted_live, 0);
        EXPECT_EQ(point.x, 5);
    }
}

struct FileBlockCase {
    const char* name;
    std::vector<unsigned char> block;
    bool sound;
};

std::vector<unsigned char> file_block(std::uint32_t list_offset, bool wide, const std::string& names, std::size_t pad = 0) {
    std::vector<unsigned char> block(list_offset, 0xEE);
    const std::uint32_t header[5] = {list_offset, 11, 22, 1, wide ? 1u : 0u};
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) block[4 * i + b] = static_cast<unsigned char>(header[i] >> (8 * b));
    for (char c : names) {
        block.push_back(static_cast<unsigned char>(c));
        if (wide) block.push_back(0);
    }
    block.insert(block.end(), pad, 0xEE);
    return block;
}

TEST(FileDropBlock, SoundOnlyWhenTheListEndsInside) {
    using std::string_literals::operator""s;
    const FileBlockCase cases[] = {
        {"narrow, two names", file_block(20, false, "C:\\a.mp4\0D:\\b.png\0\0"s), true},
        {"wide, two names", file_block(20, true, "C:\\a.mp4\0D:\\b.png\0\0"s), true},
        {"list after a longer header", file_block(28, false, "C:\\a\0\0"s), true},
        {"empty list", file_block(20, false, "\0"s), true},
        {"narrow, no final empty name", file_block(20, false, "C:\\a.mp4\0"s), false},
        {"narrow, no NUL at all", file_block(20, false, "C:\\a.mp4"s), false},
        {"wide, ends in half a NUL", [] {
             std::vector<unsigned char> b = file_block(20, true, "C:\\a\0"s);
             b.push_back(0);
             return b;
         }(), false},
        // Narrow names read as wide: "a\0b\0\0" has no 16-bit zero.
        {"wide flag over narrow names", [] {
             std::vector<unsigned char> b = file_block(20, false, "ab\0c\0\0"s);
             b[16] = 1;
             return b;
         }(), false},
        {"list offset inside the header", [] {
             std::vector<unsigned char> b = file_block(20, false, "C:\\a\0\0"s);
             b[0] = 12;
             return b;
         }(), false},
        {"list offset past the end", [] {
             std::vector<unsigned char> b = file_block(20, false, "C:\\a\0\0"s);
             b[0] = 200;
             return b;
         }(), false},
        {"shorter than the header", std::vector<unsigned char>(19, 0), false},
    };
    for (const FileBlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly its size, so that the sanitizer sees any read past it.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.block.size() + 1]);
        std::copy(c.block.begin(), c.block.end(), exact.get());
        EXPECT_EQ(file_drop_block_is_sound(exact.get(), c.block.size()), c.sound);
    }
    EXPECT_FALSE(file_drop_block_is_sound(nullptr, 40));
}

TEST(FileDropBlock, PlacingSetsThePointAndClearsFnc) {
    using std::string_literals::operator""s;
    std::vector<unsigned char> block = file_block(20, true, "C:\\a\0\0"s);
    const std::vector<unsigned char> before = block;
    place_file_drop_block(block.data(), -5, 70000);
    EXPECT_EQ(le32(block.data() + 0), 20u);
    EXPECT_EQ(static_cast<std::int32_t>(le32(block.data() + 4)), -5);
    EXPECT_EQ(le32(block.data() + 8), 70000u);
    EXPECT_EQ(le32(block.data() + 12), 0u);
    EXPECT_EQ(le32(block.data() + 16), 1u);
    EXPECT_TRUE(std::equal(block.begin() + 16, block.end(), before.begin() + 16));
}

TEST(TempPathLeavesRoom, FolderAndFilesFitInMaxPath) {
    // Lengths of the temporary path with its final backslash (%TMP% + 1).
    const std::pair<std::size_t, bool> cases[] = {
        {3, true}, {231, true}, {236, true}, {237, false}, {246, false}, {247, false}, {259, false}, {260, false},
    };
    for (const auto& [length, fits] : cases) EXPECT_EQ(temp_path_leaves_room(length), fits) << length;
    // The longest folder and file name at the limit make exactly 259 characters.
    EXPECT_EQ(236 + std::strlen("subffff.tmp") + 1 + std::strlen("subdrop.txt"), 259u);
    for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(std::strlen(drop_file_name(kind)), drop_file_name_length);
}

TEST(WriteWholeFile, FullDiskIsAFailure) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Small writes stay buffered until the close, which then fails.
    EXPECT_FALSE(write_whole_file("/dev/full", "abc", 3));
    const std::string big(1 << 20, 'x');
    EXPECT_FALSE(write_whole_file("/dev/full", big.data(), big.size()));
}

// A host whose filter list the tests set.
std::vector<FILTER> host_filters;
int host_filter_count;  // what get_sys_info reports; may differ from the list
int host_null_from = 1 << 30;  // get_filterp answers null from this index up

BOOL HOST_CDECL fake_get_sys_info(void*, SYS_INFO* info) {
    info->filter_n = host_filter_count;
    return 1;
}
void* HOST_CDECL fake_get_filterp(int index) {
    if (index < 0 || index >= static_cast<int>(host_filters.size()) || index >= host_null_from) return nullptr;
    return &host_filters[index];
}

struct LookupCase {
    const char* name;
    std::vector<const char*> names;
    int count;
    int null_from;
    int expected;  // index found, -1 for none
};

TEST(FindFilterByName, SearchesFromTheLastFilterDown) {
    const char* exedit = exedit_filter_name;
    EXPECT_EQ(std::strlen(exedit), 8u);
    const LookupCase cases[] = {
        {"found", {"a", exedit, "b"}, 3, 1 << 30, 1},
        {"highest index of equal names", {exedit, "a", exedit}, 3, 1 << 30, 2},
        {"missing", {"a", "b"}, 2, 1 << 30, -1},
        {"null above ends the search", {"a", exedit, "b"}, 3, 2, -1},
        {"count bounds the search", {"a", "b", exedit}, 2, 1 << 30, -1},
        {"exact bytes only", {"\x8a\x67\x92\xa3\x95\xd2\x8f", "\x8a\x67\x92\xa3\x95\xd2\x8f\x57x"}, 2, 1 << 30, -1},
        {"no filters", {}, 0, 1 << 30, -1},
        {"null name is skipped", {exedit, nullptr}, 2, 1 << 30, 0},
    };
    EXFUNC exfunc = {};
    exfunc.get_sys_info = fake_get_sys_info;
    exfunc.get_filterp = fake_get_filterp;
    FILTER self = {};
    self.exfunc = &exfunc;
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        host_filters.assign(c.names.size(), FILTER{});
        for (std::size_t i = 0; i < c.names.size(); ++i) host_filters[i].name = const_cast<char*>(c.names[i]);
        host_filter_count = c.count;
        host_null_from = c.null_from;
        EXPECT_EQ(get_filter_count(&self), c.count);
        FILTER* found = find_filter_by_name(&self, exedit);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : &host_filters[c.expected]);
    }
    EXFUNC no_calls = {};
    self.exfunc = &no_calls;
    EXPECT_EQ(get_filter_count(&self), 0);
    EXPECT_EQ(find_filter_by_name(&self, exedit), nullptr);
}

}  // namespace
