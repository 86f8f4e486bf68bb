// One drop, step by step: convert, classify, write, post.
#include <cstdio>
#include <cstring>

#include "text_drop/text_drop_core.h"

char* shift_jis_with_codec(const ShiftJisCodec& codec, const char* text) {
    const std::size_t length = std::strlen(text);
    const std::uint32_t code_page = codec.detect(codec.self, text, length);
    if (code_page == 0 || code_page == code_page_shift_jis || code_page == code_page_us_ascii) return nullptr;
    const std::size_t capacity = length + 1;
    char* converted = static_cast<char*>(codec.alloc_zeroed(capacity));
    if (converted == nullptr) return nullptr;
    std::size_t written = 0;
    // Converters need not write a NUL: the buffer keeps room for one, and a
    // text that would fill it falls back to the dropped bytes rather than
    // being cut short.
    if (!codec.convert(codec.self, code_page, text, length, converted, capacity, &written) || written >= capacity) {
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

int replay_dropped_text(const char* text, DropPoint* point, const char* temp_dir, const ReplayPlatform& platform) {
    char* converted = platform.convert_to_shift_jis(platform.self, text);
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
