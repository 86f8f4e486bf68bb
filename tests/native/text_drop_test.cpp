// subdrop's portable core: classification, file names, the drop block, the
// Shift-JIS decision over a stand-in codec, one drop's steps over a stand-in
// platform (with real files), and the search for exedit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text_drop/text_drop_core.h"

namespace {

struct KindCase {
    const char* text;
    DropKind kind;
};

TEST(ClassifyDroppedText, KindsByHeader) {
    const KindCase cases[] = {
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
    for (const KindCase& c : cases) EXPECT_EQ(classify_dropped_text(c.text), c.kind) << '"' << c.text << '"';
}

TEST(ClassifyDroppedText, BrokenPatternReportsAndMatchesNothing) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(header_matches("^\\[(v", "[v"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("regerror: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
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

// A detector that names a fixed code page and a converter that writes a fixed
// output (no NUL, as Wine's MLang) or fails.
struct FakeCodec {
    std::uint32_t code_page = 0;
    std::string output;
    bool convert_ok = true;
    bool alloc_ok = true;
    int detect_calls = 0, convert_calls = 0;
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
                ++fake->convert_calls;
                fake->capacity_seen = capacity;
                const std::size_t count = std::min(fake->output.size(), capacity);
                std::memcpy(out, fake->output.data(), count);
                *written = fake->output.size();
                return fake->convert_ok && fake->output.size() <= capacity;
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
    bool convert_ok;
    bool alloc_ok;
    const char* expected;  // null: keep the dropped text
    int convert_calls;
};

TEST(ShiftJisWithCodec, Decisions) {
    const char* text = "\xE3\x81\x82\xE3\x81\x84xyz";  // UTF-8, 9 bytes
    const CodecCase cases[] = {
        {"not detected", 0, "", true, true, nullptr, 0},
        {"already Shift-JIS", 932, "", true, true, nullptr, 0},
        {"US-ASCII", 20127, "", true, true, nullptr, 0},
        {"UTF-8 converted", 65001, "\x82\xa0\x82\xa2xyz", true, true, "\x82\xa0\x82\xa2xyz", 1},
        {"EUC-JP converted", 51932, "\x82\xa0", true, true, "\x82\xa0", 1},
        {"conversion fails", 65001, "\x82\xa0", false, true, nullptr, 1},
        {"no buffer", 65001, "\x82\xa0", true, false, nullptr, 0},
        // 10 bytes of output leave no room for the NUL in strlen + 1 bytes.
        {"would not fit", 65001, "0123456789", true, true, nullptr, 1},
        {"fits exactly with its NUL", 65001, "012345678", true, true, "012345678", 1},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCodec fake;
        fake.code_page = c.code_page;
        fake.output = c.output;
        fake.convert_ok = c.convert_ok;
        fake.alloc_ok = c.alloc_ok;
        FakeCodec::live_blocks = 0;
        char* converted = shift_jis_with_codec(fake.codec(), text);
        EXPECT_EQ(fake.detect_calls, 1);
        EXPECT_EQ(fake.detected_length, 9u);
        EXPECT_EQ(fake.convert_calls, c.convert_calls);
        if (c.convert_calls) {
            EXPECT_EQ(fake.capacity_seen, 10u);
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
    int converted_live = 0, posts = 0;
    std::string posted_path;
    DropPoint posted_point = {};

    ReplayPlatform platform() {
        return ReplayPlatform{
            this,
            [](void* self, const char*) -> char* {
                auto* fake = static_cast<FakePlatform*>(self);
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
    const char* converted;
    const char* file;
    std::string content;
};

TEST_F(ReplayDroppedText, WritesTheKindsFileAndPostsIt) {
    const ReplayCase cases[] = {
        {"plain", "hello\r\nworld\n", nullptr, "subdrop.txt", "hello\r\nworld\n"},
        {"empty", "", nullptr, "subdrop.txt", ""},
        {"object", "[exedit]\r\nwidth=1\r\n", nullptr, "subdrop.exo", "[exedit]\r\nwidth=1\r\n"},
        {"alias", "[vo.0]\r\n", nullptr, "subdrop.exa", "[vo.0]\r\n"},
        // The kind is decided on the converted text, and the converted text is written.
        {"converted", "\xEF\xBB\xBFx", "[exedit]\x82\xa0", "subdrop.exo", "[exedit]\x82\xa0"},
        {"second text of a kind replaces the first", "short", nullptr, "subdrop.txt", "short"},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        fake.converted_text = c.converted;
        DropPoint point = {130, 70};
        EXPECT_EQ(replay_dropped_text(c.text.c_str(), &point, dir.c_str(), fake.platform()), 1);
        EXPECT_EQ(read_file(dir + "/" + c.file), c.content);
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
    EXPECT_EQ(replay_dropped_text("x", &point, dir.c_str(), fake.platform()), 1);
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
        EXPECT_EQ(replay_dropped_text("x", &point, target.c_str(), fake.platform()), 0);
        EXPECT_EQ(fake.posts, 0);
        EXPECT_EQ(fake.converted_live, 0);
        EXPECT_EQ(point.x, 5);
    }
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
