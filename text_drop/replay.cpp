// One drop, step by step: convert, classify, write, post.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text_drop/text_drop_core.h"

// Walks the bytes once. An ASCII byte passes alone, and any other byte must open a complete,
// well-formed sequence, so the first bad or cut-off sequence returns false at once. Pure ASCII
// also returns false, since non_ascii is set only after a multi-byte sequence.
bool is_utf8_with_non_ascii(const char* text, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    bool non_ascii = false;
    std::size_t at = 0;
    while (at < length) {
        const unsigned char lead = bytes[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // The lead byte fixes the length and the range of the second byte,
        // which excludes overlong forms, surrogates and values past U+10FFFF.
        std::size_t count;
        // Continuation bytes default to 0x80–0xBF, and only the second byte's range is narrowed
        // below. For example, E0 A0 80 (U+0800) passes, while E0 9F BF fails because 0x9F is below
        // low.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 3;
            // After E0 the second byte must be A0 or more, or the value would fit in two bytes.
            // After ED it stops at 9F, which keeps U+D800–U+DFFF out.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 4;
            // After F0 the second byte must be 90 or more, so the value is at least U+10000. After
            // F4 it stops at 8F, so nothing past U+10FFFF passes.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // Bytes 0x80–0xC1 (continuation bytes and overlong two-byte leads) and F5–FF start no
            // sequence.
            return false;
        }
        // The length test comes first, so no byte past the end is read. For example, a lone C3 as
        // the last byte gives length - at = 1 < 2.
        if (length - at < count || bytes[at + 1] < low || bytes[at + 1] > high) return false;
        for (std::size_t i = 2; i < count; ++i)
            if (bytes[at + i] < 0x80 || bytes[at + i] > 0xBF) return false;
        at += count;
        non_ascii = true;
    }
    return non_ascii;
}

namespace {
// The conversion from a known code page, sized first.
ShiftJisOutcome convert_with_codec(const ShiftJisCodec& codec, std::uint32_t code_page, const char* text,
                                   std::size_t length, char** converted) {
    // The first call only measures: with out null and capacity 0, needed receives the full
    // converted size without its NUL.
    std::size_t needed = 0;
    CodecAnswer answer = codec.convert(codec.self, code_page, text, length, nullptr, 0, &needed);
    // Out of memory fails the drop, and any other refusal keeps the dropped bytes. needed ==
    // SIZE_MAX is also kept, since needed + 1 would wrap to 0.
    if (answer == CODEC_OUT_OF_MEMORY) return SHIFT_JIS_FAILED;
    if (answer != CODEC_DONE || needed == SIZE_MAX) return SHIFT_JIS_KEPT;
    // Room for the NUL, which converters need not write.
    const std::size_t capacity = needed + 1;
    // The buffer comes from the codec's allocator, so it goes back through codec.free here and,
    // once handed out, through the caller's matching free.
    char* buffer = static_cast<char*>(codec.alloc_zeroed(capacity));
    if (buffer == nullptr) return SHIFT_JIS_FAILED;
    std::size_t written = 0;
    answer = codec.convert(codec.self, code_page, text, length, buffer, capacity, &written);
    // A count other than the measured one could be a cut-short text, so the buffer is dropped and
    // the original bytes are kept instead.
    if (answer != CODEC_DONE || written != needed) {
        codec.free(buffer);
        return answer == CODEC_OUT_OF_MEMORY ? SHIFT_JIS_FAILED : SHIFT_JIS_KEPT;
    }
    // Here written equals needed, so the NUL lands in the one byte reserved for it at capacity -
    // 1.
    buffer[written] = '\0';
    *converted = buffer;
    return SHIFT_JIS_CONVERTED;
}
}  // namespace

// *converted is cleared first, so every outcome other than SHIFT_JIS_CONVERTED leaves it null.
ShiftJisOutcome shift_jis_with_codec(const ShiftJisCodec& codec, const char* text, char** converted) {
    *converted = nullptr;
    const std::size_t length = std::strlen(text);
    // The UTF-8 test runs before the 932 test, so well-formed UTF-8 with non-ASCII characters is
    // converted even when its bytes would also pass as 932.
    if (is_utf8_with_non_ascii(text, length)) return convert_with_codec(codec, code_page_utf8, text, length, converted);
    // Text valid in 932 never reaches the detector. Pure ASCII ends here too, because the UTF-8
    // test above is false for it.
    if (codec.is_code_page_932(codec.self, text, length)) return SHIFT_JIS_KEPT;
    int confidence = 0;
    const std::uint32_t code_page = codec.detect(codec.self, text, length, &confidence);
    // A detector answer of 0, 932 or 20127, or a confidence of 49 or below, keeps the bytes. Only
    // a confident answer for another code page, such as 1252 at 80, is converted.
    if (code_page == 0 || code_page == code_page_shift_jis || code_page == code_page_us_ascii ||
        confidence < detector_min_confidence)
        return SHIFT_JIS_KEPT;
    return convert_with_codec(codec, code_page, text, length, converted);
}

bool write_whole_file(const char* path, const char* data, std::size_t size) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    // A failed close may lose buffered bytes (a full disk): that is a failed write too.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

ReplayOutcome replay_dropped_text(const char* text, DroppedTextForm form, DropPoint* point, const char* temp_dir,
                                  const ReplayPlatform& platform) {
    // Text that came as Unicode is Shift-JIS already: no guessing.
    char* converted = nullptr;
    // A SHIFT_JIS_KEPT answer leaves converted null, so working falls back to the dropped text.
    // Only out of memory ends the drop before a file is written.
    if (form == DROPPED_ANSI_TEXT &&
        platform.convert_to_shift_jis(platform.self, text, &converted) == SHIFT_JIS_FAILED)
        return REPLAY_NOT_WRITTEN;
    const char* working = converted != nullptr ? converted : text;
    // The kind picks the file name, so a text opening with "[exedit]" is written as subdrop.exo
    // and anything unrecognised as subdrop.txt.
    const DropKind kind = classify_dropped_text(working);
    ReplayOutcome result = REPLAY_NOT_WRITTEN;
    char path[max_path_bytes];
    // The name depends only on the kind, so each drop of a kind overwrites the same file in
    // temp_dir. A failed combine or write skips the post and returns REPLAY_NOT_WRITTEN.
    if (platform.combine_path(platform.self, path, temp_dir, drop_file_name(kind)) &&
        write_whole_file(path, working, std::strlen(working))) {
        // The point is changed in place, so the caller sees client coordinates only when a file
        // was written.
        platform.screen_to_client(platform.self, point);
        // The file stays whatever becomes of the post.
        result = platform.post_file_drop(platform.self, path, *point) ? REPLAY_DELIVERED : REPLAY_NOT_DELIVERED;
    }
    // Freed only after the write and post, since working may point into it.
    if (converted != nullptr) platform.free_converted(platform.self, converted);
    return result;
}
