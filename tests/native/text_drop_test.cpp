// subdrop's portable core: classification, file names, the drop block, the
// Shift-JIS decision over a stand-in codec, one drop's steps over a stand-in
// platform (with real files), and the search for exedit.
#include <gtest/gtest.h>
#include <iconv.h>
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

// The classification table: a header counts only at byte 0 and only in exact lowercase, and
// anything may follow its closing bracket. The alias forms are v or a, each optionally followed by
// o, and optionally by ".0". A leading space, newline, byte-order mark or other bytes turns any
// header into plain text.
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
    // The text is wrapped in quotes in the failure message so that leading spaces and line breaks
    // can be seen.
    for (const KindCase& c : kind_cases) EXPECT_EQ(classify_dropped_text(c.text), c.kind) << '"' << c.text << '"';
}

// The classification's definition: two egrep patterns, anchored at the
// text's first byte. The plug-in matches them by hand; here std::regex runs
// them on the table above and on thousands of near-misses of every header.
const char alias_header_pattern[] = "^\\[(vo?(\\.0)?|ao?(\\.0)?)\\]";
// Both patterns need only a prefix of the text to match. Nothing after the closing bracket is
// examined, which is why tails such as "x" or "\r\n_name=x" leave the kind unchanged.
const char object_header_pattern[] = "^\\[exedit\\]";

// regex_search would accept a match anywhere in the text. match_continuous forces it to begin at
// the first character, so a header later in the text never counts, while any tail may still follow
// it.
bool egrep_matches(const std::regex& pattern, const std::string& text) {
    return std::regex_search(text, pattern, std::regex_constants::match_continuous);
}

// Each of the nine headers is combined with four tails. Every position of the combined text is
// then deleted, doubled, case-flipped and replaced by each byte of the alphabet, and six prefixes
// are prepended. That gives about forty texts per position. The results mix exact matches with
// texts one edit away.
std::vector<std::string> near_misses() {
    const std::vector<std::string> headers = {"[v]",   "[vo]",  "[v.0]",  "[vo.0]", "[a]",
                                              "[ao]",  "[a.0]", "[ao.0]", "[exedit]"};
    // Bytes that matter to the patterns, their neighbours and a few others.
    std::string bytes = "[]voae.0xdiVOAEXDIT1/-\\( )|?\r\n\t";
    // 0x5b + 0x20 and 0x5d + 0x20 are the bracket bytes with bit 5 set, the same bit a case flip
    // of a letter changes. The high bytes put non-ASCII values at every position.
    for (int b : {0x01, 0x7f, 0x80, 0x82, 0x8a, 0x5b + 0x20, 0x5d + 0x20, 0xef, 0xff}) bytes += static_cast<char>(b);
    std::vector<std::string> texts;
    for (const std::string& header : headers) {
        // The "]" and "o]" tails turn deletions into new matches. Deleting the closing bracket of
        // "[v]" followed by "o]" gives "[vo]", an alias, so the generator reaches matches the
        // plain header alone would not.
        for (const std::string& tail : {std::string(), std::string("\r\n_name=x"), std::string("]"), std::string("o]")}) {
            const std::string text = header + tail;
            texts.push_back(text);
            for (std::size_t i = 0; i < text.size(); ++i) {
                std::string dropped = text, doubled = text, flipped = text;
                dropped.erase(i, 1);
                doubled.insert(i, 1, text[i]);
                // isupper and toupper take the byte as unsigned char. Non-letters flip to
                // themselves, which only adds harmless duplicates of the text.
                flipped[i] = static_cast<char>(std::isupper(static_cast<unsigned char>(text[i])) ? std::tolower(text[i])
                                                                                                   : std::toupper(text[i]));
                texts.insert(texts.end(), {dropped, doubled, flipped});
                for (char b : bytes) {
                    std::string changed = text;
                    changed[i] = b;
                    texts.push_back(changed);
                }
            }
            // Every prefix moves the header off byte 0, so the regex decides each of these as
            // well. None of them match.
            for (const char* lead : {" ", "\n", "\r\n", "\xEF\xBB\xBF", "x", "["}) texts.push_back(lead + text);
        }
    }
    return texts;
}

// Each generated text is run through both header tests and the classifier, and all three must
// agree with the regex model.
TEST(ClassifyDroppedText, MatcherAgreesWithTheEgrepPatterns) {
    const std::regex alias(alias_header_pattern, std::regex::egrep);
    const std::regex object(object_header_pattern, std::regex::egrep);
    std::vector<std::string> texts = near_misses();
    // This guards the generator itself, so that a shrunken set cannot pass vacuously.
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
        // The object pattern is tested first, so a text matching both would be an object. With
        // these two patterns no text matches both.
        const DropKind kind = is_object ? DROP_KIND_OBJECT : is_alias ? DROP_KIND_ALIAS : DROP_KIND_TEXT;
        EXPECT_EQ(classify_dropped_text(text.c_str()), kind) << '"' << c_text << '"';
    }
    // The generated set reaches both kinds and plain text.
    EXPECT_GT(aliases, 100);
    // Both thresholds show that the mutations produce real matches and not just plain text.
    EXPECT_GT(objects, 20);
}

// The text is 8 << 20 = 8,388,608 bytes. A header in its last eight bytes is ignored. Replacing
// the first four bytes with "[ao]" makes it an alias, so only the leading bytes decide the kind.
TEST(ClassifyDroppedText, LongTextIsOnlyLookedAtByItsStart) {
    std::string text(8 << 20, 'x');
    text.replace(text.size() - 8, 8, "[exedit]");
    EXPECT_EQ(classify_dropped_text(text.c_str()), DROP_KIND_TEXT);
    text.replace(0, 4, "[ao]");
    EXPECT_EQ(classify_dropped_text(text.c_str()), DROP_KIND_ALIAS);
}

// Indices 1 and 2 name the alias and object files. Index 0 and every index outside the table,
// above or below, give the .txt name.
TEST(DropFileName, TableAndFallback) {
    EXPECT_STREQ(drop_file_name(0), "subdrop.txt");
    EXPECT_STREQ(drop_file_name(1), "subdrop.exa");
    EXPECT_STREQ(drop_file_name(2), "subdrop.exo");
    EXPECT_STREQ(drop_file_name(3), "subdrop.txt");
    EXPECT_STREQ(drop_file_name(-1), "subdrop.txt");
}

// Little-endian read of four bytes. The top byte is widened to uint32 before the shift of 24,
// since a promoted int would overflow for bytes of 0x80 and above.
std::uint32_t le32(const unsigned char* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The block is a 20-byte header, the path, and two NUL bytes. Here the path has 31 characters, so
// the size is 53. Guard bytes of 0xA5 on both sides catch any write outside it.
TEST(DropBlock, LayoutWithinGuards) {
    const char path[] = "C:\\Temp\\sub1a2b.tmp\\subdrop.exo";
    const std::size_t n = std::strlen(path), size = drop_block_size(n), guard = 16;
    EXPECT_EQ(size, n + 22);
    std::vector<unsigned char> buffer(guard + size + guard, 0xA5);
    std::fill(buffer.begin() + guard, buffer.begin() + guard + size, 0);
    unsigned char* block = buffer.data() + guard;
    // The words read back are the list offset 20, x = -7 and y = 300, then two zero words. The
    // word at offset 16 is the wide flag, and zero there means the path is read as single bytes.
    fill_drop_block(block, path, -7, 300);
    EXPECT_EQ(le32(block + 0), 20u);
    EXPECT_EQ(static_cast<std::int32_t>(le32(block + 4)), -7);
    EXPECT_EQ(le32(block + 8), 300u);
    EXPECT_EQ(le32(block + 12), 0u);
    EXPECT_EQ(le32(block + 16), 0u);
    EXPECT_EQ(std::memcmp(block + 20, path, n), 0);
    EXPECT_EQ(block[20 + n], 0);
    EXPECT_EQ(block[21 + n], 0);
    // Both guard areas must still hold 0xA5, so fill_drop_block wrote only inside the size
    // drop_block_size reported.
    for (std::size_t i = 0; i < guard; ++i) {
        EXPECT_EQ(buffer[i], 0xA5);
        EXPECT_EQ(buffer[guard + size + i], 0xA5);
    }
}

// Whether bytes are UTF-8 with something beyond ASCII: a table of the edges,
// then glibc's iconv as the model on generated byte strings.
TEST(IsUtf8WithNonAscii, EdgesOfTheForm) {
    // The answer is true only for well-formed UTF-8 containing at least one byte of 0x80 or above.
    // Empty and pure ASCII texts are valid UTF-8 but answer false, while a byte-order mark alone
    // is enough for true.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"plain ASCII [exedit]", false},
        {"\xE3\x81\x82\xE6\xBC\xA2", true},        // あ漢
        {"caf\xC3\xA9", true},                     // café
        {"\xF0\x9F\x98\x80", true},                // an emoji, four bytes
        {"\xEF\xBB\xBF[exedit]", true},            // a byte-order mark
        {"\x82\xA0\x8A\xBF", false},               // あ漢 in Shift-JIS
        {"\xA4\xA2\xB4\xC1", false},               // あ漢 in EUC-JP
        {"caf\xE9", false},                        // café in Latin-1
        {"\xC0\x80", false},                       // overlong NUL
        {"\xE0\x80\xAF", false},                   // overlong '/'
        {"\xED\xA0\x80", false},                   // a surrogate
        {"\xF4\x90\x80\x80", false},               // past U+10FFFF
        {"\xE3\x81", false},                       // cut short
        {"\x81", false},                           // a lone continuation byte
    };
    // The length comes from strlen, so every case is a NUL-free byte string.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_utf8_with_non_ascii(text, std::strlen(text)), expected) << testing::PrintToString(text);
}

// There are 200,000 strings of one to five bytes, drawn from 23 bytes at the edges of the UTF-8
// ranges. Each expected answer is iconv's acceptance combined with the presence of a high byte.
TEST(IsUtf8WithNonAscii, AgreesWithIconv) {
    // Bytes at the edges of every UTF-8 range, and some ASCII.
    const unsigned char alphabet[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                      0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    // UTF-8 to UTF-32LE makes iconv return -1 for invalid sequences and for sequences cut short at
    // the end. That makes it a reference for well-formedness.
    iconv_t to_utf32 = iconv_open("UTF-32LE", "UTF-8");
    ASSERT_NE(to_utf32, reinterpret_cast<iconv_t>(-1));
    // A fixed seed makes every run generate the same strings, so a failure can be reproduced.
    std::uint32_t state = 12345;
    int valid = 0, invalid = 0;
    for (int n = 0; n < 200000; ++n) {
        std::string text;
        // The size cycles through 1, 2, 3, 4, 5 as n advances.
        const int size = 1 + n % 5;
        for (int i = 0; i < size; ++i) {
            // This is a linear congruential step. The bits from 16 up are used because the low
            // bits of such a generator repeat quickly.
            state = state * 1103515245u + 12345u;
            text += static_cast<char>(alphabet[(state >> 16) % sizeof alphabet]);
        }
        // Calling iconv with null arguments resets the conversion state, so a failure on one
        // string cannot affect the next.
        iconv(to_utf32, nullptr, nullptr, nullptr, nullptr);
        // Five input bytes decode to at most five code points of four bytes each, which is 20
        // bytes, so 64 never runs out.
        char out[64];
        char* in_at = text.data();
        char* out_at = out;
        std::size_t in_left = text.size(), out_left = sizeof out;
        const bool iconv_valid = iconv(to_utf32, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1);
        const bool non_ascii = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
        const bool expected = iconv_valid && non_ascii;
        (expected ? valid : invalid)++;
        // ASSERT stops at the first disagreement instead of printing up to 200,000 failures.
        ASSERT_EQ(is_utf8_with_non_ascii(text.data(), text.size()), expected) << testing::PrintToString(text);
    }
    iconv_close(to_utf32);
    // This shows the generator reaches the valid non-ASCII case often, not just invalid strings.
    EXPECT_GT(valid, 1000);
}

// Code page 932's structure, as the stand-in for MultiByteToWideChar's check:
// single bytes 0x00-0x80 and 0xA0-0xDF, lead bytes 0x81-0x9F and 0xE0-0xFC
// with a trail byte 0x40-0x7E or 0x80-0xFC.
bool structurally_code_page_932(const char* text, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t at = 0; at < length; ++at) {
        const unsigned char b = bytes[at];
        // 0x80 passes as a single byte. 0xFD to 0xFF are neither single nor lead bytes, so they
        // fail at the next check.
        if (b <= 0x80 || (b >= 0xA0 && b <= 0xDF)) continue;
        // A lead byte in the last position fails for lack of a trail. For example, "caf\xe9" ends
        // in lead byte 0xE9, so it is not code page 932 and the detector gets asked.
        if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) || at + 1 >= length) return false;
        // The pre-increment consumes the trail byte, so the loop resumes after the pair.
        // "\xa4\xa2\xfe\xa1" fails earlier, at 0xFE.
        const unsigned char trail = bytes[++at];
        if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC))) return false;
    }
    return true;
}

// A detector that names a fixed code page with a fixed confidence, and a
// converter that measures and then writes a fixed output (no NUL, as Wine's
// MLang), or fails either step, or reports success one byte short of what it
// measured.
struct FakeCodec {
    // The code page the detector names. 0 is passed through as is.
    std::uint32_t code_page = 0;
    int confidence = 100;
    std::string output;
    CodecAnswer measure_answer = CODEC_DONE;
    CodecAnswer convert_answer = CODEC_DONE;
    // The converter copies output.size() - short_by bytes while still reporting convert_answer.
    // This lets a test claim success with fewer bytes than were measured.
    std::size_t short_by = 0;
    // alloc_ok is read when codec() builds the table, so it must be set before that call.
    bool alloc_ok = true;
    // Call counts for the detector, the measuring pass and the writing pass.
    int detect_calls = 0, measure_calls = 0, convert_calls = 0;
    // The code page the last converter call received. It stays 0 when no conversion was asked.
    std::uint32_t converted_from = 0;
    std::size_t detected_length = 0, capacity_seen = 0;
    // This counter is static because the allocator lambdas get no context pointer. It counts
    // blocks allocated minus blocks freed. Tests reset it per case and check it only when no
    // result is handed back.
    static int live_blocks;

    // The lambdas capture nothing, so they convert to plain function pointers. Context-taking ones
    // reach the fake through the void* first argument. The 932 check uses
    // structurally_code_page_932, so validity follows the byte ranges above.
    ShiftJisCodec codec() {
        return ShiftJisCodec{
            this,
            [](void*, const char* text, std::size_t length) { return structurally_code_page_932(text, length); },
            [](void* self, const char*, std::size_t length, int* confidence) {
                auto* fake = static_cast<FakeCodec*>(self);
                ++fake->detect_calls;
                fake->detected_length = length;
                *confidence = fake->confidence;
                return fake->code_page;
            },
            [](void* self, std::uint32_t code_page, const char*, std::size_t, char* out, std::size_t capacity,
               std::size_t* written) {
                auto* fake = static_cast<FakeCodec*>(self);
                fake->converted_from = code_page;
                // A null output buffer marks the measuring pass. It reports the output size
                // without a terminating NUL.
                if (out == nullptr) {
                    ++fake->measure_calls;
                    *written = fake->output.size();
                    return fake->measure_answer;
                }
                ++fake->convert_calls;
                fake->capacity_seen = capacity;
                // The count is capped at capacity so the fake never writes past the buffer the
                // core sized.
                const std::size_t count = std::min(fake->output.size() - fake->short_by, capacity);
                std::memcpy(out, fake->output.data(), count);
                *written = count;
                return fake->convert_answer;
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
// The out-of-class definition the static member needs.
int FakeCodec::live_blocks = 0;

// The order of the decision: UTF-8, then code page 932 as it stands, then
// the detector's sure answers only.
TEST(ShiftJisWithCodec, WhatDecidesTheEncoding) {
    struct Case {
        const char* name;
        const char* text;
        std::uint32_t detected;
        int confidence;
        ShiftJisOutcome outcome;
        // This records the code page the converter was called with, so a mismatch shows which
        // branch ran.
        std::uint32_t converted_from;  // 0: no conversion asked
        bool detector_asked;
    };
    // UTF-8 converts from 65001 without the detector. Valid code page 932, pure ASCII included, is
    // kept without the detector. Only otherwise is the detector asked: confidence 90 or 80
    // converts, 49 keeps. Answers of 0, 932 or 20127 keep the bytes.
    const Case cases[] = {
        {"kana and kanji in 932", "\x82\xa0\x83\x41\x8a\xbf", 936, 100, SHIFT_JIS_KEPT, 0, false},
        // A short text MLang might take for another code page: never asked.
        {"one kanji in 932", "\x8a\xbf", 949, 100, SHIFT_JIS_KEPT, 0, false},
        {"the same in UTF-8", "\xe3\x81\x82\xe3\x82\xa2\xe6\xbc\xa2", 1252, 100, SHIFT_JIS_CONVERTED, 65001, false},
        {"pure ASCII", "[exedit]\r\nwidth=1", 20127, 100, SHIFT_JIS_KEPT, 0, false},
        // EUC-JP kana read as 932 half-width katakana: valid there, so kept.
        {"EUC-JP that is valid 932", "\xa4\xa2\xa4\xa4", 51932, 100, SHIFT_JIS_KEPT, 0, false},
        {"EUC-JP that is not 932", "\xa4\xa2\xfe\xa1", 51932, 90, SHIFT_JIS_CONVERTED, 51932, true},
        {"EUC-JP, detector unsure", "\xa4\xa2\xfe\xa1", 51932, 49, SHIFT_JIS_KEPT, 0, true},
        {"Latin-1 with a lead byte at the end", "caf\xe9", 1252, 80, SHIFT_JIS_CONVERTED, 1252, true},
        {"invalid bytes, not detected", "\xff\xfe\xfd", 0, 100, SHIFT_JIS_KEPT, 0, true},
        {"invalid bytes taken for 932", "\xff\xfe\xfd", 932, 100, SHIFT_JIS_KEPT, 0, true},
        {"invalid bytes taken for US-ASCII", "\xff\xfe\xfd", 20127, 100, SHIFT_JIS_KEPT, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCodec fake;
        fake.code_page = c.detected;
        fake.confidence = c.confidence;
        fake.output = "converted";
        FakeCodec::live_blocks = 0;
        // The pointer starts as a non-null dummy so the test proves shift_jis_with_codec writes
        // null whenever it does not convert.
        char* converted = reinterpret_cast<char*>(1);
        EXPECT_EQ(shift_jis_with_codec(fake.codec(), c.text, &converted), c.outcome);
        EXPECT_EQ(fake.converted_from, c.converted_from);
        // The detector is asked at most once, and only where the earlier checks could not decide.
        EXPECT_EQ(fake.detect_calls, c.detector_asked ? 1 : 0);
        if (c.detector_asked) {
            // The detector gets the full strlen of the text, not a prefix.
            EXPECT_EQ(fake.detected_length, std::strlen(c.text));
        }
        if (c.outcome == SHIFT_JIS_CONVERTED) {
            ASSERT_NE(converted, nullptr);
            EXPECT_STREQ(converted, "converted");
            // std::free matches the fake's calloc allocator, and the caller owns the converted
            // block.
            std::free(converted);
        } else {
            EXPECT_EQ(converted, nullptr);
            // No block allocated during a kept decision may remain allocated.
            EXPECT_EQ(FakeCodec::live_blocks, 0);
        }
    }
}

// How the conversion's answers end: converted, kept, or a failed drop.
TEST(ShiftJisWithCodec, ConversionAnswers) {
    struct Case {
        const char* name;
        const char* output;
        CodecAnswer measure_answer, convert_answer;
        std::size_t short_by;
        bool alloc_ok;
        ShiftJisOutcome outcome;
        int measure_calls, convert_calls;
    };
    // Measuring or conversion failure keeps the dropped bytes. Any out-of-memory answer or a
    // failed allocation fails the drop. The converter's writing pass is reached only after a
    // successful measure and allocation.
    const Case cases[] = {
        {"converted", "\x82\xa0\x82\xa2xyz", CODEC_DONE, CODEC_DONE, 0, true, SHIFT_JIS_CONVERTED, 1, 1},
        {"measuring fails", "\x82\xa0", CODEC_FAILED, CODEC_DONE, 0, true, SHIFT_JIS_KEPT, 1, 0},
        {"conversion fails", "\x82\xa0", CODEC_DONE, CODEC_FAILED, 0, true, SHIFT_JIS_KEPT, 1, 1},
        // Out of memory is a failed drop, never the dropped bytes by accident.
        {"no buffer", "\x82\xa0", CODEC_DONE, CODEC_DONE, 0, false, SHIFT_JIS_FAILED, 1, 0},
        {"measuring out of memory", "\x82\xa0", CODEC_OUT_OF_MEMORY, CODEC_DONE, 0, true, SHIFT_JIS_FAILED, 1, 0},
        {"conversion out of memory", "\x82\xa0", CODEC_DONE, CODEC_OUT_OF_MEMORY, 0, true, SHIFT_JIS_FAILED, 1, 1},
        // Sized first: an output longer than the dropped text is kept whole.
        {"longer than the text", "0123456789abcdef", CODEC_DONE, CODEC_DONE, 0, true, SHIFT_JIS_CONVERTED, 1, 1},
        // Success reported with one byte less than measured: cut short, so not used.
        {"one byte short", "0123456789abcdef", CODEC_DONE, CODEC_DONE, 1, true, SHIFT_JIS_KEPT, 1, 1},
    };
    // The text is UTF-8, so every case goes straight to conversion from 65001 without consulting
    // the detector.
    const char* text = "\xE3\x81\x82\xE3\x81\x84xyz";  // UTF-8, 9 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCodec fake;
        fake.output = c.output;
        fake.measure_answer = c.measure_answer;
        fake.convert_answer = c.convert_answer;
        fake.short_by = c.short_by;
        fake.alloc_ok = c.alloc_ok;
        FakeCodec::live_blocks = 0;
        char* converted = nullptr;
        EXPECT_EQ(shift_jis_with_codec(fake.codec(), text, &converted), c.outcome);
        EXPECT_EQ(fake.measure_calls, c.measure_calls);
        EXPECT_EQ(fake.convert_calls, c.convert_calls);
        // Capacity is checked only when the writing pass ran.
        if (c.convert_calls) {
            // The buffer is the measured size plus one for the terminating NUL. For
            // "0123456789abcdef" that is 17, even though the dropped text has only 9 bytes.
            EXPECT_EQ(fake.capacity_seen, std::strlen(c.output) + 1);
        }
        if (c.outcome == SHIFT_JIS_CONVERTED) {
            ASSERT_NE(converted, nullptr);
            // The converted block holds exactly the converter's output, so the core terminated it.
            EXPECT_STREQ(converted, c.output);
            std::free(converted);
        } else {
            EXPECT_EQ(converted, nullptr);
            EXPECT_EQ(FakeCodec::live_blocks, 0);
        }
    }
}

// The file is read in binary so CR LF pairs survive. A missing file reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in for the system's converter of BMP characters: ASCII as it is,
// U+3042 as 0x82 0xA0, anything else '?' per unit. It must never see a
// surrogate: those are the core's to decide.
int fake_bmp_to_932(const char16_t* run, int units, char* out, int capacity) {
    // The bytes are built for the whole run first, so the measuring and writing passes agree on
    // the size.
    std::string bytes;
    for (int i = 0; i < units; ++i) {
        // The core must split surrogates out before calling here. Any surrogate in a run fails the
        // test.
        EXPECT_FALSE(is_utf16_surrogate(run[i])) << "a surrogate reached the system's converter";
        bytes += run[i] < 0x80 ? std::string(1, static_cast<char>(run[i])) : run[i] == 0x3042 ? "\x82\xa0" : "?";
    }
    // A null output asks only for the byte count.
    if (out == nullptr) return static_cast<int>(bytes.size());
    // When the room is too small the function writes nothing and returns 0.
    if (static_cast<int>(bytes.size()) > capacity) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

TEST(Utf16ToCodePage932, OneQuestionMarkPerCharacter) {
    struct Case {
        const char* name;
        std::u16string text;
        std::string expected;
    };
    const Case cases[] = {
        {"ASCII and kana", u"a\u3042b", "a\x82\xa0" "b"},
        {"emoji between letters", u"a\U0001F600b", "a?b"},
        {"two emoji", u"\U0001F600\U0001F44D", "??"},
        {"emoji at the start and end", u"\U0001F600x\U00020B9F", "?x?"},
        {"BMP character 932 lacks", u"\u00e9", "?"},
        {"lone high surrogate", std::u16string(u"a") + char16_t(0xD83D) + u"b", "a?b"},
        {"lone low surrogate", std::u16string(u"a") + char16_t(0xDE00) + u"b", "a?b"},
        {"high surrogate at the end", std::u16string(u"\u3042") + char16_t(0xD83D), "\x82\xa0?"},
        {"two high surrogates, then a pair", std::u16string{0xD83D, 0xD83D, 0xDE00}, "??"},
        {"low before high", std::u16string{0xDE00, 0xD83D}, "??"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int length = static_cast<int>(c.text.size());
        // A null buffer with zero capacity returns the byte count needed.
        const int needed = utf16_to_code_page_932(c.text.data(), length, nullptr, 0, fake_bmp_to_932);
        EXPECT_EQ(needed, static_cast<int>(c.expected.size()));
        // Written within the room given, guards untouched.
        std::string buffer(c.expected.size() + 8, '#');
        // The output goes four bytes into a buffer of '#' so writes on either side would show.
        const int written = utf16_to_code_page_932(c.text.data(), length, &buffer[4], needed, fake_bmp_to_932);
        EXPECT_EQ(written, needed);
        EXPECT_EQ(buffer.substr(4, c.expected.size()), c.expected);
        EXPECT_EQ(buffer.substr(0, 4) + buffer.substr(4 + c.expected.size()), std::string(8, '#'));
        // One byte too little room fails, without writing past it.
        std::string tight(c.expected.size() + 4, '#');
        // With one byte too little the call returns 0. The check starts at the last expected byte,
        // so every byte from the allowed room onward must still be '#'.
        EXPECT_EQ(utf16_to_code_page_932(c.text.data(), length, &tight[0], needed - 1, fake_bmp_to_932), 0);
        EXPECT_EQ(tight.substr(c.expected.size() - 1), std::string(5, '#'));
    }
}

// Stands in for MLang, PathCombineA, ScreenToClient and PostMessageA.
struct FakePlatform {
    // The fake converter returns this text as a converted copy.
    const char* converted_text = nullptr;  // what the converter gives, null: keep
    bool out_of_memory = false;            // the converter fails the drop
    bool post_ok = true;
    // converted_live counts copies made by the converter minus copies freed. It returns to 0 when
    // the core frees each copy it got.
    int convert_calls = 0, converted_live = 0, posts = 0;
    std::string posted_path;
    DropPoint posted_point = {};

    // This builds the platform table from this object as context. The converter, the release of
    // its copy, the path join, the screen-to-client conversion and the post are each captureless
    // lambdas.
    ReplayPlatform platform() {
        return ReplayPlatform{
            this,
            [](void* self, const char*, char** converted) {
                auto* fake = static_cast<FakePlatform*>(self);
                ++fake->convert_calls;
                if (fake->out_of_memory) return SHIFT_JIS_FAILED;
                if (fake->converted_text == nullptr) return SHIFT_JIS_KEPT;
                ++fake->converted_live;
                *converted = strdup(fake->converted_text);
                return SHIFT_JIS_CONVERTED;
            },
            [](void* self, char* converted) {
                --static_cast<FakePlatform*>(self)->converted_live;
                std::free(converted);
            },
            [](void*, char* out, const char* dir, const char* name) {
                // The join fails when snprintf errors or would truncate at max_path_bytes.
                const int n = std::snprintf(out, max_path_bytes, "%s/%s", dir, name);
                return n > 0 && static_cast<std::size_t>(n) < max_path_bytes;
            },
            [](void*, DropPoint* point) {
                // The client area's origin is subtracted, so screen point (130, 70) becomes (30,
                // 20).
                point->x -= 100;  // a window whose client area starts at (100, 50)
                point->y -= 50;
            },
            [](void* self, const char* path, DropPoint point) {
                auto* fake = static_cast<FakePlatform*>(self);
                ++fake->posts;
                fake->posted_path = path;
                fake->posted_point = point;
                // The post's result is reported as 1 or 0 according to post_ok.
                return fake->post_ok ? 1 : 0;
            },
        };
    }
};

// Each TEST_F gets a fresh folder under /tmp, which is removed afterward.
class ReplayDroppedText : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the array itself, so pattern then holds the created path.
        char pattern[] = "/tmp/subdrop-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Only the three drop files can appear, so removing them empties the folder before rmdir.
        for (const char* name : {"subdrop.txt", "subdrop.exa", "subdrop.exo"}) std::remove((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    std::string dir;
};

struct ReplayCase {
    const char* name;
    std::string text;
    DroppedTextForm form;
    // What the fake converter returns. Null means keep the dropped bytes.
    const char* converted;
    const char* file;
    std::string content;
};

TEST_F(ReplayDroppedText, WritesTheKindsFileAndPostsIt) {
    // All cases share one folder. "empty" writes over "plain", and "short" writes over the earlier
    // subdrop.txt, which shows each write replaces the whole file. "converted" is classified from
    // its converted text and written as an object.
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
        // Screen coordinates. The fake's client origin of (100, 50) turns them into (30, 20).
        DropPoint point = {130, 70};
        EXPECT_EQ(replay_dropped_text(c.text.c_str(), c.form, &point, dir.c_str(), fake.platform()), REPLAY_DELIVERED);
        EXPECT_EQ(read_file(dir + "/" + c.file), c.content);
        // Only text dropped in the ANSI form goes through the converter, once per drop.
        EXPECT_EQ(fake.convert_calls, c.form == DROPPED_ANSI_TEXT ? 1 : 0);
        EXPECT_EQ(fake.posts, 1);
        EXPECT_EQ(fake.posted_path, dir + "/" + c.file);
        EXPECT_EQ(fake.posted_point.x, 30);
        EXPECT_EQ(fake.posted_point.y, 20);
        // The caller's point is updated in place as well as posted.
        EXPECT_EQ(point.x, 30);  // converted in place
        // Every converted copy is released after the drop.
        EXPECT_EQ(fake.converted_live, 0);
    }
}

// A failed post keeps the file, and says that it was not delivered.
TEST_F(ReplayDroppedText, FailedPostIsWrittenNotDelivered) {
    FakePlatform fake;
    // The post fails, so the drop is reported as written but not delivered.
    fake.post_ok = false;
    DropPoint point = {0, 0};
    EXPECT_EQ(replay_dropped_text("x", DROPPED_ANSI_TEXT, &point, dir.c_str(), fake.platform()),
              REPLAY_NOT_DELIVERED);
    EXPECT_EQ(fake.posts, 1);
    EXPECT_EQ(read_file(dir + "/subdrop.txt"), "x");
}

// A conversion out of memory fails the drop: nothing written, nothing posted.
TEST_F(ReplayDroppedText, ConversionOutOfMemoryFailsTheDrop) {
    FakePlatform fake;
    fake.out_of_memory = true;
    DropPoint point = {5, 5};
    // The fake fails this conversion regardless of the text, so the result must be
    // REPLAY_NOT_WRITTEN.
    EXPECT_EQ(replay_dropped_text("\xE3\x81\x82", DROPPED_ANSI_TEXT, &point, dir.c_str(), fake.platform()), REPLAY_NOT_WRITTEN);
    EXPECT_EQ(fake.posts, 0);
    // The folder is fresh for this test, so an absent file shows nothing was written.
    EXPECT_EQ(access((dir + "/subdrop.txt").c_str(), F_OK), -1);
}

TEST_F(ReplayDroppedText, NoFileMeansFailureAndNoPost) {
    const std::string too_long = dir + "/" + std::string(250, 'd');
    const std::string missing = dir + "/missing";
    // Neither folder exists, so writing the file must fail for both.
    for (const std::string& target : {too_long, missing}) {
        SCOPED_TRACE(target);
        FakePlatform fake;
        fake.converted_text = "converted";
        DropPoint point = {5, 5};
        EXPECT_EQ(replay_dropped_text("x", DROPPED_ANSI_TEXT, &point, target.c_str(), fake.platform()), REPLAY_NOT_WRITTEN);
        EXPECT_EQ(fake.posts, 0);
        // The converted copy is freed even when the drop fails.
        EXPECT_EQ(fake.converted_live, 0);
        // The point is untouched, so it is converted only after the file exists.
        EXPECT_EQ(point.x, 5);
    }
}

struct FileBlockCase {
    const char* name;
    std::vector<unsigned char> block;
    bool sound;
};

// This builds the five little-endian header words (list offset, 11, 22, 1 and the wide flag),
// fills from byte 20 up to the offset with 0xEE, then appends the names. Each byte is followed by
// a zero when wide. list_offset must be at least 20, since the header is written at fixed indices.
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
    // The list's terminating empty name must end inside the block. For "wide flag over narrow
    // names" the bytes 61 62 00 63 00 00 read as units 0x6261, 0x6300 and 0x0000: one name ends
    // there, but no empty name follows inside the block. b[16] sets the low byte of the wide flag.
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
    // A null block is unsound whatever size is given.
    EXPECT_FALSE(file_drop_block_is_sound(nullptr, 40));
}

TEST(FileDropBlock, PlacingSetsThePointAndClearsFnc) {
    using std::string_literals::operator""s;
    std::vector<unsigned char> block = file_block(20, true, "C:\\a\0\0"s);
    const std::vector<unsigned char> before = block;
    // 70000 is beyond 16 bits, so y is written as a full 32-bit word.
    place_file_drop_block(block.data(), -5, 70000);
    EXPECT_EQ(le32(block.data() + 0), 20u);
    EXPECT_EQ(static_cast<std::int32_t>(le32(block.data() + 4)), -5);
    EXPECT_EQ(le32(block.data() + 8), 70000u);
    EXPECT_EQ(le32(block.data() + 12), 0u);
    // The word at 12 was 1 from file_block and is now 0.
    EXPECT_EQ(le32(block.data() + 16), 1u);
    // Everything from the wide flag onward is left as it was.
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
    // Every drop file name has drop_file_name_length characters, so the limit above holds for each
    // kind.
    for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(std::strlen(drop_file_name(kind)), drop_file_name_length);
}

// Every attempt forms another name, none from 0 (which would create a file),
// all within the 16 bits GetTempFileNameA uses.
TEST(TempFolderNumber, DistinctNonzeroSixteenBit) {
    // The seeds include 0 and the values around the 16-bit and 32-bit wrap points.
    for (const std::uint32_t seed : {0u, 1u, 0x1230u, 0xFFFEu, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) {
        std::vector<std::uint32_t> numbers;
        for (int attempt = 0; attempt < 100; ++attempt) numbers.push_back(temp_folder_number(seed, attempt));
        for (const std::uint32_t number : numbers) {
            EXPECT_GE(number, 1u) << seed;
            EXPECT_LE(number, 0xFFFFu) << seed;
        }
        std::sort(numbers.begin(), numbers.end());
        // After sorting, adjacent_find finds no equal neighbours, so the 100 numbers for a seed
        // are all distinct.
        EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << seed;
    }
}

TEST(IsTempFolderName, WindowsAndWineForms) {
    // Valid names are lowercase "sub", one to four hex digits in either case, and ".tmp" in either
    // case. An empty digit run, five digits, a non-hex digit, another extension or extra
    // characters before or after are all rejected.
    const std::pair<const char*, bool> cases[] = {
        {"sub1A2B.TMP", true}, {"sub0001.TMP", true}, {"suba.tmp", true}, {"subd0f.tmp", true},
        {"subFFFF.tmp", true}, {"sub.tmp", false},    {"sub12345.tmp", false}, {"sub12g4.tmp", false},
        {"sub1a2b.tmpx", false}, {"sub1a2b.txt", false}, {"SUB1A2B.TMP", false}, {"xsub1.tmp", false},
        {"sub1a2b", false},     {"", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_temp_folder_name(name), expected) << name;
}

TEST(WriteWholeFile, FullDiskIsAFailure) {
    // Writes to /dev/full fail for lack of space, so the test is skipped where that device is not
    // writable.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Small writes stay buffered until the close, which then fails.
    EXPECT_FALSE(write_whole_file("/dev/full", "abc", 3));
    const std::string big(1 << 20, 'x');
    // A write of 1 << 20 bytes is checked as well as a small one, and both must report failure.
    EXPECT_FALSE(write_whole_file("/dev/full", big.data(), big.size()));
}

// A host whose filter list the tests set.
std::vector<FILTER> host_filters;
// Set separately from the list so the count can hide or overstate filters.
int host_filter_count;  // what get_sys_info reports; may differ from the list
// This lets a test make the host answer null partway down the list.
int host_null_from = 1 << 30;  // get_filterp answers null from this index up

// Only filter_n is filled in, and the call always reports success.
BOOL HOST_CDECL fake_get_sys_info(void*, SYS_INFO* info) {
    info->filter_n = host_filter_count;
    return 1;
}
// The host answers null for a negative index, an index past the list, or any index from
// host_null_from up.
void* HOST_CDECL fake_get_filterp(int index) {
    if (index < 0 || index >= static_cast<int>(host_filters.size()) || index >= host_null_from) return nullptr;
    return &host_filters[index];
}

struct LookupCase {
    const char* name;
    std::vector<const char*> names;
    int count;
    int null_from;
    // The index the search should return, or -1 when it should find nothing.
    int expected;  // index found, -1 for none
};

// The search starts at count - 1 and goes down. Among equal names the highest index wins. A null
// filter stops the search, so with null_from 2 the match at index 1 is never reached. The count
// hides a match at index 2, and a filter with a null name is passed over.
TEST(FindFilterByName, SearchesFromTheLastFilterDown) {
    const char* exedit = exedit_filter_name;
    // The name the test searches for is 8 bytes long.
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
    // Only the two host functions the lookup needs are set, and the rest stay null.
    EXFUNC exfunc = {};
    exfunc.get_sys_info = fake_get_sys_info;
    exfunc.get_filterp = fake_get_filterp;
    FILTER self = {};
    self.exfunc = &exfunc;
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the list, with every filter zeroed except its name.
        host_filters.assign(c.names.size(), FILTER{});
        for (std::size_t i = 0; i < c.names.size(); ++i) host_filters[i].name = const_cast<char*>(c.names[i]);
        host_filter_count = c.count;
        host_null_from = c.null_from;
        // The count comes from get_sys_info even when the list is shorter or longer.
        EXPECT_EQ(get_filter_count(&self), c.count);
        FILTER* found = find_filter_by_name(&self, exedit);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : &host_filters[c.expected]);
    }
    // With no host functions the count is 0 and the lookup returns null instead of calling through
    // null pointers.
    EXFUNC no_calls = {};
    self.exfunc = &no_calls;
    EXPECT_EQ(get_filter_count(&self), 0);
    EXPECT_EQ(find_filter_by_name(&self, exedit), nullptr);
}

}  // namespace
