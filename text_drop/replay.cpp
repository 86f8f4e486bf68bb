// One drop, step by step: convert, classify, write, post.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "text_drop/text_drop_core.h"

char* shift_jis_with_codec(const ShiftJisCodec& codec, const char* text) {
    const std::size_t length = std::strlen(text);
    const std::uint32_t code_page = codec.detect(codec.self, text, length);
    if (code_page == 0 || code_page == code_page_shift_jis || code_page == code_page_us_ascii) return nullptr;
    std::size_t needed = 0;
    if (!codec.convert(codec.self, code_page, text, length, nullptr, 0, &needed) || needed == SIZE_MAX)
        return nullptr;
    // Room for the NUL, which converters need not write.
    const std::size_t capacity = needed + 1;
    char* converted = static_cast<char*>(codec.alloc_zeroed(capacity));
    if (converted == nullptr) return nullptr;
    std::size_t written = 0;
    if (!codec.convert(codec.self, code_page, text, length, converted, capacity, &written) || written != needed) {
        codec.free(converted);
        return nullptr;
    }
    converted[written] = '\0';
    return converted;
}

bool write_whole_file(const char* path, const char* data, std::size_t size) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    // A failed close may lose buffered bytes (a full disk): that is a failed write too.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

int replay_dropped_text(const char* text, DroppedTextForm form, DropPoint* point, const char* temp_dir,
                        const ReplayPlatform& platform) {
    // Text that came as Unicode is Shift-JIS already: no guessing.
    char* converted = form == DROPPED_ANSI_TEXT ? platform.convert_to_shift_jis(platform.self, text) : nullptr;
    const char* working = converted != nullptr ? converted : text;
    const DropKind kind = classify_dropped_text(working);
    int result = 0;
    char path[max_path_bytes];
    if (platform.combine_path(platform.self, path, temp_dir, drop_file_name(kind)) &&
        write_whole_file(path, working, std::strlen(working))) {
        platform.screen_to_client(platform.self, point);
        // The file is there whatever becomes of the post.
        platform.post_file_drop(platform.self, path, *point);
        result = 1;
    }
    if (converted != nullptr) platform.free_converted(platform.self, converted);
    return result;
}
